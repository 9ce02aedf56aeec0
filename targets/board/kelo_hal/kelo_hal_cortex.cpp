#include "kelo_hal_cortex.h"

#include "access/cortex.h"
#include "kelo/core/check.h"

namespace {

constexpr uint32_t kCoreClockHz = 160000000;
constexpr uint32_t kCyclesPerUs = kCoreClockHz / 1000000;

}  // namespace

extern "C" {

KeloHalCortexTimer kelo_hal_cortex_timer_get(uint32_t timeout_us) {
    kelo_check(timeout_us < 0xFFFFFFFFU / kCyclesPerUs);  // the cycle count would overflow
    return {cortex_cycle_count(), timeout_us * kCyclesPerUs};
}

bool kelo_hal_cortex_timer_is_expired(KeloHalCortexTimer timer) {
    // Unsigned difference: a counter wrap is harmless.
    return cortex_cycle_count() - timer.start >= timer.value;
}

void kelo_hal_cortex_delay_us(uint32_t microseconds) {
    const KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(microseconds);
    while (!kelo_hal_cortex_timer_is_expired(timer)) {
    }
}

}  // extern "C"
