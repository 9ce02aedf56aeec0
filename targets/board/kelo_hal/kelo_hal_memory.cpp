/*
 * Works out the heap at run time as the RAM left between the image's end and the main stack's
 * reserve, and serves it as a one-entry table.
 */
#include "kelo_hal_memory.h"

#include "access/memory_map.h"

namespace {

constexpr size_t kMainStackReserve = 1024;

KeloHalMemoryRegion heap_region() {
    const uintptr_t start = memory_map_image_end();
    const uintptr_t end = memory_map_ram_start() + memory_map_ram_size() - kMainStackReserve;
    return {reinterpret_cast<void*>(start), end - start};
}

}  // namespace

extern "C" {

const KeloHalMemoryRegion* kelo_hal_memory_get_region(size_t index) {
    static KeloHalMemoryRegion regions[1];
    if (index != 0) return nullptr;
    // The entry is rewritten in static storage on each call, so the pointer outlives the call.
    regions[0] = heap_region();
    return &regions[0];
}

KeloHalMemoryHeapTrackMode kelo_hal_memory_get_heap_track_mode(void) { return KeloHalMemoryHeapTrackModeNone; }

void* kelo_hal_memory_pool_alloc(size_t) { return nullptr; }

}  // extern "C"
