// Rectangles: a background fill (colour or gradient), a border; split into fill and border tasks.
#pragma once

#include "lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac;  // 0..255 along the gradient
} lv_grad_stop_t;

typedef struct {
    lv_grad_stop_t stops[LV_GRADIENT_MAX_STOPS];
    uint8_t stops_count;
    lv_grad_dir_t dir : 3;
} lv_grad_dsc_t;

struct lv_draw_rect_dsc_t {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t opa;  // applies to every part below

    lv_color_t bg_color;
    lv_opa_t bg_opa;
    lv_grad_dsc_t bg_grad;

    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side : 5;
    uint8_t border_post : 1;  // the border is drawn after the children
};

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t opa;
    lv_color_t color;
    lv_grad_dsc_t grad;
} lv_draw_fill_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_color_t color;
    int32_t width;
    lv_opa_t opa;
    lv_border_side_t side : 5;
} lv_draw_border_dsc_t;

// Opaque white background, black border of width 0 on every side.
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_fill_dsc_init(lv_draw_fill_dsc_t* dsc);
void lv_draw_border_dsc_init(lv_draw_border_dsc_t* dsc);
// Adds a fill task for a visible background and a border task for a visible border.
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_fill(lv_layer_t* layer, const lv_draw_fill_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_border(lv_layer_t* layer, const lv_draw_border_dsc_t* dsc, const lv_area_t* coords);

#ifdef __cplusplus
}
#endif
