// Displays.
#include "lv_display_private.h"

#include "../core/lv_global.h"
#include "../core/lv_obj_private.h"
#include "../core/lv_refr.h"
#include "../draw/lv_draw_private.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "../themes/lv_theme.h"

namespace {

// The bottom, top and system layers: transparent, not scrollable, not clickable.
lv_obj_t* create_layer(lv_display_t* disp) {
    // An object without a parent goes to the default display, so lv_display_create must make disp
    // the default before calling this. Since the layers are taken off the screen list,
    // lv_display_delete has to delete them through their own pointers.
    lv_obj_t* layer = lv_obj_create(NULL);
    // Layers are not screens: take it off the list lv_obj_create put it on.
    disp->screen_cnt--;
    lv_obj_remove_style_all(layer);
    lv_obj_remove_flag(layer, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(layer, LV_SCROLLBAR_MODE_OFF);
    return layer;
}

void init_buffers(lv_display_t* disp) {
    const uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, disp->color_format);
    LV_ASSERT_MSG(stride > 0, "colour format without a pixel size");
    // Only whole rows count and a remainder is left unused. With 72 pixels of RGB888 a row takes
    // 216 bytes, so 1080 bytes give 5 rows.
    uint32_t rows = disp->buf_size / stride;
    // Outside partial mode the buffer must hold a full frame, and a larger one is still described
    // as exactly one frame high.
    if (disp->render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL) {
        LV_ASSERT_MSG(rows >= (uint32_t)disp->ver_res, "the buffer is smaller than a frame");
        rows = (uint32_t)disp->ver_res;
    }
    LV_ASSERT_MSG(rows > 0, "the buffer is smaller than one row");
    // The pointers are copied first because lv_draw_buf_init fills in the very structures they are
    // stored in.
    void* bufs[2] = {disp->static_buf_1.unaligned_data, disp->static_buf_2.unaligned_data};
    lv_draw_buf_t* dbs[2] = {&disp->static_buf_1, &disp->static_buf_2};
    for (int i = 0; i < 2; i++) {
        if (bufs[i] == NULL) continue;
        lv_draw_buf_init(dbs[i], (uint32_t)disp->hor_res, rows, disp->color_format, stride, bufs[i], disp->buf_size);
        // Keep the caller's pointer (not owned) for a later re-initialisation.
        dbs[i]->unaligned_data = bufs[i];
    }
}

// The result is still NULL when no display exists, which is why the getters below test it again.
lv_display_t* or_default(lv_display_t* disp) { return disp ? disp : lv_global.disp_default; }

}  // namespace

extern "C" {

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    LV_ASSERT_MSG(hor_res > 0 && ver_res > 0, "a display needs a size");
    auto* disp = static_cast<lv_display_t*>(lv_malloc_zeroed(sizeof(lv_display_t)));
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->dpi = LV_DPI_DEF;
    disp->color_format = LV_COLOR_FORMAT_NATIVE;
    disp->render_mode = LV_DISPLAY_RENDER_MODE_PARTIAL;
    // This is a counter and not a flag: invalidation works while it is above zero.
    disp->inv_en_cnt = 1;
    disp->layer_head = static_cast<lv_layer_t*>(lv_malloc_zeroed(sizeof(lv_layer_t)));
    lv_layer_init(disp->layer_head);

    // Walking the links rather than the displays handles an empty list without a special case.
    // Appending at the tail keeps the oldest display at the head, which lv_display_delete falls
    // back on.
    lv_display_t** tail = &lv_global.disp_head;
    while (*tail) tail = &(*tail)->next;
    *tail = disp;

    lv_display_t* prev_default = lv_global.disp_default;
    lv_global.disp_default = disp;  // the screens below belong to this display
    disp->bottom_layer = create_layer(disp);
    disp->act_scr = lv_obj_create(NULL);
    disp->top_layer = create_layer(disp);
    disp->sys_layer = create_layer(disp);
    // A later display only borrows the default while its screens are created. The first display
    // ever created finds no previous one and stays the default.
    if (prev_default) lv_global.disp_default = prev_default;

    disp->refr_timer = lv_timer_create(lv_display_refr_timer, LV_DEF_REFR_PERIOD, disp);
    lv_obj_invalidate(disp->act_scr);
    return disp;
}

