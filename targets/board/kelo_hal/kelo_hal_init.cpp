#include "kelo_hal_init.h"

#include "kelo_hal_cortex.h"
#include "kelo_hal_i2c.h"
#include "kelo_hal_dma.h"
#include "kelo_hal_flash.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_mpu.h"
#include "kelo_hal_nvm.h"
#include "kelo_hal_os.h"
#include "kelo_hal_resources.h"
#include "kelo_hal_rtc.h"
#include "kelo_hal_sai.h"
#include "kelo_hal_sdmmc.h"
#include "kelo_hal_spi.h"
#include "kelo_hal_serial.h"

namespace {

// One step of a phase. Steps whose driver this build does not have yet have no function: the order
// is kept here, and a driver that lands fills its entry.
struct Step {
    const char* name;
    void (*run)();
};

constexpr Step kEarlySteps[] = {
    {"cortex", kelo_hal_cortex_init_early},
    {"clock", nullptr},
    {"bus", nullptr},
    {"dma", kelo_hal_dma_init_early},
    {"resources", kelo_hal_resources_init_early},
    {"os", kelo_hal_os_init},
    {"spi config", kelo_hal_spi_config_init_early},
    {"i2c", kelo_hal_i2c_init_early},
    {"rtc", kelo_hal_rtc_init_early},
    {"nvm", kelo_hal_nvm_init_early},
};

constexpr Step kSteps[] = {
    {"mpu", kelo_hal_mpu_init},
    {"clock", nullptr},
    {"nvm", kelo_hal_nvm_init},
    {"sdmmc", [] { kelo_hal_sdmmc_init(false); }},
    {"rng", nullptr},
    {"serial control", kelo_hal_serial_control_init},
    {"rtc", kelo_hal_rtc_init},
    {"interrupt", kelo_hal_interrupt_init},
    {"flash", kelo_hal_flash_init},
    {"spi config", kelo_hal_spi_config_init},
    {"i2c", kelo_hal_i2c_init},
    {"usb", nullptr},
    {"sai", [] { kelo_hal_sai_init(); }},
};

template <size_t N>
void run_steps(const Step (&steps)[N]) {
    for (const Step& step : steps)
        if (step.run != nullptr) step.run();
}

}  // namespace

extern "C" {

void kelo_hal_init_early(void) { run_steps(kEarlySteps); }

void kelo_hal_init(void) { run_steps(kSteps); }

}  // extern "C"
