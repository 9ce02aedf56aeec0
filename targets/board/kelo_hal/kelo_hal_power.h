// Power control the board layer shares: access to the backup domain, the device reset, and whether the
// system may sleep.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Lifts the backup domain's write protection (RCC_BDCR, RTC, TAMP, backup SRAM): the power controller's
// clock on, PWR_DBPR.DBP set and read back.
void kelo_hal_power_backup_domain_unlock(void);

// Restarts the whole device (a system reset); flash, backup SRAM and the card keep their contents.
__attribute__((noreturn)) void kelo_hal_power_reset(void);

// True unless something has asked the system to stay awake (nothing in this image does).
bool kelo_hal_power_sleep_available(void);
// Nested requests to stay awake, and their ends.
void kelo_hal_power_stay_awake_enter(void);
void kelo_hal_power_stay_awake_exit(void);

#ifdef __cplusplus
}
#endif
