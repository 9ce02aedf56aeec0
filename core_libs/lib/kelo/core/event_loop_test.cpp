// Event loop: level and edge triggering, service order, unsubscribe from a callback, Once, stop from an
// interrupt, tick catch-up, custom events, posted callbacks, the signal hook and the misuse crashes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "kelo/core/event_loop.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/message_queue.h"
#include "kelo/core/semaphore.h"
#include "kelo/core/stream_buffer.h"
#include "kelo/core/thread.h"
#include "kelo_test.h"

namespace {

// Interrupt number shared by the handler, priority, enable and pending calls of the interrupt
// test; all of them must name the same line.
constexpr int kIrq = 40;

// What the callbacks record, in order. on_loop_thread clears it before each run and the tests
// compare it after the run has ended.
std::vector<std::string> g_trace;
// Tick at which on_loop_thread was about to start the current "Loop" thread; the "@" times in the
// trace count from here.
uint32_t g_t0;

// Unsigned subtraction, so the result holds even if the tick counter wraps between the two
// readings.
uint32_t since_start() { return kelo_get_tick() - g_t0; }

void trace(const std::string& what) { g_trace.push_back(what); }
void trace_at(const std::string& what) { g_trace.push_back(what + "@" + std::to_string(since_start())); }

// Thread entry that runs the std::function behind `context`. It takes a pointer, not a copy, so
// the function object must live until the thread is joined.
int32_t call_function(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    return 0;
}

// Runs `body` on a fresh device in the KeloThread "Loop", the owner of the loops the body allocates.
sim::TaskRun on_loop_thread(std::function<void()> body, kelo_test::Options options = {}) {
    g_trace.clear();
    return kelo_test::run([&body] {
        KeloThread* thread = kelo_thread_alloc_ex("Loop", 4096, call_function, &body);
        // Taken before the start, so the body finds a valid origin whenever the new thread first
        // gets to run.
        g_t0 = kelo_get_tick();
        kelo_thread_start(thread);
        kelo_thread_join(thread);
        kelo_thread_free(thread);
        return 0;
    }, options);
}

// A failed ASSERT leaves only this helper, not the calling test, so the trace comparison after it
// still runs and shows how far the body got.
void expect_finished(const sim::TaskRun& run) {
    ASSERT_TRUE(run.returned) << run.run.reason << "\n" << run.run.console;
}

void stop_loop(void* loop) { kelo_event_loop_stop(static_cast<KeloEventLoop*>(loop)); }

// Runs the loop until `ticks` have passed, then frees the stopper timer.
void run_for(KeloEventLoop* loop, uint32_t ticks) {
    // The loop itself is the timer's context, which is how stop_loop knows what to stop. The call
    // must come from the thread that owns the loop, since timer_alloc checks the owner.
    KeloEventLoopTimer* stopper = kelo_event_loop_timer_alloc(loop, stop_loop, KeloEventLoopTimerTypeOnce, loop);
    // This only queues a start request. The timer's start time is read when the loop applies the
    // request, so `ticks` count from then and not from this call.
    kelo_event_loop_timer_start(stopper, ticks);
    kelo_event_loop_run(loop);
    // The timer has already fired and is inactive, but the free is again just a queued request:
    // the memory goes back when the loop next processes its timer requests or is freed. The
    // pointer must not be used after this.
    kelo_event_loop_timer_free(stopper);
}

// The timeout is 0 because the caller is the loop's own thread: if it blocked on a full queue, the
// loop that takes the messages could not run. The queue must hold int-sized messages, as the
// address of an int is passed.
void put(KeloMessageQueue* queue, int value) { ASSERT_EQ(kelo_message_queue_put(queue, &value, 0), KeloStatusOk); }

// Callback context for take_one. The subscription keeps a pointer to it, so it must outlive the
// subscription.
struct Named {
    const char* name;
    KeloMessageQueue* queue;
};

// Takes one message per call and records "<name><value>".
void take_one(void* object, void* context) {
    int value = -1;
    EXPECT_EQ(kelo_message_queue_get(static_cast<KeloMessageQueue*>(object), &value, 0), KeloStatusOk);
    trace(std::string(static_cast<Named*>(context)->name) + std::to_string(value));
}

// Counts calls and leaves the message in the queue, so the object's level stays up. The misuse
// cases may pass a null context because they crash before any loop could call this.
void count_only(void*, void* context) { ++*static_cast<int*>(context); }

}  // namespace

