// Scheduling, time, interrupts and kernel objects of the virtual board.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "sim_harness.h"
#include "sim_kernel.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

namespace {

// A statically allocated task with a host-owned stack, for tests.
struct TestTask {
    StaticTask_t tcb;
    StackType_t stack[1024];
    TaskHandle_t handle = nullptr;

    TaskHandle_t start(const char* name, UBaseType_t priority, TaskFunction_t code, void* arg) {
        handle = xTaskCreateStatic(code, name, 1024, arg, priority, stack, &tcb);
        return handle;
    }
};

// An event trace: who did what at which tick.
struct Trace {
    std::vector<std::string> lines;
    void add(const std::string& what) { lines.push_back(std::to_string(xTaskGetTickCount()) + " " + what); }
};

constexpr int kIrq = 40;

}  // namespace

TEST(Scheduler, ReadyingAHigherPriorityTaskPreemptsBeforeTheCallReturns) {
    static Trace trace;
    trace = {};
    static TestTask high;
    auto run = sim::run_task([] {
        high.start("High", 20, [](void*) {
            trace.add("high runs");
            vTaskSuspend(nullptr);
        }, nullptr);
        trace.add("create returned");
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"0 high runs", "0 create returned"}));
}

TEST(Scheduler, EqualPrioritiesRotateOnEachTick) {
    static Trace trace;
    trace = {};
    static TestTask a, b;
    auto spin = [](void* name) {
        for (int i = 0; i < 3; ++i) {
            trace.add(static_cast<const char*>(name));
            sim::busy_wait(sim::kMilli);  // a whole tick of work
        }
        vTaskSuspend(nullptr);
    };
    auto run = sim::run_task([&] {
        a.start("A", 10, spin, const_cast<char*>("A"));
        b.start("B", 10, spin, const_cast<char*>("B"));
        vTaskDelay(100);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"0 A", "1 B", "2 A", "3 B", "4 A", "5 B"}));
}

// The ready tasks of a priority take turns at every selection: when a higher task preempts one and
// blocks again, the next of that priority runs, not the one preempted.
TEST(Scheduler, EqualPrioritiesRotateAtEverySelection) {
    static Trace trace;
    trace = {};
    static TestTask a, b, high;
    static SemaphoreHandle_t sem;
    static StaticSemaphore_t sem_buffer;
    auto run = sim::run_task([] {
        sem = xSemaphoreCreateBinaryStatic(&sem_buffer);
        high.start("High", 20, [](void*) {
            for (;;) {
                xSemaphoreTake(sem, portMAX_DELAY);
                trace.add("high");
            }
        }, nullptr);
        sim::nvic::set_handler(kIrq, [] {
            BaseType_t woken = pdFALSE;
            xSemaphoreGiveFromISR(sem, &woken);
            portYIELD_FROM_ISR(woken);
        });
        sim::nvic::set_priority(kIrq, 6);
        sim::nvic::enable(kIrq);
        sim::schedule_in(300 * sim::kMicro, [] { sim::nvic::set_pending(kIrq); });
        a.start("A", 10, [](void*) {
            trace.add("a starts");
            sim::busy_wait(600 * sim::kMicro);  // "high" preempts this
            trace.add("a ends");
            vTaskSuspend(nullptr);
        }, nullptr);
        b.start("B", 10, [](void*) {
            trace.add("b");
            vTaskSuspend(nullptr);
        }, nullptr);
        vTaskDelay(10);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"0 a starts", "0 high", "0 b", "0 a ends"}));
}

TEST(Scheduler, LongSleepJumpsVirtualTime) {
    auto run = sim::run_task([] {
        vTaskDelay(10000000);
        return static_cast<int32_t>(xTaskGetTickCount());
    });
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.result, 10000000);
    // The delay starts at 1 us, after its own call cost, and ends on the tick; reading the count costs one more call.
    EXPECT_EQ(run.run.time, 10000000 * sim::kMilli + SIM_KERNEL_CALL_COST_NS);
}

TEST(Scheduler, DelayUntilKeepsAFixedPeriod) {
    auto run = sim::run_task([] {
        TickType_t last = xTaskGetTickCount();
        std::string ticks;
        for (int i = 0; i < 3; ++i) {
            sim::busy_wait(3 * sim::kMilli);  // work shorter than the period does not shift it
            xTaskDelayUntil(&last, 10);
            ticks += std::to_string(xTaskGetTickCount()) + ",";
        }
        return ticks == "10,20,30," ? 0 : 1;
    });
    EXPECT_TRUE(run.returned);
    EXPECT_EQ(run.result, 0);
}

TEST(Interrupts, DeviceEventPreemptsATaskAndWakesAHigherPriorityOne) {
    static Trace trace;
    trace = {};
    static TestTask waiter;
    static SemaphoreHandle_t sem;
    static StaticSemaphore_t sem_buffer;
    auto run = sim::run_task([] {
        sem = xSemaphoreCreateBinaryStatic(&sem_buffer);
        sim::nvic::set_handler(kIrq, [] {
            trace.add("isr");
            BaseType_t woken = pdFALSE;
            xSemaphoreGiveFromISR(sem, &woken);
            portYIELD_FROM_ISR(woken);
        });
        sim::nvic::set_priority(kIrq, 6);
        sim::nvic::enable(kIrq);
        waiter.start("Waiter", 20, [](void*) {
            xSemaphoreTake(sem, portMAX_DELAY);
            trace.add("waiter woke");
            vTaskSuspend(nullptr);
        }, nullptr);
        sim::schedule_in(5 * sim::kMilli + 500 * sim::kMicro, [] { sim::nvic::set_pending(kIrq); });
        trace.add("busy");
        sim::busy_wait(10 * sim::kMilli);  // the event arrives in the middle of this
        trace.add("busy done");
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"0 busy", "5 isr", "5 waiter woke", "10 busy done"}));
}

