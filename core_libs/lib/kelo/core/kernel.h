// Kernel services: results and timeouts of the blocking primitives, ticks, delays, the
// interrupt-context test and critical sections.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t KeloStatus;
enum {
    KeloStatusOk = 0,
    KeloStatusError = -1,
    KeloStatusErrorTimeout = -2,
    KeloStatusErrorResource = -3,
    KeloStatusErrorParameter = -4,
    KeloStatusErrorNoMemory = -5,
    KeloStatusErrorISR = -6,
};

#define KeloWaitForever 0xFFFFFFFFU

// Options and error results of thread flags and event flags.
typedef enum : uint32_t {
    KeloFlagWaitAny = 0,
    KeloFlagWaitAll = 1,
    KeloFlagNoClear = 2,
    KeloFlagError = 0x80000000U,
    KeloFlagErrorUnknown = 0xFFFFFFFFU,
    KeloFlagErrorTimeout = 0xFFFFFFFEU,
    KeloFlagErrorResource = 0xFFFFFFFDU,
    KeloFlagErrorParameter = 0xFFFFFFFCU,
    KeloFlagErrorISR = 0xFFFFFFFAU,
} KeloFlag;

typedef struct {
    uint32_t isrm;  // interrupt mask level saved on entry
    bool from_isr;
    bool kernel_running;
} __KeloCriticalInfo;

bool kelo_kernel_is_irq_or_masked(void);
bool kelo_kernel_is_running(void);
uint32_t kelo_get_tick(void);
uint32_t kelo_ms_to_ticks(uint32_t milliseconds);
void kelo_delay_tick(uint32_t ticks);
void kelo_delay_ms(uint32_t milliseconds);
void kelo_delay_us(uint32_t microseconds);
__KeloCriticalInfo __kelo_critical_enter(void);
void __kelo_critical_exit(__KeloCriticalInfo info);

#ifdef __cplusplus
}
#endif
