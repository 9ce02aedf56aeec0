// Bar: a value in a range shown as an indicator (LV_PART_INDICATOR) filling the bar's content box
// from the left (from the bottom when the bar is taller than wide).
#pragma once

#include "../../core/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_bar_class;

// Range 0..100, value 0.
lv_obj_t* lv_bar_create(lv_obj_t* parent);
// Clamped to the range. Animations are not kept: the value is set at once.
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
// An inverted range (min > max) is swapped.
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
int32_t lv_bar_get_value(const lv_obj_t* obj);
int32_t lv_bar_get_min_value(const lv_obj_t* obj);
int32_t lv_bar_get_max_value(const lv_obj_t* obj);
// The indicator's area for the current value.
void lv_bar_get_indicator_area(const lv_obj_t* obj, lv_area_t* area);

#ifdef __cplusplus
}
#endif
