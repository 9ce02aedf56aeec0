// The record registry and publish-subscribe channels.
#include <gtest/gtest.h>

#include <string>

#include "kelo/core/pubsub.h"
#include "kelo/core/record.h"
#include "kelo/core/thread.h"
#include "kelo_test.h"

namespace {

// Collects what the threads and callbacks report, in order; tests that compare it clear it first.
std::string g_seen;
int g_object = 42;

// Appends the tag, the object's value and the tick at which open returned, so the text shows both
// the order and the waiting time.
int32_t opener(void* tag) {
    int* object = static_cast<int*>(kelo_record_open("storage"));
    g_seen += std::string(static_cast<const char*>(tag)) + std::to_string(*object) + "@" + std::to_string(kelo_get_tick()) + ",";
    kelo_record_close("storage");
    return 0;
}

bool crashes(void (*fail)()) {
    static void (*f)();
    f = fail;
    auto run = kelo_test::run([] {
        // Every misuse case starts with a new registry, so names from an earlier case cannot
        // interfere.
        kelo_record_init();
        f();
        return 0;
    });
    return run.run.end == sim::RunEnd::Halted;
}

}  // namespace

// Both threads open the record before it exists and wake when it is created at tick 30, in the
// order they started. The third open comes 40 ticks later and does not wait, hence c42@70.
TEST(Record, OpenersWaitForTheCreatorAndLaterOpensReturnAtOnce) {
    g_seen.clear();
    auto run = kelo_test::run([] {
        kelo_record_init();
        KeloThread* a = kelo_thread_alloc_ex("A", 2048, opener, const_cast<char*>("a"));
        KeloThread* b = kelo_thread_alloc_ex("B", 2048, opener, const_cast<char*>("b"));
        kelo_thread_start(a);
        kelo_thread_start(b);
        kelo_delay_tick(30);
        kelo_record_create("storage", &g_object);
        kelo_delay_tick(40);
        opener(const_cast<char*>("c"));  // after creation: at once
        kelo_thread_join(a);
        kelo_thread_join(b);
        kelo_thread_free(a);
        kelo_thread_free(b);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    EXPECT_EQ(g_seen, "a42@30,b42@30,c42@70,");
}

// The second create finds an object already stored, the close finds no entry, and the null name
// fails the argument check.
TEST(Record, MisuseCrashes) {
    EXPECT_TRUE(crashes([] {
        kelo_record_create("gui", &g_object);
        kelo_record_create("gui", &g_object);
    }));
    EXPECT_TRUE(crashes([] { kelo_record_close("never"); }));
    EXPECT_TRUE(crashes([] { kelo_record_open(nullptr); }));
}

TEST(PubSub, NewestFirstSynchronousAndUnsubscribe) {
    g_seen.clear();
    auto run = kelo_test::run([] {
        KeloPubSub* channel = kelo_pubsub_alloc();
        // With no subscribers, publishing must simply return and leave the text empty.
        kelo_pubsub_publish(channel, "nobody");
        auto cb = [](const void* message, void* context) {
            g_seen += std::string(static_cast<const char*>(context)) + ":" + static_cast<const char*>(message) + ",";
        };
        KeloPubSubSubscription* a = kelo_pubsub_subscribe(channel, cb, const_cast<char*>("A"));
        kelo_pubsub_subscribe(channel, cb, const_cast<char*>("B"));
        // B subscribed last and is called first. Once A is removed, message 2 reaches B alone.
        kelo_pubsub_publish(channel, "1");
        kelo_pubsub_unsubscribe(channel, a);
        kelo_pubsub_publish(channel, "2");
        return 0;
    });
    EXPECT_EQ(g_seen, "B:1,A:1,B:2,");
    auto twice = kelo_test::run([] {
        KeloPubSub* channel = kelo_pubsub_alloc();
        KeloPubSubSubscription* s = kelo_pubsub_subscribe(channel, [](const void*, void*) {}, nullptr);
        kelo_pubsub_unsubscribe(channel, s);
        // The list is empty by now, so the search ends at null and the check halts the run.
        kelo_pubsub_unsubscribe(channel, s);
        return 0;
    });
    EXPECT_EQ(twice.run.end, sim::RunEnd::Halted);
    EXPECT_NE(twice.run.console.find("kelo_check failed"), std::string::npos);
}