// Level triggering means that a callback need not drain its object: as long as something is left,
// the loop calls it again. The first half checks this with one queue, the second half checks that
// a queue with data left does not keep another ready queue waiting.
TEST(EventLoop, LevelTriggeredServesOneMessagePerPassAndAlternatesBetweenReadyObjects) {
    auto run = on_loop_thread([] {
        KeloEventLoop* loop = kelo_event_loop_alloc();
        // Data queued before the subscription is served at once.
        KeloMessageQueue* early = kelo_message_queue_alloc(4, sizeof(int));
        for (int i = 1; i <= 3; ++i) put(early, i);
        Named e{"E", early};
        kelo_event_loop_subscribe_message_queue(loop, early, KeloEventLoopEventIn, take_one, &e);
        run_for(loop, 10);
        kelo_event_loop_unsubscribe(loop, early);
        // Separates the two halves in the trace, so a late "E" entry would show up on the wrong
        // side.
        trace("|");

        // Two ready queues: A was notified first; each callback takes one message.
        KeloMessageQueue* a = kelo_message_queue_alloc(4, sizeof(int));
        KeloMessageQueue* b = kelo_message_queue_alloc(4, sizeof(int));
        Named na{"A", a};
        Named nb{"B", b};
        kelo_event_loop_subscribe_message_queue(loop, a, KeloEventLoopEventIn, take_one, &na);
        kelo_event_loop_subscribe_message_queue(loop, b, KeloEventLoopEventIn, take_one, &nb);
        // Both queues hold two messages before the loop runs. Draining one object first would give
        // A1 A2 B1 B2; the expected A1 B1 A2 B2 shows that A goes behind B after each call
        // although it is still ready.
        put(a, 1);
        put(b, 1);
        put(a, 2);
        put(b, 2);
        run_for(loop, 10);
        kelo_event_loop_unsubscribe(loop, a);
        kelo_event_loop_unsubscribe(loop, b);
        kelo_event_loop_free(loop);
    });
    expect_finished(run);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"E1", "E2", "E3", "|", "A1", "B1", "A2", "B2"}));
}

// The callback takes nothing, so a level subscription would be called again and again. With the
// edge flag the number of calls depends on notifications alone: one for the burst of three puts,
// one for the single put after it.
TEST(EventLoop, EdgeTriggeredQueuesTheItemOncePerBurstOfNotifications) {
    static int calls;
    // The counter is static so that the captureless lambda can reach it, and therefore has to be
    // reset before each run.
    calls = 0;
    auto run = on_loop_thread([] {
        KeloEventLoop* loop = kelo_event_loop_alloc();
        KeloMessageQueue* queue = kelo_message_queue_alloc(8, sizeof(int));
        put(queue, 0);  // before the subscription: an edge subscription does not look at the level
        kelo_event_loop_subscribe_message_queue(
            loop, queue, static_cast<KeloEventLoopEvent>(KeloEventLoopEventIn | KeloEventLoopEventFlagEdge), count_only,
            &calls);
        for (int i = 1; i <= 3; ++i) put(queue, i);  // three puts before the loop gets to it
        run_for(loop, 10);
        trace("calls=" + std::to_string(calls));
        put(queue, 4);  // a later put is a new edge, although nothing was taken
        run_for(loop, 10);
        // Five messages are queued: 0 from before the subscription, 1 to 3 from the burst, and 4.
        // None was taken, so the second call can only come from the last put.
        trace("calls=" + std::to_string(calls) + " queued=" + std::to_string(kelo_message_queue_get_count(queue)));
        kelo_event_loop_unsubscribe(loop, queue);
        kelo_event_loop_free(loop);
    });
    expect_finished(run);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"calls=1", "calls=2 queued=5"}));
}

