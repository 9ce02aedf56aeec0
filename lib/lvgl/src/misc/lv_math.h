// Small integer helpers.
#pragma once

#include "lv_types.h"

#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
#define LV_MIN3(a, b, c) (LV_MIN(LV_MIN(a, b), c))
#define LV_MAX3(a, b, c) (LV_MAX(LV_MAX(a, b), c))
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))
// The lower bound wins when the bounds cross.
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))
// Mixes in 0..255 steps with rounding: LV_UDIV255(a * b) is a * b / 255.
#define LV_UDIV255(x) (((x) * 0x8081U) >> 0x17)

#define LV_OPA_MIX2(a1, a2) (((int32_t)(a1) * (a2)) >> 8)

#ifdef __cplusplus
extern "C" {
#endif

// Linear map of `x` from [min_in, max_in] onto [min_out, max_out], clamped to the output range.
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);

#ifdef __cplusplus
}
#endif
