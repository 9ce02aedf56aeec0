// USART / UART (RM0456, "Universal synchronous/asynchronous receiver transmitter"), FIFO mode names.
// Offsets from the instance's base (regs::USART1_BASE ... regs::USART6_BASE).
#pragma once

#include "access/regs/field.h"
#include "access/regs/stm32u5.h"

namespace regs::usart {

// Each offset is added to an instance's base: ISR of USART1 is at 0x40013800 + 0x1C = 0x4001381C.
inline constexpr uint32_t CR1 = 0x00;
inline constexpr uint32_t CR2 = 0x04;
inline constexpr uint32_t CR3 = 0x08;
inline constexpr uint32_t BRR = 0x0C;
inline constexpr uint32_t GTPR = 0x10;
inline constexpr uint32_t RTOR = 0x14;
inline constexpr uint32_t RQR = 0x18;
inline constexpr uint32_t ISR = 0x1C;
inline constexpr uint32_t ICR = 0x20;
inline constexpr uint32_t RDR = 0x24;
inline constexpr uint32_t TDR = 0x28;
inline constexpr uint32_t PRESC = 0x2C;
inline constexpr uint32_t AUTOCR = 0x30;
// Spans the whole 0x400 address block of an instance, well past the last register at 0x30.
inline constexpr uint32_t SIZE = 0x400;

inline constexpr uint32_t FIFO_DEPTH = 8;

// CR1 (M0, M1, OVER8, PCE, PS, WAKE, DEDT, DEAT and FIFOEN only while UE = 0)
inline constexpr uint32_t CR1_UE = bit(0);
inline constexpr uint32_t CR1_UESM = bit(1);
inline constexpr uint32_t CR1_RE = bit(2);
inline constexpr uint32_t CR1_TE = bit(3);
inline constexpr uint32_t CR1_IDLEIE = bit(4);
// With this set, an overrun (ISR_ORE) raises the interrupt as well as received data, so a handler
// that only reads RDR and leaves ORE set is entered again at once.
inline constexpr uint32_t CR1_RXFNEIE = bit(5);
inline constexpr uint32_t CR1_TCIE = bit(6);
inline constexpr uint32_t CR1_TXFNFIE = bit(7);
inline constexpr uint32_t CR1_PEIE = bit(8);
inline constexpr uint32_t CR1_PS = bit(9);
inline constexpr uint32_t CR1_PCE = bit(10);
inline constexpr uint32_t CR1_WAKE = bit(11);
// M0 and M1 (bit 28) choose the word length together: both 0 gives 8 bits, M0 alone 9, M1 alone 7.
// The parity bit counts as part of the word, so 8 data bits plus parity need M0.
inline constexpr uint32_t CR1_M0 = bit(12);
inline constexpr uint32_t CR1_MME = bit(13);
inline constexpr uint32_t CR1_CMIE = bit(14);
inline constexpr uint32_t CR1_OVER8 = bit(15);
// A field is given as lowest bit and width: this one fills bits 16 to 20 and holds 0 to 31, and
// CR1_DEAT follows directly in bits 21 to 25.
inline constexpr Field CR1_DEDT{16, 5};
inline constexpr Field CR1_DEAT{21, 5};
inline constexpr uint32_t CR1_RTOIE = bit(26);
inline constexpr uint32_t CR1_EOBIE = bit(27);
inline constexpr uint32_t CR1_M1 = bit(28);
inline constexpr uint32_t CR1_FIFOEN = bit(29);
inline constexpr uint32_t CR1_TXFEIE = bit(30);
inline constexpr uint32_t CR1_RXFFIE = bit(31);

// CR2 (STOP and the line options only while UE = 0; ABRMOD while UE = 0 or ABREN = 0)
inline constexpr uint32_t CR2_ADDM7 = bit(4);
inline constexpr uint32_t CR2_LBDIE = bit(6);
inline constexpr uint32_t CR2_CLKEN = bit(11);
inline constexpr Field CR2_STOP{12, 2};  // 0: 1 bit, 1: 0.5, 2: 2, 3: 1.5
// The CR2_STOP_ values are unshifted field values, not masks: two stop bits are 2 at bit 12, which
// is 0x2000 in the register.
inline constexpr uint32_t CR2_STOP_1 = 0;
inline constexpr uint32_t CR2_STOP_0_5 = 1;
inline constexpr uint32_t CR2_STOP_2 = 2;
inline constexpr uint32_t CR2_STOP_1_5 = 3;
inline constexpr uint32_t CR2_LINEN = bit(14);
inline constexpr uint32_t CR2_SWAP = bit(15);
inline constexpr uint32_t CR2_RXINV = bit(16);
inline constexpr uint32_t CR2_TXINV = bit(17);
// Inverts the data and parity bits only, while RXINV and TXINV invert the whole line level, start
// and stop bits included.
inline constexpr uint32_t CR2_DATAINV = bit(18);
inline constexpr uint32_t CR2_MSBFIRST = bit(19);
inline constexpr uint32_t CR2_ABREN = bit(20);
inline constexpr Field CR2_ABRMOD{21, 2};  // 0: start bit, 1: falling edge, 2: 0x7F frame, 3: 0x55 frame
inline constexpr uint32_t CR2_RTOEN = bit(23);

// CR3 (RTSE, CTSE, ONEBIT, OVRDIS, DEM, DEP, HDSEL... only while UE = 0)
inline constexpr uint32_t CR3_EIE = bit(0);
inline constexpr uint32_t CR3_HDSEL = bit(3);
inline constexpr uint32_t CR3_DMAR = bit(6);
inline constexpr uint32_t CR3_DMAT = bit(7);
inline constexpr uint32_t CR3_RTSE = bit(8);
inline constexpr uint32_t CR3_CTSE = bit(9);
inline constexpr uint32_t CR3_CTSIE = bit(10);
inline constexpr uint32_t CR3_ONEBIT = bit(11);
// With overrun detection off, a new frame replaces unread data and ORE is not set, so the loss
// goes unnoticed.
inline constexpr uint32_t CR3_OVRDIS = bit(12);
inline constexpr uint32_t CR3_DDRE = bit(13);
inline constexpr uint32_t CR3_DEM = bit(14);
inline constexpr uint32_t CR3_DEP = bit(15);
inline constexpr uint32_t CR3_TXFTIE = bit(23);
inline constexpr Field CR3_RXFTCFG{25, 3};  // 0: 1/8 .. 4: 7/8, 5: full
inline constexpr uint32_t CR3_RXFTIE = bit(28);
// Same scale as CR3_RXFTCFG, except that 5 means the transmit FIFO is empty, not full.
inline constexpr Field CR3_TXFTCFG{29, 3};
inline constexpr uint32_t FIFO_THRESHOLD_1_8 = 0;

// With 16 samples a bit this is the kernel clock divided by the baud rate: 160 MHz / 115200 =
// 1388.9, so 1389. With CR1_OVER8 set, the low four bits are encoded differently.
inline constexpr Field BRR_BRR{0, 16};

// RQR (write only)
inline constexpr uint32_t RQR_ABRRQ = bit(0);
inline constexpr uint32_t RQR_SBKRQ = bit(1);
inline constexpr uint32_t RQR_MMRQ = bit(2);
inline constexpr uint32_t RQR_RXFRQ = bit(3);
inline constexpr uint32_t RQR_TXFRQ = bit(4);

// ISR (read only)
inline constexpr uint32_t ISR_PE = bit(0);
inline constexpr uint32_t ISR_FE = bit(1);
inline constexpr uint32_t ISR_NE = bit(2);
inline constexpr uint32_t ISR_ORE = bit(3);
inline constexpr uint32_t ISR_IDLE = bit(4);
inline constexpr uint32_t ISR_RXFNE = bit(5);
// Set once the last frame has left the shift register, whereas TXFNF only tells of room in the
// FIFO. Wait for TC before turning off the transmitter or its clock, or the last frame is cut
// short.
inline constexpr uint32_t ISR_TC = bit(6);
inline constexpr uint32_t ISR_TXFNF = bit(7);
inline constexpr uint32_t ISR_CTSIF = bit(9);
inline constexpr uint32_t ISR_CTS = bit(10);
inline constexpr uint32_t ISR_ABRE = bit(14);
inline constexpr uint32_t ISR_ABRF = bit(15);
inline constexpr uint32_t ISR_BUSY = bit(16);
inline constexpr uint32_t ISR_TEACK = bit(21);
inline constexpr uint32_t ISR_REACK = bit(22);
inline constexpr uint32_t ISR_TXFE = bit(23);
inline constexpr uint32_t ISR_RXFF = bit(24);
inline constexpr uint32_t ISR_RXFT = bit(26);
inline constexpr uint32_t ISR_TXFT = bit(27);

// ICR (write 1 to clear)
inline constexpr uint32_t ICR_PECF = bit(0);
inline constexpr uint32_t ICR_FECF = bit(1);
inline constexpr uint32_t ICR_NECF = bit(2);
inline constexpr uint32_t ICR_ORECF = bit(3);
inline constexpr uint32_t ICR_IDLECF = bit(4);
// The other clear bits here sit at the position of their ISR flag, but this one does not: TXFE is
// ISR bit 23, and ISR bit 5 is RXFNE.
inline constexpr uint32_t ICR_TXFECF = bit(5);
inline constexpr uint32_t ICR_TCCF = bit(6);
inline constexpr uint32_t ICR_CTSCF = bit(9);

// The value is an index, not a divisor or an exponent: 3 divides by 6, and 7 divides by 16,
// turning 160 MHz into 10 MHz.
inline constexpr Field PRESC_PRESCALER{0, 4};  // 0..11: /1 /2 /4 /6 /8 /10 /12 /16 /32 /64 /128 /256

// Kernel clock selections (RCC CCIPR1 USARTnSEL, CCIPR2 USART6SEL)
inline constexpr uint32_t KERNEL_CLOCK_PCLK = 0;
inline constexpr uint32_t KERNEL_CLOCK_SYSCLK = 1;
inline constexpr uint32_t KERNEL_CLOCK_HSI16 = 2;
// At 32768 Hz and 16 samples a bit, the fastest possible rate is 2048 baud.
inline constexpr uint32_t KERNEL_CLOCK_LSE = 3;

}  // namespace regs::usart
