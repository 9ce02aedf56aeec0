#include "kelo_hal_interrupt.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<int8_t, KeloHalInterruptIdMax> kIrqOfId = {
    78, 29, 30, 31, 32, 33, 34, 35, 36, 80, 81, 82, 83, 84, 85, 86, 87, 114, 115, 116,
    117, 118, -1, -1, 61, 62, 63, 126, 64, 65, 9, 66, 67, 68, 98, 110, 106, 73,
};

// System exceptions 0..15; null where the core has none.
constexpr std::array<const char*, 16> kSystemNames = {
    nullptr, nullptr, "NMI", "HardFault", "MemMgmt", "BusFault", "UsageFault", nullptr,
    nullptr, nullptr, nullptr, "SVC", "DebugMon", nullptr, "PendSV", "SysTick",
};

// The device's interrupt lines by the vendor's names (STM32U5A5), line 0 first.
constexpr std::array<const char*, 132> kLineNames = {
    "WWDG", "PVD_PVM", "RTC", "RTC_S", "TAMP", "RAMCFG", "FLASH", "FLASH_S", "GTZC", "RCC",
    "RCC_S", "EXTI0", "EXTI1", "EXTI2", "EXTI3", "EXTI4", "EXTI5", "EXTI6", "EXTI7", "EXTI8",
    "EXTI9", "EXTI10", "EXTI11", "EXTI12", "EXTI13", "EXTI14", "EXTI15", "IWDG", "SAES", "GPDMA1_Channel0",
    "GPDMA1_Channel1", "GPDMA1_Channel2", "GPDMA1_Channel3", "GPDMA1_Channel4", "GPDMA1_Channel5",
    "GPDMA1_Channel6", "GPDMA1_Channel7", "ADC1", "DAC1", "FDCAN1_IT0",
    "FDCAN1_IT1", "TIM1_BRK", "TIM1_UP", "TIM1_TRG_COM", "TIM1_CC", "TIM2", "TIM3", "TIM4", "TIM5", "TIM6",
    "TIM7", "TIM8_BRK", "TIM8_UP", "TIM8_TRG_COM", "TIM8_CC", "I2C1_EV", "I2C1_ER", "I2C2_EV", "I2C2_ER", "SPI1",
    "SPI2", "USART1", "USART2", "USART3", "UART4", "UART5", "LPUART1", "LPTIM1", "LPTIM2", "TIM15",
    "TIM16", "TIM17", "COMP", "OTG_HS", "CRS", "FMC", "OCTOSPI1", "PWR_S3WU", "SDMMC1", "SDMMC2",
    "GPDMA1_Channel8", "GPDMA1_Channel9", "GPDMA1_Channel10", "GPDMA1_Channel11", "GPDMA1_Channel12",
    "GPDMA1_Channel13", "GPDMA1_Channel14", "GPDMA1_Channel15", "I2C3_EV", "I2C3_ER",
    "SAI1", "SAI2", "TSC", "AES", "RNG", "FPU", "HASH", "PKA", "LPTIM3", "SPI3",
    "I2C4_ER", "I2C4_EV", "MDF1_FLT0", "MDF1_FLT1", "MDF1_FLT2", "MDF1_FLT3", "UCPD1", "ADF1_FLT0", "OTFDEC1", "OTFDEC2",
    "LPTIM4", "DCACHE1", "DCACHE2", "ADC4", "LPDMA1_Channel0", "LPDMA1_Channel1", "LPDMA1_Channel2",
    "LPDMA1_Channel3", "DMA2D", "DCMI_PSSI",
    "OCTOSPI2", "MDF1_FLT4", "MDF1_FLT5", "CORDIC", "FMAC", "LSECSSD", "USART6", "I2C5_ER", "I2C5_EV", "I2C6_ER",
    "I2C6_EV", "HSPI1",
};

}  // namespace

extern "C" {

int kelo_hal_interrupt_get_irq(KeloHalInterruptId id) { return id < KeloHalInterruptIdMax ? kIrqOfId[id] : -1; }

const char* kelo_hal_interrupt_get_name(uint8_t exception_number) {
    if (exception_number < kSystemNames.size()) return kSystemNames[exception_number];
    const size_t line = exception_number - kSystemNames.size();
    return line < kLineNames.size() ? kLineNames[line] : nullptr;
}

}  // extern "C"
