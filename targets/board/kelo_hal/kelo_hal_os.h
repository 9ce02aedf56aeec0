// The kernel's glue on the board: its start-up step, the system tick handler and the low-power idle hook.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Logs "Init OK" under "KeloHalOs".
void kelo_hal_os_init(void);
// The system tick handler's body: the kernel's tick once its scheduler has started, nothing before.
void kelo_hal_os_tick(void);
// The kernel's low-power idle hook (at least 2 idle ticks expected): waits for an interrupt only when
// sleep is not available (kelo_hal_power_sleep_available), else returns at once and the idle task
// keeps running.
void kelo_hal_os_idle(uint32_t expected_idle_ticks);

#ifdef __cplusplus
}
#endif
