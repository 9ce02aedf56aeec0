/*
 * Guards the kernel's tick and the core's wait-for-interrupt with one condition each.
 */
#include "kelo_hal_os.h"

#include "FreeRTOS.h"
#include "access/cortex.h"
#include "kelo/core/log.h"
#include "kelo_hal_power.h"
#include "task.h"

extern "C" {

void kelo_hal_os_init(void) { KELO_LOG_I("KeloHalOs", "Init OK"); }

void kelo_hal_os_tick(void) {
    // A suspended scheduler still gets its ticks.
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

void kelo_hal_os_idle(uint32_t) {
    if (!kelo_hal_power_sleep_available()) cortex_wfi();
}

}  // extern "C"
