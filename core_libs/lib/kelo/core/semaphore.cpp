/*
 * Wraps binary and counting kernel semaphores in one object, with the maximum kept beside the
 * kernel's container. Acquire and release choose the thread or interrupt form by context and
 * notify the event loop link after a success. An event loop reads the state through the contract,
 * which compares the count with zero or the maximum.
 */
#include "semaphore.h"

#include "check.h"
#include "memmgr.h"

namespace {

SemaphoreHandle_t handle(KeloSemaphore* s) { return reinterpret_cast<SemaphoreHandle_t>(&s->container); }

bool in_isr() { return xPortIsInsideInterrupt() != pdFALSE; }

KeloEventLoopLink* get_link(void* object) {
    kelo_assert(object != nullptr);
    return &static_cast<KeloSemaphore*>(object)->event_loop_link;
}

// With a maximum of 3 and a count of 2 both directions are ready; at 0 only Out is, at 3 only In.
bool get_level(void* object, KeloEventLoopEvent direction) {
    auto* s = static_cast<KeloSemaphore*>(object);
    if (direction == KeloEventLoopEventIn) return kelo_semaphore_get_count(s) > 0;
    if (direction == KeloEventLoopEventOut) return kelo_semaphore_get_count(s) < s->max_count;
    kelo_crash();
}

}  // namespace

extern "C" {

const KeloEventLoopContract kelo_semaphore_event_loop_contract = {get_link, get_level};

KeloSemaphore* kelo_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    kelo_check(max_count >= 1 && initial_count <= max_count);
    kelo_check(!in_isr());
    auto* s = static_cast<KeloSemaphore*>(kelo_malloc(sizeof(KeloSemaphore)));
    s->max_count = max_count;
    SemaphoreHandle_t created;
    if (max_count == 1) {
        created = xSemaphoreCreateBinaryStatic(&s->container);
        // The kernel creates a binary semaphore empty, so an initial count of 1 takes one give.
        if (initial_count == 1) xSemaphoreGive(created);
    } else {
        created = xSemaphoreCreateCountingStatic(max_count, initial_count, &s->container);
    }
    kelo_check(created == handle(s));
    return s;
}

KeloStatus kelo_semaphore_acquire(KeloSemaphore* s, uint32_t timeout) {
    kelo_check(s != nullptr);
    if (in_isr()) {
        // An interrupt cannot wait, so a timeout is refused even if a unit is available.
        if (timeout != 0) return KeloStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xSemaphoreTakeFromISR(handle(s), &woken) != pdPASS) return KeloStatusErrorResource;
        // Asks for a task switch if the call woke a task of higher priority than the interrupted
        // one.
        portYIELD_FROM_ISR(woken);
    } else if (xSemaphoreTake(handle(s), timeout) != pdPASS) {
        return timeout == 0 ? KeloStatusErrorResource : KeloStatusErrorTimeout;
    }
    kelo_event_loop_link_notify(&s->event_loop_link, KeloEventLoopEventOut);
    return KeloStatusOk;
}

KeloStatus kelo_semaphore_release(KeloSemaphore* s) {
    kelo_check(s != nullptr);
    if (in_isr()) {
        BaseType_t woken = pdFALSE;
        // Fails when the count is already at its maximum; nothing is added and the loop is not
        // notified.
        if (xSemaphoreGiveFromISR(handle(s), &woken) != pdPASS) return KeloStatusErrorResource;
        portYIELD_FROM_ISR(woken);
    } else if (xSemaphoreGive(handle(s)) != pdPASS) {
        return KeloStatusErrorResource;
    }
    kelo_event_loop_link_notify(&s->event_loop_link, KeloEventLoopEventIn);
    return KeloStatusOk;
}

uint32_t kelo_semaphore_get_count(KeloSemaphore* s) {
    kelo_check(s != nullptr);
    return in_isr() ? uxSemaphoreGetCountFromISR(handle(s)) : uxSemaphoreGetCount(handle(s));
}

uint32_t kelo_semaphore_get_space(KeloSemaphore* s) {
    kelo_check(s != nullptr);
    // Cannot go below zero, since the kernel never lets the count pass the maximum it was created
    // with.
    return s->max_count - kelo_semaphore_get_count(s);
}

}  // extern "C"
