// The Cortex-M33 core: early set-up, cycle-counter timing, system reset, the jump into another image and
// the debug interface in low-power modes.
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

typedef enum : uint8_t {
    KeloHalCortexJumpDFU = 0,    // the chip's system bootloader (vector table at 0x0BF90000)
    KeloHalCortexJumpSRAM = 1,   // an image in RAM at 0x20000000
    KeloHalCortexJumpFlash = 2,  // the main flash at 0x08000000
} KeloHalCortexJumpType;

// Debug trace block and debug monitor on, cycle counter from 0, flash prefetch, one-way instruction cache.
void kelo_hal_cortex_init_early(void);

// Busy-wait of `microseconds` on the cycle counter (160 MHz core).
void kelo_hal_cortex_delay_us(uint32_t microseconds);
KeloHalCortexTimer kelo_hal_cortex_timer_get(uint32_t timeout_us);
bool kelo_hal_cortex_timer_is_expired(KeloHalCortexTimer timer);
// Polls the register at `address` until (value & mask) == expected; false once `timeout_us` passed.
bool kelo_hal_cortex_wait_register(uint32_t address, uint32_t mask, uint32_t expected, uint32_t timeout_us);

// Drops every line of the instruction cache (when it is on). It also caches reads of flash, and does not
// see what the flash controller changes: after an erase or a program the old bytes could be read.
void kelo_hal_cortex_icache_invalidate(void);

// Requests a system reset (keeping the priority grouping); never returns.
__attribute__((noreturn)) void kelo_hal_cortex_system_reset(void);
// Starts another image; never returns ("Invalid parameter" for an unknown target).
__attribute__((noreturn)) void kelo_hal_cortex_jump(KeloHalCortexJumpType target);

// Keep / stop keeping the debug interface alive in the chip's Stop and Standby modes.
void kelo_hal_debug_enable(void);
void kelo_hal_debug_disable(void);

#ifdef __cplusplus
}
#endif
