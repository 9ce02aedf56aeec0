// SPI controller model (the STM32 SPI v2 of SPI1 and SPI2) as a master transmitter, with the device
// behind it.
//
// Behaviour (RM0456): CFG1, CFG2 and CRCPOLY are written only while SPE is 0; a write while enabled is
// ignored, counted (ignored_config_writes()) and recorded as a violation. SPE with a software chip
// select (SSM) needs SSI at 1 on a master, else a mode fault (MODF) clears SPE and MASTER. CSTART starts
// the transfer; each frame of the transmit FIFO (16 bytes) then takes 8 SCK clocks, SCK being the
// kernel clock RCC selects (PCLK 160 MHz, SYSCLK, HSI16, MSIK 4 MHz) divided by 2 << MBR. TXP tells
// that the FIFO has room; with TSIZE 0 the transfer has no end of its own and TXC marks that the FIFO
// is empty and the last frame is out (with TSIZE > 0, EOT after TSIZE frames). An 8-bit write to TXDR
// is one frame, a 16- or 32-bit write two or four.
//
// The device receives each frame with the levels of the data/command and chip-select pins when its
// first clock went out (SpiFrame), and so does the frame log. SCK and MOSI go to the board's trace
// (scope "spi1", signals "SPI1_SCK", "SPI1_MOSI"); the pins trace themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bus.h"
#include "pins.h"
#include "trace.h"

namespace sim {

class Rcc;

struct SpiFrame {
    Nanos time = 0;    // start of its first clock
    uint8_t byte = 0;
    bool dc = false;   // data/command pin high (data)
    bool cs = false;   // chip select asserted (pin low)
};

class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    virtual void frame(const SpiFrame& frame) = 0;
};

class Spi : public RegisterBlock {
public:
    static constexpr unsigned kFifoBytes = 16;

    // `number`: 1 or 2 (names, trace scope, kernel clock selection). `dc` and `cs`: the device's pins
    // (optional: without them a frame reads dc low and cs asserted).
    Spi(int number, int irq, const Rcc& rcc, Pin* dc = nullptr, Pin* cs = nullptr);
    void reset();

    void attach(SpiDevice* device) { device_ = device; }
    const std::vector<SpiFrame>& log() const { return log_; }
    unsigned ignored_config_writes() const { return ignored_config_writes_; }
    uint64_t kernel_clock_hz() const;
    // SCK frequency at the current configuration.
    uint64_t sck_hz() const;

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    uint32_t sr() const;
    void push(uint8_t byte);
    void next_frame();
    void frame_done();
    void disable();
    void ensure_traced();
    void update_irq();

    int number_;
    int irq_;
    const Rcc& rcc_;
    Pin* dc_;
    Pin* cs_;
    SpiDevice* device_ = nullptr;
    std::vector<SpiFrame> log_;
    unsigned ignored_config_writes_ = 0;

    uint32_t cr1_ = 0, cr2_ = 0, cfg1_ = 0, cfg2_ = 0, ier_ = 0, crcpoly_ = 0;
    uint32_t flags_ = 0;  // EOT, OVR, MODF, UDR, TXTF, SUSP
    bool started_ = false;
    std::vector<uint8_t> fifo_;
    bool shifting_ = false;
    SpiFrame current_;
    uint32_t sent_ = 0;  // frames of the transfer (for TSIZE)
    EventId pending_ = 0;

    bool traced_ = false;
    Trace::Signal sck_ = 0, mosi_ = 0;
};

}  // namespace sim
