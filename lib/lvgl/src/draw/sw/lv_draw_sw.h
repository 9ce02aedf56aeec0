// The software draw unit: one unit per LV_DRAW_SW_DRAW_UNIT_CNT, each with a thread ("swdraw")
// that renders the tasks it takes into the target layer's buffer (RGB888, XRGB8888, ARGB8888, L8).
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
void lv_draw_sw_label(lv_draw_task_t* t, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_sw_image(lv_draw_task_t* t, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
// Blends a finished layer (`dsc->src`, ARGB8888) with the descriptor's opacity and blend mode.
void lv_draw_sw_layer(lv_draw_task_t* t, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
// Pixels of a buffer of any supported format whose top-left corner sits at image_area's, inside the
// task's area.
void lv_draw_sw_blit(lv_draw_task_t* t, const lv_image_header_t* header, const uint8_t* data,
                     const lv_area_t* image_area, const lv_draw_image_dsc_t* dsc);

#ifdef __cplusplus
}
#endif
