// Small system blocks of the STM32U5 (RM0456): SYSCFG, the instruction cache, DBGMCU. The flash
// interface's registers are in flash.h.
#pragma once

#include "access/regs/field.h"
#include "access/regs/stm32u5.h"

namespace regs::syscfg {
inline constexpr uint32_t BASE = SYSCFG_BASE;
inline constexpr uint32_t SECCFGR = 0x00;
inline constexpr uint32_t CFGR1 = 0x04;
inline constexpr uint32_t FPUIMR = 0x08;
inline constexpr uint32_t CFGR2 = 0x14;
inline constexpr uint32_t SIZE = 0x400;
// FPUIMR: interrupt enables of the FPU's exception flags (reset: all but inexact)
inline constexpr uint32_t FPUIMR_IOC = bit(0);  // invalid operation
inline constexpr uint32_t FPUIMR_DZC = bit(1);  // divide by zero
inline constexpr uint32_t FPUIMR_UFC = bit(2);  // underflow
inline constexpr uint32_t FPUIMR_OFC = bit(3);  // overflow
inline constexpr uint32_t FPUIMR_IDC = bit(4);  // input denormal
inline constexpr uint32_t FPUIMR_IXC = bit(5);  // inexact
inline constexpr uint32_t FPUIMR_ALL = 0x3F;
}  // namespace regs::syscfg

namespace regs::icache {
inline constexpr uint32_t BASE = ICACHE_BASE;
inline constexpr uint32_t CR = 0x00;
inline constexpr uint32_t SR = 0x04;
inline constexpr uint32_t IER = 0x08;
inline constexpr uint32_t FCR = 0x0C;
inline constexpr uint32_t SIZE = 0x400;
inline constexpr uint32_t CR_EN = bit(0);
inline constexpr uint32_t CR_CACHEINV = bit(1);
inline constexpr uint32_t CR_WAYSEL = bit(2);  // 1: 2-way set associative (reset), 0: direct mapped
inline constexpr uint32_t SR_BUSYF = bit(0);
inline constexpr uint32_t SR_BSYENDF = bit(1);
inline constexpr uint32_t FCR_CBSYENDF = bit(1);
}  // namespace regs::icache

namespace regs::dbgmcu {
inline constexpr uint32_t BASE = DBGMCU_BASE;
inline constexpr uint32_t IDCODE = 0x00;
inline constexpr uint32_t CR = 0x04;
inline constexpr uint32_t SIZE = 0x100;
inline constexpr uint32_t CR_DBG_STOP = bit(1);
inline constexpr uint32_t CR_DBG_STANDBY = bit(2);
}  // namespace regs::dbgmcu
