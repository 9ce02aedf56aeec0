// Software timers over the kernel's timers: callbacks run on the kernel's timer service task
// ("TimersSrv", priority 2) and must not block. Times are in ticks. Software timers live for the
// whole run; none of the operations may be called from interrupts or with interrupts masked.
#pragma once

#include <stdint.h>

#include "FreeRTOS.h"
#include "kelo/core/kernel.h"
#include "timers.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    KeloTimerTypeOnce = 0,
    KeloTimerTypePeriodic = 1,
} KeloTimerType;

typedef void (*KeloTimerCallback)(void* context);

typedef struct {
    StaticTimer_t container;  // first: the kernel's handle is the wrapper's address
    KeloTimerCallback cb_func;
    void* cb_context;
} KeloTimer;

// Dormant until the first start.
KeloTimer* kelo_timer_alloc(KeloTimerCallback callback, KeloTimerType type, void* context);
// Sets the period and (re)starts the timer from now. `ticks` must not be KeloWaitForever.
// KeloStatusErrorResource when the kernel refuses the command.
KeloStatus kelo_timer_start(KeloTimer* timer, uint32_t ticks);
KeloStatus kelo_timer_stop(KeloTimer* timer);

#ifdef __cplusplus
}
#endif
