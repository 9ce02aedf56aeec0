// The firmware heap and the per-thread allocation tracer.
#include "memmgr_heap.h"

#include <string.h>

#include "FreeRTOS.h"
#include "access/memory_map.h"
#include "check.h"
#include "kelo_hal_memory.h"
#include "task.h"

namespace {

// Header words are 32 bits on every build, so a block costs 8 bytes on the virtual board too.
struct BlockHeader {
    uint32_t next;  // address of the next free block while free; 0 while allocated
    uint32_t size;  // block bytes including this header; kAllocated marks an allocated block
};
static_assert(sizeof(BlockHeader) == 8);

constexpr size_t kHeaderSize = sizeof(BlockHeader);
constexpr size_t kAlignment = 8;
constexpr uint32_t kAllocated = 0x80000000u;
// A block is split only when more than this is left over: smaller tails are handed out with it.
constexpr size_t kSplitExcess = 16;
// The end marker looks allocated with size 0: it is never handed out and never merged.
constexpr uint32_t kEndMarkerSize = kAllocated;
// Header words hold chip addresses; the virtual board's RAM may sit elsewhere in the host.
constexpr uintptr_t kChipRamBase = 0x20000000u;

struct Heap {
    BlockHeader start;  // heads the free list; start.next is the lowest free block
    BlockHeader* end;   // end marker, last 8 bytes of the region
    uint8_t* first;     // first block: the region start aligned up
    uintptr_t bias;     // host address minus chip address (0 on the chip)
    size_t total;       // region size
    size_t free_bytes;
    size_t min_free;
};
Heap g_heap;

// ---- Tracer state --------------------------------------------------------------------------

// Open addressing with linear probing; pointer 0 is an empty slot.
struct TraceEntry {
    uintptr_t pointer;
    uint32_t size;
};

struct TraceTable {
    TraceEntry* slots;
    uint32_t capacity;  // a power of two, or 0 before the first entry
    uint32_t count;
};

struct TracedThread {
    void* thread_id;
    TraceTable table;
    TracedThread* next;
};

TracedThread* g_traced;
// Raised while the tracer itself allocates, so its own blocks stay out of the tables.
uint32_t g_trace_nesting;

// ---- Blocks --------------------------------------------------------------------------------

bool in_isr() { return xPortIsInsideInterrupt() != pdFALSE; }

uint32_t to_word(const BlockHeader* block) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block) - g_heap.bias);
}

BlockHeader* from_word(uint32_t word) {
    return word == 0 ? nullptr : reinterpret_cast<BlockHeader*>(static_cast<uintptr_t>(word) + g_heap.bias);
}

BlockHeader* next_of(const BlockHeader* block) { return from_word(block->next); }

uint8_t* bytes(BlockHeader* block) { return reinterpret_cast<uint8_t*>(block); }

// True until the heap has been set up on this boot.
bool heap_fresh() {
    if (g_heap.end == nullptr) return true;
#if !defined(__arm__)
    // A new boot of the virtual board zeroes its RAM but keeps our statics: start over then.
    if (g_heap.end->size == 0 && g_heap.end->next == 0) return true;
#endif
    return false;
}

void heap_init() {
    const KeloHalMemoryRegion* region = kelo_hal_memory_get_region(0);
    kelo_check(region != nullptr && region->start != nullptr);
    const uintptr_t region_start = reinterpret_cast<uintptr_t>(region->start);
    const uintptr_t begin = (region_start + kAlignment - 1) & ~(kAlignment - 1);
    const uintptr_t end = (region_start + region->size_bytes - kHeaderSize) & ~(kAlignment - 1);
    kelo_check(region->size_bytes > 4 * kHeaderSize && end > begin);

#if UINTPTR_MAX > 0xFFFFFFFFu
    g_heap.bias = memory_map_ram_start() - kChipRamBase;
#else
    g_heap.bias = 0;
#endif
    kelo_check(begin - g_heap.bias != 0 && end - g_heap.bias <= 0xFFFFFFFFu);

    g_heap.end = reinterpret_cast<BlockHeader*>(end);
    g_heap.end->next = 0;
    g_heap.end->size = kEndMarkerSize;

    auto* first = reinterpret_cast<BlockHeader*>(begin);
    first->size = static_cast<uint32_t>(end - begin);
    first->next = to_word(g_heap.end);
    g_heap.first = bytes(first);
    g_heap.start.next = to_word(first);
    g_heap.start.size = 0;

    g_heap.total = region->size_bytes;
    g_heap.free_bytes = first->size;
    g_heap.min_free = first->size;

    g_traced = nullptr;
    g_trace_nesting = 0;
}

// Sets the heap up on the first call of a boot; afterwards checks that the end marker is intact (the
// last block may have been overrun).
void heap_ensure() {
    if (heap_fresh()) {
        vTaskSuspendAll();
        if (heap_fresh()) heap_init();
        (void)xTaskResumeAll();
    }
    if (g_heap.end->size != kEndMarkerSize || g_heap.end->next != 0) kelo_crash("FreeRTOS Assert");
}

