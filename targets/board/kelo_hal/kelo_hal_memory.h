// The board's memory table: the heap region and the heap-track mode.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} KeloHalMemoryRegion;

typedef enum : uint8_t {
    KeloHalMemoryHeapTrackModeNone = 0,
    KeloHalMemoryHeapTrackModeMain = 1,
    KeloHalMemoryHeapTrackModeTree = 2,
    KeloHalMemoryHeapTrackModeAll = 3,
} KeloHalMemoryHeapTrackMode;

// Region `index` of the memory table, or null when the board has none. Region 0 is the heap: from the
// end of the image's static data to 1 KiB below the top of RAM (kept for the main stack).
const KeloHalMemoryRegion* kelo_hal_memory_get_region(size_t index);

// Which threads the heap tracer follows; this board reports None.
KeloHalMemoryHeapTrackMode kelo_hal_memory_get_heap_track_mode(void);

// The board's separate pool for memory that is never released; null: this board has none.
void* kelo_hal_memory_pool_alloc(size_t size);

#ifdef __cplusplus
}
#endif
