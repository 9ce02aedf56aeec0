// Scrolling: an object's content (its children) is moved by the scroll offset. Offsets grow as the
// content moves left or up: lv_obj_get_scroll_y is how far the content is scrolled down past the
// object's top. lv_obj_scroll_by(dx, dy) moves the content by dx, dy (positive: right, down).
#pragma once

#include "../misc/lv_anim.h"
#include "../misc/lv_area.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_SCROLLBAR_MODE_OFF,     // never
    LV_SCROLLBAR_MODE_ON,      // always, on the scrollable directions
    LV_SCROLLBAR_MODE_ACTIVE,  // while scrolling
    LV_SCROLLBAR_MODE_AUTO,    // when the content is larger than the object
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir);
// Where lv_obj_scroll_to_view puts a child of this object.
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);

int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
// How far the content reaches past each side of the content box (negative: it ends inside).
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
int32_t lv_obj_get_scroll_left(lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(lv_obj_t* obj);

// Sends SCROLL_BEGIN (with the animation, or NULL without one), SCROLL per step and SCROLL_END.
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
// As lv_obj_scroll_by but never past the content's extent on either side.
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
// Scrolls the parent so that the object is seen (placed by the parent's snap setting).
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);
// The same for every ancestor up to the screen.
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en);
bool lv_obj_is_scrolling(const lv_obj_t* obj);
// Brings the offset back within the content's extent (after the content shrank).
void lv_obj_readjust_scroll(lv_obj_t* obj, lv_anim_enable_t anim_en);
// Areas of the horizontal and vertical scroll bars; empty (x2 < x1) when not shown.
void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver);
void lv_obj_scrollbar_invalidate(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
