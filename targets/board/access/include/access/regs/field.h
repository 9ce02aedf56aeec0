// A bit field of a register, by position and width, as the reference manual gives it.
//
//   constexpr regs::Field BDCR_RTCSEL{8, 2};
//   reg_modify32(address, BDCR_RTCSEL.mask(), BDCR_RTCSEL(1));   // write the field
//   BDCR_RTCSEL.get(reg_read32(address))                          // read it
#pragma once

#include <stdint.h>

namespace regs {

struct Field {
    uint8_t pos;
    uint8_t width;

    constexpr uint32_t mask() const { return (width >= 32 ? ~0u : (1u << width) - 1u) << pos; }
    constexpr uint32_t operator()(uint32_t value) const { return (value << pos) & mask(); }
    constexpr uint32_t get(uint32_t reg) const { return (reg & mask()) >> pos; }
};

constexpr uint32_t bit(unsigned n) { return 1u << n; }

}  // namespace regs
