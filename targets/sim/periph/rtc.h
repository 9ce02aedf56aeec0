// RTC and TAMP models. Both belong to the backup domain: their state outlives system resets (and the
// boots of one process), it is lost with the backup domain (RCC BDRST, or its supply), and writes need
// PWR_DBPR.DBP. The RTC counts when it is enabled (RCC_BDCR.RTCEN) and clocked by a ready LSE; its
// calendar follows simulated time from one boot to the next.
//
// Rules enforced (each breach is a violation, and the chip's reaction is carried out):
// - RTC registers but WPR and the status clear are write-protected until 0xCA, 0x53 are written to WPR;
// - TR, DR and PRER are written only in initialisation mode (ICSR.INITF, about two RTCCLK periods after
//   INIT is set); the calendar stands still in it;
// - after initialisation mode the shadow registers are resynchronised (ICSR.RSF, two RTCCLK periods);
//   reading TR or DR before is reading stale values;
// - reading TR (or SSR) locks DR until DR is read, so that time and date belong together.
#pragma once

#include <array>

#include "access/regs/rtc.h"
#include "bus.h"

namespace sim {

class Pwr;
class Rcc;

class Rtc : public RegisterBlock {
public:
    Rtc() : RegisterBlock("RTC") {}
    void connect(const Pwr* pwr, const Rcc* rcc) {
        pwr_ = pwr;
        rcc_ = rcc;
    }
    // A system reset: the calendar carries on from the end of the previous run.
    void reset();
    void backup_domain_reset();
    bool changes_by_itself(uint32_t offset) const override;

    // Calendar seconds since 2000-01-01 00:00:00 now (for tests and device models).
    int64_t calendar_seconds();

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    bool clocked() const;
    Nanos second_period() const;
    void advance();
    void calendar(uint32_t* tr, uint32_t* dr);
    void set_calendar(uint32_t tr, uint32_t dr);
    bool writable(uint32_t offset);
    void check_synchronised(const char* reg);

    const Pwr* pwr_ = nullptr;
    const Rcc* rcc_ = nullptr;
    bool running_ = false;        // counting seconds since `origin_`
    int64_t seconds_ = 0;         // calendar at `origin_` (seconds since 2000-01-01)
    int64_t origin_ = 0;          // simulated time of the last whole second, relative to this run
    int64_t weekday_days_ = 0;    // the day on which the weekday was written...
    uint32_t weekday_ = 6;        // ...and the weekday written (2000-01-01 was a Saturday)
    uint32_t tr_ = 0;             // time and date written in initialisation mode
    uint32_t dr_ = 0x00002101;    // 2000-01-01, Monday (the reset value)
    uint32_t prer_ = 0x007F00FF;
    uint32_t cr_ = 0;
    uint32_t icsr_ = 0x00000007;  // ALRAWF, ALRBWF, WUTWF
    uint8_t key_state_ = 0;       // 0 locked, 1 first key seen, 2 unlocked
    int64_t initf_at_ = -1;       // simulated time INITF rises (after INIT is set)
    int64_t rsf_at_ = -1;         // simulated time RSF rises (after initialisation mode)
    bool dr_locked_ = false;
    uint32_t dr_latched_ = 0;
    bool tr_locked_ = false;  // by a read of SSR
    uint32_t tr_latched_ = 0;
    std::array<uint32_t, 0x80 / 4> other_{};  // alarms, wake-up timer, calibration: kept as written
};

class Tamp : public RegisterBlock {
public:
    Tamp() : RegisterBlock("TAMP") {}
    void connect(const Pwr* pwr) { pwr_ = pwr; }
    void backup_domain_reset() { r_.fill(0); }
    uint32_t backup_register(uint32_t index) const { return r_[(regs::tamp::BKP0R / 4) + index]; }

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    const Pwr* pwr_ = nullptr;
    std::array<uint32_t, (regs::tamp::BKP0R + 4 * regs::tamp::BKP_COUNT) / 4> r_{};
};

}  // namespace sim