// Two ways for a subscription to end during its own delivery: by an explicit unsubscribe in the
// callback and by the Once flag. Both must leave the loop's tree empty while the object still
// holds data.
TEST(EventLoop, UnsubscribeInsideItsOwnCallbackAndOnceSubscriptions) {
    static KeloEventLoop* loop;
    static KeloStreamBuffer* stream;
    auto run = on_loop_thread([] {
        loop = kelo_event_loop_alloc();
        stream = kelo_stream_buffer_alloc(16, 1);
        // Level-triggered with data left: only the unsubscribe stops further calls.
        kelo_event_loop_subscribe_stream_buffer(loop, stream, KeloEventLoopEventIn, [](void* object, void*) {
            uint8_t byte = 0;
            kelo_stream_buffer_receive(static_cast<KeloStreamBuffer*>(object), &byte, 1, 0);
            trace("rx" + std::to_string(byte));
            // Bytes 8 and 9 are still in the buffer here. Without this call the level would bring
            // the callback back, and the trace would go on with "rx8".
            kelo_event_loop_unsubscribe(loop, object);
        }, nullptr);
        const uint8_t bytes[] = {7, 8, 9};
        kelo_stream_buffer_send(stream, bytes, sizeof(bytes), 0);
        run_for(loop, 10);
        // The item is gone and the object is unlinked, so it can be freed.
        trace("tree=" + std::to_string(loop->tree.size()));
        kelo_stream_buffer_free(stream);

        // Once: one delivery, then no longer subscribed, although the queue still holds a message.
        static KeloMessageQueue* queue;
        // Assigned apart from the declaration: a static initializer runs only once per process,
        // whereas the queue has to belong to the device of the current run.
        queue = kelo_message_queue_alloc(4, sizeof(int));
        static Named n;
        n = {"O", queue};
        put(queue, 1);
        put(queue, 2);
        kelo_event_loop_subscribe_message_queue(
            loop, queue, static_cast<KeloEventLoopEvent>(KeloEventLoopEventIn | KeloEventLoopEventFlagOnce), take_one,
            &n);
        run_for(loop, 10);
        // Checks both ends of the subscription: the loop's tree no longer has the item, and the
        // queue's link no longer points to it.
        trace("tree=" + std::to_string(loop->tree.size()) +
              " linked=" + std::to_string(queue->event_loop_link.item_in != nullptr));
        // It can be subscribed again.
        kelo_event_loop_subscribe_message_queue(loop, queue, KeloEventLoopEventIn, take_one, &n);
        // Nothing is put between the two runs. "O2" comes from the message that the Once delivery
        // left behind, which the new level subscription finds by itself.
        run_for(loop, 10);
        kelo_event_loop_unsubscribe(loop, queue);
        kelo_event_loop_free(loop);
    });
    expect_finished(run);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"rx7", "tree=0", "O1", "tree=0 linked=0", "O2"}));
}

// The loop thread sleeps with no timer set, so both the wake-ups and the stop have to come from
// interrupt context.
TEST(EventLoop, InterruptsWakeTheLoopAndStopIt) {
    static KeloEventLoop* loop;
    static KeloSemaphore* semaphore;
    static int fired;
    fired = 0;
    auto run = on_loop_thread([] {
        loop = kelo_event_loop_alloc();
        semaphore = kelo_semaphore_alloc(3, 0);
        kelo_event_loop_subscribe_semaphore(loop, semaphore, KeloEventLoopEventIn, [](void* object, void*) {
            EXPECT_EQ(kelo_semaphore_acquire(static_cast<KeloSemaphore*>(object), 0), KeloStatusOk);
            trace_at("acquired");
        }, nullptr);
        // The first interrupt releases the semaphore twice, the second one stops the loop.
        sim::nvic::set_handler(kIrq, [] {
            // The count tells the two interrupts apart, as they share one handler.
            if (fired++ == 0) {
                // Two releases in one interrupt leave the count at 2. The callback acquires one at
                // a time, so level triggering has to call it twice, both at tick 20.
                kelo_semaphore_release(semaphore);
                kelo_semaphore_release(semaphore);
            } else {
                kelo_event_loop_stop(loop);
            }
        });
        // The handler makes kernel calls, and FreeRTOS permits those only from interrupts no more
        // urgent than configMAX_SYSCALL_INTERRUPT_PRIORITY. Keep any other value within that
        // limit.
        sim::nvic::set_priority(kIrq, 6);
        sim::nvic::enable(kIrq);
        // Both interrupts are scheduled before the run because kelo_event_loop_run blocks this
        // thread until the second one stops it.
        sim::schedule_in(20 * sim::kMilli, [] { sim::nvic::set_pending(kIrq); });
        sim::schedule_in(50 * sim::kMilli, [] { sim::nvic::set_pending(kIrq); });
        kelo_event_loop_run(loop);  // nothing else ends it
        trace_at("returned");
        kelo_event_loop_unsubscribe(loop, semaphore);
        kelo_event_loop_free(loop);
    });
    expect_finished(run);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"acquired@20", "acquired@20", "returned@50"}));
}

