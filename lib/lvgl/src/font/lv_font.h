// Fonts: the glyph interface every font offers (a descriptor per letter and its bitmap) and the
// bitmap-font format of LVGL's font converter (lv_font_fmt_txt.h). Styles and themes hold fonts by
// pointer; the compiled-in fonts live in lvgl_addons/fonts.
#pragma once

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,  // 1 bit per pixel, rows packed without padding, MSB first
    LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04,
    LV_FONT_GLYPH_FORMAT_A8 = 0x08,
} lv_font_glyph_format_t;

typedef struct {
    const lv_font_t* resolved_font;  // the font that has the glyph (the font or a fallback)
    uint16_t adv_w;                  // advance in pixels
    uint16_t box_w;                  // bitmap size
    uint16_t box_h;
    int16_t ofs_x;  // from the pen position to the bitmap's left edge
    int16_t ofs_y;  // from the base line up to the bitmap's bottom edge
    lv_font_glyph_format_t format;
    uint8_t is_placeholder : 1;  // the font has no such letter: a box is drawn
    union {
        uint32_t index;
        const void* src;
    } gid;
} lv_font_glyph_dsc_t;

struct lv_font_t {
    // Fills `dsc` for `letter` (the next letter is given for kerning); false when the font lacks it.
    bool (*get_glyph_dsc)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
    // The glyph's bitmap in `dsc->format`; `draw_buf` is not used by bitmap fonts.
    const void* (*get_glyph_bitmap)(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf);
    void (*release_glyph)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc);
    int32_t line_height;  // pixels from the top of one line to the next
    int32_t base_line;    // pixels from the bottom of the line up to the base line
    uint8_t subpx : 2;
    uint8_t kerning : 1;
    uint8_t static_bitmap : 1;
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc;  // the format's own data (lv_font_fmt_txt_dsc_t)
    const lv_font_t* fallback;
    void* user_data;
};

#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;
#ifdef LV_FONT_CUSTOM_DECLARE
LV_FONT_CUSTOM_DECLARE
#endif

// Looks the letter up in the font, then in its fallbacks. When none has it, the descriptor is a
// placeholder (a box of half the line height) and the result is false.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf);
// Advance of a letter in pixels (0 for letters the font lacks).
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
static inline int32_t lv_font_get_line_height(const lv_font_t* font) { return font->line_height; }
const lv_font_t* lv_font_get_default(void);

#ifdef __cplusplus
}
#endif

#include "lv_font_fmt_txt.h"
