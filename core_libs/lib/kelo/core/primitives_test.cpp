// Mutexes, semaphores, event flags, message queues and stream buffers over the kernel's objects.
#include <gtest/gtest.h>

#include <string>

#include "kelo/core/event_flag.h"
#include "kelo/core/message_queue.h"
#include "kelo/core/mutex.h"
#include "kelo/core/semaphore.h"
#include "kelo/core/stream_buffer.h"
#include "kelo/core/thread.h"
#include "kelo_test.h"

namespace {

// Shared by the tests below; each installs its own handler on this line before raising it.
constexpr int kIrq = 61;

// Callers read the handler's results in the statement after this call, so it relies on the handler
// having run by the time set_pending returns. The handler is a plain function pointer and cannot
// capture, which is why the objects it uses are static.
void in_interrupt(void (*handler)()) {
    sim::nvic::set_handler(kIrq, handler);
    sim::nvic::set_priority(kIrq, 10);
    sim::nvic::enable(kIrq);
    sim::nvic::set_pending(kIrq);
}

bool crashes(void (*fail)(), const char* text = "kelo_check failed") {
    // Static, so that the lambda below can reach the function without a capture.
    static void (*f)();
    f = fail;
    auto run = kelo_test::run([] {
        f();
        return 0;
    });
    // Both conditions count: the run must have halted and the console must show the expected text,
    // so a halt for another reason does not pass.
    return run.run.end == sim::RunEnd::Halted && run.run.console.find(text) != std::string::npos;
}

}  // namespace

// The expected text starts with -3 for a busy mutex without waiting, then -2@10 for a wait that
// ran out after 10 ticks, then -3 for a release by a thread that does not hold it.
TEST(Mutex, HeldByAnotherThreadTimesOutAndRecursiveCountsTakes) {
    static KeloMutex* m;
    auto run = kelo_test::run([] {
        m = kelo_mutex_alloc(KeloMutexTypeNormal);
        KeloThread* holder = kelo_thread_alloc_ex("Holder", 2048, [](void*) -> int32_t {
            kelo_mutex_acquire(m, KeloWaitForever);
            kelo_delay_tick(50);
            kelo_mutex_release(m);
            return 0;
        }, nullptr);
        // The higher priority lets the holder take the mutex and go to sleep before this thread
        // makes its first attempt. Its 50 ticks outlast the 10-tick wait below.
        kelo_thread_set_priority(holder, KeloThreadPriorityHigh);
        kelo_thread_start(holder);
        std::string out;
        out += std::to_string(kelo_mutex_acquire(m, 0)) + ",";
        const uint32_t t0 = kelo_get_tick();
        out += std::to_string(kelo_mutex_acquire(m, 10)) + "@" + std::to_string(kelo_get_tick() - t0) + ",";
        out += std::to_string(kelo_mutex_release(m)) + ",";  // nobody... the holder has it: refused
        KeloMutex* r = kelo_mutex_alloc(KeloMutexTypeRecursive);
        kelo_mutex_acquire(r, 0);
        kelo_mutex_acquire(r, 0);
        // Two takes need two releases: after the first the thread still owns the mutex, after the
        // second nobody does, and a third is refused with -3.
        kelo_mutex_release(r);
        out += kelo_mutex_get_owner(r) == kelo_thread_get_current_id() ? "owned," : "free,";
        kelo_mutex_release(r);
        out += kelo_mutex_get_owner(r) == nullptr ? "free," : "owned,";
        out += std::to_string(kelo_mutex_release(r));
        kelo_thread_join(holder);
        return out == "-3,-2@10,-3,owned,free,-3" ? 0 : 1;
    });
    EXPECT_EQ(run.result, 0) << run.run.console;
    // The type 2 matches neither kind, so alloc reaches kelo_crash, which prints a different text
    // from a failed check.
    EXPECT_TRUE(crashes([] { kelo_mutex_alloc(static_cast<KeloMutexType>(2)); }, "Fatal Error"));
}

