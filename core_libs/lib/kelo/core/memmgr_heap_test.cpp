// The firmware heap on the virtual board: block sizes, the split rule, coalescing, zero-fill, the
// counters, the crash texts and the per-thread tracer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kelo/core/memmgr.h"
#include "kelo/core/memmgr_heap.h"
#include "kelo/core/thread.h"
#include "kelo_test.h"
#include "sim_access.h"
#include "task.h"

namespace {

// Expected total of the heap region, end marker included. It is a multiple of 8, so region less
// marker gives 2121376 allocatable bytes, and it must change together with the region the heap is
// given.
constexpr size_t kRegionSize = 2121384;
constexpr uint32_t kAllocatedBit = 0x80000000u;

// The header sits directly in front of the payload as two 32-bit words, so index -2 is 8 bytes
// before the pointer and index -1 is 4 bytes before it. Both helpers need the pointer exactly as
// the allocator returned it.
uint32_t next_word(const void* p) { return static_cast<const uint32_t*>(p)[-2]; }
uint32_t size_word(const void* p) { return static_cast<const uint32_t*>(p)[-1]; }
uint8_t* at(void* p, size_t offset) { return static_cast<uint8_t*>(p) + offset; }

bool all_zero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::all_of(b, b + n, [](uint8_t v) { return v == 0; });
}

// Runs `body` and expects the crash report to carry `text` as its message.
void expect_crash(const std::function<int32_t()>& body, const std::string& text) {
    const auto run = kelo_test::run(body);
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    const std::string report = kelo_test::crash_report(run.run.console);
    // The text is matched together with the bracket before it and the register dump after it, so
    // it has to be the whole message and not a part of a longer one.
    EXPECT_NE(report.find("] " + text + "\r\n\tr0 : "), std::string::npos) << report;
}

// Runs a body that reports failures through gtest and returns 0.
void run_ok(const std::function<int32_t()>& body) {
    const auto run = kelo_test::run(body);
    // A fatal assertion leaves only this helper. It keeps the result from being compared when the
    // body crashed and never produced one.
    ASSERT_TRUE(run.returned) << run.run.reason << "\n" << run.run.console;
    EXPECT_EQ(run.result, 0);
}

}  // namespace

TEST(Heap, InitialisesOnFirstAllocationOfEveryBoot) {
    // The bare harness: nothing has touched the heap before the body.
    for (int boot = 0; boot < 2; ++boot) {
        // Samples are stored here and compared after the run: before the first allocation, with
        // one 16-byte block held (free count and low-water mark), and after the free.
        std::array<size_t, 4> seen{};
        sim::access_reset();
        const auto run = sim::run_task([&] {
            // The region is set up by the first allocation, so the free count still reads 0 here.
            // The second boot must read 0 again, which shows that no heap state survives from the
            // first.
            seen[0] = xPortGetFreeHeapSize();
            void* p = kelo_malloc(8);
            seen[1] = xPortGetFreeHeapSize();
            seen[2] = xPortGetMinimumEverFreeHeapSize();
            kelo_free(p);
            seen[3] = xPortGetFreeHeapSize();
            return 0;
        });
        ASSERT_TRUE(run.returned) << run.run.reason;
        EXPECT_EQ(xPortGetTotalHeapSize(), kRegionSize);
        // One free block: the region less the 8-byte end marker.
        EXPECT_EQ(seen, (std::array<size_t, 4>{0, kRegionSize - 8 - 16, kRegionSize - 8 - 16, kRegionSize - 8}))
            << "boot " << boot;
    }
}

TEST(Heap, AllocationBeforeTheSchedulerStarts) {
    void* early = nullptr;
    kelo_test::Options options;
    // The block is allocated before any task runs and freed later from a task, so both must work
    // on the same heap, and starting the scheduler must not set the heap up again.
    options.run.before_scheduler = [&] { early = kelo_malloc(40); };
    const auto run = kelo_test::run([&] {
        EXPECT_EQ(size_word(early), kAllocatedBit | 48);
        kelo_free(early);
        return 0;
    }, options);
    EXPECT_TRUE(run.returned) << run.run.console;
}

