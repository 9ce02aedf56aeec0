// Event-loop timers: firing order, the request queue (start twice, restart, stop, free), the periodic
// grid after a blocked loop, a timer restarting itself, and the misuse crashes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kelo/core/event_loop.h"
#include "kelo/core/event_loop_timer.h"
#include "kelo/core/thread.h"
#include "kelo_test.h"

namespace {

// Filled by callbacks on the loop's thread and compared by the test once that thread's run has
// ended.
std::vector<std::string> g_trace;
// Tick at which the loop was created; trace entries and run_until count from it, so expected times
// don't depend on how long the setup took.
uint32_t g_t0;
KeloEventLoop* g_loop;

void trace_at(const std::string& what) { g_trace.push_back(what + "@" + std::to_string(kelo_get_tick() - g_t0)); }

// Thread entry that unpacks a std::function from the context pointer. The function object must
// outlive the thread, which holds because on_loop_thread joins it.
int32_t call_function(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    return 0;
}

// Runs `body` on a fresh device in a KeloThread that owns g_loop.
sim::TaskRun on_loop_thread(std::function<void(KeloEventLoop*)> body) {
    g_trace.clear();
    // `body` is captured by reference and `wrapped` is passed by address; both live in this frame,
    // which stays until kelo_test::run returns.
    std::function<void()> wrapped = [&body] {
        // The loop is allocated inside the new thread because timers may only be allocated and
        // started by the thread that owns their loop.
        g_loop = kelo_event_loop_alloc();
        g_t0 = kelo_get_tick();
        body(g_loop);
    };
    return kelo_test::run([&wrapped] {
        KeloThread* thread = kelo_thread_alloc_ex("Loop", 4096, call_function, &wrapped);
        kelo_thread_start(thread);
        kelo_thread_join(thread);
        kelo_thread_free(thread);
        return 0;
    });
}

// Records "<name>@<tick>" when it fires.
void record(void* name) { trace_at(static_cast<const char*>(name)); }

// The name itself is the callback context that record() casts back, so it must outlive the timer;
// the cases pass string literals.
KeloEventLoopTimer* timer(const char* name, KeloEventLoopTimerType type = KeloEventLoopTimerTypeOnce) {
    return kelo_event_loop_timer_alloc(g_loop, record, type, const_cast<char*>(name));
}

// Runs the loop until tick `end`, then frees the given timers and the loop.
void run_until(uint32_t end, std::initializer_list<KeloEventLoopTimer*> timers) {
    // The stopper is a timer like the others, so it also ends loops whose periodic timers would
    // keep them going. Its lambda captures nothing, as a C callback requires, and so reaches the
    // loop through g_loop.
    KeloEventLoopTimer* stopper = kelo_event_loop_timer_alloc(
        g_loop, [](void*) { kelo_event_loop_stop(g_loop); }, KeloEventLoopTimerTypeOnce, nullptr);
    // Subtracts the ticks already spent since g_t0: with 5 ticks gone, an end of 300 gives an
    // interval of 295. `end` must not lie in the past, or the unsigned difference wraps.
    kelo_event_loop_timer_start(stopper, end - (kelo_get_tick() - g_t0));
    kelo_event_loop_run(g_loop);
    kelo_event_loop_timer_free(stopper);
    // Timers are freed before the loop because each free is a request queued on the owning loop.
    for (KeloEventLoopTimer* t : timers) kelo_event_loop_timer_free(t);
    kelo_event_loop_free(g_loop);
}

struct Case {
    const char* name;
    // A plain function pointer, so bodies can't capture; what a body shares with its callbacks is
    // a static local or a global.
    void (*body)(KeloEventLoop* loop);
    std::vector<std::string> expected;
};

const Case kCases[] = {
    {"100 then 50 fire as 50, 100",
     [](KeloEventLoop*) {
         KeloEventLoopTimer* a = timer("a");
         KeloEventLoopTimer* b = timer("b");
         kelo_event_loop_timer_start(a, 100);
         // The later request has the earlier expiry, so b must overtake a in the loop's sorted
         // list.
         kelo_event_loop_timer_start(b, 50);
         run_until(300, {a, b});
     },
     {"b@50", "a@100"}},
    {"equal intervals in one pass fire in start order",
     [](KeloEventLoop*) {
         KeloEventLoopTimer* a = timer("a");
         KeloEventLoopTimer* b = timer("b");
         KeloEventLoopTimer* c = timer("c");
         kelo_event_loop_timer_start(b, 30);
         kelo_event_loop_timer_start(a, 30);
         // c is requested last but expires first. b and a tie at 30, and b wins because its start
         // was requested before a's.
         kelo_event_loop_timer_start(c, 10);
         run_until(300, {a, b, c});
     },
     {"c@10", "b@30", "a@30"}},
    {"start twice before the loop runs: only the second interval applies",
     [](KeloEventLoop*) {
         KeloEventLoopTimer* a = timer("a");
         kelo_event_loop_timer_start(a, 100);
         // The loop isn't running yet, so this request replaces the pending one, and nothing may
         // fire at 100.
         kelo_event_loop_timer_start(a, 40);
         run_until(300, {a});
     },
     {"a@40"}},
    {"restart of a running timer moves its expiry a full interval after the request",
     [](KeloEventLoop*) {
         static KeloEventLoopTimer* a;
         a = timer("a");
         KeloEventLoopTimer* kick = kelo_event_loop_timer_alloc(
             g_loop,
             [](void*) {
                 // a started at 0 with 100 ticks, so at 60 it has 40 left. The restart drops those
                 // 40 and begins a full period: 60 + 100 = 160.
                 trace_at("restart remaining=" + std::to_string(kelo_event_loop_timer_get_remaining_time(a)));
                 kelo_event_loop_timer_restart(a);
             },
             KeloEventLoopTimerTypeOnce, nullptr);
         kelo_event_loop_timer_start(a, 100);
         kelo_event_loop_timer_start(kick, 60);
         run_until(300, {a, kick});
     },
     {"restart remaining=40@60", "a@160"}},
    {"periodic 10 with the loop blocked 35 ticks fires once, then at 40 on the grid",
     [](KeloEventLoop* loop) {
         // The expiries at 10, 20 and 30 pass while the loop is blocked and collapse into one
         // firing at 35. The next one falls at 40, not 45, because the period keeps its original
         // grid; the loop stops at 55, before 60.
         KeloEventLoopTimer* p = timer("p", KeloEventLoopTimerTypePeriodic);
         kelo_event_loop_timer_start(p, 10);
         // Applied in the same pass as the start request, after it: the loop is busy until 35.
         kelo_event_loop_pend_callback(loop, [](void*) { sim::busy_wait(35 * sim::kMilli); }, nullptr);
         run_until(55, {p});
     },
     {"p@35", "p@40", "p@50"}},
    {"a once timer restarting itself fires again one interval later",
     [](KeloEventLoop*) {
         static KeloEventLoopTimer* a;
         static int fired;
         // Reset by hand, since a static keeps its value if the body runs again in the same
         // process.
         fired = 0;
         a = kelo_event_loop_timer_alloc(
             g_loop,
             [](void*) {
                 // A once timer is already inactive when its callback runs, hence running=0 both
                 // times. The restart at 25 reuses the interval of 25 and gives 50.
                 trace_at("a running=" + std::to_string(kelo_event_loop_timer_is_running(a)));
                 if (++fired == 1) kelo_event_loop_timer_restart(a);
             },
             KeloEventLoopTimerTypeOnce, nullptr);
         kelo_event_loop_timer_start(a, 25);
         run_until(300, {a});
     },
     {"a running=0@25", "a running=0@50"}},
    {"stop prevents the expiry; a stopped timer can start again",
     [](KeloEventLoop*) {
         static KeloEventLoopTimer* a;
         a = timer("a", KeloEventLoopTimerTypePeriodic);
         KeloEventLoopTimer* kick = kelo_event_loop_timer_alloc(
             g_loop,
             [](void*) {
                 static int calls;
                 // kick fires at 30, 60 and 90. At 30 a is running and gets stopped, at 60 calls
                 // becomes 1, and at 90 it becomes 2 and a starts again, to fire at 110. The loop
                 // ends at 115, before kick's next turn at 120.
                 if (kelo_event_loop_timer_is_running(a)) {
                     calls = 0;
                     kelo_event_loop_timer_stop(a);
                     trace_at("stop");
                 } else if (++calls == 2) {
                     kelo_event_loop_timer_start(a, 20);
                     trace_at("start");
                 }
             },
             KeloEventLoopTimerTypePeriodic, nullptr);
         kelo_event_loop_timer_start(a, 20);
         kelo_event_loop_timer_start(kick, 30);
         run_until(115, {a, kick});
     },
     // a fires at 20, kick stops it at 30 (nothing at 40), kick restarts it at 90 (on the new grid).
     {"a@20", "stop@30", "start@90", "a@110"}},
    {"a timer freed in its own callback is released",
     [](KeloEventLoop*) {
         KeloEventLoopTimer* a = kelo_event_loop_timer_alloc(
             g_loop,
             [](void* self) {
                 trace_at("a");
                 // a is periodic, so a missing entry at 30 shows that the free took effect.
                 kelo_event_loop_timer_free(static_cast<KeloEventLoopTimer*>(self));
             },
             KeloEventLoopTimerTypePeriodic, nullptr);
         // The callback receives the timer as its context.
         a->context = a;
         kelo_event_loop_timer_start(a, 15);
         // The list is empty because a has already freed itself by then; a second free would be a
         // request on a released timer.
         run_until(100, {});
     },
     {"a@15"}},
};

}  // namespace

