// Cycle-counter timing of the Cortex-M33 core (160 MHz).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start;  // cycle counter at creation
    uint32_t value;  // duration in processor cycles
} KeloHalCortexTimer;

void kelo_hal_cortex_delay_us(uint32_t microseconds);
KeloHalCortexTimer kelo_hal_cortex_timer_get(uint32_t timeout_us);
bool kelo_hal_cortex_timer_is_expired(KeloHalCortexTimer timer);

#ifdef __cplusplus
}
#endif
