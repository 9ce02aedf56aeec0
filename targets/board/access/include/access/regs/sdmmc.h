// SDMMC: the SD/MMC host controller (RM0456, "Secure digital input/output MultiMediaCard interface").
// Offsets from the instance's base (SDMMC1_BASE).
#pragma once

#include "access/regs/field.h"
#include "access/regs/stm32u5.h"

namespace regs::sdmmc {

inline constexpr uint32_t POWER = 0x00;
inline constexpr uint32_t CLKCR = 0x04;
inline constexpr uint32_t ARGR = 0x08;
inline constexpr uint32_t CMDR = 0x0C;
inline constexpr uint32_t RESPCMDR = 0x10;
inline constexpr uint32_t RESP1R = 0x14;  // RESP2R..RESP4R follow at 4-byte steps
inline constexpr uint32_t DTIMER = 0x24;
inline constexpr uint32_t DLENR = 0x28;
inline constexpr uint32_t DCTRL = 0x2C;
inline constexpr uint32_t DCNTR = 0x30;
inline constexpr uint32_t STAR = 0x34;
inline constexpr uint32_t ICR = 0x38;
inline constexpr uint32_t MASKR = 0x3C;
inline constexpr uint32_t IDMACTRLR = 0x50;
inline constexpr uint32_t IDMABSIZER = 0x54;
inline constexpr uint32_t IDMABASER = 0x58;
inline constexpr uint32_t FIFOR = 0x80;  // 0x80..0xBC all reach the FIFO
inline constexpr uint32_t FIFO_END = 0xC0;
inline constexpr uint32_t SIZE = 0x400;

// POWER
inline constexpr Field POWER_PWRCTRL{0, 2};
inline constexpr uint32_t POWER_PWRCTRL_OFF = 0;
inline constexpr uint32_t POWER_PWRCTRL_CYCLE = 2;
inline constexpr uint32_t POWER_PWRCTRL_ON = 3;

// CLKCR: SDMMC_CK = kernel clock / (2 x CLKDIV), the kernel clock itself when CLKDIV is 0.
inline constexpr Field CLKCR_CLKDIV{0, 10};
inline constexpr uint32_t CLKCR_PWRSAV = bit(12);
inline constexpr Field CLKCR_WIDBUS{14, 2};
inline constexpr uint32_t CLKCR_WIDBUS_1 = 0;
inline constexpr uint32_t CLKCR_WIDBUS_4 = 1;
inline constexpr uint32_t CLKCR_WIDBUS_8 = 2;
inline constexpr uint32_t CLKCR_NEGEDGE = bit(16);
inline constexpr uint32_t CLKCR_HWFC_EN = bit(17);
inline constexpr uint32_t CLKCR_DDR = bit(18);
inline constexpr uint32_t CLKCR_BUSSPEED = bit(19);

// CMDR
inline constexpr Field CMDR_CMDINDEX{0, 6};
inline constexpr uint32_t CMDR_CMDTRANS = bit(6);  // the command starts the data path
inline constexpr uint32_t CMDR_CMDSTOP = bit(7);   // the command aborts the data path
inline constexpr Field CMDR_WAITRESP{8, 2};
inline constexpr uint32_t CMDR_WAITRESP_NONE = 0;
inline constexpr uint32_t CMDR_WAITRESP_SHORT = 1;         // CMDREND or CCRCFAIL
inline constexpr uint32_t CMDR_WAITRESP_SHORT_NOCRC = 2;   // CMDREND, CRC not checked
inline constexpr uint32_t CMDR_WAITRESP_LONG = 3;
inline constexpr uint32_t CMDR_CPSMEN = bit(12);

inline constexpr Field RESPCMDR_RESPCMD{0, 6};
inline constexpr Field DLENR_DATALENGTH{0, 25};

// DCTRL
inline constexpr uint32_t DCTRL_DTEN = bit(0);
inline constexpr uint32_t DCTRL_DTDIR = bit(1);  // 1: card to controller
inline constexpr Field DCTRL_DTMODE{2, 2};       // 0: block transfer
inline constexpr Field DCTRL_DBLOCKSIZE{4, 4};   // 2^n bytes
inline constexpr uint32_t DCTRL_FIFORST = bit(13);

// STAR, ICR (write 1 to clear) and MASKR (interrupt enables) share the positions.
inline constexpr uint32_t STAR_CCRCFAIL = bit(0);
inline constexpr uint32_t STAR_DCRCFAIL = bit(1);
inline constexpr uint32_t STAR_CTIMEOUT = bit(2);
inline constexpr uint32_t STAR_DTIMEOUT = bit(3);
inline constexpr uint32_t STAR_TXUNDERR = bit(4);
inline constexpr uint32_t STAR_RXOVERR = bit(5);
inline constexpr uint32_t STAR_CMDREND = bit(6);
inline constexpr uint32_t STAR_CMDSENT = bit(7);
inline constexpr uint32_t STAR_DATAEND = bit(8);
inline constexpr uint32_t STAR_DBCKEND = bit(10);
inline constexpr uint32_t STAR_DABORT = bit(11);
inline constexpr uint32_t STAR_DPSMACT = bit(12);
inline constexpr uint32_t STAR_CPSMACT = bit(13);
inline constexpr uint32_t STAR_TXFIFOHE = bit(14);
inline constexpr uint32_t STAR_RXFIFOHF = bit(15);
inline constexpr uint32_t STAR_TXFIFOF = bit(16);
inline constexpr uint32_t STAR_RXFIFOF = bit(17);
inline constexpr uint32_t STAR_TXFIFOE = bit(18);
inline constexpr uint32_t STAR_RXFIFOE = bit(19);
inline constexpr uint32_t STAR_BUSYD0 = bit(20);
inline constexpr uint32_t STAR_BUSYD0END = bit(21);
inline constexpr uint32_t STAR_IDMATE = bit(27);
inline constexpr uint32_t STAR_IDMABTC = bit(28);
// The flags ICR clears (the others follow the state machines and the FIFO).
inline constexpr uint32_t ICR_STATIC_FLAGS = STAR_CCRCFAIL | STAR_DCRCFAIL | STAR_CTIMEOUT | STAR_DTIMEOUT |
                                             STAR_TXUNDERR | STAR_RXOVERR | STAR_CMDREND | STAR_CMDSENT |
                                             STAR_DATAEND | STAR_DBCKEND | STAR_DABORT | STAR_BUSYD0END |
                                             STAR_IDMATE | STAR_IDMABTC;

// IDMACTRLR
inline constexpr uint32_t IDMACTRLR_IDMAEN = bit(0);
inline constexpr uint32_t IDMACTRLR_IDMABMODE = bit(1);  // linked-list mode (not used)

inline constexpr uint32_t FIFO_WORDS = 16;

}  // namespace regs::sdmmc