void lv_display_delete(lv_display_t* disp) {
    LV_ASSERT_NULL(disp);
    // Sent before anything is torn down, so that handlers still find a complete display.
    lv_display_send_event(disp, LV_EVENT_DELETE, NULL);
    lv_obj_t* layers[3] = {disp->bottom_layer, disp->top_layer, disp->sys_layer};
    // The members are cleared before the objects go, so a lookup made during the deletion gets
    // NULL and not a layer that is being deleted.
    disp->bottom_layer = disp->top_layer = disp->sys_layer = NULL;
    // The loop after this one ends only because deleting a screen takes it off the list and lowers
    // the count.
    for (lv_obj_t* layer : layers) lv_obj_delete(layer);
    while (disp->screen_cnt > 0) lv_obj_delete(disp->screens[0]);
    if (disp->refr_timer) lv_timer_delete(disp->refr_timer);
    // p points at the link that leads to the display, so unlinking the head and unlinking a later
    // entry are the same assignment.
    for (lv_display_t** p = &lv_global.disp_head; *p; p = &(*p)->next) {
        if (*p == disp) {
            *p = disp->next;
            break;
        }
    }
    // Falls back to the oldest remaining display, or to NULL when this was the last one.
    if (lv_global.disp_default == disp) lv_global.disp_default = lv_global.disp_head;
    lv_event_remove_all(&disp->event_list);
    lv_free(disp->layer_head);
    lv_free(disp->screens);
    // The draw buffers are not freed here: they belong to whoever passed them to
    // lv_display_set_buffers.
    lv_free(disp);
}

void lv_display_set_default(lv_display_t* disp) { lv_global.disp_default = disp; }

lv_display_t* lv_display_get_default(void) { return lv_global.disp_default; }

// NULL starts the walk at the head, so passing each result back in visits every display until NULL
// comes back.
lv_display_t* lv_display_get_next(lv_display_t* disp) { return disp ? disp->next : lv_global.disp_head; }

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    if (disp == NULL) disp = lv_global.disp_default;
    return disp ? disp->hor_res : 0;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    if (disp == NULL) disp = lv_global.disp_default;
    return disp ? disp->ver_res : 0;
}

void lv_display_set_dpi(lv_display_t* disp, int32_t dpi) { disp->dpi = dpi; }

int32_t lv_display_get_dpi(const lv_display_t* disp) {
    if (disp == NULL) disp = lv_global.disp_default;
    return disp ? disp->dpi : LV_DPI_DEF;
}

// buf_size is in bytes and holds for each of the two buffers; buf2 may be NULL for single
// buffering. The pointers, size and mode must be stored before init_buffers, which reads them from
// the display. The screen is invalidated at the end because the new buffers do not hold the
// current picture yet.
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    LV_ASSERT_NULL(disp);
    LV_ASSERT_NULL(buf1);
    disp->buf_size = buf_size;
    disp->render_mode = render_mode;
    disp->static_buf_1.unaligned_data = buf1;
    disp->static_buf_2.unaligned_data = buf2;
    init_buffers(disp);
    disp->buf_1 = &disp->static_buf_1;
    disp->buf_2 = buf2 ? &disp->static_buf_2 : NULL;
    disp->buf_act = disp->buf_1;
    lv_obj_invalidate(disp->act_scr);
}

// With buffers already set, their size is checked again: going from partial to direct mode with a
// buffer of 5 rows stops at the assertion. Without buffers the mode is only recorded.
void lv_display_set_render_mode(lv_display_t* disp, lv_display_render_mode_t render_mode) {
    disp->render_mode = render_mode;
    if (disp->buf_1) init_buffers(disp);
}

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) { disp->flush_cb = flush_cb; }

void lv_display_set_flush_wait_cb(lv_display_t* disp, lv_display_flush_wait_cb_t wait_cb) {
    disp->flush_wait_cb = wait_cb;
}

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format) {
    if (disp->color_format == color_format) return;
    disp->color_format = color_format;
    // The same bytes hold fewer rows when pixels get larger. A 72 x 16 frame in L8 is 1152 bytes,
    // which is only 5 rows in RGB888 and fails the check in direct mode. Such a format must
    // therefore be set before the buffers.
    if (disp->buf_1) init_buffers(disp);
    lv_display_send_event(disp, LV_EVENT_COLOR_FORMAT_CHANGED, NULL);
    lv_obj_invalidate(disp->act_scr);
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) { return disp->color_format; }

// Ends the wait of a refresh that wants to draw the next area; it may come after the flush
// callback has returned. The last flag is cleared as well, so lv_display_flush_is_last has to be
// asked before this call.
void lv_display_flush_ready(lv_display_t* disp) {
    disp->flushing = 0;
    disp->flushing_last = 0;
}

bool lv_display_flush_is_last(lv_display_t* disp) { return disp->flushing_last != 0; }

bool lv_display_is_double_buffered(lv_display_t* disp) { return disp->buf_2 != NULL; }

void lv_display_set_user_data(lv_display_t* disp, void* user_data) { disp->user_data = user_data; }

void* lv_display_get_user_data(lv_display_t* disp) { return disp->user_data; }

