// The object tree: deletion, children, parents, screens and order among siblings.
#pragma once

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sends DELETE to the object, deletes its children the same way (first to last), runs the
// destructors (derived class first) and frees it; the parent then gets CHILD_CHANGED and
// CHILD_DELETED. A display's layers cannot be deleted.
void lv_obj_delete(lv_obj_t* obj);
// Deletes every child.
void lv_obj_clean(lv_obj_t* obj);
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent);
// Negative indices count from the last child (-1 is the last).
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index);
void lv_obj_swap(lv_obj_t* obj1, lv_obj_t* obj2);
static inline void lv_obj_move_foreground(lv_obj_t* obj) { lv_obj_move_to_index(obj, -1); }
static inline void lv_obj_move_background(lv_obj_t* obj) { lv_obj_move_to_index(obj, 0); }

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
// Negative indices count from the last child; NULL when out of range.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx);
lv_obj_t* lv_obj_get_sibling(const lv_obj_t* obj, int32_t idx);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
// Index among its siblings (-1 for a screen).
int32_t lv_obj_get_index(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
