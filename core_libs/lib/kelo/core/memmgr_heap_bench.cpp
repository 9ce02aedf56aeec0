// Cost of the firmware heap on the virtual board: malloc/free pairs on a fresh heap and on a heap
// whose free list holds thousands of small holes (first fit walks them; free walks them to insert).
// One boot per run; only the measured loop is timed.
#include <benchmark/benchmark.h>

#include <vector>

#include "kelo/core/memmgr.h"
#include "kelo/core/memmgr_heap.h"
#include "kelo_test.h"
#include "task.h"

namespace {

void run_on_board(benchmark::State& state, const std::function<void()>& body) {
    const auto run = kelo_test::run([&] {
        body();
        return 0;
    });
    if (!run.returned) state.SkipWithError(run.run.reason.c_str());
}

// Leaves `holes` free 32-byte holes below the rest of the heap: blocks of 24 and 40 bytes alternate
// and the 24-byte ones are freed.
std::vector<void*> fragment(size_t holes) {
    std::vector<void*> kept;
    std::vector<void*> freed;
    for (size_t i = 0; i < holes; ++i) {
        freed.push_back(kelo_malloc(24));
        kept.push_back(kelo_malloc(40));
    }
    for (void* p : freed) kelo_free(p);
    return kept;
}

void BM_MallocFree(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    run_on_board(state, [&] {
        for (auto _ : state) {
            void* p = kelo_malloc(size);
            benchmark::DoNotOptimize(p);
            kelo_free(p);
        }
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MallocFree)->RangeMultiplier(4)->Range(16, 1024);

// A batch of allocations of mixed sizes, then freeing them in reverse order.
void BM_MallocBatchThenFree(benchmark::State& state) {
    constexpr size_t kBatch = 256;
    run_on_board(state, [&] {
        std::vector<void*> blocks(kBatch);
        for (auto _ : state) {
            for (size_t i = 0; i < kBatch; ++i) blocks[i] = kelo_malloc(16 + (i * 37) % 240);
            for (size_t i = kBatch; i > 0; --i) kelo_free(blocks[i - 1]);
        }
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_MallocBatchThenFree);

// Fragmented heap: a request that fits the first hole, and one that fits none of the holes (first
// fit walks the whole list, free walks it again to insert the block by address).
void BM_FragmentedMallocFree(benchmark::State& state) {
    const auto holes = static_cast<size_t>(state.range(0));
    const auto size = static_cast<size_t>(state.range(1));
    run_on_board(state, [&] {
        std::vector<void*> kept = fragment(holes);
        for (auto _ : state) {
            void* p = kelo_malloc(size);
            benchmark::DoNotOptimize(p);
            kelo_free(p);
        }
        for (void* p : kept) kelo_free(p);
    });
}
BENCHMARK(BM_FragmentedMallocFree)->ArgsProduct({{100, 1000, 4000}, {16, 64}})->ArgNames({"holes", "size"});

// The tracer on: every allocation and free also updates the thread's table.
void BM_MallocFreeTraced(benchmark::State& state) {
    run_on_board(state, [&] {
        void* self = xTaskGetCurrentTaskHandle();
        memmgr_heap_enable_thread_trace(self);
        for (auto _ : state) {
            void* p = kelo_malloc(64);
            benchmark::DoNotOptimize(p);
            kelo_free(p);
        }
        memmgr_heap_disable_thread_trace(self);
    });
}
BENCHMARK(BM_MallocFreeTraced);

}  // namespace

BENCHMARK_MAIN();
