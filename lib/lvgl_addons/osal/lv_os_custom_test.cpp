// LVGL's OS layer over the core runtime: threads and their priorities, the delete refusal, mutexes,
// thread sync in both orders, the memory hooks and the draw thread the library starts.
#include <gtest/gtest.h>

#include "kelo/core/kernel.h"
#include "kelo/core/memmgr_heap.h"
#include "kelo/core/thread.h"
#include "lvgl_test.h"
#include "src/core/lv_global.h"

namespace {

struct Seen {
    UBaseType_t priority = 0;
    std::string name;
    void* user_data = nullptr;
};

void record_thread(void* user_data) {
    auto* seen = static_cast<Seen*>(user_data);
    seen->priority = uxTaskPriorityGet(nullptr);
    seen->name = pcTaskGetName(nullptr);
    seen->user_data = user_data;
}

TEST(LvOsCustom, ThreadsRunTheCallbackAtTheMappedPriority) {
    const struct {
        lv_thread_prio_t prio;
        UBaseType_t expected;
    } cases[] = {{LV_THREAD_PRIO_LOWEST, 14}, {LV_THREAD_PRIO_LOW, 15}, {LV_THREAD_PRIO_MID, 16},
                 {LV_THREAD_PRIO_HIGH, 17},   {LV_THREAD_PRIO_HIGHEST, 18}};
    for (const auto& c : cases) {
        Seen seen;
        const auto run = lvgl_test::run([&] {
            static lv_thread_t thread;
            EXPECT_EQ(lv_thread_init(&thread, "lvworker", c.prio, record_thread, 2048, &seen), LV_RESULT_OK);
            EXPECT_EQ(thread.thread->stack_size, 2048u);
            kelo_delay_ms(5);  // lower priorities run once the body waits
            return 0;
        });
        ASSERT_TRUE(run.returned) << run.run.console;
        EXPECT_EQ(seen.priority, c.expected) << c.prio;
        EXPECT_EQ(seen.name, "lvworker");
        EXPECT_EQ(seen.user_data, &seen);
    }
}

TEST(LvOsCustom, TheLibraryStartsOneDrawThread) {
    const auto run = lvgl_test::run([] {
        const lv_draw_unit_t* unit = lv_global.draw.unit_head;
        EXPECT_EQ(lv_global.draw.unit_cnt, 1u);
        const auto* sw = reinterpret_cast<const lv_draw_sw_unit_t*>(unit);
        EXPECT_STREQ(sw->thread.thread->name, "swdraw");
        EXPECT_EQ(sw->thread.thread->stack_size, 4096u);
        EXPECT_EQ(uxTaskPriorityGet(reinterpret_cast<TaskHandle_t>(sw->thread.thread)), 17u);
        EXPECT_TRUE(sw->inited);  // it ran up to its first wait before lv_init returned
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

TEST(LvOsCustom, DeletingAThreadStopsTheSystem) {
    const auto run = lvgl_test::run([] {
        lv_thread_delete(&reinterpret_cast<lv_draw_sw_unit_t*>(lv_global.draw.unit_head)->thread);
        return 0;
    });
    EXPECT_FALSE(run.returned);
    EXPECT_NE(kelo_test::crash_report(run.run.console).find("[Body] KeloOsal: Cannot delete threads"), std::string::npos)
        << run.run.console;
}

TEST(LvOsCustom, MissingThreadOrCallbackIsAFailedCheck) {
    const auto run = lvgl_test::run([] {
        static lv_thread_t thread;
        lv_thread_init(&thread, "x", LV_THREAD_PRIO_MID, nullptr, 1024, nullptr);
        return 0;
    });
    EXPECT_FALSE(run.returned);
    EXPECT_NE(run.run.console.find("kelo_check failed"), std::string::npos);
}

// Sync: a signal is never lost, whether it comes before the wait, while the waiter is blocked, or
// between the waiter recording itself and blocking.
struct SyncCase {
    const char* name;
    KeloThreadPriority waiter_priority;  // the body signals at 16
    bool signal_first;
};

struct SyncRun {
    lv_thread_sync_t sync;
    std::vector<uint32_t> woke_at;
    int waits = 0;
};

int32_t waiter(void* context) {
    auto* s = static_cast<SyncRun*>(context);
    for (int i = 0; i < s->waits; i++) {
        EXPECT_EQ(lv_thread_sync_wait(&s->sync), LV_RESULT_OK);
        s->woke_at.push_back(kelo_get_tick());
    }
    return 0;
}

TEST(LvOsCustom, SyncNeverLosesASignal) {
    const SyncCase cases[] = {
        {"signal first, lower waiter", KeloThreadPriorityLow, true},
        {"signal first, higher waiter", KeloThreadPriorityHigh, true},
        {"wait first, lower waiter", KeloThreadPriorityLow, false},
        {"wait first, higher waiter", KeloThreadPriorityHigh, false},
    };
    for (const auto& c : cases) {
        SyncRun s;
        s.waits = 2;
        const auto run = lvgl_test::run([&] {
            lv_thread_sync_init(&s.sync);
            if (c.signal_first) lv_thread_sync_signal(&s.sync);
            KeloThread* t = kelo_thread_alloc_ex("Waiter", 2048, waiter, &s);
            kelo_thread_set_priority(t, c.waiter_priority);
            kelo_thread_start(t);
            kelo_delay_ms(10);
            if (!c.signal_first) lv_thread_sync_signal(&s.sync);
            kelo_delay_ms(10);
            lv_thread_sync_signal(&s.sync);  // the second wait
            kelo_delay_ms(10);
            kelo_thread_join(t);
            kelo_thread_free(t);
            return 0;
        });
        ASSERT_TRUE(run.returned) << c.name << run.run.console;
        ASSERT_EQ(s.woke_at.size(), 2u) << c.name;
        // A pending signal lets the first wait through at once; otherwise it waits for the signal at
        // 10 ms (plus the tick of kelo_delay_ms). The second always waits for the signal at 20.
        EXPECT_EQ(s.woke_at[0], c.signal_first ? 0u : 11u) << c.name;
        EXPECT_EQ(s.woke_at[1], 22u) << c.name;
    }
}

TEST(LvOsCustom, SignalBetweenRecordingAndBlockingIsKept) {
    const auto run = lvgl_test::run([] {
        lv_thread_sync_t sync;
        lv_thread_sync_init(&sync);
        // The state a waiter leaves after its critical section, just before it blocks.
        sync.waiter = kelo_thread_get_current_id();
        EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
        EXPECT_EQ(sync.waiter, nullptr);
        EXPECT_FALSE(sync.pending);
        // Its flag wait finds the flag already set.
        const uint32_t flags = kelo_thread_flags_wait(LV_OS_SYNC_THREAD_FLAG, KeloFlagWaitAny, 0);
        EXPECT_EQ(flags, LV_OS_SYNC_THREAD_FLAG);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

TEST(LvOsCustom, SignalsBeforeAWaitCollapseIntoOne) {
    const auto run = lvgl_test::run([] {
        lv_thread_sync_t sync;
        lv_thread_sync_init(&sync);
        lv_thread_sync_signal(&sync);
        lv_thread_sync_signal(&sync);
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        EXPECT_FALSE(sync.pending);
        EXPECT_EQ(lv_thread_sync_delete(&sync), LV_RESULT_OK);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

struct LockRun {
    std::vector<std::string> order;
};

int32_t contender(void* context) {
    auto* r = static_cast<LockRun*>(context);
    lv_lock();
    r->order.push_back("contender locked");
    lv_unlock();
    return 0;
}

TEST(LvOsCustom, TheGlobalLockMakesOtherThreadsWait) {
    LockRun r;
    const auto run = lvgl_test::run([&] {
        lv_lock();
        KeloThread* t = kelo_thread_alloc_ex("Contender", 2048, contender, &r);
        kelo_thread_set_priority(t, KeloThreadPriorityHigh);
        kelo_thread_start(t);  // runs at once and blocks on the lock
        r.order.push_back("body unlocks");
        lv_unlock();
        kelo_thread_join(t);
        kelo_thread_free(t);
        lv_mutex_t m;
        EXPECT_EQ(lv_mutex_init(&m), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_unlock(&m), LV_RESULT_INVALID);  // not held
        EXPECT_EQ(lv_mutex_lock(&m), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_unlock(&m), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_delete(&m), LV_RESULT_OK);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    EXPECT_EQ(r.order, (std::vector<std::string>{"body unlocks", "contender locked"}));
}

TEST(LvOsCustom, LibraryMemoryIsTheFirmwareHeap) {
    const auto run = lvgl_test::run([] {
        const size_t before = xPortGetFreeHeapSize();
        void* p = lv_malloc(100);
        EXPECT_GE(reinterpret_cast<uintptr_t>(p), 0x20000000u);
        EXPECT_LT(xPortGetFreeHeapSize(), before);
        p = lv_realloc(p, 400);
        EXPECT_EQ(memmgr_heap_get_payload_size(p) >= 400, true);
        lv_free(p);
        EXPECT_EQ(xPortGetFreeHeapSize(), before);
        void* zero = lv_malloc(0);  // the heap refuses 0 bytes; the library hands out a marker
        EXPECT_NE(zero, nullptr);
        lv_free(zero);
        EXPECT_EQ(xPortGetFreeHeapSize(), before);
        lv_mem_monitor_t mon;
        lv_mem_monitor(&mon);
        EXPECT_EQ(mon.total_size, xPortGetTotalHeapSize());
        EXPECT_EQ(mon.free_size, before);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

}  // namespace
