// Displays: resolution, colour format, frame buffers, the flush callback, screens and layers,
// theme, and the refresh timer that redraws the invalid areas every LV_DEF_REFR_PERIOD ms.
#pragma once

#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "../misc/lv_event.h"
#include "../misc/lv_timer.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    // Small buffers: areas are drawn in stripes and each stripe is flushed.
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    // Screen-sized buffers: only the invalid areas are redrawn, at their place; the buffer always
    // holds the whole current image. One flush per redrawn area.
    LV_DISPLAY_RENDER_MODE_DIRECT,
    // Screen-sized buffers redrawn whole on every refresh; one flush.
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

// `px_map` is the buffer the area was drawn into (in direct and full mode the whole frame buffer).
// The callback must call lv_display_flush_ready, now or later from anywhere.
typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);
// Called while the library waits for lv_display_flush_ready; without one it sleeps 1 ms per check
// through the delay callback.
typedef void (*lv_display_flush_wait_cb_t)(lv_display_t* disp);

// Creates the display with its active screen and its bottom, top and system layers and its
// refresh timer. The first display becomes the default one.
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t* disp);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
lv_display_t* lv_display_get_next(lv_display_t* disp);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
void lv_display_set_dpi(lv_display_t* disp, int32_t dpi);
int32_t lv_display_get_dpi(const lv_display_t* disp);

// The caller keeps the buffers. Set the colour format first: direct and full mode need buffers of a
// whole frame in it, partial mode at least one row (else "LVGL Assert"); a later change of format
// checks the buffers again.
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
void lv_display_set_render_mode(lv_display_t* disp, lv_display_render_mode_t render_mode);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
void lv_display_set_flush_wait_cb(lv_display_t* disp, lv_display_flush_wait_cb_t wait_cb);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
void lv_display_flush_ready(lv_display_t* disp);
// Whether the area being flushed is the last of this refresh.
bool lv_display_flush_is_last(lv_display_t* disp);
bool lv_display_is_double_buffered(lv_display_t* disp);

void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
void lv_display_set_driver_data(lv_display_t* disp, void* driver_data);
void* lv_display_get_driver_data(lv_display_t* disp);

// Objects created from now on take the theme's styles; the active screen takes them at once when
// it has no children yet.
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_screen_prev(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
void lv_display_load_screen(lv_display_t* disp, lv_obj_t* scr);
// The default display's.
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);
lv_obj_t* lv_layer_bottom(void);
void lv_screen_load(lv_obj_t* scr);

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
void lv_display_delete_refr_timer(lv_display_t* disp);

lv_event_dsc_t* lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter,
                                        void* user_data);
uint32_t lv_display_get_event_count(lv_display_t* disp);
bool lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb, void* user_data);
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param);

// Invalidation can be switched off (nested: as many enables as disables).
void lv_display_enable_invalidation(lv_display_t* disp, bool en);
bool lv_display_is_invalidation_enabled(lv_display_t* disp);

// Scales a length given for 160 DPI to the default DPI.
#define LV_DPX(n) (((n) * LV_DPI_DEF + 80) / 160)

#ifdef __cplusplus
}
#endif