// The tick makes up every missed interval, one call per pass, unlike a periodic event loop timer,
// which skips them. A timer of 100 ticks held up from 100 to 350 would fire once at 350, move its
// start time to 300 and fire next at 400; the tick is called twice at 350, for 200 and for 300.
TEST(EventLoop, TickCatchesUpOnePerPassWithoutDrifting) {
    static KeloEventLoop* loop;
    auto run = on_loop_thread([] {
        loop = kelo_event_loop_alloc();
        static int calls = 0;
        kelo_event_loop_tick_set(loop, 100, [](void*) {
            // `prev_time` has already been advanced when the callback runs: the first call, at
            // tick 100, sees 100 and not 0.
            trace_at("tick prev=" + std::to_string(loop->tick.prev_time - g_t0) + " now");
            // Busy from tick 100 to 350, so the intervals due at 200 and 300 both pass while the
            // loop cannot serve them.
            if (++calls == 1) sim::busy_wait(250 * sim::kMilli);  // the first call takes 250 ticks
            if (calls == 6) kelo_event_loop_stop(loop);
        }, nullptr);
        kelo_event_loop_run(loop);
        kelo_event_loop_free(loop);
    });
    expect_finished(run);
    // prev_time advances by whole intervals: two make-up calls at 350, then back on the 100 grid.
    EXPECT_EQ(g_trace,
              (std::vector<std::string>{"tick prev=100 now@100", "tick prev=200 now@350", "tick prev=300 now@350",
                                        "tick prev=400 now@400", "tick prev=500 now@500", "tick prev=600 now@600"}));
}

// The trace also pins the order between the two kinds: callbacks posted before the run come out
// ahead of the custom events, even though the events were set first.
TEST(EventLoop, CustomEventsAreOredAndPostedCallbacksRunOldestFirst) {
    static KeloEventLoop* loop;
    auto run = on_loop_thread([] {
        loop = kelo_event_loop_alloc();
        // Set before there is a callback, and once more after: one delivery with every bit.
        kelo_event_loop_set_custom_event(loop, 0x1);
        kelo_event_loop_set_custom_event(loop, 0x2);
        kelo_event_loop_set_custom_event_callback(loop, [](uint32_t events, void*) {
            trace("custom " + std::to_string(events));
        }, nullptr);
        // The bits collect until they are delivered: 0x1, 0x2 and 0x4 arrive as a single "custom
        // 7".
        kelo_event_loop_set_custom_event(loop, 0x4);
        // Posted from the owner and from another thread, before and while the loop runs.
        kelo_event_loop_pend_callback(loop, [](void*) { trace("pending 1"); }, nullptr);
        KeloThread* other = kelo_thread_alloc_ex("Other", 2048, [](void*) -> int32_t {
            // The delay lets the loop deliver the first batch and go back to waiting. It has to
            // stay shorter than the 10 ticks of run_for below, or the loop would stop before these
            // two arrive.
            kelo_delay_tick(5);
            kelo_event_loop_pend_callback(loop, [](void*) { trace("pending 3"); }, nullptr);
            kelo_event_loop_set_custom_event(loop, 0x8);
            return 0;
        }, nullptr);
        kelo_thread_start(other);
        kelo_event_loop_pend_callback(loop, [](void*) { trace("pending 2"); }, nullptr);
        run_for(loop, 10);
        kelo_thread_join(other);
        kelo_thread_free(other);
        kelo_event_loop_free(loop);
    });
    expect_finished(run);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"pending 1", "pending 2", "custom 7", "pending 3", "custom 8"}));
}

