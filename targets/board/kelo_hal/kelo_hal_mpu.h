// Memory protection regions: the null-pointer region and the task stack guard.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    KeloHalMpuRegionNull = 0,   // 0x00000000..0x000FFFFF, read-only, never executable
    KeloHalMpuRegionStack = 1,  // the 32-byte stack guard, moved at every task switch
} KeloHalMpuRegion;

void kelo_hal_mpu_protect_read_only(KeloHalMpuRegion region, uintptr_t address, size_t size);
// Guards the lowest 32 bytes of a task's stack (from its start rounded up to 32 bytes).
void kelo_hal_mpu_set_stack_protection(void* stack);

#ifdef __cplusplus
}
#endif
