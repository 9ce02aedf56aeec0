// Memory of the library. Everything goes through the core hooks (lv_malloc_core & co.), which the
// system provides (LV_STDLIB_CUSTOM): here they are the firmware heap.
#pragma once

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t total_size;
    uint32_t free_cnt;
    uint32_t free_size;
    uint32_t free_biggest_size;
    uint32_t used_cnt;
    uint32_t max_used;
    uint8_t used_pct;
    uint8_t frag_pct;
} lv_mem_monitor_t;

// Size 0 gives a unique non-null pointer that lv_free accepts.
void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
void* lv_calloc(size_t num, size_t size);
void* lv_zalloc(size_t size);
// Size 0 frees and returns null.
void* lv_realloc(void* data_p, size_t new_size);
void lv_free(void* data);
void lv_mem_monitor(lv_mem_monitor_t* mon_p);

// Hooks the system provides.
void lv_mem_init(void);
void lv_mem_deinit(void);
void* lv_malloc_core(size_t size);
void* lv_realloc_core(void* p, size_t new_size);
void lv_free_core(void* p);
void lv_mem_monitor_core(lv_mem_monitor_t* mon_p);
lv_result_t lv_mem_test_core(void);

#ifdef __cplusplus
}
#endif
