// Records of the drawing pipeline, for draw units and the refresh.
#pragma once

#include "../osal/lv_os.h"
#include "lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lv_draw_task_t {
    lv_draw_task_t* next;
    lv_draw_task_type_t type;
    lv_area_t area;        // the whole shape
    lv_area_t _real_area;  // what it can touch (the area, or more for shadows)
    lv_area_t clip_area;   // the layer's clip area when the task was added
    volatile int state;    // lv_draw_task_state_t
    void* draw_dsc;        // a copy of the descriptor, owned by the task
    lv_layer_t* target_layer;
    uint8_t preferred_draw_unit_id;
    uint8_t preference_score;  // lower is better; 100 means any unit will do
};

struct lv_draw_unit_t {
    lv_draw_unit_t* next;
    const char* name;
    uint8_t idx;
    // Takes an available task of the layer if the unit is idle: 1 when it took one, 0 when busy,
    // LV_DRAW_UNIT_IDLE when there was nothing for it.
    int32_t (*dispatch_cb)(lv_draw_unit_t* draw_unit, lv_layer_t* layer);
    // Rates a new task (sets preferred_draw_unit_id and preference_score when it does better).
    int32_t (*evaluate_cb)(lv_draw_unit_t* draw_unit, lv_draw_task_t* task);
    int32_t (*delete_cb)(lv_draw_unit_t* draw_unit);
};

struct lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area;  // the screen area the buffer holds
    lv_color_format_t color_format;
    lv_area_t _clip_area;  // where drawing may reach now (screen coordinates)
    lv_area_t phy_clip_area;
    lv_draw_task_t* draw_task_head;
    lv_layer_t* parent;
    lv_layer_t* next;
    bool all_tasks_added;  // no more tasks will come (a layer's blend waits for this)
    bool blended;          // its blend task finished: the layer can go
    void* user_data;
};

typedef struct {
    lv_draw_unit_t* unit_head;
    uint32_t unit_cnt;
    lv_thread_sync_t sync;  // units signal finished tasks to the refresh
} lv_draw_global_info_t;

#ifdef __cplusplus
}
#endif
