// All state of the library in one record, cleared by lv_init, so that a process can boot the
// library again (as the virtual board does for every test).
#pragma once

#include "../draw/lv_draw_private.h"
#include "../misc/lv_anim_private.h"
#include "../draw/lv_image_decoder.h"
#include "../misc/lv_fs.h"
#include "../misc/lv_log.h"
#include "../misc/lv_timer_private.h"
#include "../osal/lv_os.h"
#include "../tick/lv_tick.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_tick_get_cb_t get_cb;
    lv_delay_cb_t delay_cb;
    volatile uint32_t sys_time;
} lv_tick_state_t;

typedef struct {
    lv_fs_drv_t** drv;  // registered drivers, in registration order
    uint32_t drv_cnt;
} lv_fs_state_t;

typedef struct {
    bool inited;
    lv_tick_state_t tick;
    lv_log_print_g_cb_t log_print_cb;
    uint32_t log_last_tick;
    lv_mutex_t lock;
    lv_timer_state_t timer;
    lv_anim_state_t anim;
    lv_event_t* event_head;
    lv_display_t* disp_head;
    lv_display_t* disp_default;
    lv_display_t* disp_refreshing;
    lv_group_t* group_default;
    lv_draw_global_info_t draw;
    lv_fs_state_t fs;
    lv_image_decoder_t* decoder_head;  // tried in order
    bool style_refresh_disabled;
    bool layout_running;
} lv_global_t;

extern lv_global_t lv_global;

#ifdef __cplusplus
}
#endif
