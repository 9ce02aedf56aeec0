// LVGL's memory hooks (LV_STDLIB_CUSTOM) onto the firmware heap: every block LVGL uses is a
// kelo_malloc block, with its zero-fill and its crash on exhaustion.
#include "kelo/core/memmgr.h"
#include "kelo/core/memmgr_heap.h"
#include "src/stdlib/lv_mem.h"

extern "C" {

void lv_mem_init(void) {}

void lv_mem_deinit(void) {}

void* lv_malloc_core(size_t size) { return kelo_malloc(size); }

void* lv_realloc_core(void* p, size_t new_size) { return kelo_realloc(p, new_size); }

void lv_free_core(void* p) { kelo_free(p); }

void lv_mem_monitor_core(lv_mem_monitor_t* mon_p) {
    const size_t total = xPortGetTotalHeapSize();
    const size_t free_now = xPortGetFreeHeapSize();
    mon_p->total_size = (uint32_t)total;
    mon_p->free_size = (uint32_t)free_now;
    mon_p->max_used = (uint32_t)(total - xPortGetMinimumEverFreeHeapSize());
    mon_p->used_pct = total == 0 ? 0 : (uint8_t)((total - free_now) * 100 / total);
}

lv_result_t lv_mem_test_core(void) { return LV_RESULT_OK; }

}  // extern "C"
