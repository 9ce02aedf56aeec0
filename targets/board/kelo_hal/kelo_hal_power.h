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

// Resets the SiWx917 co-processor (reset line PA4, boot-select PC7): `to_dfu` true holds boot-select low
// through the reset and 150 ms after it, so that the co-processor starts its bootloader. Blocks about
// 20 ms (170 ms into the bootloader).
void kelo_hal_power_reset_917(bool to_dfu);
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
