// Canvas: an image whose pixels are a buffer the caller owns (or a draw buffer); the caller writes
// into it and invalidates the canvas, or draws into it through a layer.
#pragma once

#include "../image/lv_image.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
// The caller's buffer of w x h pixels in `cf`, rows without padding (indexed formats: the palette
// first). It must live as long as the canvas shows it.
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
// Palette entry `index` of an indexed buffer.
void lv_canvas_set_palette(lv_obj_t* obj, uint8_t index, lv_color32_t color);
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y);
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
// A layer over the canvas's buffer for lv_draw_* calls; lv_canvas_finish_layer renders them.
void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer);
void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer);

#ifdef __cplusplus
}
#endif
