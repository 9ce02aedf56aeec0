// Semaphores: binary (maximum 1) or counting, usable from threads and interrupts; subscribable by an
// event loop (In: an acquire would succeed, Out: a release would succeed).
#pragma once

#include <stdint.h>

#include "FreeRTOS.h"
#include "kelo/core/event_loop_link.h"
#include "kelo/core/kernel.h"
#include "semphr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    StaticSemaphore_t container;  // first: the kernel's handle is the wrapper's address
    KeloEventLoopLink event_loop_link;
    uint32_t max_count;
} KeloSemaphore;

extern const KeloEventLoopContract kelo_semaphore_event_loop_contract;

KeloSemaphore* kelo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
KeloStatus kelo_semaphore_acquire(KeloSemaphore* semaphore, uint32_t timeout);
KeloStatus kelo_semaphore_release(KeloSemaphore* semaphore);
uint32_t kelo_semaphore_get_count(KeloSemaphore* semaphore);
uint32_t kelo_semaphore_get_space(KeloSemaphore* semaphore);

#ifdef __cplusplus
}
#endif
