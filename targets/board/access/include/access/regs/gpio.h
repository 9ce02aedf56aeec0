// GPIO: general-purpose I/Os (RM0456, "General-purpose I/Os"). Ports A..J at GPIOA_BASE + n *
// GPIO_PORT_STRIDE; offsets from a port's base. Two-bit fields per pin (MODER, OSPEEDR, PUPDR) sit at
// 2 * n, one-bit fields (OTYPER, IDR, ODR) at n, four-bit fields (AFRL pins 0..7, AFRH 8..15) at
// 4 * (n % 8).
#pragma once

#include "access/regs/field.h"
#include "access/regs/stm32u5.h"

namespace regs::gpio {

inline constexpr uint32_t PORTS = 10;  // A..J
inline constexpr uint32_t SIZE = GPIO_PORT_STRIDE;

inline constexpr uint32_t MODER = 0x00;
inline constexpr uint32_t OTYPER = 0x04;
inline constexpr uint32_t OSPEEDR = 0x08;
inline constexpr uint32_t PUPDR = 0x0C;
inline constexpr uint32_t IDR = 0x10;
inline constexpr uint32_t ODR = 0x14;
inline constexpr uint32_t BSRR = 0x18;  // write only: bits 0..15 set, 16..31 reset (set wins)
inline constexpr uint32_t LCKR = 0x1C;
inline constexpr uint32_t AFRL = 0x20;
inline constexpr uint32_t AFRH = 0x24;
inline constexpr uint32_t BRR = 0x28;  // write only: bits 0..15 reset
inline constexpr uint32_t HSLVR = 0x2C;
inline constexpr uint32_t SECCFGR = 0x30;

// MODER values
inline constexpr uint32_t MODE_INPUT = 0;
inline constexpr uint32_t MODE_OUTPUT = 1;
inline constexpr uint32_t MODE_ALTERNATE = 2;
inline constexpr uint32_t MODE_ANALOG = 3;
// PUPDR values
inline constexpr uint32_t PULL_NONE = 0;
inline constexpr uint32_t PULL_UP = 1;
inline constexpr uint32_t PULL_DOWN = 2;

// Reset values: every pin analog, except the debug port's pins (PA13 SWDIO, PA14 SWCLK, PA15 JTDI,
// PB3 JTDO/SWO, PB4 NJTRST: alternate function 0, with their pulls).
inline constexpr uint32_t MODER_RESET_A = 0xABFFFFFF;
inline constexpr uint32_t MODER_RESET_B = 0xFFFFFEBF;
inline constexpr uint32_t MODER_RESET = 0xFFFFFFFF;
inline constexpr uint32_t OSPEEDR_RESET_A = 0x0C000000;
inline constexpr uint32_t OSPEEDR_RESET_B = 0x000000C0;
inline constexpr uint32_t PUPDR_RESET_A = 0x64000000;
inline constexpr uint32_t PUPDR_RESET_B = 0x00000100;

constexpr uint32_t port_base(uint32_t index) { return GPIOA_BASE + index * GPIO_PORT_STRIDE; }
constexpr Field two_bits(uint32_t pin) { return Field{static_cast<uint8_t>(2 * pin), 2}; }
constexpr uint32_t afr(uint32_t pin) { return pin < 8 ? AFRL : AFRH; }
constexpr Field afr_field(uint32_t pin) { return Field{static_cast<uint8_t>(4 * (pin % 8)), 4}; }

}  // namespace regs::gpio