void lv_display_set_driver_data(lv_display_t* disp, void* driver_data) { disp->driver_data = driver_data; }

void* lv_display_get_driver_data(lv_display_t* disp) { return disp->driver_data; }

void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th) {
    disp = or_default(disp);
    disp->theme = th;
    // Only a screen without children gets the new theme here, so one that is already built up
    // keeps its look.
    if (disp->act_scr && disp->act_scr->child_cnt == 0) lv_theme_apply(disp->act_scr);
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    disp = or_default(disp);
    return disp ? disp->theme : NULL;
}

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    disp = or_default(disp);
    return disp ? disp->act_scr : NULL;
}

lv_obj_t* lv_display_get_screen_prev(lv_display_t* disp) {
    disp = or_default(disp);
    return disp ? disp->prev_scr : NULL;
}

lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    disp = or_default(disp);
    return disp ? disp->top_layer : NULL;
}

lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    disp = or_default(disp);
    return disp ? disp->sys_layer : NULL;
}

lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    disp = or_default(disp);
    return disp ? disp->bottom_layer : NULL;
}

void lv_display_load_screen(lv_display_t* disp, lv_obj_t* scr) {
    LV_ASSERT_OBJ(scr, &lv_obj_class);
    LV_ASSERT_MSG(scr->parent == NULL && scr->disp == disp, "not a screen of this display");
    lv_obj_t* old = disp->act_scr;
    // Loading the active screen again does nothing: no events are sent and prev_scr stays as it
    // is.
    if (old == scr) return;
    // The two start events go out while the old screen is still active, and the two closing ones
    // after the switch. A handler that asks for the active screen gets a different answer in each
    // pair.
    lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOAD_START, NULL);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOAD_START, NULL);
    disp->prev_scr = old;
    disp->act_scr = scr;
    lv_obj_mark_layout_as_dirty(scr);
    lv_obj_invalidate(scr);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOADED, NULL);
    lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOADED, NULL);
}

lv_obj_t* lv_screen_active(void) { return lv_display_get_screen_active(NULL); }

lv_obj_t* lv_layer_top(void) { return lv_display_get_layer_top(NULL); }

lv_obj_t* lv_layer_sys(void) { return lv_display_get_layer_sys(NULL); }

lv_obj_t* lv_layer_bottom(void) { return lv_display_get_layer_bottom(NULL); }

// Takes the display from the screen and not the default one, as lv_display_load_screen asserts
// that the two belong together.
void lv_screen_load(lv_obj_t* scr) { lv_display_load_screen(lv_obj_get_display(scr), scr); }

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) { return disp->refr_timer; }

void lv_display_delete_refr_timer(lv_display_t* disp) {
    if (disp->refr_timer == NULL) return;
    lv_timer_delete(disp->refr_timer);
    // Clearing the pointer makes a second call harmless and keeps lv_display_delete from deleting
    // the timer again.
    disp->refr_timer = NULL;
}

lv_event_dsc_t* lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter,
                                        void* user_data) {
    return lv_event_add(&disp->event_list, event_cb, filter, user_data);
}

uint32_t lv_display_get_event_count(lv_display_t* disp) { return lv_event_get_count(&disp->event_list); }

bool lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb, void* user_data) {
    for (uint32_t i = 0; i < disp->event_list.cnt; i++) {
        const lv_event_dsc_t* d = disp->event_list.dsc[i];
        // Both the callback and the user data must match, and only the first match is removed.
        // Returning at once also means the loop does not go on over a list that has just changed.
        if (d->cb == event_cb && d->user_data == user_data) return lv_event_remove(&disp->event_list, i);
    }
    return false;
}

// Handlers are called in two passes, first those registered for preprocessing and then the rest.
// The second pass is skipped when the first fails or a handler stops the processing. The event
// lives on this stack frame, so it must be popped on every path before returning.
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param) {
    lv_event_t e;
    lv_memzero(&e, sizeof(e));
    e.code = code;
    e.current_target = disp;
    e.original_target = disp;
    e.param = param;
    lv_event_push(&e);
    lv_result_t res = lv_event_send(&disp->event_list, &e, true);
    if (res == LV_RESULT_OK && !e.stop_processing) res = lv_event_send(&disp->event_list, &e, false);
    lv_event_pop(&e);
    return res;
}

void lv_display_enable_invalidation(lv_display_t* disp, bool en) {
    disp = or_default(disp);
    // Calls add up: after two disables the counter goes from 1 to -1, and it takes two enables to
    // get invalidation working again.
    disp->inv_en_cnt += en ? 1 : -1;
}

bool lv_display_is_invalidation_enabled(lv_display_t* disp) {
    disp = or_default(disp);
    return disp->inv_en_cnt > 0;
}

}  // extern "C"
