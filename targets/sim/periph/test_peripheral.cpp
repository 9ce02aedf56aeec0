/*
 * Runs one timed operation at a time. START schedules complete(), which optionally moves a block
 * by DMA, sets DONE and updates the interrupt line. Apart from that, DR acts as a queue of written
 * frames and PIN links a register to two optional pins. The interrupt is a level computed from CR
 * and SR, so code that changes either has to call update_interrupt() afterwards.
 */
#include "test_peripheral.h"

#include <cstring>

namespace sim {

TestPeripheral::TestPeripheral(int irq, Pin* out, Pin* in) : RegisterBlock("TESTP"), irq_(irq), in_(in) {
    if (out != nullptr) out_ = std::make_unique<PinDriver>(*out, "TESTP");
}

TestPeripheral::~TestPeripheral() {
    // The scheduled callback holds this object's address and must not fire after its destruction.
    if (pending_ != 0 && running()) cancel_event(pending_);
}

uint32_t TestPeripheral::read_register(uint32_t offset) {
    switch (offset) {
        case CR: return cr_;
        case SR: return sr_;
        case ICR: return 0;
        // Takes the oldest frame written to DR, so a read also shortens what frames() returns. An
        // empty queue reads 0, just like a frame of value 0.
        case DR: {
            if (frames_.empty()) return 0;
            const Frame f = frames_.front();
            frames_.erase(frames_.begin());
            return f.value;
        }
        case DELAY: return delay_us_;
        case DMAADDR: return dma_address_;
        case DMALEN: return dma_length_;
        // OUT is the stored bit, while IN is sampled at the moment of the read and is 0 without an
        // input pin.
        case PIN: return (pin_ & PIN_OUT) | (in_ != nullptr && in_->high() ? PIN_IN : 0);
        default: return unmodelled_read(offset);
    }
}

void TestPeripheral::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    switch (offset) {
        case CR: {
            // START is left out of the stored bits and so reads 0. EN is stored before it is
            // tested below, so writing EN and START together (0x05) starts an operation.
            store(cr_, value, mask & (CR_EN | CR_IE | CR_DMAEN | CR_DIR));
            if (value & mask & CR_START) {
                if (!(cr_ & CR_EN)) {
                    violation("START while EN is 0: ignored");
                } else if (sr_ & SR_BUSY) {
                    violation("START while an operation is under way: ignored");
                } else {
                    sr_ |= SR_BUSY;
                    // The delay is fixed here, but complete() reads DMAEN, DIR, address and length
                    // at the end, so changes made meanwhile affect the running operation.
                    pending_ = schedule_in(delay_us_ * kMicro, [this] { complete(); });
                }
            }
            update_interrupt();
            return;
        }
        case ICR:
            sr_ &= ~(value & mask & (SR_DONE | SR_DMAERR));
            update_interrupt();
            return;
        case DR: {
            // The frame is as wide as the access: the byte lanes written tell the width.
            const auto width = static_cast<unsigned>(__builtin_popcount(mask) / 8);
            // A byte write to lane 1 has mask 0x0000FF00: 8 bits give width 1, and the value
            // 0x00005A00 is shifted down by 8 to 0x5A. The mask must not be 0, as __builtin_ctz is
            // undefined for it.
            frames_.push_back({width, (value & mask) >> __builtin_ctz(mask)});
            return;
        }
        case DELAY:
        case DMAADDR:
        case DMALEN: {
            if (cr_ & CR_EN) {
                violation("configuration register at 0x%02X written while EN is 1: ignored", offset);
                return;
            }
            uint32_t& reg = offset == DELAY ? delay_us_ : offset == DMAADDR ? dma_address_ : dma_length_;
            store(reg, value, mask);
            return;
        }
        case PIN:
            store(pin_, value, mask & PIN_OUT);
            // Driven from pin_ rather than value, so a write that does not cover bit 0 drives the
            // previous level again.
            if (out_ != nullptr) out_->drive(pin_ & PIN_OUT ? Drive::High : Drive::Low);
            return;
        default: unmodelled_write(offset); return;
    }
}

void TestPeripheral::complete() {
    pending_ = 0;
    sr_ &= ~SR_BUSY;
    ++operations_;
    if (cr_ & CR_DMAEN) {
        bool moved;
        if (cr_ & CR_DIR) {
            received_.resize(dma_length_);
            moved = dma::read(dma_address_, received_.data(), dma_length_);
        } else {
            std::vector<uint8_t> bytes(dma_length_);
            // Past the end of source_ the bytes count by their index: a source of AA BB with
            // length 4 sends AA BB 02 03. The count wraps after 255.
            for (uint32_t i = 0; i < dma_length_; ++i) bytes[i] = i < source_.size() ? source_[i] : static_cast<uint8_t>(i);
            moved = dma::write(dma_address_, bytes.data(), dma_length_);
        }
        if (!moved) {
            sr_ |= SR_DMAERR;
            violation("DMA to 0x%08X (%u bytes), which the bus cannot reach: transfer error", dma_address_,
                      dma_length_);
        }
    }
    // DONE is set after a failed transfer as well, so software waits for DONE and then checks
    // DMAERR. DMAERR stays set through later operations until ICR clears it.
    sr_ |= SR_DONE;
    update_interrupt();
}

void TestPeripheral::update_interrupt() { nvic::set_level(irq_, (cr_ & CR_IE) && (sr_ & SR_DONE)); }

}  // namespace sim