// The loop hooks into its thread's signal callback, and freeing the loop removes that hook. Only
// the exit signal is reported as handled, and it ends the run; the other two return 0 and leave
// the loop going.
TEST(EventLoop, SignalExitStopsTheLoopAndFreeReleasesEverything) {
    auto run = on_loop_thread([] {
        KeloThread* self = kelo_thread_get_current();
        // Measured before the loop is allocated, so the final comparison covers both the loop and
        // the timer.
        const size_t heap_before = xPortGetFreeHeapSize();
        KeloEventLoop* loop = kelo_event_loop_alloc();
        // Invoking the thread's signal callback from a posted callback delivers the signals on the
        // owner thread while the loop is running. Nothing else here calls stop, so the return of
        // kelo_event_loop_run proves that the exit signal did.
        kelo_event_loop_pend_callback(loop, [](void*) {
            KeloThread* me = kelo_thread_get_current();
            trace(std::string("about-to-exit handled=") +
                  std::to_string(me->signal_callback(KeloSignalAboutToExit, nullptr, me->signal_context)));
            trace(std::string("custom handled=") +
                  std::to_string(me->signal_callback(KeloSignalCustom, nullptr, me->signal_context)));
            trace(std::string("exit handled=") +
                  std::to_string(me->signal_callback(KeloSignalExit, nullptr, me->signal_context)));
        }, nullptr);
        kelo_event_loop_run(loop);
        trace("stopped");
        // A freed timer is released by the free itself; a queued flag is reported at Debug level.
        KeloEventLoopTimer* timer = kelo_event_loop_timer_alloc(loop, [](void*) {}, KeloEventLoopTimerTypePeriodic, nullptr);
        // The loop does not run again, so this start is never applied. The free on the next line
        // takes the timer out of the request queue and puts it back as a free request, which
        // leaves no started timer for kelo_event_loop_free to reject.
        kelo_event_loop_timer_start(timer, 100);
        kelo_event_loop_timer_free(timer);
        kelo_log_set_level(KeloLogLevelDebug);
        kelo_event_loop_free(loop);
        trace(std::string("signal removed=") + std::to_string(kelo_thread_get_signal_callback(self) == nullptr));
        trace("heap balanced=" + std::to_string(xPortGetFreeHeapSize() == heap_before));
    });
    expect_finished(run);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"about-to-exit handled=0", "custom handled=0", "exit handled=1",
                                                 "stopped", "signal removed=1", "heap balanced=1"}));
    EXPECT_NE(run.run.console.find("[KeloEventLoop] \033[0mSome events were not processed: 0x4"), std::string::npos)
        << run.run.console;
}

// A stop must not lose work that was already notified, nor let it run first. The first run returns
// with the message untouched, the second serves it.
TEST(EventLoop, AWorkLeftByAStopIsServedWhenTheLoopRunsAgain) {
    static KeloEventLoop* loop;
    auto run = on_loop_thread([] {
        loop = kelo_event_loop_alloc();
        static KeloMessageQueue* queue;
        queue = kelo_message_queue_alloc(4, sizeof(int));
        static Named n;
        n = {"Q", queue};
        kelo_event_loop_subscribe_message_queue(loop, queue, KeloEventLoopEventIn, take_one, &n);
        put(queue, 1);
        kelo_event_loop_stop(loop);  // the same wake-up carries the stop: the item stays waiting
        kelo_event_loop_run(loop);
        // One message still queued shows that the stopped run never called take_one.
        trace("queued=" + std::to_string(kelo_message_queue_get_count(queue)));
        // No put happens before this run, so "Q1" depends on the item having been kept from the
        // first one.
        run_for(loop, 10);
        kelo_event_loop_unsubscribe(loop, queue);
        kelo_event_loop_free(loop);
    });
    expect_finished(run);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"queued=1", "Q1"}));
}

