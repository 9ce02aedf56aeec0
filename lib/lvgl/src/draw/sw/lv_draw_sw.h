// The software draw unit: one unit per LV_DRAW_SW_DRAW_UNIT_CNT, each with a thread ("swdraw")
// that renders the tasks it takes into the target layer's buffer.
#pragma once

#include "../lv_draw_private.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_draw_unit_t base_unit;
    lv_draw_task_t* volatile task_act;  // the task being rendered (set by dispatch, cleared when done)
    lv_thread_sync_t sync;
    lv_thread_t thread;
    volatile bool inited;
    volatile bool exit_status;
} lv_draw_sw_unit_t;

void lv_draw_sw_init(void);

// Renderers, each clipped to the task's clip area and the layer's buffer.
void lv_draw_sw_fill(lv_draw_task_t* t, const lv_draw_fill_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_sw_border(lv_draw_task_t* t, const lv_draw_border_dsc_t* dsc, const lv_area_t* coords);

#ifdef __cplusplus
}
#endif