TEST(Heap, BlockSizesHeadersAndCounters) {
    run_ok([] {
        struct Case {
            size_t request, block;
        };
        // Block size is the request plus the 8-byte header, rounded up to a multiple of 8. A
        // request of 8 gives 16 exactly, while 9 gives 17 and so 24; 1001 gives 1009 and so 1016.
        for (const Case c : {Case{1, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {1000, 1008}, {1001, 1016}}) {
            const size_t before = xPortGetFreeHeapSize();
            void* p = kelo_malloc(c.request);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            EXPECT_EQ(before - xPortGetFreeHeapSize(), c.block) << c.request;
            EXPECT_EQ(size_word(p), kAllocatedBit | c.block) << c.request;
            EXPECT_EQ(next_word(p), 0u);
            // The payload size is the rounded one, not the request: asking for 1 byte yields 8
            // usable bytes.
            EXPECT_EQ(memmgr_heap_get_payload_size(p), c.block - 8);
            kelo_free(p);
            EXPECT_EQ(xPortGetFreeHeapSize(), before);
        }
        // This board has no separate pool: pool memory is a heap block.
        const size_t before = xPortGetFreeHeapSize();
        void* pooled = memmgr_alloc_from_pool(100);
        // 100 bytes plus the header are 108, rounded up to 112.
        EXPECT_EQ(size_word(pooled), kAllocatedBit | 112);
        EXPECT_EQ(before - xPortGetFreeHeapSize(), 112u);
        return 0;
    });
}

TEST(Heap, SplitsOnlyWhenMoreThanSixteenBytesAreLeft) {
    run_ok([] {
        // A hole of `hole` bytes, then a request for a 32-byte block.
        for (const size_t hole : {48u, 56u}) {
            void* a = kelo_malloc(hole - 8);
            // The guard keeps the hole from merging with the free space behind it, which would
            // make it larger than the size under test.
            void* guard = kelo_malloc(8);
            kelo_free(a);
            void* p = kelo_malloc(24);
            EXPECT_EQ(p, a);
            // The request for 24 bytes needs a 32-byte block. A 48-byte hole leaves 16, which is
            // not enough to split, so the caller gets all 48; a 56-byte hole leaves 24 and is
            // split.
            if (hole - 32 == 16) {
                EXPECT_EQ(size_word(p), kAllocatedBit | 48);  // handed out whole
            } else {
                EXPECT_EQ(size_word(p), kAllocatedBit | 32);  // split: the 24-byte tail is free
                // This request needs 24 bytes, exactly the size of the tail, so first fit must
                // return the tail and not space beyond the guard.
                void* tail = kelo_malloc(16);
                EXPECT_EQ(tail, at(a, 32));
                kelo_free(tail);
            }
            kelo_free(p);
            kelo_free(guard);
        }
        return 0;
    });
}

TEST(Heap, ThreeAdjacentBlocksCoalesceInEveryOrder) {
    run_ok([] {
        // The order must start sorted, because next_permutation stops after the last arrangement;
        // from here it visits all six.
        std::array<int, 3> order{0, 1, 2};
        do {
            const size_t free_before = xPortGetFreeHeapSize();
            std::array<void*, 3> block{};
            for (auto& b : block) b = kelo_malloc(24);
            void* guard = kelo_malloc(8);
            EXPECT_EQ(block[1], at(block[0], 32));
            EXPECT_EQ(block[2], at(block[0], 64));
            // Depending on the order, a freed block joins the hole before it, the one after it,
            // both or neither. Freeing the middle block last is the case that joins both sides at
            // once.
            for (int i : order) kelo_free(block[i]);
            // One 96-byte hole: the first fit for a 96-byte block.
            void* merged = kelo_malloc(88);
            // The guard bounds the hole at 96 bytes. Had the three blocks stayed separate or
            // merged only in part, no piece starting at the first one would be large enough, and
            // the request would be served from behind the guard.
            EXPECT_EQ(merged, block[0]) << order[0] << order[1] << order[2];
            EXPECT_EQ(size_word(merged), kAllocatedBit | 96);
            kelo_free(merged);
            kelo_free(guard);
            EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
        } while (std::next_permutation(order.begin(), order.end()));
        return 0;
    });
}

TEST(Heap, FreeingEverythingLeavesOneBlockOfAllFreeBytes) {
    run_ok([] {
        std::vector<void*> blocks;
        for (size_t i = 0; i < 50; ++i) blocks.push_back(kelo_malloc(8 + i * 13));
        // Freeing the even blocks first leaves isolated holes between allocated neighbours. Each
        // odd block freed afterwards then has to close the gap between the holes on either side of
        // it.
        for (size_t i = 0; i < blocks.size(); i += 2) kelo_free(blocks[i]);
        for (size_t i = 1; i < blocks.size(); i += 2) kelo_free(blocks[i]);
        // The largest request the free bytes allow is served in one piece.
        const size_t free_now = xPortGetFreeHeapSize();
        void* all = kelo_malloc(free_now - 8);
        // The request was the free count less one header, so it succeeds only if all free bytes
        // form a single block, and then nothing is left.
        EXPECT_EQ(xPortGetFreeHeapSize(), 0u);
        EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), 0u);
        kelo_free(all);
        EXPECT_EQ(xPortGetFreeHeapSize(), free_now);
        // The low-water mark never rises.
        EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), 0u);
        return 0;
    });
}