// A device interrupt due at the same moment as a tick is taken before the context switch the tick asks
// for (PendSV has the lowest priority), whether the processor was busy or idle.
TEST(Interrupts, ADeviceInterruptAtATickRunsBeforeTheSwitchTheTickCauses) {
    static Trace trace;
    static TestTask waker;
    for (bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "busy" : "idle");
        trace = {};
        auto run = sim::run_task([busy] {
            waker.start("Waker", 20, [](void*) {
                vTaskDelay(5);
                trace.add("task woken by the tick");
                vTaskSuspend(nullptr);
            }, nullptr);
            sim::nvic::set_handler(kIrq, [] { trace.add("isr"); });
            sim::nvic::set_priority(kIrq, 6);
            sim::nvic::enable(kIrq);
            sim::schedule_at(5 * sim::kMilli, [] { sim::nvic::set_pending(kIrq); });
            if (busy) sim::busy_wait(10 * sim::kMilli);
            else vTaskDelay(10);
            return 0;
        });
        ASSERT_TRUE(run.returned) << run.run.reason;
        EXPECT_EQ(trace.lines, (std::vector<std::string>{"5 isr", "5 task woken by the tick"}));
    }
}

TEST(Interrupts, RaisedWhileMaskedRunsWhenUnmasked) {
    static Trace trace;
    trace = {};
    auto run = sim::run_task([] {
        sim::nvic::set_handler(kIrq, [] { trace.add("isr"); });
        sim::nvic::set_priority(kIrq, 7);
        sim::nvic::enable(kIrq);
        taskENTER_CRITICAL();
        sim::nvic::set_pending(kIrq);
        trace.add("still masked");
        taskEXIT_CRITICAL();
        trace.add("unmasked");
        // Priorities above the kernel's mask level are never masked by critical sections.
        sim::nvic::set_priority(kIrq, 2);
        taskENTER_CRITICAL();
        sim::nvic::set_pending(kIrq);
        trace.add("in critical");
        taskEXIT_CRITICAL();
        return 0;
    });
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(trace.lines,
              (std::vector<std::string>{"0 still masked", "0 isr", "0 unmasked", "0 isr", "0 in critical"}));
}

TEST(Interrupts, NestByPriorityAndReportTheActiveException) {
    static std::vector<int> seen;
    seen.clear();
    auto run = sim::run_task([] {
        sim::nvic::set_handler(10, [] {
            seen.push_back(sim::active_exception());
            sim::nvic::set_pending(11);  // more urgent: nests at once
            sim::nvic::set_pending(12);  // less urgent: waits until this handler returns
            seen.push_back(-sim::active_exception());
        });
        sim::nvic::set_handler(11, [] { seen.push_back(sim::active_exception()); });
        sim::nvic::set_handler(12, [] { seen.push_back(sim::active_exception()); });
        sim::nvic::set_priority(10, 8);
        sim::nvic::set_priority(11, 6);
        sim::nvic::set_priority(12, 9);
        for (int irq : {10, 11, 12}) sim::nvic::enable(irq);
        sim::nvic::set_pending(10);
        return sim::active_exception();
    });
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(seen, (std::vector<int>{26, 27, -26, 28}));
}

TEST(Mutex, PriorityInheritanceRaisesAndRestoresTheHolder) {
    static SemaphoreHandle_t mutex;
    static StaticSemaphore_t mutex_buffer;
    static TestTask low, high;
    static std::vector<UBaseType_t> low_priority;
    low_priority.clear();
    auto run = sim::run_task([] {
        mutex = xSemaphoreCreateMutexStatic(&mutex_buffer);
        low.start("Low", 5, [](void*) {
            xSemaphoreTake(mutex, portMAX_DELAY);
            vTaskDelay(10);  // "high" blocks on the mutex meanwhile
            low_priority.push_back(uxTaskPriorityGet(nullptr));
            xSemaphoreGive(mutex);
            low_priority.push_back(uxTaskPriorityGet(nullptr));
            vTaskSuspend(nullptr);
        }, nullptr);
        vTaskDelay(1);
        high.start("High", 25, [](void*) {
            xSemaphoreTake(mutex, portMAX_DELAY);
            xSemaphoreGive(mutex);
            vTaskSuspend(nullptr);
        }, nullptr);
        vTaskDelay(50);
        return 0;
    }, {.priority = 10});
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(low_priority, (std::vector<UBaseType_t>{25, 5}));
}

TEST(Mutex, WaiterThatTimesOutStopsLendingItsPriority) {
    static SemaphoreHandle_t mutex;
    static StaticSemaphore_t mutex_buffer;
    static TestTask low, high;
    static std::vector<UBaseType_t> seen;
    seen.clear();
    auto run = sim::run_task([] {
        mutex = xSemaphoreCreateMutexStatic(&mutex_buffer);
        low.start("Low", 5, [](void*) {
            xSemaphoreTake(mutex, portMAX_DELAY);
            vTaskDelay(20);
            seen.push_back(uxTaskPriorityGet(nullptr));
            vTaskSuspend(nullptr);
        }, nullptr);
        vTaskDelay(1);
        high.start("High", 25, [](void*) {
            seen.push_back(xSemaphoreTake(mutex, 5));
            vTaskSuspend(nullptr);
        }, nullptr);
        vTaskDelay(50);
        return 0;
    }, {.priority = 10});
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(seen, (std::vector<UBaseType_t>{pdFALSE, 5}));
}

