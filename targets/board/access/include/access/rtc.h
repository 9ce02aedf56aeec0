// The real-time clock of the backup domain: clock source, calendar registers and tamper backup
// registers. The chip backend maps these onto RCC/PWR/RTC/TAMP; the virtual board's onto its clock model.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The RTC is clocked from the 32.768 kHz crystal oscillator.
bool rtc_access_lse_selected(void);
// Resets the backup domain (calendar and backup registers are lost), starts the crystal oscillator with
// the lowest drive, waits until it is ready and selects it as the RTC clock.
void rtc_access_reset_domain_and_select_lse(void);
// Enables the RTC and its bus clock (also in sleep mode).
void rtc_access_enable(void);
// Initialises the calendar's prescalers; the calendar ticks at 32768 / ((async + 1) * (sync + 1)) Hz.
void rtc_access_set_prescalers(uint32_t async_prediv, uint32_t sync_prediv);
// Clears the tamper and RTC output configuration the board does not use.
void rtc_access_clear_tamper_and_outputs(void);
// Tamper backup registers (32 words).
uint32_t rtc_access_backup_read(uint32_t index);
void rtc_access_backup_write(uint32_t index, uint32_t value);
// Time and date registers in the RTC_TR and RTC_DR layout (BCD fields; two-digit year; weekday 1..7).
// Read both together: the date is latched with the time.
void rtc_access_read_calendar(uint32_t* time_register, uint32_t* date_register);
void rtc_access_write_calendar(uint32_t time_register, uint32_t date_register);

#ifdef __cplusplus
}
#endif
