// Size and position. Sizes are pixels, LV_PCT(x) of the parent's content box, or LV_SIZE_CONTENT.
// Positions are offsets from the alignment point inside the parent's content box. The layout pass
// (lv_obj_update_layout, run by every refresh) turns them into coordinates.
#pragma once

#include "../misc/lv_area.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
// The size of the content box: the paddings and border are added.
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
// Placed by its parent's layout (not hidden, floating or ignoring it, and the parent has one).
bool lv_obj_is_layout_positioned(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
// Runs the layout pass of the object's screen if anything changed since the last one.
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);

// Results of the last layout pass.
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
// Relative to the parent's content box (scrolling included).
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_x2(const lv_obj_t* obj);
int32_t lv_obj_get_y2(const lv_obj_t* obj);
// The x and y styles as set.
int32_t lv_obj_get_x_aligned(const lv_obj_t* obj);
int32_t lv_obj_get_y_aligned(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
// The object's own content size (LV_EVENT_GET_SELF_SIZE), as for LV_SIZE_CONTENT.
int32_t lv_obj_get_self_width(const lv_obj_t* obj);
int32_t lv_obj_get_self_height(const lv_obj_t* obj);
// Asks for a new layout when the own content size may have changed; true if it did.
bool lv_obj_refresh_self_size(lv_obj_t* obj);

// Border width plus padding on one side.
int32_t lv_obj_get_space_left(const lv_obj_t* obj);
int32_t lv_obj_get_space_right(const lv_obj_t* obj);
int32_t lv_obj_get_space_top(const lv_obj_t* obj);
int32_t lv_obj_get_space_bottom(const lv_obj_t* obj);

// Moves the object and its descendants by pixels without a layout pass (scrolling uses this).
void lv_obj_move_children_by(lv_obj_t* obj, int32_t x_diff, int32_t y_diff, bool ignore_floating);

// Marks an area of the object (clipped to it and its ancestors) for redrawing.
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);
void lv_obj_invalidate(const lv_obj_t* obj);
// Clips `area` to what of the object can be seen; false when nothing can.
bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area);
bool lv_obj_is_visible(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