// A waiter whose priority the holder already has through an earlier waiter still counts as lending it:
// when it gives up, the holder drops to what those still waiting lend, down to its own priority.
TEST(Mutex, EveryWaiterAboveTheHolderGivesBackItsPriorityOnTimeOut) {
    static SemaphoreHandle_t mutex;
    static StaticSemaphore_t mutex_buffer;
    static TestTask low, mid, high;
    static Trace trace;
    trace = {};
    auto run = sim::run_task([] {
        mutex = xSemaphoreCreateMutexStatic(&mutex_buffer);
        low.start("Low", 5, [](void*) {
            xSemaphoreTake(mutex, portMAX_DELAY);
            vTaskSuspend(nullptr);
        }, nullptr);
        vTaskDelay(1);
        // High raises Low to 25; Mid finds it there already.
        high.start("High", 25, [](void*) {
            trace.add("high " + std::to_string(xSemaphoreTake(mutex, 10)));
            vTaskSuspend(nullptr);
        }, nullptr);
        mid.start("Mid", 15, [](void*) {
            trace.add("mid " + std::to_string(xSemaphoreTake(mutex, 20)));
            vTaskSuspend(nullptr);
        }, nullptr);
        vTaskDelay(2);
        for (int i = 0; i < 5; ++i) {
            trace.add("low at " + std::to_string(uxTaskPriorityGet(low.handle)));
            vTaskDelay(5);
        }
        return 0;
    }, {.priority = 30});
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"3 low at 25", "8 low at 25", "11 high 0", "13 low at 15",
                                                     "18 low at 15", "21 mid 0", "23 low at 5"}));
}

// Taken from an interrupt, a mutex has no holder, and an interrupt may give it back; giving a mutex
// that a task holds is an assertion.
TEST(Mutex, InterruptsMayGiveAMutexThatNoTaskHolds) {
    static SemaphoreHandle_t mutex;
    static StaticSemaphore_t mutex_buffer;
    static std::vector<BaseType_t> seen;
    seen.clear();
    auto run = sim::run_task([] {
        mutex = xSemaphoreCreateMutexStatic(&mutex_buffer);
        sim::nvic::set_handler(kIrq, [] {
            seen.push_back(xSemaphoreTakeFromISR(mutex, nullptr));
            seen.push_back(xSemaphoreGetMutexHolderFromISR(mutex) == nullptr);
            seen.push_back(xSemaphoreGiveFromISR(mutex, nullptr));
        });
        sim::nvic::set_priority(kIrq, 6);
        sim::nvic::enable(kIrq);
        sim::nvic::set_pending(kIrq);
        seen.push_back(xSemaphoreTake(mutex, 0));
        sim::nvic::set_handler(kIrq, [] { xSemaphoreGiveFromISR(mutex, nullptr); });
        sim::nvic::set_pending(kIrq);
        return 0;
    });
    EXPECT_EQ(seen, (std::vector<BaseType_t>{pdPASS, pdTRUE, pdPASS, pdPASS}));
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_EQ(run.run.reason, "FreeRTOS Assert");
}

TEST(Mutex, RecursiveMutexCountsNestedTakes) {
    auto run = sim::run_task([] {
        static StaticSemaphore_t buffer;
        SemaphoreHandle_t m = xSemaphoreCreateRecursiveMutexStatic(&buffer);
        int ok = xSemaphoreTakeRecursive(m, 0) + xSemaphoreTakeRecursive(m, 0);
        ok += xSemaphoreGiveRecursive(m);
        const bool still_held = xSemaphoreGetMutexHolder(m) == xTaskGetCurrentTaskHandle();
        ok += xSemaphoreGiveRecursive(m);
        const bool released = xSemaphoreGetMutexHolder(m) == nullptr;
        ok += xSemaphoreGiveRecursive(m) == pdFAIL;  // not held any more
        return (ok == 5 && still_held && released) ? 0 : 1;
    });
    EXPECT_EQ(run.result, 0);
}

TEST(Kernel, AssertionEndsTheBootAndTheProcessLivesOn) {
    auto run = sim::run_task([] {
        static StaticSemaphore_t buffer;
        SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&buffer);
        xSemaphoreGive(mutex);  // fine: already free, refused
        xSemaphoreTake(mutex, 0);
        sim::nvic::set_handler(kIrq, [] { vTaskDelay(1); });  // blocking from a handler
        sim::nvic::set_priority(kIrq, 6);
        sim::nvic::enable(kIrq);
        sim::nvic::set_pending(kIrq);
        return 0;
    });
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_EQ(run.run.reason, "FreeRTOS Assert");
    EXPECT_NE(run.run.console.find("FreeRTOS Assert"), std::string::npos);
    // The next boot is a fresh device.
    auto again = sim::run_task([] { return static_cast<int32_t>(xTaskGetTickCount()); });
    EXPECT_TRUE(again.returned);
    EXPECT_EQ(again.result, 0);
}