// Inserts a free block by address, merging it with its neighbours when they touch.
void insert_free(BlockHeader* block) {
    BlockHeader* before = &g_heap.start;
    while (next_of(before) < block) before = next_of(before);

    if (before != &g_heap.start && bytes(before) + before->size == bytes(block)) {
        before->size += block->size;
        block = before;
    }
    BlockHeader* after = next_of(before);
    if (after != g_heap.end && bytes(block) + block->size == bytes(after)) {
        block->size += after->size;
        block->next = after->next;
    } else {
        block->next = to_word(after);
    }
    if (before != block) before->next = to_word(block);
}

// ---- Tracer --------------------------------------------------------------------------------

uint32_t slot_of(const TraceTable& table, uintptr_t pointer) {
    const uint32_t hash = static_cast<uint32_t>(pointer >> 3) * 2654435761u;
    return hash & (table.capacity - 1);
}

void table_insert_slot(TraceTable& table, uintptr_t pointer, uint32_t size) {
    uint32_t i = slot_of(table, pointer);
    while (table.slots[i].pointer != 0 && table.slots[i].pointer != pointer) i = (i + 1) & (table.capacity - 1);
    if (table.slots[i].pointer == 0) ++table.count;
    table.slots[i] = {pointer, size};
}

// Called with the nesting counter raised: the table's own blocks are not traced.
void table_put(TraceTable& table, uintptr_t pointer, uint32_t size) {
    if ((table.count + 1) * 4 > table.capacity * 3) {
        const TraceTable old = table;
        table.capacity = old.capacity == 0 ? 16 : old.capacity * 2;
        table.slots = static_cast<TraceEntry*>(pvPortMalloc(table.capacity * sizeof(TraceEntry)));
        table.count = 0;
        for (uint32_t i = 0; i < old.capacity; ++i) {
            if (old.slots[i].pointer != 0) table_insert_slot(table, old.slots[i].pointer, old.slots[i].size);
        }
        vPortFree(old.slots);
    }
    table_insert_slot(table, pointer, size);
}

void table_remove(TraceTable& table, uintptr_t pointer) {
    if (table.capacity == 0) return;
    const uint32_t mask = table.capacity - 1;
    uint32_t hole = slot_of(table, pointer);
    while (table.slots[hole].pointer != pointer) {
        if (table.slots[hole].pointer == 0) return;
        hole = (hole + 1) & mask;
    }
    table.slots[hole] = {};
    --table.count;
    // Shift later members of the probe chain back so that lookups never stop at the hole.
    for (uint32_t i = (hole + 1) & mask; table.slots[i].pointer != 0; i = (i + 1) & mask) {
        const uint32_t home = slot_of(table, table.slots[i].pointer);
        const bool home_after_hole = ((home - hole) & mask) != 0 && ((home - hole) & mask) <= ((i - hole) & mask);
        if (home_after_hole) continue;
        table.slots[hole] = table.slots[i];
        table.slots[i] = {};
        hole = i;
    }
}

TracedThread* find_traced(void* thread_id) {
    for (TracedThread* t = g_traced; t != nullptr; t = t->next) {
        if (t->thread_id == thread_id) return t;
    }
    return nullptr;
}

// The tracer of the calling task, or null when it is not traced or the tracer is busy.
TracedThread* current_traced() {
    if (g_traced == nullptr || g_trace_nesting != 0) return nullptr;
    TaskHandle_t current = xTaskGetCurrentTaskHandle();
    if (current == nullptr) return nullptr;
    return find_traced(current);
}

bool block_allocated(uintptr_t pointer) {
    const BlockHeader* block = reinterpret_cast<const BlockHeader*>(pointer) - 1;
    return (block->size & kAllocated) != 0 && block->next == 0;
}

// The header of a block handed out by the heap. The address is checked before the header is read,
// so nothing outside the heap is read or written.
BlockHeader* allocated_block(const void* pointer) {
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    kelo_assert(!heap_fresh() && address >= reinterpret_cast<uintptr_t>(g_heap.first) + kHeaderSize &&
                address < reinterpret_cast<uintptr_t>(g_heap.end) && (address & (kAlignment - 1)) == 0);
    BlockHeader* block = reinterpret_cast<BlockHeader*>(address) - 1;
    // A double free or a corrupted header.
    if ((block->size & kAllocated) == 0 || block->next != 0) kelo_crash("FreeRTOS Assert");
    return block;
}

}  // namespace

