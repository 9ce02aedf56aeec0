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
    bool w_content;  // the width follows the content (its percentages of it had no reference)
    bool h_content;
} lv_layout_size_t;

// The size the object asks for, given the reference for its percentages: its parent's content
// size, or LV_LAYOUT_INDEF on an axis where the parent's size follows its content.
lv_layout_size_t lv_obj_layout_measure(lv_obj_t* obj, int32_t ref_w, int32_t ref_h);
// Gives the object its coordinates (invalidating the old and new areas and sending SIZE_CHANGED
// when they change), then lays out its children.
void lv_obj_layout_place(lv_obj_t* obj, int32_t x, int32_t y, lv_layout_size_t size);

// The box an object lays its children out in: the reference for their percentages (per axis,
// LV_LAYOUT_INDEF when the object's size follows its content), the content box's size, and its
// top-left corner with the scroll offset applied.
typedef struct {
    int32_t ref_w;
    int32_t ref_h;
    int32_t w;
    int32_t h;
    lv_point_t origin;
} lv_layout_box_t;

// Flex: the content size of the container's layout items measured against the references; with
// `box` the items are also placed in it.
lv_layout_size_t lv_flex_layout(lv_obj_t* cont, int32_t ref_w, int32_t ref_h, const lv_layout_box_t* box);

#ifdef __cplusplus
}
#endif