// With a maximum of 1 the sequence is taken (0), empty (-3), given back (0), already full (-3).
TEST(Semaphore, CountsLimitsAndInterrupts) {
    auto run = kelo_test::run([] {
        KeloSemaphore* s = kelo_semaphore_alloc(1, 1);
        std::string out;
        out += std::to_string(kelo_semaphore_acquire(s, 0)) + ",";
        out += std::to_string(kelo_semaphore_acquire(s, 0)) + ",";
        out += std::to_string(kelo_semaphore_release(s)) + ",";
        out += std::to_string(kelo_semaphore_release(s)) + ",";  // beyond the maximum
        static KeloSemaphore* counting;
        counting = kelo_semaphore_alloc(3, 0);
        static KeloStatus isr_results[3];
        // The results read 0, -4, 0: both releases succeed, and the acquire is refused for its
        // timeout of 5 although a unit is available. That leaves a count of 2 out of 3 and a space
        // of 1, shown as 2/1.
        in_interrupt([] {
            isr_results[0] = kelo_semaphore_release(counting);
            isr_results[1] = kelo_semaphore_acquire(counting, 5);  // no waiting in an interrupt
            isr_results[2] = kelo_semaphore_release(counting);
        });
        out += std::to_string(isr_results[0]) + std::to_string(isr_results[1]) + std::to_string(isr_results[2]) + ",";
        out += std::to_string(kelo_semaphore_get_count(counting)) + "/" + std::to_string(kelo_semaphore_get_space(counting));
        return out == "0,-3,0,-3,0-40,2/1" ? 0 : 1;
    });
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(crashes([] { kelo_semaphore_alloc(0, 0); }));
    // An initial count of 3 exceeds the maximum of 2.
    EXPECT_TRUE(crashes([] { kelo_semaphore_alloc(2, 3); }));
}

TEST(EventFlag, WaitsSetsAndLimits) {
    auto run = kelo_test::run([] {
        KeloEventFlag* f = kelo_event_flag_alloc();
        std::string out;
        // Nothing is set yet, so the wait without a timeout gives the resource error and the
        // 5-tick wait gives the timeout error. Each comparison adds a 1 to the text.
        out += std::to_string(kelo_event_flag_wait(f, 0x1, KeloFlagWaitAny, 0) == KeloFlagErrorResource) + ",";
        out += std::to_string(kelo_event_flag_wait(f, 0x1, KeloFlagWaitAny, 5) == KeloFlagErrorTimeout) + ",";
        out += std::to_string(kelo_event_flag_set(f, 0x6)) + ",";
        out += std::to_string(kelo_event_flag_wait(f, 0x6, KeloFlagWaitAll, 0)) + ",";  // returns 6, clears
        out += std::to_string(kelo_event_flag_get(f)) + ",";
        out += std::to_string(kelo_event_flag_set(f, 0x3)) + ",";
        // Clear returns the flags as they were before, so 3 is expected although only bit 1
        // remains.
        out += std::to_string(kelo_event_flag_clear(f, 0x1)) + ",";
        // Any of the two bits is enough, so the wait returns 2 at once.
        out += std::to_string(kelo_event_flag_wait(f, 0x3, KeloFlagWaitAny | KeloFlagNoClear, 0));
        kelo_event_flag_free(f);
        return out == "1,1,6,6,0,3,3,2" ? 0 : 1;
    });
    EXPECT_EQ(run.result, 0);
    // Bit 24 lies in the top byte, which a kernel event group with 32-bit ticks keeps for itself.
    EXPECT_TRUE(crashes([] { kelo_event_flag_set(kelo_event_flag_alloc(), 0x01000000); }));
}

TEST(EventFlag, CompletionSignalFromAnInterruptGoesThroughTheTimerService) {
    static KeloEventFlag* lock;
    auto run = kelo_test::run([] {
        lock = kelo_event_flag_alloc();
        sim::nvic::set_handler(kIrq, [] { kelo_event_flag_set(lock, 0x1); });
        sim::nvic::set_priority(kIrq, 10);
        sim::nvic::enable(kIrq);
        sim::schedule_in(4 * sim::kMilli, [] { sim::nvic::set_pending(kIrq); });
        const uint32_t got = kelo_event_flag_wait(lock, 0x1, KeloFlagWaitAny, KeloWaitForever);
        kelo_event_flag_free(lock);
        // Packs two checks into one number: flag value 1 times 1000 plus tick 4 gives 1004, so a
        // wrong flag or a late wake both show.
        return static_cast<int32_t>(got * 1000 + kelo_get_tick());
    });
    EXPECT_EQ(run.result, 1004);
}

