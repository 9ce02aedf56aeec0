/*
 * Runs the calendar from the 32768 Hz crystal, so that date and time carry on through a reset. The
 * early step selects and enables the clock and must come first, because it also opens the bus
 * clock to the registers used later. The later step sets the prescalers and writes a first date
 * only when the marker in a backup register is missing. Calendar writes are nested: backup domain
 * unlocked, write protection off, initialisation mode, then out again. The state kept between
 * calls is in the chip's registers.
 */
#include "kelo_hal_rtc.h"

#include "access/reg.h"
#include "access/regs/rcc.h"
#include "access/regs/rtc.h"
#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo/core/log.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_power.h"

#define TAG "KeloHalRtc"

using namespace regs;

namespace {

// Both prescaler fields hold the divisor minus one.
constexpr uint32_t kAsyncPrediv = 127;  // 32768 Hz / 128 / 256 = one tick per second
constexpr uint32_t kSyncPrediv = 255;
constexpr uint32_t kBackupMarker = 4337;  // backup register 0 once the calendar has been set
// Initialisation mode and the shadow registers' resynchronisation take two RTCCLK periods (61 us).
constexpr uint32_t kRtcTimeoutUs = 1000 * 1000;

constexpr uint32_t kBdcr = rcc::BASE + rcc::BDCR;
constexpr uint32_t kIcsr = rtc::BASE + rtc::ICSR;

// BCD keeps one decimal digit per nibble: 0x59 gives 5 * 10 + 9 = 59, and to_bcd turns 59 back
// into 0x59. Two digits are the limit, so to_bcd needs a value below 100.
uint8_t from_bcd(uint32_t v) { return static_cast<uint8_t>((v >> 4) * 10 + (v & 0xF)); }
uint32_t to_bcd(uint32_t v) { return ((v / 10) << 4) | (v % 10); }

bool is_leap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The two keys must arrive in this order, with the backup domain already unlocked; otherwise the
// RTC stays protected and ignores later writes.
void write_protection_off() {
    reg_write32(rtc::BASE + rtc::WPR, rtc::WPR_KEY1);
    reg_write32(rtc::BASE + rtc::WPR, rtc::WPR_KEY2);
}

void write_protection_on() { reg_write32(rtc::BASE + rtc::WPR, rtc::WPR_LOCK); }

// Initialisation mode: the calendar stops and TR, DR and PRER take writes.
void enter_init() {
    // If either protection is still on, this write is ignored and the wait below ends in the
    // crash.
    reg_set32(kIcsr, rtc::ICSR_INIT);
    if (!kelo_hal_cortex_wait_register(kIcsr, rtc::ICSR_INITF, rtc::ICSR_INITF, kRtcTimeoutUs))
        kelo_crash("RTC init mode timeout");
}

// Leaves initialisation mode and waits until the shadow registers hold the new calendar.
void exit_init() {
    // The chip clears RSF in initialisation mode, so seeing it set again means a fresh copy, not a
    // leftover one.
    reg_clear32(kIcsr, rtc::ICSR_INIT);
    if (!kelo_hal_cortex_wait_register(kIcsr, rtc::ICSR_RSF, rtc::ICSR_RSF, kRtcTimeoutUs))
        kelo_crash("RTC synchronisation timeout");
}

}  // namespace