TEST(Heap, LowWaterMarkFollowsTheLowestFreeCount) {
    run_ok([] {
        const size_t start = xPortGetMinimumEverFreeHeapSize();
        EXPECT_LE(start, xPortGetFreeHeapSize());
        void* big = kelo_malloc(100000);
        const size_t low = xPortGetFreeHeapSize();
        // Earlier allocations in the same boot may already have pushed the mark below the current
        // free count, so the expected value is the lower of the two.
        EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), std::min(start, low));
        kelo_free(big);
        void* small = kelo_malloc(100);
        // The small block is taken after the big one was returned, so the free count stays above
        // the earlier low and the mark must not move.
        EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), std::min(start, low));
        kelo_free(small);
        return 0;
    });
}

TEST(Heap, MemoryReadsAsZerosAlsoWhenReused) {
    run_ok([] {
        auto* p = static_cast<uint8_t*>(kelo_malloc(64));
        EXPECT_TRUE(all_zero(p, 64));
        std::memset(p, 0xAB, 64);
        kelo_free(p);
        auto* q = static_cast<uint8_t*>(kelo_malloc(64));
        // The same address proves that the zeros checked next are in the memory just filled with
        // 0xAB, not in untouched memory elsewhere.
        EXPECT_EQ(q, p);
        EXPECT_TRUE(all_zero(q, 64));
        kelo_free(q);

        auto* c = static_cast<uint8_t*>(kelo_calloc(10, 7));
        EXPECT_EQ(size_word(c), kAllocatedBit | 80);
        EXPECT_TRUE(all_zero(c, 70));
        kelo_free(c);
        return 0;
    });
}