extern "C" {

void* pvPortMalloc(size_t size) {
    if (in_isr()) kelo_crash("memmgt in ISR");
    heap_ensure();

    vTaskSuspendAll();
    BlockHeader* served = nullptr;
    // Sizes with the 32-bit top bit set cannot be served.
    if (size != 0 && size < kAllocated) {
        const size_t wanted = (size + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
        if (wanted <= g_heap.free_bytes) {
            BlockHeader* before = &g_heap.start;
            BlockHeader* block = next_of(before);
            while (block != g_heap.end && block->size < wanted) {
                before = block;
                block = next_of(block);
            }
            if (block != g_heap.end) {
                before->next = block->next;
                if (block->size - wanted > kSplitExcess) {
                    auto* tail = reinterpret_cast<BlockHeader*>(bytes(block) + wanted);
                    if ((reinterpret_cast<uintptr_t>(tail) & (kAlignment - 1)) != 0) kelo_crash("FreeRTOS Assert");
                    tail->size = static_cast<uint32_t>(block->size - wanted);
                    tail->next = 0;
                    insert_free(tail);
                    block->size = static_cast<uint32_t>(wanted);
                }
                g_heap.free_bytes -= block->size;
                if (g_heap.free_bytes < g_heap.min_free) g_heap.min_free = g_heap.free_bytes;
                block->size |= kAllocated;
                block->next = 0;
                served = block;
                (traceMALLOC)(block + 1, block->size & ~kAllocated);
            }
        }
    }
    (void)xTaskResumeAll();

    if (served == nullptr) {
        if (size == 0) kelo_crash("malloc(0)");
        kelo_crash("out of memory");
    }
    // The whole payload, not only `size` bytes: the slack may hold headers of blocks merged into this
    // one, and realloc copies the whole payload.
    memset(served + 1, 0, (served->size & ~kAllocated) - kHeaderSize);
    return served + 1;
}

void vPortFree(void* pointer) {
    if (in_isr()) kelo_crash("memmgt in ISR");
    if (pointer == nullptr) return;

    BlockHeader* block = allocated_block(pointer);
    block->size &= ~kAllocated;

    vTaskSuspendAll();
    const size_t size = block->size;
    kelo_assert(size >= kHeaderSize && size - kHeaderSize < g_heap.total && (size & (kAlignment - 1)) == 0 &&
                size <= static_cast<size_t>(bytes(g_heap.end) - bytes(block)));
    g_heap.free_bytes += size;
    (traceFREE)(pointer);
    memset(pointer, 0, size - kHeaderSize);
    insert_free(block);
    (void)xTaskResumeAll();
}

size_t memmgr_heap_get_payload_size(const void* pointer) {
    return (allocated_block(pointer)->size & ~kAllocated) - kHeaderSize;
}

size_t xPortGetTotalHeapSize(void) {
    const KeloHalMemoryRegion* region = kelo_hal_memory_get_region(0);
    return region != nullptr ? region->size_bytes : 0;
}

size_t xPortGetFreeHeapSize(void) { return heap_fresh() ? 0 : g_heap.free_bytes; }

size_t xPortGetMinimumEverFreeHeapSize(void) { return heap_fresh() ? 0 : g_heap.min_free; }

void(traceMALLOC)(void* pointer, size_t block_size) {
    TracedThread* traced = current_traced();
    if (traced == nullptr) return;
    ++g_trace_nesting;
    table_put(traced->table, reinterpret_cast<uintptr_t>(pointer), static_cast<uint32_t>(block_size));
    --g_trace_nesting;
}

void(traceFREE)(void* pointer) {
    TracedThread* traced = current_traced();
    if (traced == nullptr) return;
    ++g_trace_nesting;
    table_remove(traced->table, reinterpret_cast<uintptr_t>(pointer));
    --g_trace_nesting;
}

void memmgr_heap_enable_thread_trace(void* thread_id) {
    heap_ensure();
    vTaskSuspendAll();
    ++g_trace_nesting;
    kelo_check(find_traced(thread_id) == nullptr);
    auto* traced = static_cast<TracedThread*>(pvPortMalloc(sizeof(TracedThread)));
    traced->thread_id = thread_id;
    traced->next = g_traced;
    g_traced = traced;
    --g_trace_nesting;
    (void)xTaskResumeAll();
}

void memmgr_heap_disable_thread_trace(void* thread_id) {
    heap_ensure();
    vTaskSuspendAll();
    ++g_trace_nesting;
    TracedThread** link = &g_traced;
    while (*link != nullptr && (*link)->thread_id != thread_id) link = &(*link)->next;
    kelo_check(*link != nullptr);
    TracedThread* traced = *link;
    *link = traced->next;
    vPortFree(traced->table.slots);
    vPortFree(traced);
    --g_trace_nesting;
    (void)xTaskResumeAll();
}

size_t memmgr_heap_get_thread_memory(void* thread_id) {
    heap_ensure();
    vTaskSuspendAll();
    size_t total = MEMMGR_HEAP_UNKNOWN;
    if (const TracedThread* traced = find_traced(thread_id)) {
        total = 0;
        for (uint32_t i = 0; i < traced->table.capacity; ++i) {
            const TraceEntry& entry = traced->table.slots[i];
            if (entry.pointer != 0 && block_allocated(entry.pointer)) total += entry.size;
        }
    }
    (void)xTaskResumeAll();
    return total;
}

}  // extern "C"
