#pragma once

#include "../draw/lv_draw_buf.h"
#include "lv_display.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lv_display_t {
    lv_display_t* next;
    int32_t hor_res;
    int32_t ver_res;
    int32_t dpi;

    lv_draw_buf_t* buf_1;
    lv_draw_buf_t* buf_2;
    lv_draw_buf_t* buf_act;  // the buffer being drawn into
    lv_draw_buf_t static_buf_1;
    lv_draw_buf_t static_buf_2;
    uint32_t buf_size;  // bytes the caller gave per buffer
    lv_display_render_mode_t render_mode;
    lv_color_format_t color_format;
    lv_display_flush_cb_t flush_cb;
    lv_display_flush_wait_cb_t flush_wait_cb;
    volatile int flushing;       // a flush was started and is not ready yet
    volatile int flushing_last;  // the flush in progress is the refresh's last
    uint32_t rendering_in_progress : 1;

    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint8_t inv_area_joined[LV_INV_BUF_SIZE];
    uint32_t inv_p;
    int32_t inv_en_cnt;

    lv_layer_t* layer_head;  // the display's own layer, then the layers of objects being drawn

    lv_obj_t** screens;
    uint32_t screen_cnt;
    lv_obj_t* act_scr;
    lv_obj_t* prev_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;

    lv_theme_t* theme;
    lv_timer_t* refr_timer;
    lv_event_list_t event_list;
    void* user_data;
    void* driver_data;
};

#ifdef __cplusplus
}
#endif