TEST(Heap, ReallocKeepsContentsAndZeroesTheRest) {
    run_ok([] {
        auto* p = static_cast<uint8_t*>(kelo_malloc(10));
        std::memset(p, 0x5A, 10);
        auto* q = static_cast<uint8_t*>(kelo_realloc(p, 100));
        EXPECT_EQ(size_word(q), kAllocatedBit | 112);
        EXPECT_TRUE(std::all_of(q, q + 10, [](uint8_t v) { return v == 0x5A; }));
        // The new block is 112 bytes with a 104-byte payload; 10 bytes carry the old contents and
        // the other 94 must be zero, including those past the requested 100.
        EXPECT_TRUE(all_zero(q + 10, 94));
        // Shrinking keeps the first bytes; the first fit is the 24-byte hole the first block left.
        auto* r = static_cast<uint8_t*>(kelo_realloc(q, 4));
        EXPECT_EQ(r, p);
        // A 4-byte request needs only 16 bytes, but taking them from the 24-byte hole would leave
        // 8, too few to split off, so the whole hole is handed out.
        EXPECT_EQ(size_word(r), kAllocatedBit | 24);
        EXPECT_TRUE(std::all_of(r, r + 4, [](uint8_t v) { return v == 0x5A; }));
        // These bytes held 0x5A in the larger block, so the copy has to stop at the 4 bytes
        // requested.
        EXPECT_TRUE(all_zero(r + 4, 4));
        const size_t before = xPortGetFreeHeapSize();
        // Reallocating to zero frees the block and returns null; all 24 bytes of it come back to
        // the free count.
        EXPECT_EQ(kelo_realloc(r, 0), nullptr);
        EXPECT_EQ(xPortGetFreeHeapSize(), before + 24);
        void* fresh = kelo_realloc(nullptr, 3);
        EXPECT_EQ(size_word(fresh), kAllocatedBit | 16);
        kelo_free(fresh);

        // A block handed out whole can carry the header of a neighbour merged into it in its slack;
        // it must not leak into a grown copy.
        void* a = kelo_malloc(8);
        void* b = kelo_malloc(8);
        void* guard = kelo_malloc(8);
        EXPECT_EQ(b, at(a, 16));
        // The upper block is freed first, so its header at offset 8 of the lower payload is
        // already a free-list header when the lower block is freed and absorbs it.
        kelo_free(b);
        kelo_free(a);
        auto* s = static_cast<uint8_t*>(kelo_malloc(9));  // 24 wanted, the 32-byte hole served whole
        EXPECT_EQ(s, a);
        EXPECT_EQ(size_word(s), kAllocatedBit | 32);
        auto* grown = static_cast<uint8_t*>(kelo_realloc(s, 64));
        EXPECT_TRUE(all_zero(grown, 64));
        kelo_free(grown);
        kelo_free(guard);

        char* copy = kelo_strdup("heap");
        EXPECT_STREQ(copy, "heap");
        // Four characters and the terminator make 5 bytes, 13 with the header, rounded up to 16.
        EXPECT_EQ(size_word(copy), kAllocatedBit | 16);
        kelo_free(copy);
        return 0;
    });
}

