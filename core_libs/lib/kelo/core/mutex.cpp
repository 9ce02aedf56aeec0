/*
 * Offers normal and recursive kernel mutexes through one object whose stored type selects the
 * kernel calls. Acquire and release work from threads only and return an error in an interrupt,
 * while the owner query works in both. Each successful acquire or release also notifies the
 * object's event loop link.
 */
#include "mutex.h"

#include "check.h"
#include "memmgr.h"

namespace {

SemaphoreHandle_t handle(KeloMutex* mutex) { return reinterpret_cast<SemaphoreHandle_t>(&mutex->container); }

bool in_isr() { return xPortIsInsideInterrupt() != pdFALSE; }

}  // namespace

extern "C" {

KeloMutex* kelo_mutex_alloc(KeloMutexType type) {
    kelo_check(!in_isr());
    auto* mutex = static_cast<KeloMutex*>(kelo_malloc(sizeof(KeloMutex)));
    SemaphoreHandle_t created = nullptr;
    if (type == KeloMutexTypeNormal) created = xSemaphoreCreateMutexStatic(&mutex->container);
    else if (type == KeloMutexTypeRecursive) created = xSemaphoreCreateRecursiveMutexStatic(&mutex->container);
    else kelo_crash();
    // Later calls derive the handle from the container's address, so the kernel must have returned
    // exactly that.
    kelo_check(created == handle(mutex));
    mutex->type = type;
    return mutex;
}

void kelo_mutex_free(KeloMutex* mutex) {
    kelo_check(mutex != nullptr);
    kelo_check(!in_isr());
    // A loop still subscribed would be left with a link into freed memory, so both directions must
    // be detached first.
    kelo_check(mutex->event_loop_link.item_in == nullptr && mutex->event_loop_link.item_out == nullptr);
    vSemaphoreDelete(handle(mutex));
    kelo_free(mutex);
}

KeloStatus kelo_mutex_acquire(KeloMutex* mutex, uint32_t timeout) {
    kelo_check(mutex != nullptr);
    if (in_isr()) return KeloStatusErrorISR;
    // The kernel counts nested takes only through its recursive calls, so release has to branch on
    // the same type.
    const BaseType_t taken = mutex->type == KeloMutexTypeRecursive ? xSemaphoreTakeRecursive(handle(mutex), timeout)
                                                                   : xSemaphoreTake(handle(mutex), timeout);
    if (taken != pdPASS) return timeout == 0 ? KeloStatusErrorResource : KeloStatusErrorTimeout;
    // A held mutex can be released, hence Out; release reports In because an acquire may now
    // succeed.
    kelo_event_loop_link_notify(&mutex->event_loop_link, KeloEventLoopEventOut);
    return KeloStatusOk;
}

KeloStatus kelo_mutex_release(KeloMutex* mutex) {
    kelo_check(mutex != nullptr);
    if (in_isr()) return KeloStatusErrorISR;
    const BaseType_t given = mutex->type == KeloMutexTypeRecursive ? xSemaphoreGiveRecursive(handle(mutex))
                                                                   : xSemaphoreGive(handle(mutex));
    if (given != pdPASS) return KeloStatusErrorResource;
    kelo_event_loop_link_notify(&mutex->event_loop_link, KeloEventLoopEventIn);
    return KeloStatusOk;
}

TaskHandle_t kelo_mutex_get_owner(KeloMutex* mutex) {
    kelo_check(mutex != nullptr);
    if (in_isr()) return xSemaphoreGetMutexHolderFromISR(handle(mutex));
    return xSemaphoreGetMutexHolder(handle(mutex));
}

}  // extern "C"
