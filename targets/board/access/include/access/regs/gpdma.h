// GPDMA1: general-purpose DMA controller (RM0456, "General purpose direct memory access controller").
// Offsets from GPDMA1_BASE; the registers of channel x are at ch(x) + offset. Channels 0..11 are
// linear (1D) channels, 12..15 also have the 2D registers (TR3, BR2).
#pragma once

#include "access/regs/field.h"
#include "access/regs/stm32u5.h"

namespace regs::gpdma {

inline constexpr uint32_t BASE = GPDMA1_BASE;
inline constexpr uint32_t SIZE = 0x1000;
inline constexpr uint32_t CHANNELS = 16;

// Global registers.
inline constexpr uint32_t SECCFGR = 0x000;
inline constexpr uint32_t PRIVCFGR = 0x004;
inline constexpr uint32_t RCFGLOCKR = 0x008;
inline constexpr uint32_t MISR = 0x00C;  // bit x: channel x's interrupt is pending
inline constexpr uint32_t SMISR = 0x010;

// Channel x's registers: ch(x) + ...
constexpr uint32_t ch(uint32_t channel) { return 0x50 + 0x80 * channel; }
inline constexpr uint32_t CLBAR = 0x00;  // linked-list base address (upper 16 bits)
inline constexpr uint32_t CFCR = 0x0C;   // flag clear (write 1)
inline constexpr uint32_t CSR = 0x10;    // status
inline constexpr uint32_t CCR = 0x14;    // control
inline constexpr uint32_t CTR1 = 0x40;   // transfer 1: data widths, increments, bursts, packing
inline constexpr uint32_t CTR2 = 0x44;   // transfer 2: request, trigger, completion event mode
inline constexpr uint32_t CBR1 = 0x48;   // block: byte count
inline constexpr uint32_t CSAR = 0x4C;   // source address
inline constexpr uint32_t CDAR = 0x50;   // destination address
inline constexpr uint32_t CTR3 = 0x54;   // 2D channels only
inline constexpr uint32_t CBR2 = 0x58;   // 2D channels only
inline constexpr uint32_t CLLR = 0x7C;   // next linked-list item

// CSR (flags) and CFCR (their clear bits: the same positions)
inline constexpr uint32_t CSR_IDLEF = bit(0);
inline constexpr uint32_t TCF = bit(8);    // transfer complete
inline constexpr uint32_t HTF = bit(9);    // half transfer
inline constexpr uint32_t DTEF = bit(10);  // data transfer error
inline constexpr uint32_t ULEF = bit(11);  // update link transfer error
inline constexpr uint32_t USEF = bit(12);  // user setting error
inline constexpr uint32_t SUSPF = bit(13);
inline constexpr uint32_t TOF = bit(14);   // trigger overrun
inline constexpr uint32_t FLAGS = TCF | HTF | DTEF | ULEF | USEF | SUSPF | TOF;
inline constexpr Field CSR_FIFOL{16, 8};

// CCR (the interrupt enables share the flags' positions: TCIE = TCF, ...)
inline constexpr uint32_t CCR_EN = bit(0);
inline constexpr uint32_t CCR_RESET = bit(1);
inline constexpr uint32_t CCR_SUSP = bit(2);
inline constexpr uint32_t CCR_TCIE = TCF;
inline constexpr uint32_t CCR_HTIE = HTF;
inline constexpr uint32_t CCR_DTEIE = DTEF;
inline constexpr uint32_t CCR_ULEIE = ULEF;
inline constexpr uint32_t CCR_USEIE = USEF;
inline constexpr uint32_t CCR_SUSPIE = SUSPF;
inline constexpr uint32_t CCR_TOIE = TOF;
inline constexpr uint32_t CCR_LSM = bit(16);  // link step mode: one linked-list item, then idle
inline constexpr uint32_t CCR_LAP = bit(17);
inline constexpr Field CCR_PRIO{22, 2};

// CTR1
inline constexpr Field CTR1_SDW_LOG2{0, 2};  // source data width: 0 byte, 1 half-word, 2 word
inline constexpr uint32_t CTR1_SINC = bit(3);
inline constexpr Field CTR1_SBL_1{4, 6};     // source burst length - 1
inline constexpr Field CTR1_PAM{11, 2};      // padding / alignment: 0 right-aligned, 1 sign / left, 2 packed
inline constexpr uint32_t CTR1_SBX = bit(13);
inline constexpr uint32_t CTR1_SAP = bit(14);
inline constexpr uint32_t CTR1_SSEC = bit(15);
inline constexpr Field CTR1_DDW_LOG2{16, 2};
inline constexpr uint32_t CTR1_DINC = bit(19);
inline constexpr Field CTR1_DBL_1{20, 6};
inline constexpr uint32_t CTR1_DBX = bit(26);
inline constexpr uint32_t CTR1_DHX = bit(27);
inline constexpr uint32_t CTR1_DAP = bit(30);
inline constexpr uint32_t CTR1_DSEC = bit(31);
inline constexpr uint32_t PAM_RIGHT_ALIGNED = 0;  // zero padding / left truncation
inline constexpr uint32_t PAM_SIGN_OR_LEFT = 1;   // sign extension / right truncation
inline constexpr uint32_t PAM_PACKED = 2;         // bytes packed / unpacked through the FIFO

// CTR2
inline constexpr Field CTR2_REQSEL{0, 7};
inline constexpr uint32_t CTR2_SWREQ = bit(9);  // memory to memory: no peripheral request
inline constexpr uint32_t CTR2_DREQ = bit(10);  // the request comes from the destination
inline constexpr uint32_t CTR2_BREQ = bit(11);  // one request moves a whole block
inline constexpr Field CTR2_TRIGM{14, 2};
inline constexpr Field CTR2_TRIGSEL{16, 6};
inline constexpr Field CTR2_TRIGPOL{24, 2};  // 0: no trigger
inline constexpr Field CTR2_TCEM{30, 2};
inline constexpr uint32_t TCEM_BLOCK = 0;      // complete (and half) events at each block
inline constexpr uint32_t TCEM_REPEATED = 1;   // ... at each repeated block (2D channels)
inline constexpr uint32_t TCEM_LLI = 2;        // ... at each linked-list item, after its link update
inline constexpr uint32_t TCEM_CHANNEL = 3;    // ... at the end of the last item only

// CBR1
inline constexpr Field CBR1_BNDT{0, 16};  // bytes of the block still to read from the source
inline constexpr Field CBR1_BRC{16, 11};  // 2D channels: block repeat count

// CLLR: the next item's address (LBA from CLBAR, LA here) and which registers it updates, loaded from
// memory in the order UT1, UT2, UB1, USA, UDA, (UT3, UB2 on 2D channels), ULL.
inline constexpr uint32_t CLLR_LA = 0xFFFC;
inline constexpr uint32_t CLLR_ULL = bit(16);
inline constexpr uint32_t CLLR_UB2 = bit(25);
inline constexpr uint32_t CLLR_UT3 = bit(26);
inline constexpr uint32_t CLLR_UDA = bit(27);
inline constexpr uint32_t CLLR_USA = bit(28);
inline constexpr uint32_t CLLR_UB1 = bit(29);
inline constexpr uint32_t CLLR_UT2 = bit(30);
inline constexpr uint32_t CLLR_UT1 = bit(31);
inline constexpr uint32_t CLBAR_LBA = 0xFFFF0000;

// Interrupt lines: channels 0..7 on IRQ 29..36, 8..15 on IRQ 80..87.
constexpr uint32_t irq(uint32_t channel) { return channel < 8 ? 29 + channel : 80 + (channel - 8); }

// Request inputs (CTR2.REQSEL) of the peripherals this board serves by DMA (GPDMA1 request table).
inline constexpr uint32_t REQ_SPI1_RX = 6;
inline constexpr uint32_t REQ_SPI1_TX = 7;
inline constexpr uint32_t REQ_SPI2_RX = 8;
inline constexpr uint32_t REQ_SPI2_TX = 9;
inline constexpr uint32_t REQ_I2C1_RX = 12;
inline constexpr uint32_t REQ_I2C1_TX = 13;
inline constexpr uint32_t REQ_USART1_RX = 24;
inline constexpr uint32_t REQ_USART1_TX = 25;
inline constexpr uint32_t REQ_USART2_RX = 26;
inline constexpr uint32_t REQ_USART2_TX = 27;
inline constexpr uint32_t REQ_USART3_RX = 28;
inline constexpr uint32_t REQ_USART3_TX = 29;
inline constexpr uint32_t REQ_UART4_RX = 30;
inline constexpr uint32_t REQ_UART4_TX = 31;
inline constexpr uint32_t REQ_UART5_RX = 32;
inline constexpr uint32_t REQ_UART5_TX = 33;
inline constexpr uint32_t REQ_LPUART1_RX = 34;
inline constexpr uint32_t REQ_LPUART1_TX = 35;
inline constexpr uint32_t REQ_SAI1_A = 36;
inline constexpr uint32_t REQ_SAI1_B = 37;
inline constexpr uint32_t REQ_OCTOSPI1 = 40;
inline constexpr uint32_t REQUESTS = 128;

}  // namespace regs::gpdma