TEST(Heap, MisuseCrashes) {
    struct Case {
        const char* name;
        std::function<int32_t()> body;
        const char* text;
    };
    // The words in front of the pointer imitate the header of an allocated 16-byte block, so the
    // header contents alone give no reason to reject it. The array is static so that the lambda
    // can use it without a capture.
    static uint32_t outside[4] = {0, kAllocatedBit | 16, 0, 0};
    // The size cases sit on the limits. Free count less 7 plus the header is one byte more than is
    // free. A size with the top bit set collides with the allocated flag. The calloc product is
    // 0x100010000, which cut to 32 bits is only 0x10000 and would succeed if the overflow went
    // unnoticed.
    const std::vector<Case> cases = {
        {"malloc(0)", [] { kelo_malloc(0); return 0; }, "malloc(0)"},
        {"more than free", [] { kelo_malloc(xPortGetFreeHeapSize() - 7); return 0; }, "out of memory"},
        {"top bit", [] { kelo_malloc(0x80000000u); return 0; }, "out of memory"},
        {"calloc overflow", [] { kelo_calloc(0x10000, 0x10001); return 0; }, "out of memory"},
        {"double free", [] {
             void* p = kelo_malloc(16);
             kelo_free(p);
             kelo_free(p);
             return 0;
         }, "FreeRTOS Assert"},
        {"corrupted header", [] {
             auto* p = static_cast<uint32_t*>(kelo_malloc(16));
             p[-2] = 0x20001000;  // a next field on an allocated block
             kelo_free(p);
             return 0;
         }, "FreeRTOS Assert"},
        {"overrun end marker", [] {
             void* last = kelo_malloc(xPortGetFreeHeapSize() - 8);
             // The first allocation takes every free byte, so its payload ends right at the 8-byte
             // end marker, and the extra 8 bytes overwrite that marker. The next allocation must
             // report the damage rather than running out of memory.
             std::memset(last, 0xFF, memmgr_heap_get_payload_size(last) + 8);
             kelo_malloc(8);
             return 0;
         }, "FreeRTOS Assert"},
        {"outside the heap", [] { kelo_free(&outside[2]); return 0; }, "kelo_assert failed"},
        {"misaligned", [] {
             auto* p = static_cast<uint8_t*>(kelo_malloc(32));
             // The pointer lies inside the heap but is not a multiple of 8, so it cannot be a
             // payload address.
             kelo_free(p + 4);
             return 0;
         }, "kelo_assert failed"},
        {"strdup(null)", [] { kelo_strdup(nullptr); return 0; }, "kelo_check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_crash(c.body, c.text);
    }
}

TEST(Heap, InterruptContextCrashes) {
    constexpr int kIrq = 40;
    // Static because the handlers are plain function pointers and cannot capture. The block is
    // valid and still allocated, so the interrupt context is the only thing wrong with freeing it.
    static void* block;
    // The unary plus turns each lambda into a function pointer, giving both list entries the same
    // type.
    for (const sim::IrqHandler handler : {+[] { kelo_malloc(8); }, +[] { kelo_free(block); }}) {
        expect_crash([handler] {
            block = kelo_malloc(8);
            sim::nvic::set_handler(kIrq, handler);
            sim::nvic::set_priority(kIrq, 6);
            sim::nvic::enable(kIrq);
            // Raised last, once handler, priority and enable are in place. The body returning
            // normally would mean that the heap accepted the call from the interrupt.
            sim::nvic::set_pending(kIrq);
            return 0;
        }, "memmgt in ISR");
    }
}

TEST(HeapTrace, CountsBlocksOfTheTracedThreadOnly) {
    run_ok([] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_UNKNOWN);
        // Taken before tracing starts, so the comparison at the end also covers the memory the
        // tracer takes for itself.
        const size_t free_before = xPortGetFreeHeapSize();
        memmgr_heap_enable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);

        void* one = kelo_malloc(1);
        void* hundred = kelo_malloc(100);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 16u + 112u);
        kelo_free(one);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 112u);

        // Enough blocks to grow the tracer's table several times; its own blocks are not counted.
        std::vector<void*> blocks;
        size_t expected = 112;
        for (size_t i = 0; i < 300; ++i) {
            blocks.push_back(kelo_malloc(1 + i % 40));
            // The size word carries the allocated flag in its top bit; masking it off leaves the
            // block size in bytes, which is what the tracer counts.
            expected += size_word(blocks.back()) & ~kAllocatedBit;
        }
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), expected);
        for (size_t i = 0; i < blocks.size(); i += 3) {
            // The size has to be read before the free, since the header is no longer that of an
            // allocated block afterwards.
            expected -= size_word(blocks[i]) & ~kAllocatedBit;
            kelo_free(blocks[i]);
        }
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), expected);
        // Frees the 200 blocks the previous loop left; the indices divisible by 3 are already gone
        // and must not be freed twice.
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (i % 3 != 0) kelo_free(blocks[i]);
        }
        kelo_free(hundred);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);

        // A block this thread allocated and another thread freed no longer counts.
        static void* handed_over;
        handed_over = kelo_malloc(24);
        KeloThread* other = kelo_thread_alloc_ex("Other", 2048, [](void*) -> int32_t {
            kelo_free(handed_over);
            return 0;
        }, nullptr);
        kelo_thread_start(other);
        kelo_thread_join(other);
        // The other thread is joined and released before the count is read, so that nothing the
        // traced thread allocated to create it can still be included.
        kelo_thread_free(other);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        EXPECT_EQ(memmgr_heap_get_thread_memory(nullptr), MEMMGR_HEAP_UNKNOWN);

        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_UNKNOWN);
        // Holds only if disabling the trace gives back all the memory the tracer took, its grown
        // table included.
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
        return 0;
    });
}

TEST(HeapTrace, EnablingTwiceOrDisablingAnUntracedThreadCrashes) {
    // The first call must succeed and the second one crash. Each body is a run of its own, so the
    // trace left enabled here does not reach the next one.
    expect_crash([] {
        memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
        memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
        return 0;
    }, "kelo_check failed");
    expect_crash([] {
        memmgr_heap_disable_thread_trace(xTaskGetCurrentTaskHandle());
        return 0;
    }, "kelo_check failed");
}
