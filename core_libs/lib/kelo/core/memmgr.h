// Allocation functions of the firmware. Every firmware module allocates through these: they are the
// firmware heap (memmgr_heap.h). On the chip the standard malloc family and newlib's reentrant variants
// are redirected to them as well; on the virtual board the host's malloc stays the host's.
//
// Allocation never returns null: exhaustion crashes with "out of memory", a size of 0 with "malloc(0)".
// Every block is handed out zero-filled.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* kelo_malloc(size_t size);
// Null does nothing.
void kelo_free(void* pointer);
// A product that does not fit in 32 bits crashes with "out of memory".
void* kelo_calloc(size_t count, size_t size);
// Size 0 frees the block and returns null; a null pointer is a plain allocation. The new block starts
// with the old contents; the rest reads as zeros.
void* kelo_realloc(void* pointer, size_t size);
// A null text crashes.
char* kelo_strdup(const char* text);

// Memory that is never released (service threads and their stacks, kernel task records): the board's
// separate pool first, then the heap.
void* memmgr_alloc_from_pool(size_t size);

#ifdef __cplusplus
}
#endif
