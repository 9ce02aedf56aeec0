#include "kelo_hal_rtc.h"

#include "access/rtc.h"
#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo/core/log.h"

#define TAG "KeloHalRtc"

namespace {

constexpr uint32_t kAsyncPrediv = 127;  // 32768 Hz / 128 / 256 = one tick per second
constexpr uint32_t kSyncPrediv = 255;
constexpr uint32_t kBackupMarker = 4337;  // backup register 0 once the calendar has been set

uint8_t from_bcd(uint32_t v) { return static_cast<uint8_t>((v >> 4) * 10 + (v & 0xF)); }
uint32_t to_bcd(uint32_t v) { return ((v / 10) << 4) | (v % 10); }

bool is_leap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

extern "C" {

void kelo_hal_rtc_init_early(void) {
    if (!rtc_access_lse_selected()) rtc_access_reset_domain_and_select_lse();
    rtc_access_enable();
}

void kelo_hal_rtc_deinit_early(void) {}

void kelo_hal_rtc_init(void) {
    rtc_access_set_prescalers(kAsyncPrediv, kSyncPrediv);
    rtc_access_clear_tamper_and_outputs();
    if (rtc_access_backup_read(0) != kBackupMarker) {
        rtc_access_backup_write(0, kBackupMarker);
        const DateTime first = {0, 0, 0, 1, 1, 2025, 3};  // 2025-01-01 was a Wednesday
        kelo_hal_rtc_set_datetime(&first);
    }
    KELO_LOG_I(TAG, "Init OK");
}

void kelo_hal_rtc_get_datetime(DateTime* datetime) {
    kelo_check(datetime != nullptr);
    kelo_check(!kelo_kernel_is_irq_or_masked());
    uint32_t tr = 0, dr = 0;
    const __KeloCriticalInfo info = __kelo_critical_enter();
    rtc_access_read_calendar(&tr, &dr);
    __kelo_critical_exit(info);
    datetime->hour = from_bcd((tr >> 16) & 0x3F);
    datetime->minute = from_bcd((tr >> 8) & 0x7F);
    datetime->second = from_bcd(tr & 0x7F);
    datetime->year = static_cast<uint16_t>(2000 + from_bcd((dr >> 16) & 0xFF));
    datetime->weekday = static_cast<uint8_t>((dr >> 13) & 0x7);
    datetime->month = from_bcd((dr >> 8) & 0x1F);
    datetime->day = from_bcd(dr & 0x3F);
}

void kelo_hal_rtc_set_datetime(const DateTime* datetime) {
    kelo_check(datetime != nullptr);
    kelo_check(datetime->year >= 2000 && datetime->year <= 2099);
    const uint32_t tr = (to_bcd(datetime->hour) << 16) | (to_bcd(datetime->minute) << 8) | to_bcd(datetime->second);
    const uint32_t dr = (to_bcd(datetime->year - 2000u) << 16) | (uint32_t{datetime->weekday} << 13) |
                        (to_bcd(datetime->month) << 8) | to_bcd(datetime->day);
    const __KeloCriticalInfo info = __kelo_critical_enter();
    rtc_access_write_calendar(tr, dr);
    __kelo_critical_exit(info);
}

uint32_t kelo_hal_rtc_datetime_to_timestamp(const DateTime* datetime) {
    static constexpr uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    uint32_t days = 0;
    for (uint32_t y = 1970; y < datetime->year; ++y) days += is_leap(y) ? 366 : 365;
    const uint32_t month = datetime->month >= 1 && datetime->month <= 12 ? datetime->month : 1;
    days += kDaysBeforeMonth[month - 1];
    if (month > 2 && is_leap(datetime->year)) days += 1;
    days += datetime->day > 0 ? datetime->day - 1u : 0u;
    return days * 86400u + datetime->hour * 3600u + datetime->minute * 60u + datetime->second;
}

uint32_t kelo_hal_rtc_get_timestamp(void) {
    DateTime now;
    kelo_hal_rtc_get_datetime(&now);
    return kelo_hal_rtc_datetime_to_timestamp(&now);
}

}  // extern "C"
