// LVGL's operating-system layer over the core runtime (LV_OS_CUSTOM): the types behind the hooks
// of lvgl's osal/lv_os.h. Threads are runtime threads, mutexes runtime mutexes of the normal kind,
// and a thread sync is a pending flag plus the waiting thread, woken by thread flag 1.
#pragma once

#include "kelo/core/mutex.h"
#include "kelo/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    KeloThread* thread;
    void (*callback)(void*);
    void* user_data;
} lv_thread_t;

typedef KeloMutex* lv_mutex_t;

typedef struct {
    KeloThreadId waiter;  // the thread blocked in lv_thread_sync_wait, if any
    bool pending;         // a signal that no wait has taken yet
} lv_thread_sync_t;

// The thread flag a signal sets on the waiter.
#define LV_OS_SYNC_THREAD_FLAG 1U

#ifdef __cplusplus
}
#endif
