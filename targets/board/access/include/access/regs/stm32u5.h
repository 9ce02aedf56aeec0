// The STM32U5's peripheral base addresses (non-secure aliases), from the reference manual's memory
// map. Each peripheral's registers are in its own header beside this one (rcc.h, pwr.h, ...); a driver
// that lands adds the header of its peripheral and takes the base from here.
#pragma once

#include <stdint.h>

namespace regs {

// APB1
inline constexpr uint32_t TIM5_BASE = 0x40000C00;
inline constexpr uint32_t SPI2_BASE = 0x40003800;
inline constexpr uint32_t USART2_BASE = 0x40004400;
inline constexpr uint32_t USART3_BASE = 0x40004800;
inline constexpr uint32_t UART4_BASE = 0x40004C00;
inline constexpr uint32_t UART5_BASE = 0x40005000;
inline constexpr uint32_t I2C1_BASE = 0x40005400;
inline constexpr uint32_t USART6_BASE = 0x40006400;
inline constexpr uint32_t UCPD1_BASE = 0x4000DC00;
// APB2
inline constexpr uint32_t SPI1_BASE = 0x40013000;
inline constexpr uint32_t TIM8_BASE = 0x40013400;
inline constexpr uint32_t USART1_BASE = 0x40013800;
inline constexpr uint32_t SAI1_BASE = 0x40015400;
// AHB1
inline constexpr uint32_t GPDMA1_BASE = 0x40020000;
inline constexpr uint32_t FLASH_BASE = 0x40022000;  // the flash interface's registers
inline constexpr uint32_t ICACHE_BASE = 0x40030400;
inline constexpr uint32_t BKPSRAM_BASE = 0x40036400;  // backup SRAM, 2 KiB
// AHB2
inline constexpr uint32_t GPIOA_BASE = 0x42020000;  // ports A..J follow at 0x400 steps
inline constexpr uint32_t GPIO_PORT_STRIDE = 0x400;
inline constexpr uint32_t RNG_BASE = 0x420C0800;
inline constexpr uint32_t SDMMC1_BASE = 0x420C8000;
inline constexpr uint32_t OCTOSPI1_BASE = 0x420D1400;
// APB3
inline constexpr uint32_t SYSCFG_BASE = 0x46000400;
inline constexpr uint32_t LPUART1_BASE = 0x46002400;
inline constexpr uint32_t RTC_BASE = 0x46007800;
inline constexpr uint32_t TAMP_BASE = 0x46007C00;
// AHB3
inline constexpr uint32_t PWR_BASE = 0x46020800;
inline constexpr uint32_t RCC_BASE = 0x46020C00;
inline constexpr uint32_t EXTI_BASE = 0x46022000;
inline constexpr uint32_t LPDMA1_BASE = 0x46025000;
// Debug
inline constexpr uint32_t DBGMCU_BASE = 0xE0044000;

// Memories.
inline constexpr uint32_t FLASH_MEMORY_BASE = 0x08000000;
inline constexpr uint32_t SRAM_BASE = 0x20000000;
inline constexpr uint32_t SYSTEM_BOOTLOADER_BASE = 0x0BF90000;  // the built-in system bootloader's vector table
inline constexpr uint32_t SIGNATURE_BASE = 0x0BFA0700;  // unique id and flash size (system memory)

}  // namespace regs
