// LVGL's plain bitmap-font format (what its font converter writes): glyph descriptors, one bitmap
// array, and character maps from Unicode code points to glyph ids. This subset has no kerning and
// no compression; 1, 2, 4 and 8 bits per pixel.
#pragma once

#include "lv_font.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t bitmap_index : 20;  // first byte of the glyph in glyph_bitmap
    uint32_t adv_w : 12;         // advance in 1/16 pixels
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,  // a range; glyph_id_ofs_list (uint8) per code point
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,   // unicode_list of offsets; glyph_id_ofs_list (uint16) per entry
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY,  // a range of consecutive glyph ids
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,   // unicode_list of offsets, consecutive glyph ids
} lv_font_fmt_txt_cmap_type_t;

typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list;  // offsets from range_start, ascending
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
    LV_FONT_FMT_TXT_COMPRESSED = 1,
} lv_font_fmt_txt_bitmap_format_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc;  // glyph id 0 is reserved
    const lv_font_fmt_txt_cmap_t* cmaps;
    const void* kern_dsc;
    uint16_t kern_scale;
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2;
    uint16_t stride;  // 0: rows packed without padding
} lv_font_fmt_txt_dsc_t;

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next);
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf);
// The glyph id of a code point (0 when the font lacks it).
uint32_t lv_font_fmt_txt_get_glyph_id(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter);

#ifdef __cplusplus
}
#endif
