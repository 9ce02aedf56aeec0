// Software timers: callbacks on the timer service task, once and periodic, restart and stop, and the
// misuse crashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelo/core/timer.h"
#include "kelo_test.h"
#include "task.h"

namespace {

// Filled by record on the timer service task and read by the test once the run has ended.
std::vector<std::string> g_trace;
// Tick at which the test body began; traced times are relative to it, so it must be set before a
// timer starts.
uint32_t g_t0;

// The timer's context is the label. The misuse cases pass null, which is harmless only because
// their timers never start.
void record(void* name) {
    g_trace.push_back(std::string(static_cast<const char*>(name)) + "@" + std::to_string(kelo_get_tick() - g_t0) +
                      " on " + pcTaskGetName(nullptr));
}

}  // namespace

// The periodic timer fires at 10, 20 and 30. The restart at 35 with period 20 moves it to 55 and
// 75, and the stop at 80 comes before 95. The one-shot fires at 25 and, started again at 180, once
// more at 185.
TEST(Timer, OnceAndPeriodicOnTheTimerServiceTask) {
    g_trace.clear();
    auto run = kelo_test::run([] {
        g_t0 = kelo_get_tick();
        KeloTimer* once = kelo_timer_alloc(record, KeloTimerTypeOnce, const_cast<char*>("once"));
        KeloTimer* periodic = kelo_timer_alloc(record, KeloTimerTypePeriodic, const_cast<char*>("periodic"));
        // Distinct return codes show which call failed.
        if (kelo_timer_start(once, 25) != KeloStatusOk) return 1;
        if (kelo_timer_start(periodic, 10) != KeloStatusOk) return 2;
        kelo_delay_tick(35);
        // Starting a running timer restarts it from now with the new period.
        kelo_timer_start(periodic, 20);
        kelo_delay_tick(45);
        if (kelo_timer_stop(periodic) != KeloStatusOk) return 3;
        kelo_delay_tick(100);
        // A stopped (or fired) timer can be started again.
        kelo_timer_start(once, 5);
        kelo_delay_tick(50);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"periodic@10 on TimersSrv", "periodic@20 on TimersSrv",
                                                 "once@25 on TimersSrv", "periodic@30 on TimersSrv",
                                                 "periodic@55 on TimersSrv", "periodic@75 on TimersSrv",
                                                 "once@185 on TimersSrv"}));
}

// Every body would return 0 if its check let the call through, so the test requires a halt and a
// kelo_check message in the crash report.
TEST(Timer, MisuseCrashes) {
    struct Case {
        const char* name;
        int32_t (*body)();
    };
    static const Case cases[] = {
        {"start with KeloWaitForever",
         [] {
             kelo_timer_start(kelo_timer_alloc(record, KeloTimerTypeOnce, nullptr), KeloWaitForever);
             return 0;
         }},
        {"null callback",
         [] {
             kelo_timer_alloc(nullptr, KeloTimerTypeOnce, nullptr);
             return 0;
         }},
        {"null timer", [] { return kelo_timer_stop(nullptr); }},
        {"start with interrupts masked",
         [] {
             // Allocated before masking, since allocation makes the same check and would crash
             // first.
             KeloTimer* timer = kelo_timer_alloc(record, KeloTimerTypeOnce, nullptr);
             taskENTER_CRITICAL();
             kelo_timer_start(timer, 10);
             taskEXIT_CRITICAL();
             return 0;
         }},
    };
    for (const Case& c : cases) {
        auto run = kelo_test::run(c.body);
        EXPECT_EQ(run.run.end, sim::RunEnd::Halted) << c.name;
        EXPECT_NE(kelo_test::crash_report(run.run.console).find("kelo_check failed"), std::string::npos)
            << c.name << "\n" << run.run.console;
    }
}
