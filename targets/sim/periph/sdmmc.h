// SDMMC1 model: the STM32U5's SD/MMC host controller with an SD card (targets/sim/devices/sd_card.h)
// on its bus.
//
// What it does, as the chip does it:
// - Clock: SDMMC_CK = kernel clock / (2 x CLKDIV), the kernel clock when CLKDIV is 0; the kernel clock is
//   PLL1 P or the 48 MHz ICLK (RCC_CCIPR2.SDMMCSEL). No clock while POWER is off.
// - Command path: a 48-bit command takes 48 clocks; a response comes 8 clocks later and takes 48 clocks
//   (136 for a long one); no response within 64 clocks is CTIMEOUT. A short response with a bad CRC is
//   CCRCFAIL unless WAITRESP asks for no CRC check (R3 carries none); a long response's CRC7 is checked.
//   R1b: BUSYD0 while the card holds D0 low, then BUSYD0END; the data timer (DTIMER) runs during the
//   busy and ends it with DTIMEOUT.
// - Data path (started by a command with CMDTRANS, or by DTEN): blocks of 2^DBLOCKSIZE bytes until
//   DATALENGTH; each block takes 8 x size / width + 18 clocks (start bit, CRC16, end bit). Receiving: the
//   data timer runs until a block's start bit; a CRC error is DCRCFAIL. Sending: the card's CRC status
//   8 clocks after the block, then its busy, both under the data timer. DBCKEND after every block,
//   DATAEND after the last.
// - Internal DMA (IDMACTRLR.IDMAEN): blocks to and from IDMABASER, in RAM, flash or the host-program
//   windows (sim::dma). An address out of reach is IDMATE: the IDMA stops and, with hardware flow
//   control holding the clock, the data path waits for ever (no flag the driver enables tells it).
// - Without the IDMA, received words go to the FIFO (read at FIFOR, first byte in bits 7..0); each
//   block is there at its end bit (the clock stop of hardware flow control is not modelled: a block
//   larger than the 16-word FIFO overruns only without it). Sending from the FIFO is not modelled.
// - STAR / ICR / MASKR with the chip's flags; the interrupt line (78) is high while STAR & MASKR.
// - CMDSTOP aborts the data path when the command goes out (DABORT).
// - Writes the chip ignores are ignored and recorded: CLKCR and DTIMER while a path is active, CMDR
//   while the command path is, DLENR, DCTRL and the IDMA registers while the data path is.
// - Violations of the card's rules: a clock above what the card's current mode allows (400 kHz during
//   identification, 25 MHz after), data in another bus width than the card's, a block size other than
//   the card's, a response length other than the card's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/regs/sdmmc.h"
#include "bus.h"
#include "device_timer.h"

namespace sim {

class Rcc;
class SdCard;

class Sdmmc : public RegisterBlock {
public:
    static constexpr int kIrq = 78;
    static constexpr uint32_t kIclkHz = 48000000;

    explicit Sdmmc(const Rcc& rcc) : RegisterBlock("SDMMC1"), rcc_(rcc) {}

    // A system reset: registers, paths and the FIFO. The card stays in the slot.
    void reset();
    // The card in the slot (null: empty); it stays across boots.
    void attach(SdCard* card) { card_ = card; }
    SdCard* card() const { return card_; }

    // PLL1 P as the board's clock tree sets it (100 MHz).
    void set_pll1p_hz(uint32_t hz) { pll1p_hz_ = hz; }
    uint32_t kernel_clock_hz() const;
    // SDMMC_CK now (0 while the power is off).
    uint32_t bus_clock_hz() const;

    struct Stats {
        uint64_t commands = 0;
        uint64_t blocks_received = 0;
        uint64_t blocks_sent = 0;
        uint64_t dma_bytes = 0;
    };
    const Stats& stats() const { return stats_; }

    // A FIFO read takes a word out: reading the same value again is no polling loop.
    bool changes_by_itself(uint32_t offset) const override { return offset >= regs::sdmmc::FIFOR && offset < regs::sdmmc::FIFO_END; }

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    enum class Data : uint8_t { Idle, Receiving, Sending, Stalled };

    uint32_t status() const;
    void update_interrupt();
    void set_flags(uint32_t flags);
    bool active_write(const char* reg, bool command_path, bool data_path);
    Nanos clocks(uint64_t n) const;
    void check_clock();

    void start_command();
    void command_reaches_card(uint32_t cmdr, uint32_t argument);
    void response_ends(uint32_t cmdr, uint32_t flag, Nanos busy);
    void start_data(Nanos at);
    void abort_data();
    void end_data(uint32_t flags);
    // A whole block moved: DBCKEND, and DATAEND after the last. True while blocks remain.
    bool block_moved(uint32_t size);
    void receive_block();
    void block_received(uint32_t size, bool crc_error);
    void send_block();
    void block_sent();
    bool width_matches();
    uint32_t block_size() const;
    Nanos data_timeout() const;

    const Rcc& rcc_;
    SdCard* card_ = nullptr;
    uint32_t pll1p_hz_ = 100000000;

    uint32_t power_ = 0, clkcr_ = 0, argr_ = 0, cmdr_ = 0, respcmd_ = 0, resp_[4] = {}, dtimer_ = 0, dlenr_ = 0,
             dctrl_ = 0, flags_ = 0, maskr_ = 0, idmactrl_ = 0, idmabsize_ = 0, idmabase_ = 0;
    bool command_active_ = false;
    bool busy_d0_ = false;
    Data data_ = Data::Idle;
    uint32_t data_left_ = 0;     // bytes of DATALENGTH still to move
    uint32_t data_offset_ = 0;   // bytes moved (the IDMA's position)
    std::vector<uint32_t> fifo_;
    std::vector<uint8_t> block_;
    DeviceTimer command_timer_;
    DeviceTimer data_timer_;
    std::string last_clock_violation_;
    std::string last_width_violation_;
    Stats stats_;
};

// CRC7 (x^7 + x^3 + 1) over `size` bytes, as the SD bus protects commands, responses and the CID/CSD.
uint8_t sd_crc7(const uint8_t* bytes, size_t size);

}  // namespace sim
