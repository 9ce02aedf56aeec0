/*
 * Opens the backup domain, resets the device or its co-processor, and counts requests to stay
 * awake. Sleep is available while the shared counter is zero, so each enter needs its own exit.
 */
#include "kelo_hal_power.h"

#include <stdint.h>

#include "access/memory_map.h"
#include "access/reg.h"
#include "access/regs/pwr.h"
#include "access/regs/rcc.h"
#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_gpio.h"
#include "kelo_hal_resources.h"

using namespace regs;

namespace {

constexpr uint32_t kUnlockTimeoutUs = 1000;
MEMORY_MAP_RESET_DATA uint32_t g_stay_awake;

}  // namespace

extern "C" {

void kelo_hal_power_backup_domain_unlock(void) {
    // The power controller must be clocked before its DBPR register can be written.
    reg_set32(rcc::BASE + rcc::AHB3ENR, rcc::AHB3ENR_PWREN);
    reg_set32(pwr::BASE + pwr::DBPR, pwr::DBPR_DBP);
    // Allows 1000 us for the bit to read back; a timeout fails the check.
    kelo_check(kelo_hal_cortex_wait_register(pwr::BASE + pwr::DBPR, pwr::DBPR_DBP, pwr::DBPR_DBP, kUnlockTimeoutUs));
}

void kelo_hal_power_reset(void) { kelo_hal_cortex_system_reset(); }

void kelo_hal_power_reset_917(bool to_dfu) {
    // Levels first, then the output mode, so that neither line glitches low on the way.
    kelo_hal_gpio_write(&gpio_917_swo, true);
    kelo_hal_gpio_write(&gpio_917_rst, true);
    kelo_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    kelo_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    // Boot-select low while reset rises: the co-processor starts its bootloader.
    if (to_dfu) kelo_hal_gpio_write(&gpio_917_swo, false);
    kelo_hal_gpio_write(&gpio_917_rst, false);
    kelo_delay_ms(20);
    kelo_hal_gpio_write(&gpio_917_rst, true);
    if (to_dfu) kelo_delay_ms(150);
    // Both lines are released only after reset is high again, and into the bootloader only after
    // the extra 150 ms, so boot-select is still driven while the co-processor starts.
    kelo_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
    kelo_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
}

bool kelo_hal_power_sleep_available(void) { return g_stay_awake == 0; }

void kelo_hal_power_stay_awake_enter(void) {
    // The increment is a read, an add and a write; an interruption between them could lose a
    // count.
    const __KeloCriticalInfo info = __kelo_critical_enter();
    ++g_stay_awake;
    __kelo_critical_exit(info);
}

void kelo_hal_power_stay_awake_exit(void) {
    const __KeloCriticalInfo info = __kelo_critical_enter();
    // An exit without an enter fails here; decrementing zero would wrap to 0xFFFFFFFF and make
    // sleep unavailable.
    kelo_check(g_stay_awake > 0);
    --g_stay_awake;
    __kelo_critical_exit(info);
}

}  // extern "C"