// Each case breaks one rule and has to halt the device. Every case gets its own run, because
// nothing can continue after the crash.
TEST(EventLoop, MisuseCrashes) {
    struct Case {
        const char* name;
        // A plain function pointer, so the bodies cannot capture; whatever they share with a
        // second thread has to be static.
        void (*body)();
        // Text expected in the crash report. It tells the kind of crash but not which check
        // failed, so a new case should break no other rule on the way.
        const char* text;
    };
    static const Case cases[] = {
        {"subscribing an object twice, even with the other direction",
         [] {
             KeloEventLoop* loop = kelo_event_loop_alloc();
             KeloMessageQueue* queue = kelo_message_queue_alloc(1, 1);
             kelo_event_loop_subscribe_message_queue(loop, queue, KeloEventLoopEventIn, count_only, nullptr);
             // The queue's Out slot is still free here, so what is refused is a second
             // subscription of the same object in one loop, not a taken direction.
             kelo_event_loop_subscribe_message_queue(loop, queue, KeloEventLoopEventOut, count_only, nullptr);
         },
         "kelo_check failed"},
        {"a direction already subscribed by another loop",
         [] {
             static KeloMessageQueue* queue;
             queue = kelo_message_queue_alloc(1, 1);
             KeloThread* other = kelo_thread_alloc_ex("Other", 2048, [](void*) -> int32_t {
                 KeloEventLoop* theirs = kelo_event_loop_alloc();
                 // The loop and its subscription are left in place when this thread ends, so the
                 // queue's In slot is still taken when the second loop tries it.
                 kelo_event_loop_subscribe_message_queue(theirs, queue, KeloEventLoopEventIn, count_only, nullptr);
                 return 0;
             }, nullptr);
             kelo_thread_start(other);
             kelo_thread_join(other);
             KeloEventLoop* loop = kelo_event_loop_alloc();
             kelo_event_loop_subscribe_message_queue(loop, queue, KeloEventLoopEventIn, count_only, nullptr);
         },
         "kelo_check failed"},
        {"a subscription without a single direction",
         [] {
             KeloEventLoop* loop = kelo_event_loop_alloc();
             KeloMessageQueue* queue = kelo_message_queue_alloc(1, 1);
             // The mask is 1 | 2 = 3, both directions at once, whereas a subscription needs
             // exactly one of them.
             kelo_event_loop_subscribe_message_queue(loop, queue, KeloEventLoopEventMask, count_only, nullptr);
         },
         "Fatal Error"},
        {"unsubscribing an unknown object",
         [] {
             KeloEventLoop* loop = kelo_event_loop_alloc();
             kelo_event_loop_unsubscribe(loop, kelo_message_queue_alloc(1, 1));
         },
         "kelo_check failed"},
        {"subscribing from a thread that is not the owner",
         [] {
             static KeloEventLoop* loop;
             loop = kelo_event_loop_alloc();
             KeloThread* other = kelo_thread_alloc_ex("Other", 2048, [](void*) -> int32_t {
                 kelo_event_loop_subscribe_message_queue(loop, kelo_message_queue_alloc(1, 1), KeloEventLoopEventIn,
                                                         count_only, nullptr);
                 return 0;
             }, nullptr);
             kelo_thread_start(other);
             kelo_thread_join(other);
         },
         "kelo_check failed"},
        {"a tick callback with interval 0",
         [] { kelo_event_loop_tick_set(kelo_event_loop_alloc(), 0, [](void*) {}, nullptr); },
         "kelo_check failed"},
        {"freeing a loop that still has a started timer",
         [] {
             KeloEventLoop* loop = kelo_event_loop_alloc();
             // The loop never runs, so the timer is not active yet and its start is only a queued
             // request. That already counts as started.
             kelo_event_loop_timer_start(kelo_event_loop_timer_alloc(loop, [](void*) {}, KeloEventLoopTimerTypeOnce,
                                                                     nullptr),
                                         100);
             kelo_event_loop_free(loop);
         },
         "kelo_check failed"},
        {"freeing a loop with a subscription left",
         [] {
             KeloEventLoop* loop = kelo_event_loop_alloc();
             kelo_event_loop_subscribe_message_queue(loop, kelo_message_queue_alloc(1, 1), KeloEventLoopEventIn,
                                                     count_only, nullptr);
             kelo_event_loop_free(loop);
         },
         "kelo_check failed"},
        {"freeing a running loop",
         [] {
             KeloEventLoop* loop = kelo_event_loop_alloc();
             // Posted callbacks run inside kelo_event_loop_run on the owner thread, so the owner
             // is the right one and the free is refused because the loop is running.
             kelo_event_loop_pend_callback(loop, [](void* l) { kelo_event_loop_free(static_cast<KeloEventLoop*>(l)); },
                                           loop);
             kelo_event_loop_run(loop);
         },
         "kelo_check failed"},
        {"notifying a null link", [] { kelo_event_loop_link_notify(nullptr, KeloEventLoopEventIn); },
         "kelo_assert failed"},
        {"notifying no single direction",
         [] {
             // The link is valid and has no subscriber, so the crash can only come from the
             // direction: even a notification nobody listens to must name a single one.
             KeloEventLoopLink link{};
             kelo_event_loop_link_notify(&link, KeloEventLoopEventMask);
         },
         "Fatal Error"},
    };
    for (const Case& c : cases) {
        auto run = on_loop_thread(c.body);
        // Halted is the expected end here, so expect_finished does not apply. EXPECT rather than
        // ASSERT lets the remaining cases run after a failure.
        EXPECT_EQ(run.run.end, sim::RunEnd::Halted) << c.name;
        EXPECT_NE(kelo_test::crash_report(run.run.console).find(c.text), std::string::npos)
            << c.name << "\n" << run.run.console;
    }
    // The owner must be a KeloThread: the plain task "Body" is not one.
    auto run = kelo_test::run([] {
        kelo_event_loop_alloc();
        return 0;
    });
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_NE(run.run.console.find("kelo_check failed"), std::string::npos);
}
