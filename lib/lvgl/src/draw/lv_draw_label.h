// Text: one label task per call; the renderer lays the text out inside the area.
#pragma once

#include "../font/lv_font.h"
#include "lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_DRAW_LABEL_NO_TXT_SEL (0xFFFF)

struct lv_draw_label_dsc_t {
    lv_draw_dsc_base_t base;
    const char* text;
    const lv_font_t* font;
    uint32_t sel_start;
    uint32_t sel_end;
    lv_color_t color;
    lv_color_t sel_color;
    lv_color_t sel_bg_color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;
    int32_t ofs_y;
    lv_opa_t opa;
    lv_base_dir_t bidi_dir;
    lv_text_align_t align;
    uint32_t flag;  // text flags of the renderer
    lv_blend_mode_t blend_mode;
    uint8_t text_local : 1;   // the task keeps its own copy of the text
    uint8_t text_static : 1;  // the text outlives the task
    uint32_t text_length;     // 0: up to the terminating zero
};

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);

#ifdef __cplusplus
}
#endif
