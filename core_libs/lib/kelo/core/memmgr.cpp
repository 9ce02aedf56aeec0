// The firmware's allocation functions over the heap.
#include "memmgr.h"

#include <string.h>

#include "check.h"
#include "kelo_hal_memory.h"
#include "memmgr_heap.h"

extern "C" {

void* kelo_malloc(size_t size) { return pvPortMalloc(size); }

void kelo_free(void* pointer) { vPortFree(pointer); }

void* kelo_calloc(size_t count, size_t size) {
    // The heap's sizes are 32-bit: a product beyond that could never be served.
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total) || total > 0xFFFFFFFFu) kelo_crash("out of memory");
    return pvPortMalloc(total);
}

void* kelo_realloc(void* pointer, size_t size) {
    if (size == 0) {
        vPortFree(pointer);
        return nullptr;
    }
    // This is the block's whole payload, which can exceed the size first asked for: a request for
    // 20 bytes gets at least 24.
    const size_t old = pointer != nullptr ? memmgr_heap_get_payload_size(pointer) : 0;
    // The block moves even when shrinking, and old and new must fit in the heap together.
    void* fresh = pvPortMalloc(size);
    if (pointer != nullptr) {
        memcpy(fresh, pointer, old < size ? old : size);
        vPortFree(pointer);
    }
    return fresh;
}

char* kelo_strdup(const char* text) {
    kelo_check(text != nullptr);
    // Counts the terminator, so an empty text still asks for 1 byte and avoids the malloc(0)
    // crash.
    const size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(pvPortMalloc(size));
    memcpy(copy, text, size);
    return copy;
}

void* memmgr_alloc_from_pool(size_t size) {
    // A pool block lies outside the heap, so the result must not go to kelo_free.
    void* memory = kelo_hal_memory_pool_alloc(size);
    if (memory == nullptr) memory = pvPortMalloc(size);
    return memory;
}

}  // extern "C"
