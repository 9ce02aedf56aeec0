// The layout pass, shared by the base positioning and the layouts.
#pragma once

#include "lv_obj_private.h"

#ifdef __cplusplus
extern "C" {
#endif

// A reference length that is not known yet: the parent's size follows its content.
#define LV_LAYOUT_INDEF INT32_MIN

typedef struct {
    int32_t w;
    int32_t h;
} lv_layout_size_t;

// The size the object asks for, given its parent's content size (or LV_LAYOUT_INDEF per axis).
lv_layout_size_t lv_obj_layout_measure(lv_obj_t* obj, int32_t ref_w, int32_t ref_h);
// Gives the object its coordinates (invalidating the old and new areas and sending SIZE_CHANGED
// when they change), then lays out its children.
void lv_obj_layout_place(lv_obj_t* obj, int32_t x, int32_t y, int32_t w, int32_t h);

// Flex: the content size of the container's layout items for a content box of cw x ch (either
// may be LV_LAYOUT_INDEF). With `origin` (the content box's top-left corner, scrolling applied)
// the items are also placed.
lv_layout_size_t lv_flex_layout(lv_obj_t* cont, int32_t cw, int32_t ch, const lv_point_t* origin);

#ifdef __cplusplus
}
#endif
