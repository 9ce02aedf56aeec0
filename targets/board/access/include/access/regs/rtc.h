// RTC and TAMP: the real-time clock and the tamper block with its backup registers (RM0456). Both
// live in the backup domain: their registers are written only with PWR_DBPR.DBP set, and the RTC's
// protected registers only after the write-protection key sequence.
#pragma once

#include "access/regs/field.h"
#include "access/regs/stm32u5.h"

namespace regs::rtc {

inline constexpr uint32_t BASE = RTC_BASE;

inline constexpr uint32_t TR = 0x00;
inline constexpr uint32_t DR = 0x04;
inline constexpr uint32_t SSR = 0x08;
inline constexpr uint32_t ICSR = 0x0C;
inline constexpr uint32_t PRER = 0x10;
inline constexpr uint32_t WUTR = 0x14;
inline constexpr uint32_t CR = 0x18;
inline constexpr uint32_t PRIVCFGR = 0x1C;
inline constexpr uint32_t SECCFGR = 0x20;
inline constexpr uint32_t WPR = 0x24;
inline constexpr uint32_t CALR = 0x28;
inline constexpr uint32_t SHIFTR = 0x2C;
inline constexpr uint32_t ALRMAR = 0x40;
inline constexpr uint32_t ALRMBR = 0x48;
inline constexpr uint32_t SR = 0x50;
inline constexpr uint32_t MISR = 0x54;
inline constexpr uint32_t SCR = 0x5C;
inline constexpr uint32_t SIZE = 0x400;

// TR (BCD): seconds, minutes, hours, PM
inline constexpr Field TR_SU{0, 4};
inline constexpr Field TR_ST{4, 3};
inline constexpr Field TR_MNU{8, 4};
inline constexpr Field TR_MNT{12, 3};
inline constexpr Field TR_HU{16, 4};
inline constexpr Field TR_HT{20, 2};
inline constexpr uint32_t TR_PM = bit(22);
// DR (BCD): day, month, weekday (1 = Monday .. 7 = Sunday), two-digit year
inline constexpr Field DR_DU{0, 4};
inline constexpr Field DR_DT{4, 2};
inline constexpr Field DR_MU{8, 4};
inline constexpr uint32_t DR_MT = bit(12);
inline constexpr Field DR_WDU{13, 3};
inline constexpr Field DR_YU{16, 4};
inline constexpr Field DR_YT{20, 4};
// ICSR
inline constexpr uint32_t ICSR_INITS = bit(4);
inline constexpr uint32_t ICSR_RSF = bit(5);
inline constexpr uint32_t ICSR_INITF = bit(6);
inline constexpr uint32_t ICSR_INIT = bit(7);
// PRER
inline constexpr Field PRER_PREDIV_S{0, 15};
inline constexpr Field PRER_PREDIV_A{16, 7};
// CR
inline constexpr uint32_t CR_BYPSHAD = bit(5);
inline constexpr uint32_t CR_FMT = bit(6);
inline constexpr uint32_t CR_COSEL = bit(19);
inline constexpr uint32_t CR_POL = bit(20);
inline constexpr Field CR_OSEL{21, 2};
inline constexpr uint32_t CR_COE = bit(23);
inline constexpr uint32_t CR_TAMPOE = bit(26);
inline constexpr uint32_t CR_TAMPALRM_PU = bit(29);
inline constexpr uint32_t CR_TAMPALRM_TYPE = bit(30);
inline constexpr uint32_t CR_OUT2EN = bit(31);
// The outputs the board never uses.
inline constexpr uint32_t CR_OUTPUTS = CR_COSEL | CR_POL | CR_OSEL.mask() | CR_COE | CR_TAMPOE | CR_TAMPALRM_PU |
                                       CR_TAMPALRM_TYPE | CR_OUT2EN;
// WPR: write 0xCA then 0x53 to unlock; any other value locks again.
inline constexpr uint32_t WPR_KEY1 = 0xCA;
inline constexpr uint32_t WPR_KEY2 = 0x53;
inline constexpr uint32_t WPR_LOCK = 0xFF;

}  // namespace regs::rtc

namespace regs::tamp {

inline constexpr uint32_t BASE = TAMP_BASE;

inline constexpr uint32_t CR1 = 0x00;
inline constexpr uint32_t CR2 = 0x04;
inline constexpr uint32_t CR3 = 0x08;
inline constexpr uint32_t FLTCR = 0x0C;
inline constexpr uint32_t IER = 0x2C;
inline constexpr uint32_t SR = 0x30;
inline constexpr uint32_t MISR = 0x34;
inline constexpr uint32_t SCR = 0x3C;
inline constexpr uint32_t BKP0R = 0x100;  // BKPxR = BKP0R + 4 * x, x = 0..31
inline constexpr uint32_t BKP_COUNT = 32;
inline constexpr uint32_t SIZE = 0x400;

inline constexpr uint32_t CR1_TAMPE_ALL = 0xFFu;  // external tamper inputs 1..8

}  // namespace regs::tamp
