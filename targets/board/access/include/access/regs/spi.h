// SPI (RM0456, "Serial peripheral interface", the STM32 SPI v2 of SPI1..3). Offsets from the instance's
// base. CFG1, CFG2 (and CRCPOLY, the CRC and I/O settings) are written only while CR1.SPE is 0.
#pragma once

#include "access/regs/field.h"
#include "access/regs/stm32u5.h"

namespace regs::spi {

inline constexpr uint32_t CR1 = 0x00;
inline constexpr uint32_t CR2 = 0x04;
inline constexpr uint32_t CFG1 = 0x08;
inline constexpr uint32_t CFG2 = 0x0C;
inline constexpr uint32_t IER = 0x10;
inline constexpr uint32_t SR = 0x14;
inline constexpr uint32_t IFCR = 0x18;
inline constexpr uint32_t AUTOCR = 0x1C;
inline constexpr uint32_t TXDR = 0x20;
inline constexpr uint32_t RXDR = 0x30;
inline constexpr uint32_t CRCPOLY = 0x40;
inline constexpr uint32_t SIZE = 0x400;

// CR1
inline constexpr uint32_t CR1_SPE = bit(0);
inline constexpr uint32_t CR1_MASRX = bit(8);
inline constexpr uint32_t CR1_CSTART = bit(9);
inline constexpr uint32_t CR1_CSUSP = bit(10);
inline constexpr uint32_t CR1_HDDIR = bit(11);
inline constexpr uint32_t CR1_SSI = bit(12);

// CR2
inline constexpr Field CR2_TSIZE{0, 16};

// CFG1
inline constexpr Field CFG1_DSIZE{0, 5};  // frame bits - 1
inline constexpr Field CFG1_FTHLV{5, 4};  // frames per packet - 1
inline constexpr uint32_t CFG1_RXDMAEN = bit(14);
inline constexpr uint32_t CFG1_TXDMAEN = bit(15);
inline constexpr Field CFG1_CRCSIZE{16, 5};
inline constexpr uint32_t CFG1_CRCEN = bit(22);
inline constexpr Field CFG1_MBR{28, 3};  // kernel clock divided by 2 << MBR
inline constexpr uint32_t CFG1_BPASS = bit(31);

// CFG2
inline constexpr Field CFG2_COMM{17, 2};  // 0 full duplex, 1 transmit only, 2 receive only, 3 half duplex
inline constexpr uint32_t CFG2_COMM_TX_ONLY = 1;
inline constexpr uint32_t CFG2_MASTER = bit(22);
inline constexpr uint32_t CFG2_LSBFRST = bit(23);
inline constexpr uint32_t CFG2_CPHA = bit(24);
inline constexpr uint32_t CFG2_CPOL = bit(25);
inline constexpr uint32_t CFG2_SSM = bit(26);
inline constexpr uint32_t CFG2_SSOE = bit(29);
inline constexpr uint32_t CFG2_AFCNTR = bit(31);

// SR (IFCR: the same positions for the flags cleared by software)
inline constexpr uint32_t SR_RXP = bit(0);
inline constexpr uint32_t SR_TXP = bit(1);
inline constexpr uint32_t SR_DXP = bit(2);
inline constexpr uint32_t SR_EOT = bit(3);
inline constexpr uint32_t SR_TXTF = bit(4);
inline constexpr uint32_t SR_UDR = bit(5);
inline constexpr uint32_t SR_OVR = bit(6);
inline constexpr uint32_t SR_CRCE = bit(7);
inline constexpr uint32_t SR_MODF = bit(9);
inline constexpr uint32_t SR_SUSP = bit(11);
inline constexpr uint32_t SR_TXC = bit(12);
inline constexpr uint32_t IFCR_EOTC = bit(3);
inline constexpr uint32_t IFCR_TXTFC = bit(4);
inline constexpr uint32_t IFCR_UDRC = bit(5);
inline constexpr uint32_t IFCR_OVRC = bit(6);
inline constexpr uint32_t IFCR_MODFC = bit(9);
inline constexpr uint32_t IFCR_SUSPC = bit(11);

}  // namespace regs::spi
