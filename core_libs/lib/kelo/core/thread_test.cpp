// Threads: states, scrubbing, join, flags, delays, appids, setters' checks and the stack guard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelo/core/kernel.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/memmgr_heap.h"
#include "kelo/core/thread.h"
#include "kelo_test.h"

namespace {

// Transition log shared by record_state and the test lambdas. It is a host-side global that
// outlives a simulated run, so each test using it clears it before the run and compares it
// afterwards.
std::vector<std::string> g_events;

// The state value indexes the name table, so the table order must match KeloThreadState, 0 to 3.
// pcTaskGetName(nullptr) names the calling task, so an entry such as "Stopping@Worker" shows which
// task made the transition as well as the new state.
void record_state(KeloThread*, KeloThreadState state, void*) {
    static const char* names[] = {"Stopped", "Stopping", "Starting", "Running"};
    g_events.push_back(std::string(names[state]) + "@" + pcTaskGetName(nullptr));
}

// Leaves the priority as kelo_thread_alloc_ex set it. The caller owns the returned thread and has
// to join it before freeing it.
KeloThread* start(const char* name, KeloThreadCallback body, void* context = nullptr, size_t stack = 2048) {
    KeloThread* t = kelo_thread_alloc_ex(name, stack, body, context);
    kelo_thread_start(t);
    return t;
}

// Runs the given function in its own simulated system and returns 1 only if that system halted and
// the console shows a failed kelo_check. A halt for another reason, or a normal return, gives 0.
int32_t crash_of(void (*fail)()) {
    // Static so that the lambda can reach the function without a capture.
    static void (*f)();
    f = fail;
    auto run = kelo_test::run([] {
        f();
        return 0;
    });
    return run.run.end == sim::RunEnd::Halted && run.run.console.find("kelo_check failed") != std::string::npos;
}

}  // namespace

// Each transition is reported by the task that makes it: Starting by the caller of start, Running
// and Stopping by the new thread, and Stopped by the start-up thread acting as scrubber. Join has
// to come before the return code is read and the thread freed, because the thread finishes on
// other tasks.
TEST(Thread, StateSequenceWithStoppedOnTheScrubber) {
    g_events.clear();
    auto run = kelo_test::run([] {
        KeloThread* t = kelo_thread_alloc_ex("Worker", 2048, [](void*) -> int32_t { return 42; }, nullptr);
        kelo_thread_set_priority(t, KeloThreadPriorityLow);
        kelo_thread_set_state_callback(t, record_state);
        kelo_thread_start(t);
        kelo_thread_join(t);
        const int32_t ret = kelo_thread_get_return_code(t);
        kelo_thread_free(t);
        // The same object can run again after it is Stopped.
        return ret;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    EXPECT_EQ(run.result, 42);
    EXPECT_EQ(g_events, (std::vector<std::string>{"Starting@Body", "Running@Worker", "Stopping@Worker",
                                                  "Stopped@Init"}));
}

// A thread that was never started is already Stopped, so join returns true without waiting. The
// second half shows preemption: the High thread outranks the body and finishes its work inside the
// start call, which puts "high runs" ahead of "start returned".
TEST(Thread, HigherPriorityThreadRunsBeforeStartReturnsAndJoinOfUnstartedReturnsAtOnce) {
    g_events.clear();
    auto run = kelo_test::run([] {
        KeloThread* idle = kelo_thread_alloc();
        const bool joined = kelo_thread_join(idle);
        kelo_thread_free(idle);
        KeloThread* t = kelo_thread_alloc_ex("High", 2048, [](void*) -> int32_t {
            g_events.push_back("high runs");
            return 0;
        }, nullptr);
        kelo_thread_set_priority(t, KeloThreadPriorityHigh);
        kelo_thread_start(t);
        g_events.push_back("start returned");
        kelo_thread_join(t);
        kelo_thread_free(t);
        return joined ? 0 : 1;
    });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"high runs", "start returned"}));
}

