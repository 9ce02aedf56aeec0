// Draw buffers: pixel memory with an image header (size, colour format, stride).
#pragma once

#include "../misc/lv_area.h"
#include "lv_image_dsc.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lv_draw_buf_t {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data;  // what was allocated (NULL when the caller owns the memory)
};

// Bytes of the palette that indexed formats (I1..I8) keep before their rows; 0 for others.
uint32_t lv_draw_buf_palette_size(lv_color_format_t cf);
// Bytes per row of `w` pixels, rounded up to LV_DRAW_BUF_STRIDE_ALIGN.
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format);
// Wraps caller memory (stride 0: computed). LV_RESULT_INVALID when `data_size` is too small.
lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size);
// Allocates a buffer on the library's heap (stride 0: computed).
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
// Address of pixel (x, y) of the buffer (with sub-byte formats the byte holding it; after the palette).
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y);
// Zeroes an area of the buffer (NULL: all of it).
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* a);

#ifdef __cplusplus
}
#endif