TEST(Kernel, RunEndsForAReasonTheHostCanRead) {
    auto idle = sim::run_task([] {
        vTaskSuspend(nullptr);
        return 0;
    });
    EXPECT_EQ(idle.run.end, sim::RunEnd::Idle);

    auto limited = sim::run_task([] {
        vTaskDelay(portMAX_DELAY - 1);
        return 0;
    }, {.time_limit = 5 * sim::kSecond});
    EXPECT_EQ(limited.run.end, sim::RunEnd::TimeLimit);
    EXPECT_EQ(limited.run.time, 5 * sim::kSecond);

    auto reset = sim::run_task([] {
        sim::system_reset(sim::ResetKind::Software);
        return 0;
    });
    EXPECT_EQ(reset.run.end, sim::RunEnd::Reset);
    EXPECT_EQ(reset.run.reset, sim::ResetKind::Software);

    auto halted = sim::run_task([] {
        sim::disable_interrupts();
        for (;;) sim::wait_for_interrupt();
        return 0;
    });
    EXPECT_EQ(halted.run.end, sim::RunEnd::Halted);

    auto stopped = sim::run_task([] {
        for (int i = 0;; ++i) {
            sim::console_write(i == 3 ? "ready\n" : "tick\n", i == 3 ? 6 : 5);
            vTaskDelay(10);
        }
        return 0;
    }, {.console_watcher = [](std::string_view chunk) {
        if (chunk == "ready\n") sim::end_run(sim::RunEnd::Stopped, "ready seen");
    }});
    EXPECT_EQ(stopped.run.end, sim::RunEnd::Stopped);
    EXPECT_EQ(stopped.run.console, "tick\ntick\ntick\nready\n");
    EXPECT_EQ(stopped.run.time, 30 * sim::kMilli);
}

// Every kernel call a task makes costs modelled time, so a task that polls through the kernel lets time
// run on as on the chip: the interrupt due at 5 ms comes, after exactly as many calls as fit before it.
TEST(Kernel, KernelCallsCostModelledTimeSoPollingLoopsProgress) {
    static SemaphoreHandle_t sem;
    static StaticSemaphore_t sem_buffer;
    for (const uint64_t cost : {uint64_t{SIM_KERNEL_CALL_COST_NS}, uint64_t{250}, uint64_t{10000}}) {
        SCOPED_TRACE(cost);
        auto run = sim::run_task([] {
            sem = xSemaphoreCreateBinaryStatic(&sem_buffer);
            sim::nvic::set_handler(kIrq, [] { xSemaphoreGiveFromISR(sem, nullptr); });
            sim::nvic::set_priority(kIrq, 6);
            sim::nvic::enable(kIrq);
            sim::schedule_at(5 * sim::kMilli, [] { sim::nvic::set_pending(kIrq); });
            int32_t calls = 1;
            while (xSemaphoreTake(sem, 0) != pdPASS) ++calls;
            return calls;
        }, {.kernel_call_cost = cost});
        ASSERT_TRUE(run.returned) << run.run.reason;
        // The semaphore's creation is the first call; the take whose cost reaches 5 ms succeeds.
        EXPECT_EQ(run.result, static_cast<int32_t>(5 * sim::kMilli / cost) - 1);
        EXPECT_EQ(run.run.time, 5 * sim::kMilli);
    }
}

// Tasks of one priority that poll without ever blocking share the processor tick by tick, and a lower
// one runs once they are done.
TEST(Kernel, PollingTasksOfOnePriorityTakeTurnsOnTheTick) {
    static Trace trace;
    trace = {};
    static TestTask a, b, low;
    auto run = sim::run_task([] {
        auto poll = [](void* name) {
            TickType_t last = xTaskGetTickCount();
            int turns = 0;
            while (turns < 3) {
                const TickType_t now = xTaskGetTickCount();
                if (now != last) {  // the other task had the processor meanwhile
                    trace.add(static_cast<const char*>(name));
                    last = now;
                    ++turns;
                }
            }
            vTaskSuspend(nullptr);
        };
        a.start("A", 10, poll, const_cast<char*>("a"));
        b.start("B", 10, poll, const_cast<char*>("b"));
        low.start("Low", 5, [](void*) {
            trace.add("low");
            vTaskSuspend(nullptr);
        }, nullptr);
        vTaskDelay(20);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    // "a" runs first and is switched out at the first tick, before it reads the count again; from then
    // on each finds the count moved whenever it gets the processor back.
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"2 a", "3 b", "4 a", "5 b", "6 a", "6 b", "6 low"}));
}

