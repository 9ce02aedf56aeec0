// The Cortex-M33 core's system control space: NVIC, SCB, SysTick, MPU, debug control block, DWT
// (Armv8-M architecture reference; register names as there).
#pragma once

#include "access/regs/field.h"

namespace regs {

namespace nvic {
inline constexpr uint32_t BASE = 0xE000E100;
// Banks of 32 lines: register + 4 * (irq / 32), bit irq % 32.
inline constexpr uint32_t ISER = 0x000;  // set enable
// Reads return the enabled lines and writing 1 disables, so write the wanted bit alone with
// reg_write32. reg_set32 would write back every enabled bit and disable the whole bank.
inline constexpr uint32_t ICER = 0x080;  // clear enable
inline constexpr uint32_t ISPR = 0x100;  // set pending
inline constexpr uint32_t ICPR = 0x180;  // clear pending
inline constexpr uint32_t IABR = 0x200;  // active
inline constexpr uint32_t IPR = 0x300;   // one priority byte per line (upper 4 bits implemented)
inline constexpr uint32_t BANKS = 16;
}  // namespace nvic

namespace scb {
inline constexpr uint32_t BASE = 0xE000ED00;
inline constexpr uint32_t CPUID = 0x00;
inline constexpr uint32_t ICSR = 0x04;
inline constexpr uint32_t VTOR = 0x08;
inline constexpr uint32_t AIRCR = 0x0C;
inline constexpr uint32_t SCR = 0x10;
inline constexpr uint32_t CCR = 0x14;
// Exception n has its byte at SHPR1 + (n - 4): SysTick, number 15, is at 0x23, the top byte of
// SHPR3.
inline constexpr uint32_t SHPR1 = 0x18;  // priority bytes of exceptions 4..7
inline constexpr uint32_t SHPR2 = 0x1C;  // 8..11
inline constexpr uint32_t SHPR3 = 0x20;  // 12..15
inline constexpr uint32_t SHCSR = 0x24;
inline constexpr uint32_t CFSR = 0x28;
inline constexpr uint32_t HFSR = 0x2C;
inline constexpr uint32_t MMFAR = 0x34;
inline constexpr uint32_t BFAR = 0x38;
inline constexpr uint32_t CPACR = 0x88;

// A write to AIRCR is ignored unless this field holds the key, and it reads back as another value,
// so a read-modify-write must replace it. A reset request with priority group 0 is 0x05FA0004.
inline constexpr Field AIRCR_VECTKEY{16, 16};
inline constexpr uint32_t AIRCR_VECTKEY_VALUE = 0x05FA;
inline constexpr Field AIRCR_PRIGROUP{8, 3};
inline constexpr uint32_t AIRCR_SYSRESETREQ = bit(2);

// While one of these enables is clear, its fault escalates to HardFault and sets HFSR_FORCED; the
// cause is still in CFSR.
inline constexpr uint32_t SHCSR_MEMFAULTENA = bit(16);
inline constexpr uint32_t SHCSR_BUSFAULTENA = bit(17);
inline constexpr uint32_t SHCSR_USGFAULTENA = bit(18);

// CFSR: MemManage status (MMFSR, bits 0..7), BusFault status (BFSR, 8..15), UsageFault status (UFSR, 16..31).
inline constexpr uint32_t CFSR_IACCVIOL = bit(0);
inline constexpr uint32_t CFSR_DACCVIOL = bit(1);
inline constexpr uint32_t CFSR_MUNSTKERR = bit(3);
inline constexpr uint32_t CFSR_MSTKERR = bit(4);
inline constexpr uint32_t CFSR_MLSPERR = bit(5);
// MMFAR holds the faulting address only while this bit is set; BFARVALID does the same for BFAR.
inline constexpr uint32_t CFSR_MMARVALID = bit(7);
inline constexpr uint32_t CFSR_IBUSERR = bit(8);
inline constexpr uint32_t CFSR_PRECISERR = bit(9);
// The bus error arrived late, so the stacked program counter need not point at the instruction
// that caused it.
inline constexpr uint32_t CFSR_IMPRECISERR = bit(10);
inline constexpr uint32_t CFSR_UNSTKERR = bit(11);
inline constexpr uint32_t CFSR_STKERR = bit(12);
inline constexpr uint32_t CFSR_LSPERR = bit(13);
inline constexpr uint32_t CFSR_BFARVALID = bit(15);
inline constexpr uint32_t CFSR_UNDEFINSTR = bit(16);
inline constexpr uint32_t CFSR_INVSTATE = bit(17);
inline constexpr uint32_t CFSR_INVPC = bit(18);
inline constexpr uint32_t CFSR_NOCP = bit(19);
inline constexpr uint32_t CFSR_STKOF = bit(20);
inline constexpr uint32_t CFSR_UNALIGNED = bit(24);
inline constexpr uint32_t CFSR_DIVBYZERO = bit(25);
inline constexpr uint32_t HFSR_FORCED = bit(30);
}  // namespace scb

namespace systick {
inline constexpr uint32_t BASE = 0xE000E010;
inline constexpr uint32_t CTRL = 0x00;
// The counter runs from LOAD down to 0, so a period of 1000 clocks needs 999. The field is 24 bits
// wide.
inline constexpr uint32_t LOAD = 0x04;
inline constexpr uint32_t VAL = 0x08;
inline constexpr uint32_t CTRL_ENABLE = bit(0);
inline constexpr uint32_t CTRL_TICKINT = bit(1);
inline constexpr uint32_t CTRL_CLKSOURCE = bit(2);
}  // namespace systick

namespace mpu {
inline constexpr uint32_t BASE = 0xE000ED90;
inline constexpr uint32_t TYPE = 0x00;
inline constexpr uint32_t CTRL = 0x04;
// Selects the region that RBAR and RLAR then refer to, so it must be written before them.
inline constexpr uint32_t RNR = 0x08;
inline constexpr uint32_t RBAR = 0x0C;
inline constexpr uint32_t RLAR = 0x10;
inline constexpr uint32_t MAIR0 = 0x30;
inline constexpr uint32_t MAIR1 = 0x34;

inline constexpr uint32_t CTRL_ENABLE = bit(0);
inline constexpr uint32_t CTRL_HFNMIENA = bit(1);
inline constexpr uint32_t CTRL_PRIVDEFENA = bit(2);
inline constexpr uint32_t RBAR_XN = bit(0);
inline constexpr Field RBAR_AP{1, 2};  // 0 RW privileged, 1 RW any, 2 RO privileged, 3 RO any
inline constexpr Field RBAR_SH{3, 2};
inline constexpr uint32_t RBAR_BASE_MASK = ~0x1Fu;
inline constexpr uint32_t RLAR_EN = bit(0);
// Picks one attribute byte out of MAIR0 and MAIR1: index 5 is byte 1 of MAIR1.
inline constexpr Field RLAR_ATTRINDX{1, 3};
// The limit is inclusive, with its low five bits taken as ones: 64 bytes from 0x20000000 have the
// limit 0x20000020 and end at 0x2000003F.
inline constexpr uint32_t RLAR_LIMIT_MASK = ~0x1Fu;
inline constexpr uint32_t REGIONS = 8;
inline constexpr uint32_t GRANULE = 32;
}  // namespace mpu

namespace dcb {  // debug control block
inline constexpr uint32_t BASE = 0xE000EDF0;
inline constexpr uint32_t DHCSR = 0x00;
inline constexpr uint32_t DEMCR = 0x0C;
inline constexpr uint32_t DHCSR_C_DEBUGEN = bit(0);
inline constexpr uint32_t DEMCR_MON_EN = bit(16);
// Must be set before the DWT cycle counter is used.
inline constexpr uint32_t DEMCR_TRCENA = bit(24);
}  // namespace dcb

namespace dwt {
inline constexpr uint32_t BASE = 0xE0001000;
inline constexpr uint32_t CTRL = 0x00;
// Wraps at 2^32; an unsigned 32-bit difference of two readings stays right across one wrap.
inline constexpr uint32_t CYCCNT = 0x04;
inline constexpr uint32_t CTRL_CYCCNTENA = bit(0);
}  // namespace dwt

}  // namespace regs