// Sets flags on the current task, waits on them, and checks the result, the ticks spent waiting
// and the flags that remain. Each row gets a fresh system, so no flags carry over between cases.
TEST(Thread, FlagWaits) {
    struct Case {
        uint32_t set;
        uint32_t wait;
        uint32_t options;
        uint32_t timeout;
        uint32_t result;
        uint32_t ticks;
        uint32_t left;
    };
    // In the first row only 0x1 of 0x3 arrives, so the wait runs its full 100 ticks and fails, yet
    // 0x1 is consumed and nothing is left. NoClear keeps the matched bit. With timeout 0 an unmet
    // wait reports a resource error instead of a timeout, and the unrelated 0x4 stays set. A mask
    // with bit 31 is refused as a bad parameter.
    const Case cases[] = {
        {0x1, 0x3, KeloFlagWaitAll, 100, KeloFlagErrorTimeout, 100, 0x0},
        {0x1, 0x3, KeloFlagWaitAny, 100, 0x1, 0, 0x0},
        {0x1, 0x3, KeloFlagWaitAny | KeloFlagNoClear, 100, 0x1, 0, 0x1},
        {0x0, 0x1, KeloFlagWaitAny, 0, KeloFlagErrorResource, 0, 0x0},
        {0x4, 0x1, KeloFlagWaitAny, 0, KeloFlagErrorResource, 0, 0x4},
        {0x0, 0x80000001, KeloFlagWaitAny, 0, KeloFlagErrorParameter, 0, 0x0},
    };
    // Static because the lambda has no captures; it is reloaded before each run.
    static Case c;
    for (const Case& each : cases) {
        c = each;
        auto run = kelo_test::run([] {
            if (c.set != 0) kelo_thread_flags_set(kelo_thread_get_current_id(), c.set);
            const uint32_t start = kelo_get_tick();
            const uint32_t result = kelo_thread_flags_wait(c.wait, c.options, c.timeout);
            const uint32_t ticks = kelo_get_tick() - start;
            uint32_t left = 0;
            // Reads the flag word through the thread-flag notification slot; eNoAction leaves the
            // value unchanged.
            xTaskNotifyAndQueryIndexed(nullptr, KELO_THREAD_NOTIFY_INDEX_FLAGS, 0, eNoAction, &left);
            return (result == c.result && ticks == c.ticks && left == c.left) ? 0 : 1;
        });
        EXPECT_EQ(run.result, 0) << "wait " << c.wait << " options " << c.options;
    }
}

// The wait needs both bits: the Setter thread gives 0x1 at tick 3 and the interrupt gives 0x2 at 7
// ms, so the waiter returns 0x3 at tick 7. Comparing the absolute tick relies on the body starting
// at tick 0.
TEST(Thread, FlagsFromAnotherThreadAndAnInterrupt) {
    auto run = kelo_test::run([] {
        static KeloThreadId waiter_id;
        waiter_id = kelo_thread_get_current_id();
        // Bit 31 is not a usable flag, so setting it returns an error and must not disturb the
        // wait below.
        const uint32_t bad = kelo_thread_flags_set(waiter_id, 0x80000000);
        sim::nvic::set_handler(61, [] { kelo_thread_flags_set(waiter_id, 0x2); });
        sim::nvic::set_priority(61, 10);
        sim::nvic::enable(61);
        // Scheduled before the wait, since the body is blocked from then until both flags have
        // arrived.
        sim::schedule_in(7 * sim::kMilli, [] { sim::nvic::set_pending(61); });
        KeloThread* t = start("Setter", [](void*) -> int32_t {
            kelo_delay_tick(3);
            // The thread's return code carries the flag word reported by the set call. It is 0x1
            // because the interrupt's 0x2 comes four ticks later.
            return static_cast<int32_t>(kelo_thread_flags_set(waiter_id, 0x1));
        });
        const uint32_t got = kelo_thread_flags_wait(0x3, KeloFlagWaitAll, KeloWaitForever);
        const uint32_t tick = kelo_get_tick();
        kelo_thread_join(t);
        const int32_t word_after_set = kelo_thread_get_return_code(t);
        kelo_thread_free(t);
        return (bad == KeloFlagErrorParameter && got == 0x3 && tick == 7 && word_after_set == 0x1) ? 0 : 1;
    });
    EXPECT_EQ(run.result, 0);
}

// A 1 ms delay takes two ticks, because the tick already in progress may be nearly over and one
// tick could fall short. A 0 ms delay costs no tick, so the next five ticks measure exactly 5. The
// microsecond delay is measured on the simulated clock and may overshoot by less than 1 us.
TEST(Thread, Delays) {
    auto run = kelo_test::run([] {
        uint32_t t0 = kelo_get_tick();
        kelo_delay_ms(1);
        const uint32_t one = kelo_get_tick() - t0;
        t0 = kelo_get_tick();
        kelo_delay_ms(0);
        kelo_delay_tick(5);
        const uint32_t five = kelo_get_tick() - t0;
        const sim::Nanos before = sim::now();
        kelo_delay_us(250);
        const sim::Nanos busy = sim::now() - before;
        return (one == 2 && five == 5 && busy >= 250 * sim::kMicro && busy < 251 * sim::kMicro) ? 0 : 1;
    });
    EXPECT_EQ(run.result, 0);
}