// A loop that never waits nor calls the kernel stops simulated time: the run ends as stalled, naming who
// runs, and the next boot is a fresh device.
TEST(Kernel, ALoopThatStopsSimulatedTimeEndsTheRunAsStalled) {
    static volatile bool forever = true;
    struct Case {
        const char* name;
        uint64_t call_cost;
        std::function<int32_t()> body;
        const char* who;
    } const cases[] = {
        {"computation in a task", SIM_KERNEL_CALL_COST_NS,
         [] {
             while (forever) {
             }
             return 0;
         },
         "while task \"Body\" ran without waiting"},
        {"kernel calls that cost nothing", 0,
         [] {
             while (forever) xTaskGetTickCount();
             return 0;
         },
         "while task \"Body\" ran without waiting"},
        {"an interrupt handler", SIM_KERNEL_CALL_COST_NS,
         [] {
             sim::nvic::set_handler(kIrq, [] {
                 while (forever) {
                 }
             });
             sim::nvic::set_priority(kIrq, 6);
             sim::nvic::enable(kIrq);
             sim::schedule_in(3 * sim::kMilli, [] { sim::nvic::set_pending(kIrq); });
             vTaskDelay(10);
             return 0;
         },
         "while the handler of exception 56 ran without waiting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = sim::run_task(c.body, {.stall_limit = 200 * sim::kMilli, .kernel_call_cost = c.call_cost});
        EXPECT_EQ(run.run.end, sim::RunEnd::Stalled);
        EXPECT_NE(run.run.reason.find(c.who), std::string::npos) << run.run.reason;
        EXPECT_STREQ(sim::run_end_name(run.run.end), "stalled");
    }
    auto again = sim::run_task([] { return static_cast<int32_t>(xTaskGetTickCount()); });
    EXPECT_TRUE(again.returned);
}

// The stall watch looks at the clock from a signal handler on a stack of its own: the tasks' stack use,
// which crash reports print, is the same with it as without it.
TEST(Kernel, TheStallWatchLeavesTheTasksStacksAlone) {
    auto stack_left = [](sim::Nanos stall_limit) {
        auto run = sim::run_task([] {
            for (int i = 0; i < 3000000; ++i) sim::busy_wait(1);  // a fraction of a second: looks land in here
            return static_cast<int32_t>(uxTaskGetStackHighWaterMark(nullptr));
        }, {.stall_limit = stall_limit});
        EXPECT_TRUE(run.returned) << run.run.reason;
        return run.result;
    };
    stack_left(0);  // the first run also binds the library calls it makes, on the task's stack
    const int32_t with_watch = stack_left(8 * sim::kMilli);
    EXPECT_EQ(with_watch, stack_left(0));
}

TEST(Kernel, RealTimePacingRunsTheSameProgram) {
    auto program = [] {
        std::string ticks;
        for (int i = 0; i < 5; ++i) {
            vTaskDelay(3);
            sim::busy_wait(sim::kMilli);
            ticks += std::to_string(xTaskGetTickCount()) + ",";
        }
        sim::console_write(ticks.data(), ticks.size());
        return 0;
    };
    auto fast = sim::run_task(program);
    // Twenty simulated milliseconds at a hundred times wall speed.
    auto paced = sim::run_task(program, {.pacing = 100.0});
    EXPECT_EQ(fast.run.console, "4,8,12,16,20,");
    EXPECT_EQ(paced.run.console, fast.run.console);
    EXPECT_EQ(paced.run.time, fast.run.time);
}

TEST(Kernel, HundredsOfBootsInOneProcess) {
    static TestTask helper;
    int total = 0;
    for (int i = 0; i < 300; ++i) {
        auto run = sim::run_task([i] {
            helper.start("Helper", 17, [](void*) { vTaskDelay(portMAX_DELAY); }, nullptr);
            vTaskDelay(static_cast<TickType_t>(i % 7));
            return static_cast<int32_t>(xTaskGetTickCount());
        });
        ASSERT_TRUE(run.returned);
        total += run.result;
    }
    int expected = 0;
    for (int i = 0; i < 300; ++i) expected += i % 7;
    EXPECT_EQ(total, expected);
}

TEST(Kernel, StartsIdleAndTimerTasksWithTheirNamesAndPriorities) {
    auto run = sim::run_task([] {
        TaskHandle_t idle = xTaskGetIdleTaskHandle();
        TaskHandle_t timers = xTimerGetTimerDaemonTaskHandle();
        const bool ok = std::string(pcTaskGetName(idle)) == "(-_-)" && uxTaskPriorityGet(idle) == 0 &&
                        std::string(pcTaskGetName(timers)) == "TimersSrv" && uxTaskPriorityGet(timers) == 2 &&
                        xTaskGetHandle("TimersSrv") == timers && uxTaskGetNumberOfTasks() == 3 &&
                        xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(run.result, 0);
}

TEST(Tasks, NamesAreCutAt31CharactersAndStacksFilled) {
    static TestTask t;
    auto run = sim::run_task([] {
        t.start("a-name-that-is-much-longer-than-thirty-one", 1, [](void*) { vTaskSuspend(nullptr); }, nullptr);
        const std::string name = pcTaskGetName(t.handle);
        const bool filled = t.stack[0] == 0xA5A5A5A5u && t.stack[1023] == 0xA5A5A5A5u;
        const UBaseType_t mark = uxTaskGetStackHighWaterMark(nullptr);
        return (name == "a-name-that-is-much-longer-than" && filled && mark > 0 && mark < 2048) ? 0 : 1;
    });
    EXPECT_EQ(run.result, 0);
}

TEST(Tasks, SuspendResumeDeleteAndThreadLocalStorage) {
    static TestTask worker;
    static int counter;
    counter = 0;
    auto run = sim::run_task([] {
        worker.start("Worker", 20, [](void*) {
            vTaskSetThreadLocalStoragePointer(nullptr, 1, &counter);
            for (;;) {
                ++*static_cast<int*>(pvTaskGetThreadLocalStoragePointer(nullptr, 1));
                vTaskSuspend(nullptr);
            }
        }, nullptr);
        std::string states = std::to_string(counter) + (eTaskGetState(worker.handle) == eSuspended ? "S" : "?");
        vTaskResume(worker.handle);  // higher priority: runs before this returns
        states += std::to_string(counter);
        vTaskDelete(worker.handle);
        vTaskResume(worker.handle);  // harmless? no: deleted handles are refused below
        return states == "1S2" ? 0 : 1;
    });
    // Resuming a deleted task is a programming error the kernel catches.
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_EQ(run.run.reason, "FreeRTOS Assert");
    auto clean = sim::run_task([] {
        worker.start("Worker", 20, [](void*) { vTaskDelete(nullptr); }, nullptr);
        return static_cast<int32_t>(uxTaskGetNumberOfTasks());
    });
    EXPECT_TRUE(clean.returned);
    EXPECT_EQ(clean.result, 3);  // Body, idle and timer service
}

// The last task created at the highest priority runs first; when it was suspended before the start the
// first selection picks another (the first ready one of that priority, as FreeRTOS's list index does).
TEST(Tasks, ATaskSuspendedBeforeTheStartDoesNotRunFirst) {
    static TestTask later, suspended;
    static Trace trace;
    trace = {};
    auto run = sim::run_task([] {
        trace.add("body");
        vTaskDelay(5);
        return 0;
    }, {.before_scheduler = [] {
        later.start("Later", 16, [](void*) {
            trace.add("later");
            vTaskSuspend(nullptr);
        }, nullptr);
        suspended.start("Suspended", 16, [](void*) { trace.add("suspended"); }, nullptr);
        vTaskSuspend(suspended.handle);
    }});
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"0 body", "0 later"}));
}

