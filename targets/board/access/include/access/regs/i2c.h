// I2C (RM0456, "Inter-integrated circuit interface", the STM32 I2C v2). Offsets from the instance's base.
#pragma once

#include "access/regs/field.h"
#include "access/regs/stm32u5.h"

namespace regs::i2c {

// Names the register offsets, bit masks and bit fields of an I2C controller as compile-time
// constants, so that code can reach an instance by adding an offset to its base. Nothing here
// touches hardware or keeps state. Single bits are ready-made masks, while a Field pairs a start
// position with a width, so its value must be shifted into place. CR2 describes a transfer, ISR
// reports its progress and ICR acknowledges the flags that software clears.
inline constexpr uint32_t CR1 = 0x00;
inline constexpr uint32_t CR2 = 0x04;
inline constexpr uint32_t OAR1 = 0x08;
inline constexpr uint32_t OAR2 = 0x0C;
inline constexpr uint32_t TIMINGR = 0x10;
inline constexpr uint32_t TIMEOUTR = 0x14;
inline constexpr uint32_t ISR = 0x18;
inline constexpr uint32_t ICR = 0x1C;
inline constexpr uint32_t PECR = 0x20;
inline constexpr uint32_t RXDR = 0x24;
inline constexpr uint32_t TXDR = 0x28;
inline constexpr uint32_t SIZE = 0x400;

// CR1
inline constexpr uint32_t CR1_PE = bit(0);
inline constexpr uint32_t CR1_TXIE = bit(1);
inline constexpr uint32_t CR1_RXIE = bit(2);
inline constexpr uint32_t CR1_NACKIE = bit(4);
inline constexpr uint32_t CR1_STOPIE = bit(5);
inline constexpr uint32_t CR1_TCIE = bit(6);
inline constexpr uint32_t CR1_ERRIE = bit(7);
inline constexpr Field CR1_DNF{8, 4};
inline constexpr uint32_t CR1_ANFOFF = bit(12);
inline constexpr uint32_t CR1_NOSTRETCH = bit(17);
inline constexpr uint32_t CR1_GCEN = bit(19);

// CR2
inline constexpr Field CR2_SADD{0, 10};  // 7-bit addresses in bits 7:1
inline constexpr uint32_t CR2_RD_WRN = bit(10);
inline constexpr uint32_t CR2_ADD10 = bit(11);
inline constexpr uint32_t CR2_HEAD10R = bit(12);
inline constexpr uint32_t CR2_START = bit(13);
inline constexpr uint32_t CR2_STOP = bit(14);
inline constexpr uint32_t CR2_NACK = bit(15);
// Eight bits count at most 255 bytes, so a longer transfer goes in chunks: 300 bytes are 255 with
// RELOAD set, then 45 with it clear.
inline constexpr Field CR2_NBYTES{16, 8};
inline constexpr uint32_t CR2_RELOAD = bit(24);
inline constexpr uint32_t CR2_AUTOEND = bit(25);

// OAR1 / OAR2
inline constexpr uint32_t OAR1_OA1EN = bit(15);
inline constexpr uint32_t OAR2_OA2EN = bit(15);

// TIMINGR
inline constexpr Field TIMINGR_SCLL{0, 8};
inline constexpr Field TIMINGR_SCLH{8, 8};
inline constexpr Field TIMINGR_SDADEL{16, 4};
inline constexpr Field TIMINGR_SCLDEL{20, 4};
// One timing tick is PRESC + 1 kernel clocks, and SCLL and SCLH hold ticks - 1: PRESC = 1 and SCLL
// = 9 give a low phase of 20 kernel clocks.
inline constexpr Field TIMINGR_PRESC{28, 4};

// ISR (ICR: the same positions, ...CF, for the flags that are cleared by software)
inline constexpr uint32_t ISR_TXE = bit(0);
inline constexpr uint32_t ISR_TXIS = bit(1);
inline constexpr uint32_t ISR_RXNE = bit(2);
inline constexpr uint32_t ISR_ADDR = bit(3);
inline constexpr uint32_t ISR_NACKF = bit(4);
inline constexpr uint32_t ISR_STOPF = bit(5);
inline constexpr uint32_t ISR_TC = bit(6);
// TC and TCR have no ICR bit: a START or STOP request ends TC, and writing a nonzero NBYTES ends
// TCR.
inline constexpr uint32_t ISR_TCR = bit(7);
inline constexpr uint32_t ISR_BERR = bit(8);
inline constexpr uint32_t ISR_ARLO = bit(9);
inline constexpr uint32_t ISR_OVR = bit(10);
inline constexpr uint32_t ISR_BUSY = bit(15);
inline constexpr uint32_t ICR_ADDRCF = bit(3);
inline constexpr uint32_t ICR_NACKCF = bit(4);
inline constexpr uint32_t ICR_STOPCF = bit(5);
inline constexpr uint32_t ICR_BERRCF = bit(8);
inline constexpr uint32_t ICR_ARLOCF = bit(9);
inline constexpr uint32_t ICR_OVRCF = bit(10);

}  // namespace regs::i2c
