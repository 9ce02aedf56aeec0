#include "kelo_hal_mpu.h"

#include "access/cortex.h"
#include "kelo/core/check.h"

namespace {

constexpr uintptr_t kGranule = 32;

}  // namespace

extern "C" {

void kelo_hal_mpu_protect_read_only(KeloHalMpuRegion region, uintptr_t address, size_t size) {
    kelo_assert(address % kGranule == 0 && size % kGranule == 0 && size != 0);
    cortex_mpu_set_read_only_region(region, address, size);
}

void kelo_hal_mpu_set_stack_protection(void* stack) {
    const uintptr_t start = (reinterpret_cast<uintptr_t>(stack) + kGranule - 1) & ~(kGranule - 1);
    kelo_hal_mpu_protect_read_only(KeloHalMpuRegionStack, start, kGranule);
}

}  // extern "C"
