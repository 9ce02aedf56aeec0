// The operating-system layer the library runs on: threads, mutexes and thread sync. With
// LV_OS_CUSTOM the system provides the hooks and the types (LV_OS_CUSTOM_INCLUDE); the library
// provides the global lock over them.
#pragma once

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_THREAD_PRIO_LOWEST,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

#ifdef __cplusplus
}
#endif

#if LV_USE_OS == LV_OS_CUSTOM
#include LV_OS_CUSTOM_INCLUDE
#else
#error "this subset runs on a custom OS layer only"
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Hooks of the OS layer.
lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data);
lv_result_t lv_thread_delete(lv_thread_t* thread);
lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_mutex_delete(lv_mutex_t* mutex);
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
// Returns once a signal came, also when it came before the wait began.
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

// The library's global lock (not recursive). lv_timer_handler takes it itself; any other thread
// holds it while it touches objects.
void lv_lock(void);
void lv_unlock(void);

// Creates the global lock (part of lv_init).
void lv_os_init(void);

#ifdef __cplusplus
}
#endif
