// Real-time clock: the calendar that gives files their timestamps.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t day;
    uint8_t month;
    uint16_t year;    // full year
    uint8_t weekday;  // 1 = Monday .. 7 = Sunday
} DateTime;

// Before the scheduler: the crystal oscillator as the RTC's clock, the RTC enabled.
void kelo_hal_rtc_init_early(void);
void kelo_hal_rtc_deinit_early(void);
// Calendar set-up: prescalers, and 2025-01-01 00:00:00 when the calendar was never set.
void kelo_hal_rtc_init(void);
// Not from interrupts; the output must not be null.
void kelo_hal_rtc_get_datetime(DateTime* datetime);
void kelo_hal_rtc_set_datetime(const DateTime* datetime);
// Seconds since 1970-01-01 00:00:00 of the calendar (Gregorian leap years).
uint32_t kelo_hal_rtc_get_timestamp(void);
uint32_t kelo_hal_rtc_datetime_to_timestamp(const DateTime* datetime);

#ifdef __cplusplus
}
#endif