TEST(Tasks, SchedulerSuspensionDefersSwitches) {
    static Trace trace;
    trace = {};
    static TestTask high;
    auto run = sim::run_task([] {
        vTaskSuspendAll();
        high.start("High", 20, [](void*) {
            trace.add("high");
            vTaskSuspend(nullptr);
        }, nullptr);
        trace.add("suspended");
        const BaseType_t yielded = xTaskResumeAll();
        trace.add("resumed");
        return yielded;
    });
    EXPECT_EQ(run.result, pdTRUE);
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"0 suspended", "0 high", "0 resumed"}));
}

TEST(Notifications, ThreeIndicesEveryActionAndClearMasks) {
    static TestTask waiter;
    static std::vector<uint32_t> got;
    got.clear();
    auto run = sim::run_task([] {
        waiter.start("Waiter", 20, [](void*) {
            uint32_t value = 0;
            // Index 1: wait for bits, clear them on exit.
            xTaskNotifyWaitIndexed(1, 0, 0x3, &value, portMAX_DELAY);
            got.push_back(value);
            // Index 2: counting semaphore style.
            got.push_back(ulTaskNotifyTakeIndexed(2, pdFALSE, portMAX_DELAY));
            got.push_back(ulTaskNotifyTakeIndexed(2, pdTRUE, 0));
            // Time-out without a notification.
            got.push_back(xTaskNotifyWaitIndexed(0, 0, 0, &value, 5));
            vTaskSuspend(nullptr);
        }, nullptr);
        xTaskNotifyIndexed(waiter.handle, 1, 0x5, eSetBits);
        xTaskNotifyGiveIndexed(waiter.handle, 2);
        xTaskNotifyGiveIndexed(waiter.handle, 2);
        xTaskNotifyGiveIndexed(waiter.handle, 2);
        uint32_t previous = 0;
        xTaskNotifyAndQueryIndexed(waiter.handle, 1, 9, eSetValueWithOverwrite, &previous);
        got.push_back(previous);  // bits 0 and 1 were cleared on exit: 0x4 is left
        got.push_back(xTaskNotifyIndexed(waiter.handle, 1, 1, eSetValueWithoutOverwrite));  // pending: refused
        got.push_back(ulTaskNotifyValueClearIndexed(waiter.handle, 1, 0xFFFFFFFF));
        vTaskDelay(20);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    // The waiter preempts each notification: it takes the first give alone, finds nothing left on its
    // second take, and its last wait times out while the body queries, refuses and clears.
    EXPECT_EQ(got, (std::vector<uint32_t>{0x5, 1, 0, 0x4, pdFAIL, 9, pdFALSE}));
}

TEST(Notifications, FromAnInterruptWakeTheTaskOnExit) {
    static TestTask waiter;
    static Trace trace;
    trace = {};
    auto run = sim::run_task([] {
        waiter.start("Waiter", 20, [](void*) {
            uint32_t v = 0;
            xTaskNotifyWaitIndexed(1, 0, 0xFFFFFFFF, &v, portMAX_DELAY);
            trace.add("woke " + std::to_string(v));
            vTaskSuspend(nullptr);
        }, nullptr);
        sim::nvic::set_handler(kIrq, [] {
            BaseType_t woken = pdFALSE;
            xTaskNotifyIndexedFromISR(waiter.handle, 1, 0x40, eSetBits, &woken);
            trace.add(std::string("isr woken=") + (woken ? "1" : "0"));
            portYIELD_FROM_ISR(woken);
        });
        sim::nvic::set_priority(kIrq, 6);
        sim::nvic::enable(kIrq);
        sim::schedule_in(3 * sim::kMilli, [] { sim::nvic::set_pending(kIrq); });
        vTaskDelay(10);
        trace.add("body");
        return 0;
    });
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"3 isr woken=1", "3 woke 64", "10 body"}));
}

