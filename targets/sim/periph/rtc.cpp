/*
 * Models a real-time clock whose calendar follows simulated time, and a bank of tamper and backup
 * registers. The calendar is a count of seconds that holds at an origin time; advance() moves both
 * forward by whole periods before a new time or date is worked out. Reads turn the count into BCD,
 * while writes in initialisation mode go to holding registers that are converted back when the
 * mode ends. Delayed status flags are stored as the time at which they rise and compared with the
 * clock when read. Writes to either block need the backup domain opened through pwr_.
 */
#include "rtc.h"

#include "pwr.h"
#include "rcc.h"

namespace sim {

namespace {

using namespace regs::rtc;

constexpr uint64_t kLseHz = 32768;
constexpr int64_t kTwoRtcClocks = static_cast<int64_t>(2 * kSecond / kLseHz);
// A rise time that run_time() never reaches, for INIT set while no clock runs.
constexpr int64_t kNotYet = INT64_MAX;

uint32_t bcd(uint32_t v) { return ((v / 10) << 4) | (v % 10); }
uint32_t unbcd(uint32_t v) { return (v >> 4) * 10 + (v & 0xF); }
// The low digit is checked apart because unbcd() would turn 0x1A into a plausible 20. A high digit
// above 9 gives at least 100 and fails against the limits used here.
bool valid_bcd(uint32_t v, uint32_t max) { return (v & 0xF) <= 9 && unbcd(v) <= max; }

// Days since 2000-01-01 of a date of 2000..2099 (proleptic Gregorian).
int64_t days_from_civil(int y, unsigned m, unsigned d) {
    // Years are made to start in March, so that a leap day comes last. For 2000-01-01, y becomes
    // 1999, yoe 399, doy 306 and doe 146037; four eras of 146097 days bring this to 730425, so the
    // result is 0.
    y -= m <= 2;
    const int era = y / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return int64_t{era} * 146097 + doe - 730425;  // 730425: days from 0000-03-01 to 2000-01-01
}

void civil_from_days(int64_t z, int* y, unsigned* m, unsigned* d) {
    // Inverse of days_from_civil(). The division below truncates towards zero, so the shifted day
    // count must not be negative.
    z += 730425;
    const int64_t era = z / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days before dividing by 365. The last term keeps day 146096, the leap day
    // that ends an era, in year 399 instead of 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yoe + era * 400) + (*m <= 2);
}

int64_t run_time() { return static_cast<int64_t>(now()); }

}  // namespace

void Rtc::reset() {
    // The last run ended at last_run_time(); this run's clock starts at 0.
    const auto end = static_cast<int64_t>(last_run_time());
    // Whole seconds are banked on the old clock, then the origin is moved to the new one, where it
    // may be negative; this keeps the second in progress. With a 1 s period, origin 2.0 s and end
    // 10.4 s, eight seconds are added and the origin becomes -0.4 s, so the next second falls at
    // 0.6 s.
    if (running_) {
        const auto period = static_cast<int64_t>(second_period());
        const int64_t n = (end - origin_) / period;
        seconds_ += n;
        origin_ += n * period;
    }
    origin_ -= end;
    key_state_ = 0;
    dr_locked_ = tr_locked_ = false;
    // A stored time belongs to the old clock: an initialisation already timed is ready at once in
    // the new run, while -1 and kNotYet keep their meaning.
    initf_at_ = initf_at_ == -1 ? -1 : (initf_at_ == kNotYet ? kNotYet : 0);
    // The shadow registers are resynchronised after a system reset.
    rsf_at_ = kTwoRtcClocks;
}

void Rtc::backup_domain_reset() {
    running_ = false;
    seconds_ = 0;
    origin_ = 0;
    weekday_days_ = 0;
    weekday_ = 6;
    tr_ = 0;
    dr_ = 0x00002101;
    prer_ = 0x007F00FF;
    cr_ = 0;
    icsr_ = 0x00000007;
    key_state_ = 0;
    initf_at_ = -1;
    rsf_at_ = -1;
    dr_locked_ = tr_locked_ = false;
    other_.fill(0);
}

bool Rtc::clocked() const {
    using namespace regs::rcc;
    // Without a connected RCC the register counts as 0, so the calendar stands still.
    const uint32_t bdcr = rcc_ != nullptr ? rcc_->reg(BDCR) : 0;
    return (bdcr & BDCR_RTCEN) && BDCR_RTCSEL.get(bdcr) == BDCR_RTCSEL_LSE && (bdcr & BDCR_LSERDY);
}

Nanos Rtc::second_period() const {
    // Each prescaler divides by its field plus one: the reset value gives 128 * 256 = 32768,
    // exactly one second. Even a divider of 1 gives a period above zero, which the divisions by it
    // rely on.
    const uint64_t divider = uint64_t{PRER_PREDIV_A.get(prer_) + 1} * (PRER_PREDIV_S.get(prer_) + 1);
    return divider * kSecond / kLseHz;
}

// Brings the calendar up to now; it runs while clocked and out of initialisation mode.
void Rtc::advance() {
    const int64_t t = run_time();
    // Elapsed time is counted under the state found by the last call, before the new state is
    // looked up. Moving the origin by whole periods leaves the fraction for the next call.
    if (running_) {
        const auto period = static_cast<int64_t>(second_period());
        const int64_t n = (t - origin_) / period;
        seconds_ += n;
        origin_ += n * period;
    }
    const bool run = clocked() && !(icsr_ & ICSR_INIT);
    // Counting restarts from here, so time spent stopped is not added.
    if (run && !running_) origin_ = t;
    running_ = run;
}

int64_t Rtc::calendar_seconds() {
    advance();
    return seconds_;
}

bool Rtc::changes_by_itself(uint32_t offset) const { return offset == TR || offset == DR || offset == SSR; }

void Rtc::calendar(uint32_t* tr, uint32_t* dr) {
    advance();
    const int64_t days = seconds_ / 86400;
    const auto in_day = static_cast<uint32_t>(seconds_ % 86400);
    int y = 2000;
    unsigned m = 1, d = 1;
    civil_from_days(days, &y, &m, &d);
    // Counts on from the weekday last written, in 1..7: a 6 written two days ago gives (5 + 2) % 7
    // + 1 = 1. The second modulo handles days before the one of writing, where the first is
    // negative.
    const auto weekday = static_cast<uint32_t>(((weekday_ - 1 + (days - weekday_days_)) % 7 + 7) % 7 + 1);
    *tr = (bcd(in_day / 3600) << 16) | (bcd(in_day / 60 % 60) << 8) | bcd(in_day % 60);
    *dr = (bcd(static_cast<uint32_t>(y - 2000) % 100) << 16) | (weekday << 13) | (bcd(m) << 8) | bcd(d);
}

// A zero month, day or weekday is replaced by 1, so that an invalid DR still yields a date.
// Setting the origin to now starts a fresh second.
void Rtc::set_calendar(uint32_t tr, uint32_t dr) {
    const int year = 2000 + static_cast<int>(unbcd((dr >> 16) & 0xFF));
    const unsigned month = unbcd((dr >> 8) & 0x1F);
    const unsigned day = unbcd(dr & 0x3F);
    const int64_t days = days_from_civil(year, month == 0 ? 1 : month, day == 0 ? 1 : day);
    seconds_ = days * 86400 + unbcd((tr >> 16) & 0x3F) * 3600 + unbcd((tr >> 8) & 0x7F) * 60 + unbcd(tr & 0x7F);
    weekday_days_ = days;
    weekday_ = DR_WDU.get(dr) == 0 ? 1 : DR_WDU.get(dr);
    origin_ = run_time();
}

void Rtc::check_synchronised(const char* reg) {
    if (cr_ & CR_BYPSHAD) return;
    if (rsf_at_ == -1 || run_time() < rsf_at_)
        violation("%s read before the shadow registers were synchronised (ICSR.RSF is 0): a stale value", reg);
}

uint32_t Rtc::read_register(uint32_t offset) {
    switch (offset) {
        case TR: {
            check_synchronised("TR");
            // A latched value serves one read, so SSR, TR, DR in that order all describe the
            // moment of the SSR read.
            if (tr_locked_) {
                tr_locked_ = false;
                return tr_latched_;
            }
            uint32_t tr, dr;
            calendar(&tr, &dr);
            dr_locked_ = true;
            dr_latched_ = dr;
            return tr;
        }
        case DR: {
            check_synchronised("DR");
            if (dr_locked_) {
                dr_locked_ = false;
                return dr_latched_;
            }
            uint32_t tr, dr;
            calendar(&tr, &dr);
            return dr;
        }
        case SSR: {
            uint32_t tr, dr;
            calendar(&tr, &dr);
            tr_locked_ = dr_locked_ = true;
            tr_latched_ = tr;
            dr_latched_ = dr;
            const uint32_t prediv_s = PRER_PREDIV_S.get(prer_);
            // While stopped, the origin says nothing about the current second.
            if (!running_) return prediv_s;
            const auto in_second = static_cast<uint64_t>(run_time() - origin_);
            // Counts down within the second: with prediv_s 255, half a second in gives 255 - 128 =
            // 127. calendar() has just advanced the origin, so the elapsed part is below one
            // period and the result cannot wrap.
            return prediv_s - static_cast<uint32_t>(in_second * (prediv_s + 1) / second_period());
        }
        case ICSR: {
            uint32_t value = icsr_ & ~(ICSR_INITF | ICSR_RSF | ICSR_INITS);
            if ((icsr_ & ICSR_INIT) && run_time() >= initf_at_) value |= ICSR_INITF;
            if (!(icsr_ & ICSR_INIT) && rsf_at_ != -1 && run_time() >= rsf_at_) value |= ICSR_RSF;
            // dr_ changes only around initialisation mode, so the count is tested as well: 2000
            // has 366 days, and from then on the year is no longer 0.
            if (DR_YU.get(dr_) != 0 || DR_YT.get(dr_) != 0 || seconds_ >= 366 * 86400) value |= ICSR_INITS;
            return value;
        }
        case PRER: return prer_;
        case CR: return cr_;
        case WPR: return 0;
        case SR:
        case MISR:
        case SCR: return 0;
        default:
            if (offset < other_.size() * 4) return other_[offset / 4];
            return unmodelled_read(offset);
    }
}

bool Rtc::writable(uint32_t offset) {
    if (pwr_ == nullptr || !pwr_->dbp()) {
        violation("write at offset 0x%02X while the backup domain is write-protected (PWR_DBPR.DBP is 0): ignored",
                  offset);
        return false;
    }
    if (offset != WPR && offset != SCR && key_state_ != 2) {
        violation("write at offset 0x%02X while the RTC is write-protected (write 0xCA, 0x53 to WPR first): ignored",
                  offset);
        return false;
    }
    return true;
}

void Rtc::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    if (!writable(offset)) return;
    const bool init_ready = (icsr_ & ICSR_INIT) && run_time() >= initf_at_;
    switch (offset) {
        case WPR: {
            const uint32_t key = value & mask & 0xFF;
            // The second key counts only straight after the first; another value locks again, and
            // so does a repeated first key until the second follows.
            key_state_ = key == WPR_KEY1 ? 1 : (key == WPR_KEY2 && key_state_ == 1 ? 2 : 0);
            return;
        }
        case TR:
        case DR:
        case PRER: {
            if (!init_ready) {
                violation("%s written outside initialisation mode (ICSR.INITF is 0): ignored",
                          offset == TR ? "TR" : offset == DR ? "DR" : "PRER");
                return;
            }
            uint32_t& reg = offset == TR ? tr_ : offset == DR ? dr_ : prer_;
            store(reg, value, mask);
            if (offset == TR && !(valid_bcd(TR_SU.get(reg) | TR_ST.get(reg) << 4, 59) &&
                                  valid_bcd(TR_MNU.get(reg) | TR_MNT.get(reg) << 4, 59) &&
                                  valid_bcd(TR_HU.get(reg) | TR_HT.get(reg) << 4, 23)))
                violation("TR holds an invalid time 0x%06X", reg);
            // Zero day and month are tested apart because valid_bcd() has no lower bound. The bad
            // value stays stored after the report.
            if (offset == DR && (!valid_bcd(DR_DU.get(reg) | DR_DT.get(reg) << 4, 31) || (reg & 0x3F) == 0 ||
                                 !valid_bcd(DR_MU.get(reg) | (reg & DR_MT ? 0x10 : 0), 12) || (reg & 0x1F00) == 0 ||
                                 DR_WDU.get(reg) == 0))
                violation("DR holds an invalid date 0x%06X", reg);
            return;
        }
        case ICSR: {
            const uint32_t m = mask & (ICSR_INIT | ICSR_RSF);
            const bool was_init = icsr_ & ICSR_INIT;
            const bool init = (m & ICSR_INIT) ? (value & ICSR_INIT) != 0 : was_init;
            // Clearing RSF outside initialisation mode brings it back after one RTC clock.
            if ((m & ICSR_RSF) && !(value & ICSR_RSF) && !init) rsf_at_ = run_time() + kTwoRtcClocks / 2;
            if (init && !was_init) {
                calendar(&tr_, &dr_);  // the counters hold the current calendar until written
                icsr_ |= ICSR_INIT;
                initf_at_ = clocked() ? run_time() + kTwoRtcClocks : kNotYet;
                // INIT is now set, so this call stops the count; a new prescaler therefore cannot
                // rescale time already elapsed.
                advance();
            } else if (!init && was_init) {
                icsr_ &= ~ICSR_INIT;
                set_calendar(tr_, dr_);
                // With INIT cleared first and running_ false, advance() sees a restart and takes
                // its origin from now.
                running_ = false;
                advance();
                rsf_at_ = run_time() + kTwoRtcClocks;
            }
            return;
        }
        case CR: store(cr_, value, mask); return;
        case SCR: return;  // no alarm, wake-up or timestamp flags are raised
        default:
            if (offset < other_.size() * 4) {
                store(other_[offset / 4], value, mask);
                return;
            }
            unmodelled_write(offset);
    }
}

// ---- TAMP ------------------------------------------------------------------------------------

uint32_t Tamp::read_register(uint32_t offset) {
    if (offset >= r_.size() * 4) return unmodelled_read(offset);
    if (offset == regs::tamp::SCR) return 0;
    return r_[offset / 4];
}

void Tamp::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    if (offset >= r_.size() * 4) {
        unmodelled_write(offset);
        return;
    }
    // No key sequence is needed here, unlike for the RTC. An unconnected PWR counts as
    // write-protected.
    if (pwr_ == nullptr || !pwr_->dbp()) {
        violation("write at offset 0x%03X while the backup domain is write-protected (PWR_DBPR.DBP is 0): ignored",
                  offset);
        return;
    }
    if (offset == regs::tamp::SR || offset == regs::tamp::MISR) return;  // read-only
    if (offset == regs::tamp::SCR) return;                               // no tamper events are raised
    store(r_[offset / 4], value, mask);
}

}  // namespace sim
