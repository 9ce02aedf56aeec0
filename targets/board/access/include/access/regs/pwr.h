// PWR: power control (RM0456, "Power control"). Offsets from PWR_BASE.
#pragma once

#include "access/regs/field.h"
#include "access/regs/stm32u5.h"

namespace regs::pwr {

inline constexpr uint32_t BASE = PWR_BASE;

inline constexpr uint32_t CR1 = 0x00;
inline constexpr uint32_t CR2 = 0x04;
inline constexpr uint32_t CR3 = 0x08;
inline constexpr uint32_t VOSR = 0x0C;
inline constexpr uint32_t SVMCR = 0x10;
inline constexpr uint32_t BDCR1 = 0x20;
inline constexpr uint32_t BDCR2 = 0x24;
inline constexpr uint32_t DBPR = 0x28;
inline constexpr uint32_t UCPDR = 0x2C;
inline constexpr uint32_t SR = 0x38;
inline constexpr uint32_t SVMSR = 0x3C;
inline constexpr uint32_t APCR = 0x4C;
// Standby pull-up / pull-down of port x: PUCRA + 8 * x, PDCRA + 8 * x (ports A..J).
inline constexpr uint32_t PUCRA = 0x50;
inline constexpr uint32_t PDCRA = 0x54;
inline constexpr uint32_t PORT_STRIDE = 0x08;
inline constexpr uint32_t SIZE = 0x400;

inline constexpr uint32_t DBPR_DBP = bit(0);
inline constexpr uint32_t UCPDR_UCPD_DBDIS = bit(0);
inline constexpr uint32_t UCPDR_UCPD_STBY = bit(1);
inline constexpr uint32_t APCR_APC = bit(0);

}  // namespace regs::pwr
