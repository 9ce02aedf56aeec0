// The RTC driver over the register models: the first start after the backup domain lost its supply,
// the calendar carried across boots, and the chip's rules the models hold the driver to.
#include <gtest/gtest.h>

#include "access/reg.h"
#include "access/regs/rcc.h"
#include "access/regs/rtc.h"
#include "chip.h"
#include "kelo/core/kernel.h"
#include "kelo_hal_power.h"
#include "kelo_hal_rtc.h"
#include "kelo_test.h"

using namespace regs;

// Two runs share one simulated backup domain: the first starts it from nothing, the second must
// find clock, marker and time still there.
TEST(Rtc, FirstStartWaitsForTheCrystalAndLaterBootsCarryTheCalendarOn) {
    sim::backup_domain_power_loss();
    // Static, because the boot bodies capture nothing and the checks read the results after the
    // run.
    static DateTime first, second;
    static sim::Nanos ready_at;
    const auto boot1 = kelo_test::run([] {
        kelo_hal_rtc_init_early();
        ready_at = sim::now();
        kelo_hal_rtc_init();
        kelo_hal_rtc_get_datetime(&first);
        // These ten seconds are what the second boot must find on the calendar.
        kelo_delay_ms(10 * 1000);
        return 0;
    });
    ASSERT_TRUE(boot1.returned) << boot1.run.reason << boot1.run.console;
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
    // The window is one millisecond wide, so the early step may add next to nothing to the
    // crystal's two seconds.
    EXPECT_GE(ready_at, 2 * sim::kSecond);  // the crystal's start-up
    EXPECT_LT(ready_at, 2 * sim::kSecond + sim::kMilli);
    EXPECT_EQ(first.year, 2025);
    EXPECT_EQ(first.month, 1);
    EXPECT_EQ(first.day, 1);
    EXPECT_EQ(first.weekday, 3);
    EXPECT_EQ(first.second, 0);

    // A reset: the backup domain keeps the clock running and the marker, so the calendar is not set again.
    const auto boot2 = kelo_test::run([] {
        kelo_hal_rtc_init_early();
        kelo_hal_rtc_init();
        kelo_hal_rtc_get_datetime(&second);
        return 0;
    });
    ASSERT_TRUE(boot2.returned) << boot2.run.reason;
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
    EXPECT_EQ(second.day, 1);
    EXPECT_EQ(second.minute, 0);
    // 10 s from the first boot plus under 1 ms of the second. A calendar set again would read 0
    // here.
    EXPECT_EQ(second.second, 10);
    EXPECT_LT(boot2.run.time, sim::kMilli);  // no crystal start-up this time
}

// Each case breaks one rule on purpose and names the exact text the model must report.
TEST(Rtc, TheModelsHoldTheDriverToTheChipsRules) {
    struct Case {
        const char* what;
        void (*body)();
        const char* violation;
    };
    const Case cases[] = {
        {"backup domain protected", [] { reg_write32(rtc::BASE + rtc::WPR, rtc::WPR_KEY1); },
         "RTC: write at offset 0x24 while the backup domain is write-protected (PWR_DBPR.DBP is 0): ignored"},
        {"RTC write-protected", [] {
             // Lifting the backup domain's protection first leaves the WPR lock as the only rule
             // broken.
             kelo_hal_power_backup_domain_unlock();
             reg_set32(rtc::BASE + rtc::ICSR, rtc::ICSR_INIT);
         },
         "RTC: write at offset 0x0C while the RTC is write-protected (write 0xCA, 0x53 to WPR first): ignored"},
        {"time outside initialisation mode", [] {
             kelo_hal_power_backup_domain_unlock();
             reg_write32(rtc::BASE + rtc::WPR, rtc::WPR_KEY1);
             reg_write32(rtc::BASE + rtc::WPR, rtc::WPR_KEY2);
             // 12:00:00 in BCD. Both protections are off by now, so only the missing
             // initialisation mode is reported.
             reg_write32(rtc::BASE + rtc::TR, 0x120000);
         },
         "RTC: TR written outside initialisation mode (ICSR.INITF is 0): ignored"},
        {"calendar read before the shadow registers are synchronised", [] { reg_read32(rtc::BASE + rtc::TR); },
         "RTC: TR read before the shadow registers were synchronised (ICSR.RSF is 0): a stale value"},
        {"a second clock source", [] {
             // The expected text says "changed from 1", so RTCSEL must already be 1 when this case
             // writes 2.
             kelo_hal_power_backup_domain_unlock();
             reg_modify32(rcc::BASE + rcc::BDCR, rcc::BDCR_RTCSEL.mask(), rcc::BDCR_RTCSEL(2));
         },
         "RCC: RTCSEL changed from 1 without a backup domain reset: ignored"},
    };
    for (const Case& c : cases) {
        // Static, so that the lambda below can reach it without a capture; it is assigned anew for
        // each case.
        static void (*body)();
        body = c.body;
        const auto run = kelo_test::run([] {
            // The bodies touch RTC registers without calling the driver's early step, so the bus
            // clock is opened here.
            reg_set32(rcc::BASE + rcc::APB3ENR, rcc::APB3ENR_RTCAPBEN);
            body();
            return 0;
        });
        ASSERT_TRUE(run.returned) << c.what << ": " << run.run.reason;
        // The whole text is compared, so a second violation in the same case fails as surely as a
        // missing one.
        EXPECT_EQ(sim::bus::violations_text(), std::string(c.violation) + "\n") << c.what;
    }
}
