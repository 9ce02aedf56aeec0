// GPDMA1 model: sixteen channels with their registers, memory-to-memory, request-paced and
// linked-list transfers, the transfer-complete / half-transfer / error flags and the channel
// interrupts. Data reaches memory through the bus's DMA reach (bus.h, dma::) and peripherals' registers
// through their models.
//
// Peripheral models request transfers through their DMA request lines:
//
//   sim::DmaRequest tx_request_{regs::gpdma::REQ_USART1_TX};   // a member of the peripheral model
//   ...
//   tx_request_.set((cr3_ & CR3_DMAT) && tx_fifo_has_room());  // after every change of either
//
// A request line is a level, as on the chip: high while the peripheral wants service (a transmit
// register with room, a received frame waiting), low otherwise. While the line of a channel's request
// (CTR2.REQSEL) is high, the channel moves one burst per request (one beat with burst length 1) from
// its source to its destination, a beat time after the line rose or after its previous burst. The
// channel reads and writes the peripheral's data register through the model (no CPU time, no CPU
// fault), so the model updates its line as the CPU's access would (a write to a full FIFO drops it).
// A channel whose destination is the peripheral sets CTR2.DREQ; memory-to-memory channels (SWREQ) run
// without a request, one beat time per beat.
//
// Rules enforced (RM0456): the transfer registers (CTR1, CTR2, CBR1, CSAR, CDAR, CTR3, CBR2, CLLR,
// CLBAR) are written only while the channel is disabled; EN is cleared by the hardware only (a channel
// is stopped by suspending it, then resetting it); RESET takes effect on a channel that is idle or
// suspended. Enabling with a block size that is not a multiple of the data widths, addresses not
// aligned to them, or nothing to do is a user setting error (USEF); an address the bus cannot reach is
// a data transfer error (DTEF), and a linked-list item it cannot reach an update link error (ULEF):
// each disables the channel. Triggers and 2D repeated blocks are not modelled (a violation says so).
#pragma once

#include <array>
#include <cstdint>

#include "access/regs/gpdma.h"
#include "bus.h"

namespace sim {

// A peripheral model's DMA request line (GPDMA1's request input `request`, CTR2.REQSEL's number).
class DmaRequest {
public:
    explicit DmaRequest(uint32_t request) : request_(request) {}
    ~DmaRequest() { set(false); }
    DmaRequest(const DmaRequest&) = delete;
    DmaRequest& operator=(const DmaRequest&) = delete;
    void set(bool high);
    bool high() const { return high_; }
    uint32_t request() const { return request_; }

private:
    uint32_t request_;
    bool high_ = false;
};

class Gpdma : public RegisterBlock {
public:
    Gpdma();
    ~Gpdma() override;
    void reset();

    // Modelled time of one beat (a read and a write on the AHB); default 2 bus accesses.
    void set_beat_time(Nanos t) { beat_time_ = t; }
    // Bytes written to destinations by channel `channel` since the last reset.
    uint64_t bytes_moved(unsigned channel) const { return channels_[channel].moved; }

    // A request line changed (DmaRequest calls this).
    void request_changed(uint32_t request, bool high);

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    struct Channel {
        uint32_t lbar = 0, sr = regs::gpdma::CSR_IDLEF, cr = 0, tr1 = 0, tr2 = 0, br1 = 0, sar = 0, dar = 0, tr3 = 0,
                 br2 = 0, llr = 0;
        bool active = false;      // enabled and not finished (may be suspended)
        uint32_t block_bytes = 0;  // BNDT at the start of the block
        bool half_signalled = false;
        EventId event = 0;
        std::array<uint8_t, 8> fifo{};  // bytes of a packed transfer waiting for a whole destination beat
        unsigned fifo_level = 0;
        uint64_t moved = 0;
    };

    void write_channel(unsigned x, uint32_t reg, uint32_t value, uint32_t mask);
    void enable(unsigned x);
    void start_block(unsigned x);
    void schedule(unsigned x, Nanos delay);
    void step(unsigned x);
    bool transfer(unsigned x, uint32_t source_beats);
    bool read_beat(uint32_t address, unsigned width, uint32_t* value);
    bool write_beat(uint32_t address, unsigned width, uint32_t value);
    void block_done(unsigned x);
    bool load_link(unsigned x);
    void finish(unsigned x, uint32_t flags);
    void raise(unsigned x, uint32_t flags);
    void update_interrupt(unsigned x);
    bool running(const Channel& c) const;
    bool requested(const Channel& c) const;

    std::array<Channel, regs::gpdma::CHANNELS> channels_{};
    Nanos beat_time_ = 2 * kAccessTime;
    uint32_t seccfgr_ = 0, privcfgr_ = 0;
};

// The request line's level (for tests).
bool dma_request_level(uint32_t request);

}  // namespace sim