TEST(EventLoopTimer, FiringOrderAndRequests) {
    for (const Case& c : kCases) {
        auto run = on_loop_thread(c.body);
        // Checked before the trace, because a crashed run leaves only a partial one; the console
        // output then shows the reason.
        ASSERT_TRUE(run.returned) << c.name << "\n" << run.run.console;
        EXPECT_EQ(g_trace, c.expected) << c.name;
    }
}

TEST(EventLoopTimer, RemainingTimeAndIntervalFollowTheAppliedRequest) {
    auto run = on_loop_thread([](KeloEventLoop* loop) {
        KeloEventLoopTimer* a = timer("a");
        kelo_event_loop_timer_start(a, 70);
        // Not applied yet: nothing is in force.
        trace_at("interval=" + std::to_string(kelo_event_loop_timer_get_interval(a)));
        // The pended callback runs inside the loop, after the start request has been applied. It
        // spends 20 of the 70 ticks, which leaves 50.
        kelo_event_loop_pend_callback(loop, [](void* t) {
            auto* a = static_cast<KeloEventLoopTimer*>(t);
            sim::busy_wait(20 * sim::kMilli);
            trace_at("interval=" + std::to_string(kelo_event_loop_timer_get_interval(a)) +
                     " remaining=" + std::to_string(kelo_event_loop_timer_get_remaining_time(a)));
        }, a);
        run_until(100, {a});
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    EXPECT_EQ(g_trace, (std::vector<std::string>{"interval=0@0", "interval=70 remaining=50@20", "a@70"}));
}

// Each body must halt the device with a kelo_check report. A body runs in a fresh device, so one
// crash can't affect the next.
TEST(EventLoopTimer, MisuseCrashes) {
    struct Crash {
        const char* name;
        void (*body)(KeloEventLoop* loop);
    };
    static const Crash crashes[] = {
        {"unknown type",
         [](KeloEventLoop* loop) {
             // The defined types are 0 and 1, so 2 is the first invalid value.
             kelo_event_loop_timer_alloc(loop, record, static_cast<KeloEventLoopTimerType>(2), nullptr);
         }},
        {"null callback", [](KeloEventLoop* loop) { kelo_event_loop_timer_alloc(loop, nullptr, KeloEventLoopTimerTypeOnce, nullptr); }},
        {"a request on a timer that is being freed",
         [](KeloEventLoop*) {
             KeloEventLoopTimer* a = timer("a");
             // The loop never runs here, so the free request is still pending when the start
             // arrives.
             kelo_event_loop_timer_free(a);
             kelo_event_loop_timer_start(a, 10);
         }},
        {"a periodic timer without interval",
         [](KeloEventLoop*) { kelo_event_loop_timer_start(timer("p", KeloEventLoopTimerTypePeriodic), 0); }},
        {"a start from a thread that is not the owner",
         [](KeloEventLoop*) {
             static KeloEventLoopTimer* a;
             a = timer("a");
             KeloThread* other = kelo_thread_alloc_ex("Other", 2048, [](void*) -> int32_t {
                 kelo_event_loop_timer_start(a, 10);
                 return 0;
             }, nullptr);
             kelo_thread_start(other);
             // The owner waits here while the other thread makes the illegal call, so the halt
             // comes from that thread.
             kelo_thread_join(other);
         }},
    };
    for (const Crash& c : crashes) {
        auto run = on_loop_thread(c.body);
        // Halted alone would also fit other crashes, so the report text is checked as well.
        EXPECT_EQ(run.run.end, sim::RunEnd::Halted) << c.name;
        EXPECT_NE(kelo_test::crash_report(run.run.console).find("kelo_check failed"), std::string::npos)
            << c.name << "\n" << run.run.console;
    }
}