TEST(Queues, OrderBlockingAndTimeouts) {
    static TestTask consumer;
    static QueueHandle_t q;
    static StaticQueue_t q_buffer;
    static uint8_t storage[3 * sizeof(uint32_t)];
    static Trace trace;
    trace = {};
    auto run = sim::run_task([] {
        q = xQueueCreateStatic(3, sizeof(uint32_t), storage, &q_buffer);
        uint32_t v = 1;
        xQueueSend(q, &v, 0);
        v = 2;
        xQueueSend(q, &v, 0);
        v = 0;
        xQueueSendToFront(q, &v, 0);
        v = 3;
        const BaseType_t full = xQueueSend(q, &v, 5);  // times out after 5 ticks
        trace.add("full " + std::to_string(full));
        consumer.start("Consumer", 20, [](void*) {
            uint32_t item;
            while (xQueueReceive(q, &item, 10) == pdPASS) trace.add("got " + std::to_string(item));
            trace.add("empty");
            vTaskSuspend(nullptr);
        }, nullptr);
        v = 4;
        xQueueSend(q, &v, portMAX_DELAY);
        vTaskDelay(5);
        uint32_t peeked = 0;
        const BaseType_t empty_peek = xQueuePeek(q, &peeked, 0);
        vTaskDelay(20);
        return empty_peek;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(run.result, pdFALSE);
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"5 full 0", "5 got 0", "5 got 1", "5 got 2", "5 got 4",
                                                     "15 empty"}));
}

TEST(Semaphores, CountingSemaphoreFromAnInterrupt) {
    static SemaphoreHandle_t sem;
    static StaticSemaphore_t buffer;
    auto run = sim::run_task([] {
        sem = xSemaphoreCreateCountingStatic(2, 0, &buffer);
        sim::nvic::set_handler(kIrq, [] {
            BaseType_t woken = pdFALSE;
            for (int i = 0; i < 3; ++i) xSemaphoreGiveFromISR(sem, &woken);  // the third exceeds the maximum
        });
        sim::nvic::set_priority(kIrq, 6);
        sim::nvic::enable(kIrq);
        sim::nvic::set_pending(kIrq);
        const UBaseType_t count = uxSemaphoreGetCount(sem);
        int taken = 0;
        while (xSemaphoreTake(sem, 1) == pdPASS) ++taken;
        return static_cast<int32_t>(count * 10 + taken);
    });
    EXPECT_EQ(run.result, 22);
}

TEST(EventGroups, WaitAnyAllClearAndDeferredSetFromInterrupt) {
    static EventGroupHandle_t group;
    static StaticEventGroup_t buffer;
    static TestTask waiter;
    static Trace trace;
    trace = {};
    auto run = sim::run_task([] {
        group = xEventGroupCreateStatic(&buffer);
        waiter.start("Waiter", 20, [](void*) {
            EventBits_t bits = xEventGroupWaitBits(group, 0x3, pdTRUE, pdTRUE, portMAX_DELAY);
            trace.add("all " + std::to_string(bits));
            bits = xEventGroupWaitBits(group, 0x10, pdFALSE, pdFALSE, 4);
            trace.add("timeout " + std::to_string(bits));
            vTaskSuspend(nullptr);
        }, nullptr);
        xEventGroupSetBits(group, 0x1);
        trace.add("one bit");
        sim::nvic::set_handler(kIrq, [] {
            BaseType_t woken = pdFALSE;
            xEventGroupSetBitsFromISR(group, 0x6, &woken);
            trace.add("isr");
            portYIELD_FROM_ISR(woken);
        });
        sim::nvic::set_priority(kIrq, 6);
        sim::nvic::enable(kIrq);
        sim::schedule_in(2 * sim::kMilli, [] { sim::nvic::set_pending(kIrq); });
        vTaskDelay(20);
        return static_cast<int32_t>(xEventGroupGetBits(group));
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    // The bits reach the group through the timer service task; bits 0 and 1 are cleared on exit.
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"0 one bit", "2 isr", "2 all 7", "6 timeout 4"}));
    EXPECT_EQ(run.result, 0x4);
}

// The last task to reach a rendezvous is released with the others, although they clear the bits as
// they leave.
TEST(EventGroups, SyncReleasesTheLastArrivalWithTheOthers) {
    static EventGroupHandle_t group;
    static StaticEventGroup_t buffer;
    static TestTask a, b;
    static Trace trace;
    trace = {};
    auto run = sim::run_task([] {
        group = xEventGroupCreateStatic(&buffer);
        auto party = [](void* bit) {
            const EventBits_t got = xEventGroupSync(group, reinterpret_cast<uintptr_t>(bit), 0x7, portMAX_DELAY);
            trace.add(std::to_string(reinterpret_cast<uintptr_t>(bit)) + " left with " + std::to_string(got));
            vTaskSuspend(nullptr);
        };
        a.start("A", 20, party, reinterpret_cast<void*>(uintptr_t{1}));
        b.start("B", 20, party, reinterpret_cast<void*>(uintptr_t{2}));
        vTaskDelay(3);
        const EventBits_t got = xEventGroupSync(group, 0x4, 0x7, 10);
        trace.add("4 left with " + std::to_string(got));
        return static_cast<int32_t>(xEventGroupGetBits(group));
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"3 1 left with 7", "3 2 left with 7", "3 4 left with 7"}));
}

