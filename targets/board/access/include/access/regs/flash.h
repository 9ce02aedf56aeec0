// The flash interface of the STM32U5 (RM0456, "Embedded flash memory"): access control and the
// non-secure programming registers, and the geometry the driver and the model share.
#pragma once

#include "access/regs/field.h"
#include "access/regs/stm32u5.h"

namespace regs::flash {

inline constexpr uint32_t BASE = FLASH_BASE;
inline constexpr uint32_t ACR = 0x00;
inline constexpr uint32_t NSKEYR = 0x08;
inline constexpr uint32_t OPTKEYR = 0x10;
inline constexpr uint32_t NSSR = 0x20;
inline constexpr uint32_t NSCR = 0x28;
inline constexpr uint32_t ECCR = 0x30;
inline constexpr uint32_t OPSR = 0x34;
inline constexpr uint32_t OPTR = 0x40;
inline constexpr uint32_t SIZE = 0x400;

// ACR
inline constexpr Field ACR_LATENCY{0, 4};
inline constexpr uint32_t ACR_PRFTEN = bit(8);

// Unlock keys, written in this order.
inline constexpr uint32_t NSKEYR_KEY1 = 0x45670123;
inline constexpr uint32_t NSKEYR_KEY2 = 0xCDEF89AB;
inline constexpr uint32_t OPTKEYR_KEY1 = 0x08192A3B;
inline constexpr uint32_t OPTKEYR_KEY2 = 0x4C5D6E7F;

// NSSR: EOP and the error flags are cleared by writing 1.
inline constexpr uint32_t NSSR_EOP = bit(0);
inline constexpr uint32_t NSSR_OPERR = bit(1);
inline constexpr uint32_t NSSR_PROGERR = bit(3);
inline constexpr uint32_t NSSR_WRPERR = bit(4);
inline constexpr uint32_t NSSR_PGAERR = bit(5);
inline constexpr uint32_t NSSR_SIZERR = bit(6);
inline constexpr uint32_t NSSR_PGSERR = bit(7);
inline constexpr uint32_t NSSR_OPTWERR = bit(13);
inline constexpr uint32_t NSSR_BSY = bit(16);
inline constexpr uint32_t NSSR_WDW = bit(17);
inline constexpr uint32_t NSSR_ERRORS =
    NSSR_OPERR | NSSR_PROGERR | NSSR_WRPERR | NSSR_PGAERR | NSSR_SIZERR | NSSR_PGSERR | NSSR_OPTWERR;

// NSCR
inline constexpr uint32_t NSCR_PG = bit(0);
inline constexpr uint32_t NSCR_PER = bit(1);
inline constexpr uint32_t NSCR_MER1 = bit(2);
inline constexpr Field NSCR_PNB{3, 8};
inline constexpr uint32_t NSCR_BKER = bit(11);
inline constexpr uint32_t NSCR_BWR = bit(14);
inline constexpr uint32_t NSCR_MER2 = bit(15);
inline constexpr uint32_t NSCR_STRT = bit(16);
inline constexpr uint32_t NSCR_OPTSTRT = bit(17);
inline constexpr uint32_t NSCR_EOPIE = bit(24);
inline constexpr uint32_t NSCR_ERRIE = bit(25);
inline constexpr uint32_t NSCR_OBL_LAUNCH = bit(27);
inline constexpr uint32_t NSCR_OPTLOCK = bit(30);
inline constexpr uint32_t NSCR_LOCK = bit(31);

// OPSR: the operation a reset interrupted.
inline constexpr Field OPSR_ADDR_OP{0, 20};  // offset in the bank
inline constexpr uint32_t OPSR_BK_OP = bit(21);
inline constexpr Field OPSR_CODE_OP{29, 3};
inline constexpr uint32_t OPSR_CODE_NONE = 0;
inline constexpr uint32_t OPSR_CODE_SINGLE_WRITE = 1;
inline constexpr uint32_t OPSR_CODE_BURST_WRITE = 2;
inline constexpr uint32_t OPSR_CODE_PAGE_ERASE = 3;
inline constexpr uint32_t OPSR_CODE_BANK_ERASE = 4;
inline constexpr uint32_t OPSR_CODE_MASS_ERASE = 5;
inline constexpr uint32_t OPSR_CODE_OPTION_CHANGE = 6;

// OPTR (user option bytes)
inline constexpr Field OPTR_RDP{0, 8};
inline constexpr uint32_t OPTR_SWAP_BANK = bit(20);
inline constexpr uint32_t OPTR_DUALBANK = bit(21);
inline constexpr uint32_t OPTR_PA15_PUPEN = bit(28);
inline constexpr uint32_t OPTR_TZEN = bit(31);

// Geometry: pages of 8 KiB; programming by 128-bit quad-words or 128-byte bursts (8 quad-words).
inline constexpr uint32_t PAGE_SIZE = 8192;
inline constexpr uint32_t QUAD_WORD = 16;
inline constexpr uint32_t BURST = 128;

}  // namespace regs::flash

// The device's electronic signature in system memory (read-only).
namespace regs::signature {
inline constexpr uint32_t BASE = SIGNATURE_BASE;
inline constexpr uint32_t UID = 0x00;         // 96-bit unique id, three words
inline constexpr uint32_t FLASHSIZE = 0xA0;   // 16 bits: the flash size in KiB (0xFFFF when blank)
inline constexpr uint32_t SIZE = 0x100;
}  // namespace regs::signature