extern "C" {

void kelo_hal_rtc_init_early(void) {
    const bool lse_selected = rcc::BDCR_RTCSEL.get(reg_read32(kBdcr)) == rcc::BDCR_RTCSEL_LSE;
    // RTCSEL can be changed only after a backup domain reset, which also wipes the calendar and
    // the marker. A boot that finds LSE selected therefore skips this branch and keeps the time.
    if (!lse_selected) {
        // Sampled before the unlock, so the PWR clock is switched off at the end only if it was
        // off on entry.
        const bool pwr_was_off = (reg_read32(rcc::BASE + rcc::AHB3ENR) & rcc::AHB3ENR_PWREN) == 0;
        kelo_hal_power_backup_domain_unlock();
        reg_set32(kBdcr, rcc::BDCR_BDRST);
        reg_clear32(kBdcr, rcc::BDCR_BDRST);
        reg_modify32(kBdcr, rcc::BDCR_LSEDRV.mask(), rcc::BDCR_LSEDRV(0));  // lowest drive
        reg_set32(kBdcr, rcc::BDCR_LSEON);
        // The crystal takes its time (seconds); nothing can go on without it.
        while ((reg_read32(kBdcr) & rcc::BDCR_LSERDY) == 0) {
        }
        reg_modify32(kBdcr, rcc::BDCR_RTCSEL.mask(), rcc::BDCR_RTCSEL(rcc::BDCR_RTCSEL_LSE));
        if (pwr_was_off) reg_clear32(rcc::BASE + rcc::AHB3ENR, rcc::AHB3ENR_PWREN);
    }
    // Tested apart from the clock selection: when both survived a reset, the backup domain needs
    // no write and stays as it was.
    if ((reg_read32(kBdcr) & rcc::BDCR_RTCEN) == 0) {
        kelo_hal_power_backup_domain_unlock();
        reg_set32(kBdcr, rcc::BDCR_RTCEN);
    }
    // These enables lie outside the backup domain, so they are set on every boot; the second keeps
    // the registers clocked in sleep.
    reg_set32(rcc::BASE + rcc::APB3ENR, rcc::APB3ENR_RTCAPBEN);
    reg_set32(rcc::BASE + rcc::APB3SMENR, rcc::APB3ENR_RTCAPBEN);
}

void kelo_hal_rtc_deinit_early(void) {}

void kelo_hal_rtc_init(void) {
    kelo_hal_power_backup_domain_unlock();
    write_protection_off();
    enter_init();
    // The synchronous prescaler first, then the asynchronous one (two writes, as the chip asks).
    reg_write32(rtc::BASE + rtc::PRER, rtc::PRER_PREDIV_S(kSyncPrediv));
    reg_write32(rtc::BASE + rtc::PRER, rtc::PRER_PREDIV_S(kSyncPrediv) | rtc::PRER_PREDIV_A(kAsyncPrediv));
    reg_clear32(rtc::BASE + rtc::CR, rtc::CR_FMT);  // 24-hour format
    exit_init();
    // Neither tamper detection nor the RTC's outputs are used on this board.
    reg_clear32(rtc::BASE + rtc::CR, rtc::CR_OUTPUTS);
    reg_clear32(tamp::BASE + tamp::CR1, tamp::CR1_TAMPE_ALL);
    write_protection_on();
    // The fields below run hour, minute, second, day, month, year, weekday.
    if (reg_read32(tamp::BASE + tamp::BKP0R) != kBackupMarker) {
        reg_write32(tamp::BASE + tamp::BKP0R, kBackupMarker);
        const DateTime first = {0, 0, 0, 1, 1, 2025, 3};  // 2025-01-01 was a Wednesday
        kelo_hal_rtc_set_datetime(&first);
    }
    KELO_LOG_I(TAG, "Init OK");
}

void kelo_hal_rtc_get_datetime(DateTime* datetime) {
    kelo_check(datetime != nullptr);
    kelo_check(!kelo_kernel_is_irq_or_masked());
    // Reading TR locks DR until DR is read: time and date belong together.
    const __KeloCriticalInfo info = __kelo_critical_enter();
    // The critical section keeps other code from running between the two reads and pairing this
    // time with another date.
    const uint32_t tr = reg_read32(rtc::BASE + rtc::TR);
    const uint32_t dr = reg_read32(rtc::BASE + rtc::DR);
    __kelo_critical_exit(info);
    // The mask keeps two tens bits and four unit bits: TR 0x120000 shifts down to 0x12, hour 12.
    datetime->hour = from_bcd(tr >> rtc::TR_HU.pos & 0x3F);
    datetime->minute = from_bcd(tr >> rtc::TR_MNU.pos & 0x7F);
    datetime->second = from_bcd(tr & 0x7F);
    datetime->year = static_cast<uint16_t>(2000 + from_bcd(dr >> rtc::DR_YU.pos & 0xFF));
    datetime->weekday = static_cast<uint8_t>(rtc::DR_WDU.get(dr));
    datetime->month = from_bcd(dr >> rtc::DR_MU.pos & 0x1F);
    datetime->day = from_bcd(dr & 0x3F);
}

// DR has room for two year digits, hence the range check. The other fields are encoded as given,
// so the caller must keep them valid. Wednesday 2025-01-01 becomes DR 0x256101.
void kelo_hal_rtc_set_datetime(const DateTime* datetime) {
    kelo_check(datetime != nullptr);
    kelo_check(datetime->year >= 2000 && datetime->year <= 2099);
    const uint32_t tr = (to_bcd(datetime->hour) << rtc::TR_HU.pos) | (to_bcd(datetime->minute) << rtc::TR_MNU.pos) |
                        to_bcd(datetime->second);
    const uint32_t dr = (to_bcd(datetime->year - 2000u) << rtc::DR_YU.pos) | rtc::DR_WDU(datetime->weekday) |
                        (to_bcd(datetime->month) << rtc::DR_MU.pos) | to_bcd(datetime->day);
    kelo_hal_power_backup_domain_unlock();
    // Interrupts stay masked until the shadow registers are valid again, so no reader meets a
    // stopped or half-written calendar.
    const __KeloCriticalInfo info = __kelo_critical_enter();
    write_protection_off();
    enter_init();
    reg_write32(rtc::BASE + rtc::TR, tr);
    reg_write32(rtc::BASE + rtc::DR, dr);
    exit_init();
    write_protection_on();
    __kelo_critical_exit(info);
}

// Whole days are counted first, then seconds: 2025-01-01 00:00:00 is 20089 days, or 1735689600. A
// month outside 1 to 12 counts as January and day 0 as day 1.
uint32_t kelo_hal_rtc_datetime_to_timestamp(const DateTime* datetime) {
    static constexpr uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    uint32_t days = 0;
    for (uint32_t y = 1970; y < datetime->year; ++y) days += is_leap(y) ? 366 : 365;
    const uint32_t month = datetime->month >= 1 && datetime->month <= 12 ? datetime->month : 1;
    days += kDaysBeforeMonth[month - 1];
    // The leap day counts from March on: 2024-03-01 has 59 + 1 = 60 days before it.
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
