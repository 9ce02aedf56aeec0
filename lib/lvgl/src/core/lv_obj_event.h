// Events of objects: class handlers, user callbacks and bubbling.
//
// lv_obj_send_event calls, in order: the user callbacks added with LV_EVENT_PREPROCESS, the
// class's event callback (a class passes the event to its base with lv_obj_event_base), then the
// other user callbacks in the order added. Afterwards the event goes to the parent when it
// bubbles: CHILD_CREATED and CHILD_DELETED always do; other events do when the object has
// LV_OBJ_FLAG_EVENT_BUBBLE, except the ones about the object itself (drawing, cover check, extra
// draw size, self size, size, style and layout changes, hit test, refresh and delete).
#pragma once

#include "../misc/lv_anim.h"
#include "../misc/lv_area.h"
#include "../misc/lv_event.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_COVER_RES_COVER = 0,
    LV_COVER_RES_NOT_COVER = 1,
    LV_COVER_RES_MASKED = 2,
} lv_cover_res_t;

typedef struct {
    lv_cover_res_t res;
    const lv_area_t* area;
} lv_cover_check_info_t;

// LV_RESULT_INVALID when the object was deleted while the event ran.
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);
// Calls the event callback of the nearest base of `class_p` that has one (NULL: the object's class).
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
uint32_t lv_obj_get_event_count(lv_obj_t* obj);
lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index);
bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index);
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc);
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data);

lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
lv_layer_t* lv_event_get_layer(lv_event_t* e);
const lv_area_t* lv_event_get_old_size(lv_event_t* e);
uint32_t lv_event_get_key(lv_event_t* e);
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);
void lv_event_set_ext_draw_size(lv_event_t* e, int32_t size);
lv_point_t* lv_event_get_self_size_info(lv_event_t* e);
const lv_area_t* lv_event_get_cover_area(lv_event_t* e);
void lv_event_set_cover_res(lv_event_t* e, lv_cover_res_t res);
lv_draw_task_t* lv_event_get_draw_task(lv_event_t* e);

#ifdef __cplusplus
}
#endif
