/*
 * Keeps the power controller's registers as a plain array, where writes to SR, SVMSR or offsets
 * from 0xA0 up are handled as unmodelled.
 */
#include "pwr.h"

namespace sim {

void Pwr::reset() { r_.fill(0); }

uint32_t Pwr::read_register(uint32_t offset) {
    if (offset >= r_.size() * 4) return unmodelled_read(offset);
    return r_[offset / 4];
}

void Pwr::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    if (offset >= r_.size() * 4 || offset == regs::pwr::SR || offset == regs::pwr::SVMSR) {
        unmodelled_write(offset);
        return;
    }
    store(r_[offset / 4], value, mask);
}

}  // namespace sim