// Expected are two accepted puts (00), -3 for the full queue, -4 for the null message and -4 from
// the interrupt. Then 7 and 8 come out in order, an empty get times out with -2, and 0 messages
// and 2 free slots remain.
TEST(MessageQueue, FifoLimitsAndInterruptRules) {
    auto run = kelo_test::run([] {
        static KeloMessageQueue* q;
        q = kelo_message_queue_alloc(2, sizeof(uint32_t));
        std::string out;
        uint32_t v = 7;
        out += std::to_string(kelo_message_queue_put(q, &v, 0));
        v = 8;
        out += std::to_string(kelo_message_queue_put(q, &v, 0));
        out += std::to_string(kelo_message_queue_put(q, &v, 0)) + ",";  // full
        out += std::to_string(kelo_message_queue_put(q, nullptr, 0)) + ",";
        static KeloStatus isr_put;
        in_interrupt([] {
            uint32_t x = 1;
            // The queue is also full at this point, but the timeout is checked first, so the
            // answer is -4 and not -3.
            isr_put = kelo_message_queue_put(q, &x, 3);  // interrupts never wait
        });
        out += std::to_string(isr_put) + ",";
        kelo_message_queue_get(q, &v, 0);
        out += std::to_string(v);
        kelo_message_queue_get(q, &v, 0);
        out += std::to_string(v) + ",";
        out += std::to_string(kelo_message_queue_get(q, &v, 2)) + ",";
        out += std::to_string(kelo_message_queue_get_count(q)) + "/" + std::to_string(kelo_message_queue_get_space(q));
        return out == "00-3,-4,-4,78,-2,0/2" ? 0 : 1;
    });
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(crashes([] { kelo_message_queue_alloc(0, 4); }));
}

// Of 20 bytes offered without waiting, 16 are stored and the next byte is refused with 0. After
// the buffer is drained, interrupts add one byte per millisecond, and the fourth reaches the
// trigger, giving 4@4.
TEST(StreamBuffer, HoldsExactlyItsSizeAndWakesTheReaderAtTheTrigger) {
    auto run = kelo_test::run([] {
        static KeloStreamBuffer* sb;
        sb = kelo_stream_buffer_alloc(16, 4);
        const char data[20] = "0123456789abcdefXYZ";
        std::string out = std::to_string(kelo_stream_buffer_send(sb, data, 20, 0)) + ",";
        out += std::to_string(kelo_stream_buffer_send(sb, "z", 1, 0)) + ",";
        char got[32] = {};
        out += std::to_string(kelo_stream_buffer_receive(sb, got, sizeof got, 0)) + ",";
        // A receive interrupt delivers bytes one by one; the reader wakes at the trigger level.
        sim::nvic::set_handler(kIrq, [] { kelo_stream_buffer_send(sb, "b", 1, 100); });
        sim::nvic::set_priority(kIrq, 10);
        sim::nvic::enable(kIrq);
        for (int i = 1; i <= 6; ++i) sim::schedule_in(i * sim::kMilli, [] { sim::nvic::set_pending(kIrq); });
        const size_t n = kelo_stream_buffer_receive(sb, got, sizeof got, KeloWaitForever);
        out += std::to_string(n) + "@" + std::to_string(kelo_get_tick());
        kelo_stream_buffer_free(sb);
        return out == "16,0,16,4@4" ? 0 : 1;
    });
    EXPECT_EQ(run.result, 0);
}

// The kernel object holds one byte less than its length: a reader whose trigger is the whole size wakes
// only if all of it fits.
TEST(StreamBuffer, AReaderWhoseTriggerIsTheSizeWakesWhenItIsFull) {
    // The first interrupt delivers 8 bytes, which is below the trigger of 16, so the reader must
    // sleep on until the second one brings the rest at tick 2.
    auto run = kelo_test::run([] {
        static KeloStreamBuffer* sb;
        sb = kelo_stream_buffer_alloc(16, 16);
        // The length of 8 sends only the first half of this text.
        sim::nvic::set_handler(kIrq, [] { kelo_stream_buffer_send(sb, "0123456789abcdef", 8, 0); });
        sim::nvic::set_priority(kIrq, 10);
        sim::nvic::enable(kIrq);
        sim::schedule_in(sim::kMilli, [] { sim::nvic::set_pending(kIrq); });
        sim::schedule_in(2 * sim::kMilli, [] {
            sim::nvic::set_handler(kIrq, [] { kelo_stream_buffer_send(sb, "89abcdef", 8, 0); });
            sim::nvic::set_pending(kIrq);
        });
        // Zero-filled and larger than the 16 bytes received, so the text appended below is
        // terminated.
        char got[32] = {};
        const size_t n = kelo_stream_buffer_receive(sb, got, sizeof got, KeloWaitForever);
        const std::string out = std::to_string(n) + "@" + std::to_string(kelo_get_tick()) + " " + got;
        kelo_stream_buffer_free(sb);
        return out == "16@2 0123456789abcdef" ? 0 : 1;
    });
    EXPECT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(run.result, 0);
}
