#include "kelo_hal_interrupt.h"

#include <array>
#include <cstddef>
#include <utility>

#include "FreeRTOS.h"
#include "access/cortex.h"
#include "access/memory_map.h"
#include "access/reg.h"
#include "access/regs/cortex_m33.h"
#include "access/regs/rcc.h"
#include "access/regs/system.h"
#include "kelo/core/check.h"
#include "kelo/core/log.h"
#include "kelo_hal_cortex.h"
#include "task.h"

#define TAG "KeloHalInterrupt"

using namespace regs;

namespace {

constexpr std::array<int8_t, KeloHalInterruptIdMax> kIrqOfId = {
    78, 29, 30, 31, 32, 33, 34, 35, 36, 80, 81, 82, 83, 84, 85, 86, 87, 114, 115, 116,
    117, 118, -1, -1, 61, 62, 63, 126, 64, 65, 9, 66, 67, 68, 98, 110, 106, 73,
};

constexpr uint32_t kTamperIrq = 4;
constexpr uint32_t kFpuIrq = 95;
constexpr uint32_t kExti0Irq = 11;
constexpr uint32_t kTim5Irq = 48;
constexpr int kLines = KELO_HAL_VECTOR_COUNT - 16;
constexpr uint32_t kPriorityBits = 4;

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

MEMORY_MAP_RESET_DATA KeloHalInterruptISRPair g_isr[KeloHalInterruptIdMax];

// The vector of an id's line: its installed handler, which must be there.
template <size_t Id>
void dispatch() {
    const KeloHalInterruptISRPair entry = g_isr[Id];
    kelo_check(entry.isr != nullptr);
    entry.isr(entry.context);
}

template <size_t... Ids>
constexpr std::array<KeloHalVector, sizeof...(Ids)> make_dispatchers(std::index_sequence<Ids...>) {
    return {&dispatch<Ids>...};
}

uint32_t bank(uint32_t irq) { return 4 * (irq / 32); }
uint32_t line_bit(uint32_t irq) { return 1u << (irq % 32); }

// Preemption priority `preempt` and sub-priority `sub` in the form the core's priority grouping
// (AIRCR.PRIGROUP) gives them, for the 4 implemented bits.
uint32_t encode_priority(uint32_t group, uint32_t preempt, uint32_t sub) {
    const uint32_t preempt_bits = 7 - group > kPriorityBits ? kPriorityBits : 7 - group;
    const uint32_t sub_bits = group + kPriorityBits < 7 ? 0 : group + kPriorityBits - 7;
    return ((preempt & ((1u << preempt_bits) - 1)) << sub_bits) | (sub & ((1u << sub_bits) - 1));
}

void nvic_set_priority(uint32_t irq, uint32_t priority) {
    reg_write8(nvic::BASE + nvic::IPR + irq, static_cast<uint8_t>(priority << (8 - kPriorityBits)));
}

}  // namespace

