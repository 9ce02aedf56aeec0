// Speed of the virtual board: context switches and simulated ticks per wall second, and boots (wall time).
#include <benchmark/benchmark.h>

#include "FreeRTOS.h"
#include "semphr.h"
#include "sim_harness.h"
#include "task.h"

namespace {

StaticTask_t partner_tcb;
StackType_t partner_stack[512];
SemaphoreHandle_t ping, pong;
StaticSemaphore_t ping_buffer, pong_buffer;

// Two tasks hand a semaphore back and forth: every give switches to the other task.
void BM_ContextSwitch(benchmark::State& state) {
    const int64_t rounds = state.range(0);
    for (auto _ : state) {
        auto run = sim::run_task([rounds] {
            ping = xSemaphoreCreateBinaryStatic(&ping_buffer);
            pong = xSemaphoreCreateBinaryStatic(&pong_buffer);
            xTaskCreateStatic([](void*) {
                for (;;) {
                    xSemaphoreTake(ping, portMAX_DELAY);
                    xSemaphoreGive(pong);
                }
            }, "Partner", 512, nullptr, 16, partner_stack, &partner_tcb);
            for (int64_t i = 0; i < rounds; ++i) {
                xSemaphoreGive(ping);
                xSemaphoreTake(pong, portMAX_DELAY);
            }
            return 0;
        });
        benchmark::DoNotOptimize(run.result);
    }
    // Two switches per round.
    state.counters["switches/s"] = benchmark::Counter(static_cast<double>(state.iterations() * rounds * 2),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ContextSwitch)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A task that wakes every tick: the clock advances one tick per wake-up.
void BM_TicksEveryTick(benchmark::State& state) {
    const int64_t ticks = state.range(0);
    for (auto _ : state) {
        auto run = sim::run_task([ticks] {
            for (int64_t i = 0; i < ticks; ++i) vTaskDelay(1);
            return 0;
        });
        benchmark::DoNotOptimize(run.result);
    }
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations() * ticks),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TicksEveryTick)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A long sleep: idle time jumps to the wake-up.
void BM_LongSleep(benchmark::State& state) {
    for (auto _ : state) {
        auto run = sim::run_task([] {
            vTaskDelay(10000000);
            return 0;
        });
        benchmark::DoNotOptimize(run.result);
    }
    state.counters["ticks/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e7, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LongSleep)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Boot(benchmark::State& state) {
    for (auto _ : state) {
        auto run = sim::run_task([] { return 0; });
        benchmark::DoNotOptimize(run.result);
    }
}
BENCHMARK(BM_Boot)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
