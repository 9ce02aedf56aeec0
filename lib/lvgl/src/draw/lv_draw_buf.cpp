/*
 * Lays out pixel memory and allocates, wraps, addresses and clears it. A buffer is one block: the
 * palette of an indexed format, then h rows of `stride` bytes. lv_draw_buf_create allocates the
 * block and lets lv_draw_buf_init fill in the header, from which lv_draw_buf_goto_xy later finds
 * pixels. A change of layout has to be made in the size sums and in lv_draw_buf_goto_xy alike.
 */
#include "lv_draw_buf.h"

#include "../misc/lv_assert.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"

namespace {

// Indexed formats keep their palette (ARGB8888 entries) before the rows.
uint32_t palette_bytes(lv_color_format_t cf) {
    // One 4-byte entry for each value a pixel can have: I4 has 16 values, so 64 bytes.
    switch (cf) {
        case LV_COLOR_FORMAT_I1: return 2 * 4;
        case LV_COLOR_FORMAT_I2: return 4 * 4;
        case LV_COLOR_FORMAT_I4: return 16 * 4;
        case LV_COLOR_FORMAT_I8: return 256 * 4;
        default: return 0;
    }
}

}  // namespace

extern "C" {

uint32_t lv_draw_buf_palette_size(lv_color_format_t cf) { return palette_bytes(cf); }

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format) {
    // Bits are rounded up to whole bytes, then bytes to the alignment: 10 pixels of 1 bit give 17
    // >> 3 = 2 bytes, which an alignment of 4 would make 4.
    const uint32_t bytes = (w * lv_color_format_get_bpp(color_format) + 7) >> 3;
    return (bytes + LV_DRAW_BUF_STRIDE_ALIGN - 1) / LV_DRAW_BUF_STRIDE_ALIGN * LV_DRAW_BUF_STRIDE_ALIGN;
}

lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size) {
    LV_ASSERT_NULL(draw_buf);
    if (stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    // Checked before anything is written, so a failed call leaves *draw_buf as it was.
    if (stride * h + palette_bytes(cf) > data_size) return LV_RESULT_INVALID;
    lv_memzero(draw_buf, sizeof(*draw_buf));
    draw_buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    draw_buf->header.cf = cf;
    draw_buf->header.w = w;
    draw_buf->header.h = h;
    draw_buf->header.stride = stride;
    draw_buf->data_size = data_size;
    draw_buf->data = static_cast<uint8_t*>(data);
    draw_buf->unaligned_data = data;
    return LV_RESULT_OK;
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if (stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    const uint32_t size = stride * h + palette_bytes(cf);
    auto* buf = static_cast<lv_draw_buf_t*>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    void* data = lv_malloc_zeroed(size);
    lv_draw_buf_init(buf, w, h, cf, stride, data, size);
    // Has to follow lv_draw_buf_init, which zeroes the header; lv_draw_buf_destroy asserts on the
    // ALLOCATED flag.
    buf->header.flags = LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE;
    return buf;
}

void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf) {
    if (draw_buf == NULL) return;
    LV_ASSERT_MSG(draw_buf->header.flags & LV_IMAGE_FLAGS_ALLOCATED, "not a buffer made by lv_draw_buf_create");
    lv_free(draw_buf->unaligned_data);
    lv_free(draw_buf);
}

void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y) {
    const auto cf = (lv_color_format_t)buf->header.cf;
    const uint32_t bpp = lv_color_format_get_bpp(cf);
    return buf->data + palette_bytes(cf) + y * buf->header.stride + ((x * bpp) >> 3);
}

void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* a) {
    // Area ends are inclusive, hence the -1.
    const lv_area_t all = {0, 0, (int32_t)draw_buf->header.w - 1, (int32_t)draw_buf->header.h - 1};
    lv_area_t area;
    // Clipping keeps the writes inside the rows; an area wholly outside clears nothing.
    if (!lv_area_intersect(&area, a ? a : &all, &all)) return;
    const uint32_t bpp = lv_color_format_get_bpp((lv_color_format_t)draw_buf->header.cf);
    const uint32_t row_bytes = ((uint32_t)lv_area_get_width(&area) * bpp + 7) >> 3;
    for (int32_t y = area.y1; y <= area.y2; y++) {
        lv_memzero(lv_draw_buf_goto_xy(draw_buf, (uint32_t)area.x1, (uint32_t)y), row_bytes);
    }
}

}  // extern "C"
