/*
 * Puts the size checks and the zero-size case in front of the system's core hooks. Zero-size
 * requests all get the address of one static object, which lv_realloc and lv_free recognise and
 * keep away from the hooks.
 */
#include "lv_mem.h"

#include <string.h>

#include "../misc/lv_assert.h"

namespace {

// What a zero-size allocation returns: never handed to the hooks.
uint64_t zero_mem;

}  // namespace

extern "C" {

void* lv_malloc(size_t size) {
    if (size == 0) return &zero_mem;
    void* p = lv_malloc_core(size);
    LV_ASSERT_MALLOC(p);
    return p;
}

void* lv_malloc_zeroed(size_t size) {
    void* p = lv_malloc(size);
    if (size != 0) memset(p, 0, size);
    return p;
}

void* lv_zalloc(size_t size) { return lv_malloc_zeroed(size); }

void* lv_calloc(size_t num, size_t size) {
    // Dividing avoids overflow in the check itself; testing size == 0 first avoids dividing by
    // zero.
    LV_ASSERT_MSG(size == 0 || num <= SIZE_MAX / size, "calloc overflow");
    return lv_malloc_zeroed(num * size);
}

void* lv_realloc(void* data_p, size_t new_size) {
    if (new_size == 0) {
        lv_free(data_p);
        return NULL;
    }
    // The static object is no heap block and holds no data, so growing it is a plain allocation.
    if (data_p == &zero_mem) return lv_malloc(new_size);
    void* p = lv_realloc_core(data_p, new_size);
    LV_ASSERT_MALLOC(p);
    return p;
}

void lv_free(void* data) {
    if (data == NULL || data == &zero_mem) return;
    lv_free_core(data);
}

void lv_mem_monitor(lv_mem_monitor_t* mon_p) {
    memset(mon_p, 0, sizeof(*mon_p));
    lv_mem_monitor_core(mon_p);
}

}  // extern "C"