// Builds one comma-separated string, so the order of the steps matters as much as the ids. A new
// thread takes its id from its creator: "driver" before the scheduler runs, "unknown" from a task
// without a KeloThread, and "storage" from the parent. Looking up the body's own task gives
// "system", and so does the lookup inside the interrupt.
TEST(Thread, AppidsNamesAndCurrent) {
    static std::string seen;
    sim::TaskRunOptions options;
    options.before_scheduler = [] {
        KeloThread* early = kelo_thread_alloc();
        seen = early->appid;  // before the scheduler: "driver"
        kelo_thread_free(early);
    };
    auto run = kelo_test::run([] {
        KeloThread* parent = kelo_thread_alloc_ex("Parent", 4096, [](void*) -> int32_t {
            KeloThread* child = kelo_thread_alloc();
            seen += std::string(",") + child->appid + "," + kelo_thread_get_appid(kelo_thread_get_current_id());
            kelo_thread_free(child);
            return 0;
        }, nullptr);
        // Has to precede the start, so that the child allocated in the parent's body inherits
        // "storage".
        kelo_thread_set_appid(parent, "storage");
        KeloThread* orphan = kelo_thread_alloc();  // the body is no KeloThread: "unknown"
        seen += std::string(",") + orphan->appid;
        kelo_thread_free(orphan);
        kelo_thread_start(parent);
        kelo_thread_join(parent);
        kelo_thread_free(parent);
        seen += std::string(",") + kelo_thread_get_appid(kelo_thread_get_current_id());
        sim::nvic::set_handler(61, [] { seen += std::string(",") + kelo_thread_get_appid(kelo_thread_get_current_id()); });
        sim::nvic::set_priority(61, 10);
        sim::nvic::enable(61);
        sim::nvic::set_pending(61);
        return kelo_thread_get_current() == nullptr ? 0 : 1;
    }, {.run = options});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(seen, "driver,unknown,storage,storage,system,system");
}

// Each case runs in its own system, because the first failed check ends it. A size of 6 is not a
// whole number of 4-byte stack words, 262144 bytes are 65536 words, one more than 16 bits can
// count, and priority 32 is one above KeloThreadPriorityIsr.
TEST(Thread, MisuseCrashes) {
    EXPECT_TRUE(crash_of([] { kelo_thread_set_stack_size(kelo_thread_alloc(), 6); }));
    EXPECT_TRUE(crash_of([] { kelo_thread_set_stack_size(kelo_thread_alloc(), 262144); }));
    EXPECT_TRUE(crash_of([] { kelo_thread_set_priority(kelo_thread_alloc(), static_cast<KeloThreadPriority>(32)); }));
    EXPECT_TRUE(crash_of([] { kelo_thread_start(kelo_thread_alloc()); }));  // no callback
    EXPECT_TRUE(crash_of([] {
        // The 100-tick delay keeps the thread alive, so the rename meets a thread that is not
        // Stopped.
        KeloThread* t = start("Sleeper", [](void*) -> int32_t {
            kelo_delay_tick(100);
            return 0;
        });
        kelo_thread_set_name(t, "renamed");  // only while Stopped
    }));
    EXPECT_TRUE(crash_of([] {
        KeloThread* s = kelo_thread_alloc_service("Svc", 1024, [](void*) -> int32_t { return 0; }, nullptr);
        // The service was never started, yet join still crashes, whereas an ordinary unstarted
        // thread joins at once.
        kelo_thread_join(s);
    }));
}

TEST(Thread, ServiceThatReturnsEndsTheSystem) {
    auto run = kelo_test::run([] {
        KeloThread* s = kelo_thread_alloc_service("Svc", 2048, [](void*) -> int32_t { return 0; }, nullptr);
        kelo_thread_start(s);
        // Gives the service time to run and return. The halt comes during this delay, so the body
        // never finishes.
        kelo_delay_tick(10);
        return 0;
    });
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_NE(run.run.console.find("[CRASH][Svc] Service threads MUST NOT return"), std::string::npos);
}

