/*
 * Models an audio transmitter by counting words, not by keeping their data. Writing the enable bit
 * starts a chain of scheduled events, one per frame, and each frame takes words from the FIFO and
 * schedules the next until a disable ends the chain. The DMA request depends on the enable state,
 * the DMA bit and the FIFO level, so code that changes one of them calls update_request()
 * afterwards.
 */
#include "sai.h"

namespace sim {

namespace {

using namespace regs::sai;

// FLVL: empty, up to a quarter, a half, three quarters, less than full, full.
uint32_t fifo_level(unsigned words) {
    if (words == 0) return 0;
    if (words >= FIFO_WORDS) return 5;
    // Rounds up to quarters: of 8 words, 1 or 2 give 1, 3 gives 2 and 7 gives 4.
    return (words * 4 + FIFO_WORDS - 1) / FIFO_WORDS;
}

}  // namespace

void Sai::reset() {
    // A frame event left pending would run on the cleared state.
    if (event_ != 0) cancel_event(event_);
    event_ = 0;
    cr1_ = cr2_ = frcr_ = slotr_ = im_ = sr_ = 0;
    enabled_ = stopping_ = stuck_ = false;
    fifo_ = 0;
    frames_ = words_ = 0;
    update_request();
}

Nanos Sai::frame_time() const {
    // With the default 160 MHz and MCKDIV 14, a frame lasts 14 * 256 / 160 MHz = 22.4 µs. The
    // kernel clock must not be 0.
    const uint64_t div = CR1_MCKDIV.get(cr1_) == 0 ? 1 : CR1_MCKDIV.get(cr1_);
    return static_cast<Nanos>(div * 256 * kSecond / kernel_hz_);
}

uint32_t Sai::read_register(uint32_t offset) {
    switch (offset) {
        case GCR: return 0;
        case ACR1: return (cr1_ & ~CR1_SAIEN) | (enabled_ || stuck_ ? CR1_SAIEN : 0);
        case ACR2: return cr2_ & ~CR2_FFLUSH;
        case AFRCR: return frcr_;
        case ASLOTR: return slotr_;
        case AIM: return im_;
        case ASR: return sr_ | SR_FLVL(fifo_level(fifo_));
        case ACLRFR: return 0;
        case ADR: return 0;
        default: return unmodelled_read(offset);
    }
}

void Sai::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    switch (offset) {
        case GCR: return;
        case ACR1: {
            // Only a real change is a breach, so writing back the same configuration to clear
            // SAIEN passes. Bits outside CR1_CONFIG are still stored.
            if ((enabled_ || stuck_) && (mask & CR1_CONFIG) && ((value ^ cr1_) & mask & CR1_CONFIG)) {
                violation("ACR1 configuration written while the block is enabled: ignored");
                mask &= ~CR1_CONFIG;
            }
            store(cr1_, value, mask);
            if (cr1_ & CR1_SAIEN) {
                // Enabling again during a pending stop cancels it; the frame event is still
                // scheduled, and a second start() would run two chains.
                stopping_ = false;
                if (!enabled_) start();
            } else if (enabled_) {
                stopping_ = true;  // at the end of this frame
            }
            update_request();
            return;
        }
        case ACR2:
            store(cr2_, value, mask);
            if (value & mask & CR2_FFLUSH) fifo_ = 0;
            update_request();
            return;
        case AFRCR:
        case ASLOTR:
            if (enabled_) {
                violation("frame or slot configuration written while the block is enabled: ignored");
                return;
            }
            store(offset == AFRCR ? frcr_ : slotr_, value, mask);
            return;
        case AIM: store(im_, value, mask); return;
        case ASR: violation("ASR is read-only"); return;
        case ACLRFR: sr_ &= ~(value & mask & SR_OVRUDR); return;
        case ADR:
            if (fifo_ >= FIFO_WORDS) {
                sr_ |= SR_OVRUDR;
                violation("ADR written with the FIFO full: word lost");
            } else {
                ++fifo_;
            }
            update_request();
            return;
        default: unmodelled_write(offset); return;
    }
}

void Sai::start() {
    enabled_ = true;
    event_ = schedule_in(frame_time(), [this] {
        // The event has fired, so its id is dropped before reset() could cancel it.
        event_ = 0;
        frame();
    });
}

// The end of a frame: its slots took their words; a pending disable takes effect now.
void Sai::frame() {
    ++frames_;
    const unsigned slots = (cr1_ & CR1_MONO) ? 1 : SLOTR_NBSLOT.get(slotr_) + 1;
    if (CR1_MODE.get(cr1_) == MODE_MASTER_TX || CR1_MODE.get(cr1_) == 2) {
        // A short frame still takes what is there: with two slots and one word, one word is
        // counted and the underrun flag is set.
        if (fifo_ < slots) sr_ |= SR_OVRUDR;
        const unsigned taken = fifo_ < slots ? fifo_ : slots;
        fifo_ -= taken;
        words_ += taken;
    }
    if (stopping_) {
        stopping_ = false;
        enabled_ = false;
        update_request();
        return;
    }
    update_request();
    event_ = schedule_in(frame_time(), [this] {
        event_ = 0;
        frame();
    });
}

void Sai::update_request() { request_.set(enabled_ && !stopping_ && (cr1_ & CR1_DMAEN) && fifo_ < FIFO_WORDS); }

}  // namespace sim
