// SAI1: serial audio interface (RM0456, "Serial audio interface"). Offsets from SAI1_BASE; block A's
// registers (the only block this board uses).
#pragma once

#include "access/regs/field.h"
#include "access/regs/stm32u5.h"

namespace regs::sai {

inline constexpr uint32_t BASE = SAI1_BASE;
inline constexpr uint32_t SIZE = 0x400;

inline constexpr uint32_t GCR = 0x00;
inline constexpr uint32_t ACR1 = 0x04;
inline constexpr uint32_t ACR2 = 0x08;
inline constexpr uint32_t AFRCR = 0x0C;
inline constexpr uint32_t ASLOTR = 0x10;
inline constexpr uint32_t AIM = 0x14;
inline constexpr uint32_t ASR = 0x18;
inline constexpr uint32_t ACLRFR = 0x1C;
inline constexpr uint32_t ADR = 0x20;

// ACR1
inline constexpr Field CR1_MODE{0, 2};  // 0 master transmitter, 1 master receiver, 2/3 slave
inline constexpr uint32_t MODE_MASTER_TX = 0;
inline constexpr Field CR1_PRTCFG{2, 2};  // 0 free protocol
inline constexpr Field CR1_DS{5, 3};      // data size: 4 = 16 bits, 7 = 32 bits
inline constexpr uint32_t DS_16 = 4;
inline constexpr uint32_t CR1_LSBFIRST = bit(8);
inline constexpr uint32_t CR1_CKSTR = bit(9);
inline constexpr Field CR1_SYNCEN{10, 2};
inline constexpr uint32_t CR1_MONO = bit(12);
inline constexpr uint32_t CR1_OUTDRIV = bit(13);
inline constexpr uint32_t CR1_SAIEN = bit(16);
inline constexpr uint32_t CR1_DMAEN = bit(17);
inline constexpr uint32_t CR1_NODIV = bit(19);
inline constexpr Field CR1_MCKDIV{20, 6};  // master clock = kernel clock / MCKDIV (0: / 1)
inline constexpr uint32_t CR1_OSR = bit(26);
inline constexpr uint32_t CR1_MCKEN = bit(27);
// Bits written only while SAIEN = 0.
inline constexpr uint32_t CR1_CONFIG = CR1_MODE.mask() | CR1_PRTCFG.mask() | CR1_DS.mask() | CR1_LSBFIRST |
                                       CR1_CKSTR | CR1_SYNCEN.mask() | CR1_MONO | CR1_NODIV | CR1_MCKDIV.mask() |
                                       CR1_OSR | CR1_MCKEN;

// ACR2
inline constexpr Field CR2_FTH{0, 3};
inline constexpr uint32_t CR2_FFLUSH = bit(3);

// AFRCR
inline constexpr Field FRCR_FRL{0, 8};     // frame length - 1, in bit clocks
inline constexpr Field FRCR_FSALL{8, 7};   // frame sync active length - 1
inline constexpr uint32_t FRCR_FSDEF = bit(16);
inline constexpr uint32_t FRCR_FSPOL = bit(17);
inline constexpr uint32_t FRCR_FSOFF = bit(18);

// ASLOTR
inline constexpr Field SLOTR_FBOFF{0, 5};
inline constexpr Field SLOTR_SLOTSZ{6, 2};
inline constexpr Field SLOTR_NBSLOT{8, 4};  // slots - 1
inline constexpr Field SLOTR_SLOTEN{16, 16};

// ASR, AIM (same positions), ACLRFR (write 1 to clear)
inline constexpr uint32_t SR_OVRUDR = bit(0);
inline constexpr uint32_t SR_FREQ = bit(3);
inline constexpr Field SR_FLVL{16, 3};  // FIFO level: 0 empty .. 5 full
inline constexpr uint32_t FIFO_WORDS = 8;

}  // namespace regs::sai