TEST(Thread, HeapBalanceIsLoggedForTracedThreads) {
    auto run = kelo_test::run([] {
        KeloThread* t = kelo_thread_alloc_ex("Leaky", 2048, [](void*) -> int32_t {
            kelo_malloc(100);  // kept: 8 header + 100 rounded up to 112
            return 0;
        }, nullptr);
        // Tracing is switched on before the start so that it covers the whole body. The balance is
        // read only after the join, and before any free of the thread object.
        t->heap_trace_enabled = true;
        kelo_thread_start(t);
        kelo_thread_join(t);
        return static_cast<int32_t>(t->heap_size);
    });
    EXPECT_EQ(run.result, 112);
    EXPECT_NE(run.run.console.find("[E][KeloThread] \033[0mLeaky allocation balance: 112\r\n"), std::string::npos);
}

TEST(Thread, WriteIntoTheStackGuardFaults) {
    auto run = kelo_test::run([] {
        KeloThread* t = kelo_thread_alloc_ex("Overflow", 2048, [](void*) -> int32_t {
            KeloThread* self = kelo_thread_get_current();
            // Rounds the stack start up to the next 32-byte boundary, where the guard begins: a
            // buffer at 0x20001008 gives 0x20001020.
            const uintptr_t guard = (reinterpret_cast<uintptr_t>(self->stack_buffer) + 31) & ~uintptr_t{31};
            *reinterpret_cast<volatile uint8_t*>(guard + 4) = 0x55;  // as an overflowing frame would
            kelo_delay_tick(1);
            return 0;
        }, nullptr);
        kelo_thread_start(t);
        kelo_delay_tick(10);
        return 0;
    });
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    const std::string& out = run.run.console;
    EXPECT_NE(out.find("Mem fault:\r\n - data access violation\r\n -- at 0x"), std::string::npos) << out;
    EXPECT_NE(out.find(" -- MPU fault, possibly stack overflow\033[0m\r\n"), std::string::npos);
    EXPECT_NE(out.find("[CRASH][ISR MemMgmt] MemManage"), std::string::npos);
}

// Adds one point for each of five checks, so a result below 5 means that at least one failed.
// Sections nest, and each exit restores the state its own enter found, so they must be left in
// reverse order.
TEST(Kernel, CriticalSectionsAndMaskState) {
    auto run = kelo_test::run([] {
        int ok = 0;
        ok += !kelo_kernel_is_irq_or_masked() && kelo_kernel_is_running();
        __KeloCriticalInfo outer = __kelo_critical_enter();
        ok += kelo_kernel_is_irq_or_masked() && !outer.from_isr && outer.kernel_running;
        __KeloCriticalInfo inner = __kelo_critical_enter();  // masked now: the interrupt-safe form
        ok += inner.from_isr;
        __kelo_critical_exit(inner);
        // Leaving the inner section must keep interrupts masked, because the outer one is still
        // open.
        ok += kelo_kernel_is_irq_or_masked();
        __kelo_critical_exit(outer);
        ok += !kelo_kernel_is_irq_or_masked();
        return ok;
    });
    EXPECT_EQ(run.result, 5);
}

// Covers both ways a task can be deleted. A task that deletes itself cannot free its own stack, so
// the idle task does that later; a task deleted by another is freed in the delete call.
TEST(Kernel, DynamicTasksReturnTheirMemoryWhenDeleted) {
    auto run = kelo_test::run([] {
        // Lets the idle task finish earlier cleanup, so that the baseline is steady.
        kelo_delay_tick(1);
        const size_t before = xPortGetFreeHeapSize();
        for (int i = 0; i < 3; ++i) {
            // Higher priority: each runs and deletes itself before its creation call returns.
            xTaskCreate([](void*) { vTaskDelete(nullptr); }, "Short", 256, nullptr, 20, nullptr);
        }
        TaskHandle_t waiter = nullptr;
        // Outranks the body, so it has already suspended itself when the creation call returns and
        // is then deleted from outside.
        xTaskCreate([](void*) { vTaskSuspend(nullptr); }, "Waiter", 256, nullptr, 20, &waiter);
        vTaskDelete(waiter);
        // Blocks the body so that the idle task can reclaim the self-deleted tasks before the heap
        // is measured again.
        kelo_delay_tick(5);
        return static_cast<int32_t>(before - xPortGetFreeHeapSize());
    });
    EXPECT_EQ(run.result, 0);
}
