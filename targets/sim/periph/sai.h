// SAI1 block A model: enough for a master transmitter's start-up, its disable wait and DMA feeding.
//
// While SAIEN = 1 the block runs frames of 256 master-clock periods, the master clock being the
// kernel clock divided by MCKDIV (0 and 1 divide by 1; NODIV is not modelled): 44100 Hz needs about
// 11.29 MHz. Each frame takes one word per enabled slot (NBSLOT + 1, or one when MONO) from the 8-word
// FIFO; a frame that finds it short sets OVRUDR (underrun). The FIFO asks the DMA for data (request
// SAI1_A) while DMAEN is set, the block is enabled and the FIFO has room.
//
// Disabling is not immediate (RM0456): after SAIEN is written 0 it reads 1 until the current frame
// ends. `stick_enable()` scripts a block that never stops (SAIEN reads 1 forever), so that the
// firmware's bounded wait can be tested. Configuration bits of ACR1 written while SAIEN = 1 are
// ignored and recorded.
#pragma once

#include <cstdint>

#include "access/regs/sai.h"
#include "bus.h"
#include "gpdma.h"

namespace sim {

class Sai : public RegisterBlock {
public:
    Sai() : RegisterBlock("SAI1") {}
    void reset();

    // The kernel clock the block gets (the board selects PLL1 P at 160 MHz).
    void set_kernel_clock_hz(uint64_t hz) { kernel_hz_ = hz; }
    // Frame period at the current divider.
    Nanos frame_time() const;
    // Scripted fault: SAIEN reads 1 from now on, whatever is written (until the next reset).
    void stick_enable() { stuck_ = true; }
    // Frames sent and words taken from the FIFO since the last reset.
    uint64_t frames() const { return frames_; }
    uint64_t words_sent() const { return words_; }
    // SAIEN reads as written? (false while a disable waits for the end of its frame)
    bool stopped() const { return !enabled_; }

    // A stuck enable never changes by an event: polling it spins (and can time out) instead of idling.
    bool changes_by_itself(uint32_t offset) const override { return offset == regs::sai::ACR1 && stuck_; }

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    void start();
    void frame();
    void update_request();

    uint64_t kernel_hz_ = 160000000;
    uint32_t cr1_ = 0, cr2_ = 0, frcr_ = 0, slotr_ = 0, im_ = 0, sr_ = 0;
    bool enabled_ = false;   // the block runs (what SAIEN reads)
    bool stopping_ = false;  // SAIEN written 0: stops at the end of the frame
    bool stuck_ = false;
    unsigned fifo_ = 0;      // words in the FIFO
    EventId event_ = 0;
    uint64_t frames_ = 0, words_ = 0;
    DmaRequest request_{regs::gpdma::REQ_SAI1_A};
};

}  // namespace sim