TEST(StreamBuffers, TriggerLevelWakesTheReaderAndFullBufferBlocksTheWriter) {
    static StreamBufferHandle_t sb;
    static StaticStreamBuffer_t buffer;
    static uint8_t storage[8 + 1];
    static TestTask reader;
    static Trace trace;
    trace = {};
    auto run = sim::run_task([] {
        sb = xStreamBufferCreateStatic(sizeof storage, 4, storage, &buffer);  // holds 8
        reader.start("Reader", 20, [](void*) {
            char data[16] = {};
            size_t n = xStreamBufferReceive(sb, data, sizeof data, portMAX_DELAY);
            trace.add("read " + std::string(data, n));
            n = xStreamBufferReceive(sb, data, 3, portMAX_DELAY);
            trace.add("read " + std::string(data, n));
            vTaskDelay(10);
            n = xStreamBufferReceive(sb, data, sizeof data, 0);
            trace.add("read " + std::string(data, n));
            vTaskSuspend(nullptr);
        }, nullptr);
        xStreamBufferSend(sb, "ab", 2, 0);
        trace.add("below trigger");
        xStreamBufferSend(sb, "cd", 2, 0);  // reaches the trigger level: the reader runs
        sim::nvic::set_handler(kIrq, [] {
            BaseType_t woken = pdFALSE;
            xStreamBufferSendFromISR(sb, "efghij", 6, &woken);
            portYIELD_FROM_ISR(woken);
        });
        sim::nvic::set_priority(kIrq, 6);
        sim::nvic::enable(kIrq);
        sim::nvic::set_pending(kIrq);
        // Ten bytes never fit: the send waits until the buffer is empty, then writes what fits.
        const size_t sent = xStreamBufferSend(sb, "0123456789", 10, 20);
        trace.add("sent " + std::to_string(sent));
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"0 below trigger", "0 read abcd", "0 read efg",
                                                     "10 read hij", "10 sent 8"}));
}

// A buffer of length N holds N - 1 bytes; a blocking send of more than it can ever hold waits until it is
// empty and writes what fits.
TEST(StreamBuffers, LengthNHoldsNMinusOneAndAnOversizedSendWritesWhatFits) {
    static StreamBufferHandle_t sb;
    static StaticStreamBuffer_t buffer;
    static uint8_t storage[8];
    static TestTask reader;
    static Trace trace;
    trace = {};
    auto run = sim::run_task([] {
        sb = xStreamBufferCreateStatic(sizeof storage, 1, storage, &buffer);
        const size_t space = xStreamBufferSpacesAvailable(sb);
        trace.add("static " + std::to_string(space) + " " + std::to_string(xStreamBufferSend(sb, "abc", 3, 0)));
        reader.start("Reader", 20, [](void*) {
            char data[16];
            vTaskDelay(5);
            size_t n = xStreamBufferReceive(sb, data, 2, 0);
            trace.add("read " + std::string(data, n));  // room for 6 now, still not for all 7
            vTaskDelay(5);
            n = xStreamBufferReceive(sb, data, sizeof data, 0);
            trace.add("read " + std::string(data, n));
            n = xStreamBufferReceive(sb, data, sizeof data, portMAX_DELAY);
            trace.add("read " + std::string(data, n));
            vTaskSuspend(nullptr);
        }, nullptr);
        const size_t sent = xStreamBufferSend(sb, "0123456789", 10, portMAX_DELAY);
        trace.add("sent " + std::to_string(sent));
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"0 static 7 3", "5 read ab", "10 read c",
                                                     "10 read 0123456", "10 sent 7"}));
}

TEST(Timers, OneShotAutoReloadCatchUpAndPendedCalls) {
    static Trace trace;
    trace = {};
    static StaticTimer_t one_buffer, periodic_buffer;
    auto run = sim::run_task([] {
        TimerHandle_t one = xTimerCreateStatic("one", 15, pdFALSE, nullptr,
                                               [](TimerHandle_t) { trace.add("one"); }, &one_buffer);
        TimerHandle_t periodic = xTimerCreateStatic("periodic", 10, pdTRUE, nullptr,
                                                    [](TimerHandle_t) { trace.add("periodic"); }, &periodic_buffer);
        xTimerStart(one, 0);
        xTimerStart(periodic, 0);
        trace.add(std::string("active before the service ran: ") + (xTimerIsTimerActive(one) ? "yes" : "no"));
        vTaskDelay(25);
        xTimerStop(periodic, 0);
        xTimerPendFunctionCall([](void*, uint32_t v) { trace.add("pended " + std::to_string(v)); }, nullptr, 7, 0);
        vTaskDelay(30);
        // The service task runs below this task: periods missed while it is held off are caught up.
        xTimerChangePeriod(periodic, 5, 0);
        vTaskDelay(1);
        sim::busy_wait(12 * sim::kMilli);
        vTaskDelay(1);
        xTimerStop(periodic, 0);
        vTaskDelay(10);
        return 0;
    }, {.priority = 10});
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(trace.lines,
              (std::vector<std::string>{"0 active before the service ran: no", "10 periodic", "15 one",
                                        "20 periodic", "25 pended 7", "68 periodic", "68 periodic"}));
}

// The command queue exists from the first timer on: a timer started before the scheduler runs from its
// start.
TEST(Timers, CommandsBeforeTheSchedulerStartsAreQueued) {
    static Trace trace;
    trace = {};
    static StaticTimer_t timer_buffer;
    static BaseType_t started;
    auto run = sim::run_task([] {
        vTaskDelay(20);
        trace.add("body");
        return started;
    }, {.before_scheduler = [] {
        TimerHandle_t t = xTimerCreateStatic("early", 7, pdFALSE, nullptr, [](TimerHandle_t) { trace.add("early"); },
                                             &timer_buffer);
        started = xTimerStart(t, portMAX_DELAY);
    }});
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(run.result, pdPASS);
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"7 early", "20 body"}));
}