extern "C" {

// ---- Handlers of the vector table ------------------------------------------------------------

void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void kelo_hal_os_tick(void);
void xPortPendSVHandler(void);
void vPortSVCHandler(void);

// Vectors nothing in this image uses: the processor stays here.
void Default_Handler(void) { cortex_spin_forever(); }

// The drivers that own these lines define them (pins: the sixteen EXTI lines; the front display's row
// scan: TIM5); until then they are the default handler.
#define KELO_HAL_OWNED_VECTOR(name) __attribute__((weak, alias("Default_Handler"))) void name(void);
KELO_HAL_OWNED_VECTOR(EXTI0_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI1_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI2_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI3_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI4_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI5_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI6_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI7_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI8_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI9_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI10_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI11_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI12_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI13_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI14_IRQHandler)
KELO_HAL_OWNED_VECTOR(EXTI15_IRQHandler)
KELO_HAL_OWNED_VECTOR(TIM5_IRQHandler)

// The high-speed oscillator's clock-security system: the system resets on clock loss.
void NMI_Handler(void) {
    if ((reg_read32(rcc::BASE + rcc::CIFR) & rcc::CIFR_HSECSSF) == 0) return;
    reg_write32(rcc::BASE + rcc::CICR, rcc::CICR_HSECSSC);
    KELO_LOG_E(TAG, "HSE CSS fired: resetting system");
    kelo_hal_cortex_system_reset();
}

// The tamper line carries the low-speed oscillator's clock-security event.
void TAMP_IRQHandler(void) {
    const uint32_t bdcr = rcc::BASE + rcc::BDCR;
    if ((reg_read32(bdcr) & rcc::BDCR_LSECSSD) == 0) return;
    reg_clear32(bdcr, rcc::BDCR_LSECSSON);
    if ((reg_read32(bdcr) & rcc::BDCR_LSERDY) == 0) {
        KELO_LOG_E(TAG, "LSE CSS fired: resetting system");
        kelo_hal_cortex_system_reset();
    }
    KELO_LOG_E(TAG, "LSE CSS fired: but LSE is alive");
    reg_set32(bdcr, rcc::BDCR_LSECSSON);
}

void FPU_IRQHandler(void) { kelo_crash("FpuFault"); }

void DebugMon_Handler(void) {}

}  // extern "C"

namespace {

constexpr auto kDispatchers = make_dispatchers(std::make_index_sequence<KeloHalInterruptIdMax>{});

constexpr std::array<KeloHalVector, KELO_HAL_VECTOR_COUNT> make_vector_table() {
    std::array<KeloHalVector, KELO_HAL_VECTOR_COUNT> t{};  // reserved slots stay 0
    t[2] = NMI_Handler;
    t[3] = HardFault_Handler;
    t[4] = MemManage_Handler;
    t[5] = BusFault_Handler;
    t[6] = UsageFault_Handler;
    t[11] = vPortSVCHandler;
    t[12] = DebugMon_Handler;
    t[14] = xPortPendSVHandler;
    t[15] = kelo_hal_os_tick;
    for (int line = 0; line < kLines; ++line) t[16 + line] = Default_Handler;
    for (size_t id = 0; id < kIrqOfId.size(); ++id)
        if (kIrqOfId[id] >= 0) t[16 + kIrqOfId[id]] = kDispatchers[id];
    constexpr KeloHalVector kExti[16] = {
        EXTI0_IRQHandler,  EXTI1_IRQHandler,  EXTI2_IRQHandler,  EXTI3_IRQHandler,  EXTI4_IRQHandler,  EXTI5_IRQHandler,
        EXTI6_IRQHandler,  EXTI7_IRQHandler,  EXTI8_IRQHandler,  EXTI9_IRQHandler,  EXTI10_IRQHandler, EXTI11_IRQHandler,
        EXTI12_IRQHandler, EXTI13_IRQHandler, EXTI14_IRQHandler, EXTI15_IRQHandler,
    };
    for (uint32_t i = 0; i < 16; ++i) t[16 + kExti0Irq + i] = kExti[i];
    t[16 + kTim5Irq] = TIM5_IRQHandler;
    t[16 + kTamperIrq] = TAMP_IRQHandler;
    t[16 + kFpuIrq] = FPU_IRQHandler;
    return t;
}

// On the chip the table sits where the image's linker script puts .isr_vector (VTOR needs the table
// aligned to a power of two at least its size).
#if defined(__arm__)
__attribute__((section(".isr_vector"), used))
#endif
alignas(1024) constexpr std::array<KeloHalVector, KELO_HAL_VECTOR_COUNT> kVectorTable = make_vector_table();

}  // namespace

