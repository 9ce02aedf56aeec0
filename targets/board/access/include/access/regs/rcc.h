// RCC: reset and clock control (RM0456, "Reset and clock control"). Offsets from RCC_BASE.
#pragma once

#include "access/regs/field.h"
#include "access/regs/stm32u5.h"

namespace regs::rcc {

// Maps the reset and clock controller: register offsets to add to BASE, then the masks and fields
// inside those registers. A peripheral is brought up through several of them: its source is
// started in CR or BDCR and polled until ready, its kernel clock is picked in CCIPRx, and its bus
// clock is enabled in an xxxENR register before its own registers are used. The backup domain adds
// an order of its own, since PWR must be clocked and DBP set before BDCR accepts writes. The
// constants hold no state; the registers are shared by the drivers, so changes to them must
// preserve the other bits.
inline constexpr uint32_t BASE = RCC_BASE;

inline constexpr uint32_t CR = 0x000;
inline constexpr uint32_t ICSCR1 = 0x008;
inline constexpr uint32_t CFGR1 = 0x01C;
inline constexpr uint32_t CFGR2 = 0x020;
inline constexpr uint32_t CFGR3 = 0x024;
inline constexpr uint32_t PLL1CFGR = 0x028;
inline constexpr uint32_t PLL1DIVR = 0x034;
inline constexpr uint32_t CIER = 0x050;
inline constexpr uint32_t CIFR = 0x054;
inline constexpr uint32_t CICR = 0x058;
// The reset, enable and sleep-enable banks have the same layout, 0x28 apart: AHB1RSTR 0x060,
// AHB1ENR 0x088, AHB1SMENR 0x0B0. One bit mask therefore serves a peripheral in all three banks,
// but only in the register of its own bus.
inline constexpr uint32_t AHB1RSTR = 0x060;
inline constexpr uint32_t AHB2RSTR1 = 0x064;
inline constexpr uint32_t AHB2RSTR2 = 0x068;
inline constexpr uint32_t AHB3RSTR = 0x06C;
inline constexpr uint32_t APB1RSTR1 = 0x074;
inline constexpr uint32_t APB1RSTR2 = 0x078;
inline constexpr uint32_t APB2RSTR = 0x07C;
inline constexpr uint32_t APB3RSTR = 0x080;
inline constexpr uint32_t AHB1ENR = 0x088;
inline constexpr uint32_t AHB2ENR1 = 0x08C;
inline constexpr uint32_t AHB2ENR2 = 0x090;
inline constexpr uint32_t AHB3ENR = 0x094;
inline constexpr uint32_t APB1ENR1 = 0x09C;
inline constexpr uint32_t APB1ENR2 = 0x0A0;
inline constexpr uint32_t APB2ENR = 0x0A4;
inline constexpr uint32_t APB3ENR = 0x0A8;
inline constexpr uint32_t AHB1SMENR = 0x0B0;
inline constexpr uint32_t AHB2SMENR1 = 0x0B4;
inline constexpr uint32_t AHB2SMENR2 = 0x0B8;
inline constexpr uint32_t AHB3SMENR = 0x0BC;
inline constexpr uint32_t APB1SMENR1 = 0x0C4;
inline constexpr uint32_t APB1SMENR2 = 0x0C8;
inline constexpr uint32_t APB2SMENR = 0x0CC;
inline constexpr uint32_t APB3SMENR = 0x0D0;
inline constexpr uint32_t CCIPR1 = 0x0E0;
inline constexpr uint32_t CCIPR2 = 0x0E4;
inline constexpr uint32_t CCIPR3 = 0x0E8;
inline constexpr uint32_t BDCR = 0x0F0;
inline constexpr uint32_t CSR = 0x0F4;
inline constexpr uint32_t SIZE = 0x400;

// CR
inline constexpr uint32_t CR_MSISON = bit(0);
// The distance from an ON bit to its RDY bit varies: two positions for MSIS and HSI, one for MSIK,
// HSI48, HSE and PLL1. Use the named masks rather than shifting the ON bit.
inline constexpr uint32_t CR_MSISRDY = bit(2);
inline constexpr uint32_t CR_MSIKON = bit(4);
inline constexpr uint32_t CR_MSIKRDY = bit(5);
inline constexpr uint32_t CR_HSION = bit(8);
inline constexpr uint32_t CR_HSIRDY = bit(10);
inline constexpr uint32_t CR_HSI48ON = bit(12);
inline constexpr uint32_t CR_HSI48RDY = bit(13);
inline constexpr uint32_t CR_HSEON = bit(16);
inline constexpr uint32_t CR_HSERDY = bit(17);
// Selects an external clock signal instead of a crystal; it can be changed only while HSE is off,
// so it goes in before HSEON.
inline constexpr uint32_t CR_HSEBYP = bit(18);
inline constexpr uint32_t CR_CSSON = bit(19);
inline constexpr uint32_t CR_PLL1ON = bit(24);
inline constexpr uint32_t CR_PLL1RDY = bit(25);

// CIER / CIFR / CICR (same positions: ...IE, ...F, ...C)
inline constexpr uint32_t CI_LSIRDY = bit(0);
inline constexpr uint32_t CI_LSERDY = bit(1);
inline constexpr uint32_t CI_MSISRDY = bit(2);
inline constexpr uint32_t CI_HSIRDY = bit(3);
inline constexpr uint32_t CI_HSERDY = bit(4);
inline constexpr uint32_t CI_HSI48RDY = bit(5);
inline constexpr uint32_t CI_PLL1RDY = bit(6);
// The clock security flag has no enable in CIER because an HSE failure raises the NMI; the handler
// must clear it through CICR_HSECSSC or the NMI is taken again.
inline constexpr uint32_t CIFR_HSECSSF = bit(10);
inline constexpr uint32_t CICR_HSECSSC = bit(10);

// Enable bits (xxxENR); the reset registers (xxxRSTR) and the sleep-mode enables (xxxSMENR) have the
// same bit positions.
// AHB1ENR
inline constexpr uint32_t AHB1ENR_GPDMA1EN = bit(0);
inline constexpr uint32_t AHB1ENR_FLASHEN = bit(8);
inline constexpr uint32_t AHB1ENR_BKPSRAMEN = bit(28);
// AHB2ENR1
inline constexpr uint32_t AHB2ENR1_GPIOAEN = bit(0);  // ports A..J: bits 0..9
inline constexpr uint32_t AHB2ENR1_SDMMC1EN = bit(27);
// A reset bit holds the peripheral in reset for as long as it is set, so a reset is a set followed
// by a clear.
inline constexpr uint32_t AHB2RSTR1_SDMMC1RST = bit(27);
// AHB3ENR
inline constexpr uint32_t AHB3ENR_PWREN = bit(2);
inline constexpr uint32_t AHB3ENR_LPDMA1EN = bit(9);
// APB1ENR1
inline constexpr uint32_t APB1ENR1_TIM5EN = bit(3);
inline constexpr uint32_t APB1ENR1_SPI2EN = bit(14);
inline constexpr uint32_t APB1ENR1_USART2EN = bit(17);
inline constexpr uint32_t APB1ENR1_USART3EN = bit(18);
inline constexpr uint32_t APB1ENR1_UART4EN = bit(19);
inline constexpr uint32_t APB1ENR1_UART5EN = bit(20);
inline constexpr uint32_t APB1ENR1_I2C1EN = bit(21);
inline constexpr uint32_t APB1ENR1_USART6EN = bit(25);
// APB2ENR
inline constexpr uint32_t APB2ENR_SPI1EN = bit(12);
inline constexpr uint32_t APB2ENR_TIM8EN = bit(13);
inline constexpr uint32_t APB2ENR_USART1EN = bit(14);
inline constexpr uint32_t APB2ENR_SAI1EN = bit(21);
// APB3ENR (and APB3SMENR, same positions)
inline constexpr uint32_t APB3ENR_SYSCFGEN = bit(1);
inline constexpr uint32_t APB3ENR_LPUART1EN = bit(6);
// Clocks only the bus side of the RTC, for register access; the counter itself runs from the clock
// chosen by RTCSEL and enabled by BDCR_RTCEN.
inline constexpr uint32_t APB3ENR_RTCAPBEN = bit(21);

// CCIPR1..3: kernel clock selections
inline constexpr Field CCIPR1_USART1SEL{0, 2};
inline constexpr Field CCIPR1_USART2SEL{2, 2};
inline constexpr Field CCIPR1_USART3SEL{4, 2};
inline constexpr Field CCIPR1_UART4SEL{6, 2};
inline constexpr Field CCIPR1_UART5SEL{8, 2};
inline constexpr Field CCIPR1_I2C1SEL{10, 2};
inline constexpr Field CCIPR1_SPI2SEL{16, 2};
inline constexpr Field CCIPR1_SPI1SEL{20, 2};
inline constexpr Field CCIPR2_SAI1SEL{5, 3};
inline constexpr Field CCIPR2_SDMMCSEL{14, 1};
// The selector sits in CCIPR2 although the enable bit is in APB1ENR1 beside those of the other
// USARTs, whose selectors are in CCIPR1.
inline constexpr Field CCIPR2_USART6SEL{16, 2};
inline constexpr Field CCIPR2_OCTOSPISEL{20, 2};

// BDCR (backup domain: writes need PWR_DBPR.DBP)
inline constexpr uint32_t BDCR_LSEON = bit(0);
inline constexpr uint32_t BDCR_LSERDY = bit(1);
inline constexpr uint32_t BDCR_LSEBYP = bit(2);
inline constexpr Field BDCR_LSEDRV{3, 2};
inline constexpr uint32_t BDCR_LSECSSON = bit(5);
inline constexpr uint32_t BDCR_LSECSSD = bit(6);
inline constexpr uint32_t BDCR_LSESYSEN = bit(7);
inline constexpr Field BDCR_RTCSEL{8, 2};  // 0 none, 1 LSE, 2 LSI, 3 HSE / 32
// A value for the RTCSEL field, not a mask: placed at bit 8 it becomes 0x100.
inline constexpr uint32_t BDCR_RTCSEL_LSE = 1;
inline constexpr uint32_t BDCR_RTCEN = bit(15);
// Resets the whole backup domain, including the RTC and the backup registers. It is also the way
// to change RTCSEL once a source has been chosen, so the saved contents are lost with it.
inline constexpr uint32_t BDCR_BDRST = bit(16);
inline constexpr uint32_t BDCR_LSION = bit(26);
inline constexpr uint32_t BDCR_LSIRDY = bit(27);

// CSR: reset flags (kept across system resets until RMVF)
inline constexpr uint32_t CSR_RMVF = bit(23);
inline constexpr uint32_t CSR_OBLRSTF = bit(25);
// Internal resets also pull the reset pin low, so this flag can be set together with another one;
// test the more specific flags first and take this one as the cause only when it stands alone.
inline constexpr uint32_t CSR_PINRSTF = bit(26);
inline constexpr uint32_t CSR_BORRSTF = bit(27);
inline constexpr uint32_t CSR_SFTRSTF = bit(28);
inline constexpr uint32_t CSR_IWDGRSTF = bit(29);
inline constexpr uint32_t CSR_WWDGRSTF = bit(30);
inline constexpr uint32_t CSR_LPWRRSTF = bit(31);

}  // namespace regs::rcc
