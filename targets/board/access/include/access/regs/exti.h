// EXTI: extended interrupts and events controller (RM0456, "Extended interrupts and events
// controller"). Offsets from EXTI_BASE. Line n of 0..15 carries pin n of the port that EXTICR selects;
// each of these lines has its own interrupt line (EXTI0..EXTI15, IRQ 11..26).
#pragma once

#include "access/regs/field.h"
#include "access/regs/stm32u5.h"

namespace regs::exti {

inline constexpr uint32_t BASE = EXTI_BASE;
inline constexpr uint32_t SIZE = 0x400;

inline constexpr uint32_t RTSR1 = 0x00;  // rising trigger selection
inline constexpr uint32_t FTSR1 = 0x04;  // falling trigger selection
inline constexpr uint32_t SWIER1 = 0x08;  // software interrupt event (sets the rising pending bit)
inline constexpr uint32_t RPR1 = 0x0C;   // rising edge pending (write 1 to clear)
inline constexpr uint32_t FPR1 = 0x10;   // falling edge pending (write 1 to clear)
inline constexpr uint32_t SECCFGR1 = 0x14;
inline constexpr uint32_t PRIVCFGR1 = 0x18;
inline constexpr uint32_t EXTICR1 = 0x60;  // EXTICR1..4: lines 0..3, 4..7, 8..11, 12..15
inline constexpr uint32_t LOCKR = 0x70;
inline constexpr uint32_t IMR1 = 0x80;  // interrupt mask: 1 = the line's interrupt is unmasked
inline constexpr uint32_t EMR1 = 0x84;  // event mask: 1 = the line sends events to the core

inline constexpr uint32_t GPIO_LINES = 16;
inline constexpr uint32_t EXTI0_IRQ = 11;  // EXTIn_IRQ = 11 + n

// The EXTICR register and 8-bit field selecting the port of a line (0 = port A .. 9 = port J).
constexpr uint32_t exticr(uint32_t line) { return EXTICR1 + 4 * (line / 4); }
constexpr Field exticr_field(uint32_t line) { return Field{static_cast<uint8_t>(8 * (line % 4)), 8}; }

}  // namespace regs::exti
