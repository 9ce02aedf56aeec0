// Timers on the virtual clock: exact due times, repeat counts, pause and resume, ready, changes
// from inside callbacks, the value lv_timer_handler returns; animations stepped by their timer.
#include <gtest/gtest.h>

#include "kelo/core/kernel.h"
#include "lvgl_test.h"
#include "src/core/lv_global.h"

namespace {

// Entries have the form name@tick, in the order the callbacks ran.
struct Fired {
    std::vector<std::string> log;
};

Fired g_fired;

// The timer's user data must be a C string, as it is used as the name in the log.
void record(lv_timer_t* t) {
    g_fired.log.push_back(std::string(static_cast<const char*>(lv_timer_get_user_data(t))) + "@" +
                          std::to_string(kelo_get_tick()));
}

// Calls the handler every `step` ms up to `until`, running `at` before the handler at each time.
void drive(uint32_t step, uint32_t until, const std::function<void(uint32_t)>& at = nullptr) {
    // The end is inclusive: from tick 0, drive(8, 48) calls the handler at 0, 8 and so on up to
    // 48. A change made by `at` already counts for the handler call of the same tick.
    for (uint32_t t = kelo_get_tick(); t <= until; t = kelo_get_tick()) {
        if (at) at(t);
        lv_timer_handler();
        kelo_delay_tick(step);
    }
}

std::vector<std::string> run_timers(const std::function<void()>& body) {
    // The log is global, so it is emptied before each run; otherwise entries of the previous run
    // would show up in the comparison.
    g_fired.log.clear();
    const auto run = lvgl_test::run([&] {
        body();
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
    return g_fired.log;
}

TEST(LvTimer, DueTimesOnTheVirtualClock) {
    EXPECT_EQ(run_timers([] {
                  lv_timer_create(record, 10, (void*)"a");
                  drive(1, 30);
              }),
              (std::vector<std::string>{"a@10", "a@20", "a@30"}));
    // With the handler every 8 ms a run restarts the period at its own time.
    EXPECT_EQ(run_timers([] {
                  lv_timer_create(record, 10, (void*)"a");
                  // At 8 only 8 ms have elapsed, so the first run is at 16; counting from there,
                  // 24 is too early again and 32 is the next.
                  drive(8, 48);
              }),
              (std::vector<std::string>{"a@16", "a@32", "a@48"}));
}

TEST(LvTimer, RepeatCountPauseResumeReadyAndReset) {
    EXPECT_EQ(run_timers([] {
                  lv_timer_t* t = lv_timer_create(record, 5, (void*)"r");
                  lv_timer_set_repeat_count(t, 2);
                  lv_timer_t* kept = lv_timer_create(record, 4, (void*)"k");
                  lv_timer_set_repeat_count(kept, 1);
                  // Without auto-delete the timer is paused when its count reaches 0, so it can
                  // still be inspected after the drive.
                  lv_timer_set_auto_delete(kept, false);
                  drive(1, 20);
                  // The first went with its last run; the second is paused and still there (in
                  // front of the library's own animation timer).
                  EXPECT_EQ(lv_timer_get_next(nullptr), kept);
                  EXPECT_EQ(lv_timer_get_next(kept), lv_global.anim.timer);
                  EXPECT_TRUE(lv_timer_get_paused(kept));
              }),
              (std::vector<std::string>{"k@4", "r@5", "r@10"}));
    EXPECT_EQ(run_timers([] {
                  lv_timer_t* t = lv_timer_create(record, 10, (void*)"p");
                  // The run at 35 restarts the period, which puts the next one at 45, after the
                  // end of the drive.
                  drive(1, 40, [t](uint32_t now) {
                      if (now == 12) lv_timer_pause(t);
                      if (now == 35) lv_timer_resume(t);  // overdue since 20: runs at once
                  });
              }),
              (std::vector<std::string>{"p@10", "p@35"}));
    EXPECT_EQ(run_timers([] {
                  lv_timer_t* t = lv_timer_create(record, 10, (void*)"x");
                  // The run at 3 would make the next one due at 13; the reset at 8 moves it to 18.
                  // The shorter period set at 18 then gives 20, 22 and 24.
                  drive(1, 25, [t](uint32_t now) {
                      if (now == 3) lv_timer_ready(t);   // due at the next run
                      if (now == 8) lv_timer_reset(t);   // the period starts again at 8
                      if (now == 18) lv_timer_set_period(t, 2);
                  });
              }),
              (std::vector<std::string>{"x@3", "x@18", "x@20", "x@22", "x@24"}));
}

// Recording comes first because it reads the timer's user data, which is gone once the timer is
// deleted.
void delete_self(lv_timer_t* t) {
    record(t);
    lv_timer_delete(t);
}

void create_other(lv_timer_t* t) {
    record(t);
    lv_timer_create(record, 3, (void*)"new");
    // Creating the other timer has marked the list as changed, so exec does not finish this one
    // after the callback. The restarted walk finds the count at 0 and deletes it without a second
    // call.
    lv_timer_set_repeat_count(t, 0);
}

TEST(LvTimer, CallbacksMayDeleteThemselvesAndCreateTimers) {
    EXPECT_EQ(run_timers([] {
                  lv_timer_create(delete_self, 5, (void*)"once");
                  // Created last, so it runs before "once" at tick 5. The restarted walk still
                  // reaches "once" in the same handler call, while "new" counts its 3 ms from 5
                  // and runs at 8 and 11.
                  lv_timer_create(create_other, 5, (void*)"maker");
                  drive(1, 11);
                  // the newest timer is in front
              }),
              (std::vector<std::string>{"maker@5", "once@5", "new@8", "new@11"}));
}

TEST(LvTimer, HandlerReportsTheTimeUntilTheNextTimer) {
    const auto run = lvgl_test::run([] {
        // Paused timers are left out of the result, so the library's own animation timer does not
        // count while nothing is animated.
        EXPECT_EQ(lv_timer_handler(), LV_NO_TIMER_READY);
        lv_timer_t* t = lv_timer_create(nullptr, 10, nullptr);
        kelo_delay_tick(3);
        // Three of the 10 ms have passed, leaving 7. The clock does not move before the next
        // query, so that gives the same value.
        EXPECT_EQ(lv_timer_handler(), 7u);
        EXPECT_EQ(lv_timer_get_time_until_next(), 7u);
        lv_timer_pause(t);
        EXPECT_EQ(lv_timer_handler(), LV_NO_TIMER_READY);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

uint32_t g_tick_base;
// Shifts the tick the library sees, while record keeps logging the unshifted virtual clock.
uint32_t tick_near_wrap() { return g_tick_base + kelo_get_tick(); }

TEST(LvTimer, DueTimesAcrossTheTickWrap) {
    EXPECT_EQ(run_timers([] {
                  // The base is 8 below the wrap, so the library's tick passes through 0 at
                  // virtual time 8, between the first and second run. The second sees 2 -
                  // 0xFFFFFFFD, which is 5 in unsigned arithmetic.
                  g_tick_base = 0xFFFFFFF8u;
                  // Must come before the timer is created, so that its last_run is taken from the
                  // shifted clock.
                  lv_tick_set_cb(tick_near_wrap);
                  lv_timer_create(record, 5, (void*)"w");
                  drive(1, 16);
              }),
              (std::vector<std::string>{"w@5", "w@10", "w@15"}));
}

// Values have the form value@tick, so one comparison checks both the steps and their times.
struct AnimSeen {
    std::vector<std::string> values;
    bool completed = false;
};

AnimSeen g_anim;

void anim_exec(void*, int32_t v) { g_anim.values.push_back(std::to_string(v) + "@" + std::to_string(kelo_get_tick())); }

TEST(LvAnim, StepsOnItsTimerAndEndsAtItsDuration) {
    g_anim = {};
    const auto run = lvgl_test::run([] {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_exec_cb(&a, anim_exec);
        lv_anim_set_values(&a, 0, 100);
        lv_anim_set_duration(&a, 40);
        lv_anim_set_completed_cb(&a, [](lv_anim_t*) { g_anim.completed = true; });
        lv_anim_start(&a);  // the start value at once (early apply)
        // The handler is called at 0, 16, 32, 48 and 64, and the clock ends at 80. Linear steps
        // give 100 * 16 / 40 = 40, then 80; at 48 the duration is exceeded and the value stops at
        // 100.
        for (int i = 0; i < 5; i++) {
            lv_timer_handler();
            kelo_delay_tick(LV_DEF_REFR_PERIOD);
        }
        EXPECT_EQ(lv_anim_count_running(), 0);
        // Zero length: the end value now.
        lv_anim_set_duration(&a, 0);
        lv_anim_set_values(&a, 5, 7);
        // Nothing is left to run, so no animation is returned, and only the end value 7 is logged,
        // at 80.
        EXPECT_EQ(lv_anim_start(&a), nullptr);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    EXPECT_EQ(g_anim.values, (std::vector<std::string>{"0@0", "40@16", "80@32", "100@48", "7@80"}));
    EXPECT_TRUE(g_anim.completed);
}

}  // namespace

namespace {

TEST(LvAnim, ReversesAndRepeatsWithEachDirectionsDuration) {
    // Drops the values and the completed flag left by an earlier test.
    g_anim = {};
    const auto run = lvgl_test::run([] {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_exec_cb(&a, anim_exec);
        lv_anim_set_values(&a, 0, 32);
        lv_anim_set_duration(&a, 32);
        lv_anim_set_reverse_duration(&a, 16);
        lv_anim_set_repeat_count(&a, 2);
        lv_anim_start(&a);
        // Eight calls reach tick 112, one step past the expected end at 96, so a further repeat
        // would show up as an extra value. The way back takes a single 16 ms step, hence 32 is
        // followed directly by 0.
        for (int i = 0; i < 8; i++) {
            lv_timer_handler();
            kelo_delay_tick(LV_DEF_REFR_PERIOD);
        }
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    // Forward in 32 ms, back in 16, twice.
    EXPECT_EQ(g_anim.values, (std::vector<std::string>{"0@0", "16@16", "32@32", "0@48", "16@64", "32@80", "0@96"}));
}

}  // namespace
