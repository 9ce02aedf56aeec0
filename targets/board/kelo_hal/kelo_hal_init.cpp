#include "kelo_hal_init.h"

#include "access/cortex.h"
#include "kelo/core/log.h"
#include "kelo_hal_mpu.h"
#include "kelo_hal_nvm.h"
#include "kelo_hal_rtc.h"
#include "kelo_hal_sdmmc.h"

namespace {

// One step of a phase. Steps whose driver this build does not have yet have no function: the order
// is kept here, and a driver that lands fills its entry.
struct Step {
    const char* name;
    void (*run)();
};

constexpr Step kEarlySteps[] = {
    {"cortex", nullptr},     {"clock", nullptr},     {"bus", nullptr},
    {"dma", nullptr},        {"resources", nullptr}, {"os", kelo_hal_os_init},
    {"spi config", nullptr}, {"i2c", nullptr},       {"rtc", kelo_hal_rtc_init_early},
    {"nvm", kelo_hal_nvm_init_early},
};

constexpr Step kSteps[] = {
    {"mpu", kelo_hal_mpu_init},
    {"clock", nullptr},
    {"nvm", kelo_hal_nvm_init},
    {"sdmmc", [] { kelo_hal_sdmmc_init(false); }},
    {"rng", nullptr},
    {"serial control", nullptr},
    {"rtc", kelo_hal_rtc_init},
    {"interrupt", kelo_hal_interrupt_init},
    {"flash", nullptr},
    {"spi config", nullptr},
    {"i2c", nullptr},
    {"usb", nullptr},
    {"sai", nullptr},
};

template <size_t N>
void run_steps(const Step (&steps)[N]) {
    for (const Step& step : steps)
        if (step.run != nullptr) step.run();
}

constexpr uint32_t kTamperIrq = 4;
constexpr uint32_t kFpuIrq = 95;

}  // namespace

extern "C" {

void kelo_hal_init_early(void) { run_steps(kEarlySteps); }

void kelo_hal_init(void) { run_steps(kSteps); }

void kelo_hal_os_init(void) { KELO_LOG_I("KeloHalOs", "Init OK"); }

void kelo_hal_interrupt_init(void) {
    // The tamper line carries the low-speed oscillator's clock-security event: most urgent.
    cortex_nvic_set_priority(kTamperIrq, 0);
    cortex_nvic_enable(kTamperIrq);
    cortex_set_pendsv_priority(15);
    // The floating-point exception line is enabled with every source masked: ordinary arithmetic
    // never fires it.
    cortex_nvic_set_priority(kFpuIrq, 15);
    cortex_nvic_enable(kFpuIrq);
    cortex_mask_fpu_exceptions();
    cortex_enable_fault_handlers();
    KELO_LOG_I("KeloHalInterrupt", "Init OK");
}

void kelo_hal_mpu_init(void) {
    // Writes and calls through a null pointer fault.
    kelo_hal_mpu_protect_read_only(KeloHalMpuRegionNull, 0x00000000, 0x00100000);
    KELO_LOG_I("MPU", "Initialization successful");
}

}  // extern "C"