extern "C" {

const KeloHalVector* kelo_hal_interrupt_vector_table(void) { return kVectorTable.data(); }

void kelo_hal_interrupt_init(void) {
    // The tamper line carries the low-speed oscillator's clock-security event: most urgent.
    nvic_set_priority(kTamperIrq, 0);
    reg_write32(nvic::BASE + nvic::ISER + bank(kTamperIrq), line_bit(kTamperIrq));
    reg_write8(scb::BASE + scb::SHPR3 + 2, static_cast<uint8_t>(15u << (8 - kPriorityBits)));  // PendSV
    // The floating-point exception line is enabled with every source masked: ordinary arithmetic
    // never fires it.
    nvic_set_priority(kFpuIrq, 15);
    reg_write32(nvic::BASE + nvic::ISER + bank(kFpuIrq), line_bit(kFpuIrq));
    reg_set32(rcc::BASE + rcc::APB3ENR, rcc::APB3ENR_SYSCFGEN);
    reg_clear32(syscfg::BASE + syscfg::FPUIMR, syscfg::FPUIMR_ALL);
    // Usage, bus and memory-management faults reach their own handlers instead of HardFault.
    reg_set32(scb::BASE + scb::SHCSR, scb::SHCSR_USGFAULTENA | scb::SHCSR_BUSFAULTENA | scb::SHCSR_MEMFAULTENA);
    KELO_LOG_I(TAG, "Init OK");
}

void kelo_hal_interrupt_set_isr_ex(KeloHalInterruptId index, KeloHalInterruptPriority priority, KeloHalInterruptISR isr,
                                   void* context) {
    kelo_check(index < KeloHalInterruptIdMax);
    kelo_check((priority >= KeloHalInterruptPriorityLowest && priority <= KeloHalInterruptPriorityHighest) ||
               priority == KeloHalInterruptPriorityKamiSama);
    const int irq_of_id = kIrqOfId[index];
    kelo_check(irq_of_id >= 0);
    const auto irq = static_cast<uint32_t>(irq_of_id);
    KeloHalInterruptISRPair& entry = g_isr[index];
    if (isr != nullptr) {
        kelo_check(entry.isr == nullptr);  // one owner per line
        entry.isr = isr;
        entry.context = context;
        // The entry is visible before the line can fire.
        cortex_dsb();
        reg_write32(nvic::BASE + nvic::ICPR + bank(irq), line_bit(irq));
        const uint32_t group = scb::AIRCR_PRIGROUP.get(reg_read32(scb::BASE + scb::AIRCR));
        nvic_set_priority(irq, encode_priority(group, static_cast<uint32_t>(10 - priority), 0));
        reg_write32(nvic::BASE + nvic::ISER + bank(irq), line_bit(irq));
    } else {
        // Disabled first, so that a dispatch never finds a half-cleared entry.
        reg_write32(nvic::BASE + nvic::ICER + bank(irq), line_bit(irq));
        reg_write32(nvic::BASE + nvic::ICPR + bank(irq), line_bit(irq));
        cortex_dsb();
        entry.isr = nullptr;
        entry.context = nullptr;
    }
}

void kelo_hal_interrupt_set_isr(KeloHalInterruptId index, KeloHalInterruptISR isr, void* context) {
    const bool started = xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
    kelo_hal_interrupt_set_isr_ex(index, started ? KeloHalInterruptPriorityNormal : KeloHalInterruptPriorityKamiSama,
                                  isr, context);
}

int kelo_hal_interrupt_get_irq(KeloHalInterruptId id) { return id < KeloHalInterruptIdMax ? kIrqOfId[id] : -1; }

bool kelo_hal_interrupt_above_kernel(void) {
    const uint32_t exception = cortex_get_ipsr();
    if (exception == 0) return false;
    if (exception < 4) return true;  // NMI and HardFault: above every configurable priority
    const uint8_t priority = exception < 16 ? reg_read8(scb::BASE + scb::SHPR1 + (exception - 4))
                                            : reg_read8(nvic::BASE + nvic::IPR + (exception - 16));
    return priority < configMAX_SYSCALL_INTERRUPT_PRIORITY;
}

const char* kelo_hal_interrupt_get_name(uint8_t exception_number) {
    if (exception_number < kSystemNames.size()) return kSystemNames[exception_number];
    const size_t line = exception_number - kSystemNames.size();
    return line < kLineNames.size() ? kLineNames[line] : nullptr;
}

}  // extern "C"
