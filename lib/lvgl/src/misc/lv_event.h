// Events: codes, callback lists and the event record handed to callbacks. Objects and displays
// each keep a list; lv_obj_send_event (core/lv_obj_event.h) adds class handlers and bubbling.
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_EVENT_ALL = 0,

    // Input and focus
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_SINGLE_CLICKED,
    LV_EVENT_DOUBLE_CLICKED,
    LV_EVENT_TRIPLE_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,  // param: the scroll animation (lv_anim_t *) or NULL without one
    LV_EVENT_SCROLL_THROW_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,  // param: uint32_t * key
    LV_EVENT_ROTARY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_INDEV_RESET,
    LV_EVENT_HOVER_OVER,
    LV_EVENT_HOVER_LEAVE,

    // Drawing
    LV_EVENT_COVER_CHECK,         // param: lv_cover_check_info_t *
    LV_EVENT_REFR_EXT_DRAW_SIZE,  // param: int32_t * (raise it to draw outside the object)
    LV_EVENT_DRAW_MAIN_BEGIN,     // param: lv_layer_t * (also for the five below)
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_TASK_ADDED,  // param: lv_draw_task_t *

    // Special
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,

    // Object life and shape
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,  // param: the new child, or NULL when one went
    LV_EVENT_CHILD_CREATED,  // sent to the parent, param: the child; always bubbles
    LV_EVENT_CHILD_DELETED,  // sent to the parent, param: NULL; always bubbles
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,  // param: lv_area_t * with the old coordinates
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,  // param: lv_point_t * (raise it to the object's own content size)

    // Displays
    LV_EVENT_INVALIDATE_AREA,  // param: lv_area_t *
    LV_EVENT_RESOLUTION_CHANGED,
    LV_EVENT_COLOR_FORMAT_CHANGED,
    LV_EVENT_REFR_REQUEST,
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY,
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,  // param: lv_area_t * (also FLUSH_FINISH)
    LV_EVENT_FLUSH_FINISH,
    LV_EVENT_FLUSH_WAIT_START,
    LV_EVENT_FLUSH_WAIT_FINISH,
    LV_EVENT_VSYNC,

    LV_EVENT_LAST,

    // Filter flag: the callback runs before the class handlers.
    LV_EVENT_PREPROCESS = 0x8000,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

struct lv_event_dsc_t {
    lv_event_cb_t cb;
    void* user_data;
    uint32_t filter;  // an event code or LV_EVENT_ALL, optionally with LV_EVENT_PREPROCESS
};

// Descriptors are allocated one by one so that a returned lv_event_dsc_t * stays valid.
typedef struct {
    lv_event_dsc_t** dsc;
    uint32_t cnt;
} lv_event_list_t;

struct lv_event_t {
    void* current_target;
    void* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    lv_event_t* prev;  // the event being sent when this one started
    uint8_t deleted : 1;  // the current target was deleted meanwhile
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

// Calls the callbacks of the list that match the code and the preprocess phase, in the order
// added. LV_RESULT_INVALID when the target was deleted by one of them.
lv_result_t lv_event_send(lv_event_list_t* list, lv_event_t* e, bool preprocess);
lv_event_dsc_t* lv_event_add(lv_event_list_t* list, lv_event_cb_t cb, lv_event_code_t filter, void* user_data);
bool lv_event_remove_dsc(lv_event_list_t* list, lv_event_dsc_t* dsc);
uint32_t lv_event_get_count(lv_event_list_t* list);
lv_event_dsc_t* lv_event_get_dsc(lv_event_list_t* list, uint32_t index);
lv_event_cb_t lv_event_dsc_get_cb(lv_event_dsc_t* dsc);
void* lv_event_dsc_get_user_data(lv_event_dsc_t* dsc);
bool lv_event_remove(lv_event_list_t* list, uint32_t index);
void lv_event_remove_all(lv_event_list_t* list);

void* lv_event_get_target(lv_event_t* e);
void* lv_event_get_current_target(lv_event_t* e);
lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void lv_event_stop_bubbling(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);

// The stack of events being sent, so that a deletion can mark the ones whose target went.
void lv_event_push(lv_event_t* e);
void lv_event_pop(lv_event_t* e);
void lv_event_mark_deleted(void* target);

#ifdef __cplusplus
}
#endif
