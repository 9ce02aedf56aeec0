// Memory protection regions (Armv8-M MPU): the null-pointer region and the task stack guard.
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

// Memory attributes, the null region, the unit on (default map behind it for privileged code);
// logs "Initialization successful" under "MPU".
void kelo_hal_mpu_init(void);
// Region boundaries and sizes are multiples of 32 bytes (else "kelo_assert failed").
void kelo_hal_mpu_protect_read_only(KeloHalMpuRegion region, uintptr_t address, size_t size);
// No access and never executable. The Armv8-M MPU has no permission that denies privileged code: the
// region denies unprivileged access and execution, and privileged data access stays allowed.
void kelo_hal_mpu_protect_no_access(KeloHalMpuRegion region, uintptr_t address, size_t size);
// Guards the lowest 32 bytes of a task's stack (from its start rounded up to 32 bytes).
void kelo_hal_mpu_set_stack_protection(void* stack);
void kelo_hal_mpu_enable(void);
void kelo_hal_mpu_disable(void);

#ifdef __cplusplus
}
#endif
