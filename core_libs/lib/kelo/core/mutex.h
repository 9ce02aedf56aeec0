// Mutexes over the kernel's mutexes: normal (with priority inheritance) and recursive.
#pragma once

#include "FreeRTOS.h"
#include "kelo/core/event_loop_link.h"
#include "kelo/core/kernel.h"
#include "semphr.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    KeloMutexTypeNormal = 0,
    KeloMutexTypeRecursive = 1,
} KeloMutexType;

typedef struct {
    StaticSemaphore_t container;  // first: the kernel's handle is the wrapper's address
    KeloEventLoopLink event_loop_link;
    KeloMutexType type;
} KeloMutex;

KeloMutex* kelo_mutex_alloc(KeloMutexType type);
void kelo_mutex_free(KeloMutex* mutex);
KeloStatus kelo_mutex_acquire(KeloMutex* mutex, uint32_t timeout);
KeloStatus kelo_mutex_release(KeloMutex* mutex);
TaskHandle_t kelo_mutex_get_owner(KeloMutex* mutex);

#ifdef __cplusplus
}
#endif
