// The virtual board's RTC: a calendar that counts simulated time from the value last written. It lives
// in the backup domain: it keeps its setting and backup registers across boots of the process (like
// backup SRAM) and carries on from where the previous run left it, so runs are deterministic.
#include <cstdint>

#include "access/rtc.h"
#include "sim_cpu.h"
#include "sim_rtc.h"

namespace {

struct Rtc {
    bool lse = false;
    bool enabled = false;
    uint32_t async_prediv = 127;
    uint32_t sync_prediv = 255;
    uint32_t backup[32] = {};
    int64_t seconds = 0;        // calendar at `base`, seconds since 2000-01-01 00:00:00
    sim::Nanos base = 0;        // simulated time of `seconds`
    sim::Nanos last_seen = 0;   // a smaller now() means a new run began
};

Rtc g_rtc;

sim::Nanos tick_period() {
    const uint64_t divider = uint64_t{g_rtc.async_prediv + 1} * (g_rtc.sync_prediv + 1);
    return divider * sim::kSecond / 32768;
}

// Brings `seconds`/`base` up to now and returns the calendar.
int64_t current() {
    const sim::Nanos now = sim::now();
    if (now < g_rtc.last_seen) {
        // A new run: simulated time restarted at 0; the calendar continues from where it was seen last.
        g_rtc.seconds += static_cast<int64_t>((g_rtc.last_seen - g_rtc.base) / tick_period());
        g_rtc.base = 0;
    }
    g_rtc.last_seen = now;
    if (!g_rtc.lse || !g_rtc.enabled) {
        g_rtc.base = now;
        return g_rtc.seconds;
    }
    const sim::Nanos period = tick_period();
    const uint64_t ticks = (now - g_rtc.base) / period;
    g_rtc.seconds += static_cast<int64_t>(ticks);
    g_rtc.base += ticks * period;
    return g_rtc.seconds;
}

uint32_t bcd(uint32_t v) { return ((v / 10) << 4) | (v % 10); }
uint32_t unbcd(uint32_t v) { return (v >> 4) * 10 + (v & 0xF); }

// Days since 2000-01-01 for a date of 2000..2099.
int64_t days_from_civil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = y / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return int64_t{era} * 146097 + doe - 730425;  // 730425: days from 0000-03-01 to 2000-01-01
}

void civil_from_days(int64_t z, int* y, unsigned* m, unsigned* d) {
    z += 730425;
    const int64_t era = z / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yoe + era * 400) + (*m <= 2);
}

}  // namespace

extern "C" {

bool rtc_access_lse_selected(void) { return g_rtc.lse; }

void rtc_access_reset_domain_and_select_lse(void) {
    g_rtc = Rtc{};
    g_rtc.lse = true;
    g_rtc.base = g_rtc.last_seen = sim::now();
}

void rtc_access_enable(void) {
    current();
    g_rtc.enabled = true;
}

void rtc_access_set_prescalers(uint32_t async_prediv, uint32_t sync_prediv) {
    current();
    g_rtc.async_prediv = async_prediv & 0x7F;
    g_rtc.sync_prediv = sync_prediv & 0x7FFF;
}

void rtc_access_clear_tamper_and_outputs(void) {}

uint32_t rtc_access_backup_read(uint32_t index) { return index < 32 ? g_rtc.backup[index] : 0; }

void rtc_access_backup_write(uint32_t index, uint32_t value) {
    if (index < 32) g_rtc.backup[index] = value;
}

void rtc_access_read_calendar(uint32_t* time_register, uint32_t* date_register) {
    const int64_t s = current();
    const int64_t days = s / 86400;
    const uint32_t in_day = static_cast<uint32_t>(s % 86400);
    int y = 2000;
    unsigned m = 1, d = 1;
    civil_from_days(days, &y, &m, &d);
    const uint32_t weekday = static_cast<uint32_t>((days + 5) % 7) + 1;  // 2000-01-01 was a Saturday (6)
    *time_register = (bcd(in_day / 3600) << 16) | (bcd(in_day / 60 % 60) << 8) | bcd(in_day % 60);
    *date_register = (bcd(static_cast<uint32_t>(y - 2000) % 100) << 16) | (weekday << 13) | (bcd(m) << 8) | bcd(d);
}

void rtc_access_write_calendar(uint32_t time_register, uint32_t date_register) {
    current();
    const int year = 2000 + static_cast<int>(unbcd((date_register >> 16) & 0xFF));
    const unsigned month = unbcd((date_register >> 8) & 0x1F);
    const unsigned day = unbcd(date_register & 0x3F);
    const int64_t days = days_from_civil(year, month == 0 ? 1 : month, day == 0 ? 1 : day);
    g_rtc.seconds = days * 86400 + unbcd((time_register >> 16) & 0x3F) * 3600 + unbcd((time_register >> 8) & 0x7F) * 60 +
                    unbcd(time_register & 0x7F);
    g_rtc.base = sim::now();
}

}  // extern "C"

namespace sim {

void rtc_power_loss() { g_rtc = Rtc{}; }

}  // namespace sim
