// LVGL's OS hooks over the core runtime.
#include "lv_os_custom.h"

#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "src/osal/lv_os.h"

namespace {

// Indexed directly by lv_thread_prio_t, so the entries must keep the order of that enum;
// LV_THREAD_PRIO_MID, value 2, picks KeloThreadPriorityNormal.
constexpr KeloThreadPriority kPriorities[] = {
    KeloThreadPriorityLowest,  // LV_THREAD_PRIO_LOWEST
    KeloThreadPriorityLow,     // LV_THREAD_PRIO_LOW
    KeloThreadPriorityNormal,  // LV_THREAD_PRIO_MID
    KeloThreadPriorityHigh,    // LV_THREAD_PRIO_HIGH
    KeloThreadPriorityHighest, // LV_THREAD_PRIO_HIGHEST
};

// Adapts the LVGL callback, which returns nothing, to the runtime's entry signature. The context
// is the caller's lv_thread_t itself, so that struct must stay alive at least until the new thread
// has read it.
int32_t thread_body(void* context) {
    auto* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

}  // namespace

extern "C" {

lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data) {
    kelo_check(thread != nullptr && callback != nullptr);
    // The cast turns a negative priority into a huge number, so one comparison guards both ends of
    // the kPriorities index.
    kelo_check((unsigned)prio <= LV_THREAD_PRIO_HIGHEST);
    // Both fields must be set before kelo_thread_start, because a thread of higher priority can
    // run thread_body before that call returns.
    thread->callback = callback;
    thread->user_data = user_data;
    thread->thread = kelo_thread_alloc_ex(name, stack_size, thread_body, thread);
    kelo_thread_set_priority(thread->thread, kPriorities[prio]);
    kelo_thread_start(thread->thread);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    (void)thread;
    kelo_crash("KeloOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    kelo_check(mutex != nullptr);
    *mutex = kelo_mutex_alloc(KeloMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    kelo_check(mutex != nullptr);
    return kelo_mutex_acquire(*mutex, KeloWaitForever) == KeloStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    kelo_check(mutex != nullptr);
    return kelo_mutex_release(*mutex) == KeloStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    kelo_check(mutex != nullptr);
    kelo_mutex_free(*mutex);
    *mutex = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    kelo_check(sync != nullptr);
    sync->waiter = nullptr;
    sync->pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    kelo_check(sync != nullptr);
    // Either a signal is already pending, or the signaller finds us as the waiter: no gap between.
    const __KeloCriticalInfo critical = __kelo_critical_enter();
    // There is one waiter slot, so only one thread may wait on a sync at a time. When a signal is
    // pending, the waiter stays null and no flag is awaited.
    const bool was_pending = sync->pending;
    sync->pending = false;
    if (!was_pending) sync->waiter = kelo_thread_get_current_id();
    __kelo_critical_exit(critical);
    if (was_pending) return LV_RESULT_OK;
    // Blocks outside the critical section. A signal that arrives just before this call is kept,
    // because the thread flag stays set until a wait takes it.
    const uint32_t flags = kelo_thread_flags_wait(LV_OS_SYNC_THREAD_FLAG, KeloFlagWaitAny, KeloWaitForever);
    return (flags & KeloFlagError) != 0 ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    kelo_check(sync != nullptr);
    const __KeloCriticalInfo critical = __kelo_critical_enter();
    const KeloThreadId waiter = sync->waiter;
    // Clearing the waiter sends one flag per wait; further signals set pending, where several
    // collapse into one.
    sync->waiter = nullptr;
    if (waiter == nullptr) sync->pending = true;
    __kelo_critical_exit(critical);
    if (waiter != nullptr) kelo_thread_flags_set(waiter, LV_OS_SYNC_THREAD_FLAG);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    (void)sync;
    return LV_RESULT_OK;
}

}  // extern "C"
