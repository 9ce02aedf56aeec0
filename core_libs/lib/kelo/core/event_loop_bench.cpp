// Cost of the event loop on the virtual board (host time per operation of the simulated firmware):
//   EventLoopPingPong        a put on a queue that a loop thread serves; its callback answers on a
//                            second queue (one loop dispatch and two context switches per item)
//   ThreadPingPong           the same exchange with a thread blocked directly on the queue, no loop
//   EventLoopSelfDispatch    a loop whose callback takes its message and puts it back: the loop's own
//                            cost per dispatch (wait, waiting list, level checks), no switch
//   MessageQueuePutGet       a put/get pair on one queue in one task (no switch)
// One boot per run; only the measured loop is timed.
#include <benchmark/benchmark.h>

#include "kelo/core/event_loop.h"
#include "kelo/core/message_queue.h"
#include "kelo/core/thread.h"
#include "kelo_test.h"

namespace {

struct PingPong {
    KeloMessageQueue* ping;
    KeloMessageQueue* pong;
    KeloEventLoop* loop;
    bool use_loop;
};

void answer(void* object, void* context) {
    auto* p = static_cast<PingPong*>(context);
    uint32_t value = 0;
    kelo_message_queue_get(static_cast<KeloMessageQueue*>(object), &value, 0);
    kelo_message_queue_put(p->pong, &value, KeloWaitForever);
}

int32_t server(void* context) {
    auto* p = static_cast<PingPong*>(context);
    if (!p->use_loop) {
        // A plain thread: the value 0 ends it.
        for (;;) {
            uint32_t value = 0;
            kelo_message_queue_get(p->ping, &value, KeloWaitForever);
            if (value == 0) return 0;
            kelo_message_queue_put(p->pong, &value, KeloWaitForever);
        }
    }
    p->loop = kelo_event_loop_alloc();
    kelo_event_loop_subscribe_message_queue(p->loop, p->ping, KeloEventLoopEventIn, answer, p);
    kelo_event_loop_run(p->loop);
    kelo_event_loop_unsubscribe(p->loop, p->ping);
    kelo_event_loop_free(p->loop);
    return 0;
}

void ping_pong(benchmark::State& state, bool use_loop) {
    const auto run = kelo_test::run([&] {
        PingPong p{kelo_message_queue_alloc(4, sizeof(uint32_t)), kelo_message_queue_alloc(4, sizeof(uint32_t)),
                   nullptr, use_loop};
        // Above the driver, so every put is served before the driver goes on.
        KeloThread* thread = kelo_thread_alloc_ex("Server", 4096, server, &p);
        kelo_thread_set_priority(thread, KeloThreadPriorityHigh);
        kelo_thread_start(thread);
        uint32_t value = 1;
        for (auto _ : state) {
            kelo_message_queue_put(p.ping, &value, KeloWaitForever);
            kelo_message_queue_get(p.pong, &value, KeloWaitForever);
            ++value;
            if (value == 0) value = 1;
        }
        if (use_loop) {
            kelo_event_loop_stop(p.loop);
        } else {
            const uint32_t end = 0;
            kelo_message_queue_put(p.ping, &end, KeloWaitForever);
        }
        kelo_thread_join(thread);
        kelo_thread_free(thread);
        return 0;
    });
    if (!run.returned) state.SkipWithError(run.run.reason.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_EventLoopPingPong(benchmark::State& state) { ping_pong(state, true); }
BENCHMARK(BM_EventLoopPingPong);

void BM_ThreadPingPong(benchmark::State& state) { ping_pong(state, false); }
BENCHMARK(BM_ThreadPingPong);

struct SelfDispatch {
    benchmark::State* state;
    KeloEventLoop* loop;
};

void take_and_put_back(void* object, void* context) {
    auto* d = static_cast<SelfDispatch*>(context);
    auto* queue = static_cast<KeloMessageQueue*>(object);
    if (!d->state->KeepRunning()) {
        kelo_event_loop_stop(d->loop);
        return;
    }
    uint32_t value = 0;
    kelo_message_queue_get(queue, &value, 0);
    kelo_message_queue_put(queue, &value, 0);
}

int32_t self_dispatch(void* context) {
    auto* d = static_cast<SelfDispatch*>(context);
    d->loop = kelo_event_loop_alloc();
    KeloMessageQueue* queue = kelo_message_queue_alloc(4, sizeof(uint32_t));
    const uint32_t value = 1;
    kelo_message_queue_put(queue, &value, 0);
    kelo_event_loop_subscribe_message_queue(d->loop, queue, KeloEventLoopEventIn, take_and_put_back, d);
    kelo_event_loop_run(d->loop);
    kelo_event_loop_unsubscribe(d->loop, queue);
    kelo_event_loop_free(d->loop);
    return 0;
}

void BM_EventLoopSelfDispatch(benchmark::State& state) {
    SelfDispatch d{&state, nullptr};
    const auto run = kelo_test::run([&] {
        KeloThread* thread = kelo_thread_alloc_ex("Loop", 4096, self_dispatch, &d);
        kelo_thread_start(thread);
        kelo_thread_join(thread);
        kelo_thread_free(thread);
        return 0;
    });
    if (!run.returned) state.SkipWithError(run.run.reason.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EventLoopSelfDispatch);

void BM_MessageQueuePutGet(benchmark::State& state) {
    const auto run = kelo_test::run([&] {
        KeloMessageQueue* queue = kelo_message_queue_alloc(4, sizeof(uint32_t));
        uint32_t value = 1;
        for (auto _ : state) {
            kelo_message_queue_put(queue, &value, 0);
            kelo_message_queue_get(queue, &value, 0);
            benchmark::DoNotOptimize(value);
        }
        return 0;
    });
    if (!run.returned) state.SkipWithError(run.run.reason.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MessageQueuePutGet);

}  // namespace

BENCHMARK_MAIN();
