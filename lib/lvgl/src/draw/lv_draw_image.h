// Images and layers: an image task draws a source (an image descriptor, a file path or a draw
// buffer) into the area; a layer task blends a finished layer.
#pragma once

#include "lv_draw.h"
#include "lv_image_dsc.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lv_draw_image_dsc_t {
    lv_draw_dsc_base_t base;
    const void* src;  // for a layer task: the lv_layer_t to blend
    lv_image_header_t header;
    int32_t rotation;
    int32_t scale_x;
    int32_t scale_y;
    lv_point_t pivot;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    uint8_t antialias : 1;
    uint8_t tile : 1;
    lv_area_t image_area;  // where the whole image lies (the area may be part of it)
    int32_t clip_radius;
};

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
// Blends `dsc->src` (a layer made with lv_draw_layer_create) onto `layer`.
void lv_draw_layer(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);

#ifdef __cplusplus
}
#endif
