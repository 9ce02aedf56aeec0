/*
 * Shows a pixel buffer by making it the source of the image class the canvas derives from.
 * lv_canvas_set_buffer wraps raw memory in a draw buffer held inside the object and passes it on
 * to lv_canvas_set_draw_buf, the one place that links buffer and image. Pixel and palette calls
 * write straight into that memory and invalidate the object, while layer drawing runs as draw
 * tasks between lv_canvas_init_layer and lv_canvas_finish_layer.
 */
#include "lv_canvas.h"

#include "../../draw/lv_draw_private.h"
#include "../../draw/sw/lv_draw_sw_blend.h"
#include "../../stdlib/lv_string.h"
#include "../image/lv_image_private.h"

namespace {

struct lv_canvas_t {
    // Must stay first: the object pointer is cast to this record, and the image class works on the
    // same start.
    lv_image_t img;
    // Null until a buffer is set; points either at static_buf or at a draw buffer from the caller.
    lv_draw_buf_t* draw_buf;
    lv_draw_buf_t static_buf;  // wraps the caller's buffer
};

lv_canvas_t* canvas(lv_obj_t* obj) { return reinterpret_cast<lv_canvas_t*>(obj); }

}  // namespace

extern "C" {

const lv_obj_class_t lv_canvas_class = {
    /*base_class*/ &lv_image_class,
    /*constructor_cb*/ NULL,
    /*destructor_cb*/ NULL,
    /*event_cb*/ NULL,
    /*user_data*/ NULL,
    /*name*/ "canvas",
    /*width_def*/ 0,
    /*height_def*/ 0,
    /*editable*/ LV_OBJ_CLASS_EDITABLE_INHERIT,
    /*group_def*/ LV_OBJ_CLASS_GROUP_DEF_FALSE,
    /*instance_size*/ sizeof(lv_canvas_t),
    /*theme_inheritable*/ LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    LV_ASSERT_OBJ(obj, &lv_canvas_class);
    LV_ASSERT_NULL(buf);
    lv_canvas_t* c = canvas(obj);
    const uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)w, cf);
    // The size passed covers the palette as well as the rows: a 9 x 9 I1 buffer needs 8 + 2 * 9 =
    // 26 bytes.
    lv_draw_buf_init(&c->static_buf, (uint32_t)w, (uint32_t)h, cf, stride, buf,
                     stride * (uint32_t)h + lv_draw_buf_palette_size(cf));
    lv_canvas_set_draw_buf(obj, &c->static_buf);
}

void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    LV_ASSERT_OBJ(obj, &lv_canvas_class);
    canvas(obj)->draw_buf = draw_buf;
    // The same buffer again may have a new size or format: the image takes the header anew.
    if (lv_image_get_src(obj) == draw_buf) lv_image_src_changed(obj);
    else lv_image_set_src(obj, draw_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) { return canvas(obj)->draw_buf; }

void lv_canvas_set_palette(lv_obj_t* obj, uint8_t index, lv_color32_t color) {
    lv_draw_buf_t* buf = canvas(obj)->draw_buf;
    if (buf == NULL) return;
    // An entry takes four bytes, so the 8-byte palette of I1 has two entries; an index past the
    // last one is ignored.
    const uint32_t entries = lv_draw_buf_palette_size((lv_color_format_t)buf->header.cf) / 4;
    if (index >= entries) return;
    uint8_t* e = buf->data + index * 4;
    e[0] = color.blue;
    e[1] = color.green;
    e[2] = color.red;
    e[3] = color.alpha;
    lv_obj_invalidate(obj);
}

void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = canvas(obj)->draw_buf;
    // Pixels outside the buffer are dropped silently, so callers may draw shapes that run over the
    // edge.
    if (buf == NULL || x < 0 || y < 0 || x >= (int32_t)buf->header.w || y >= (int32_t)buf->header.h) return;
    const auto cf = (lv_color_format_t)buf->header.cf;
    auto* p = static_cast<uint8_t*>(lv_draw_buf_goto_xy(buf, (uint32_t)x, (uint32_t)y));
    const uint32_t bpp = lv_color_format_get_bpp(cf);
    if (bpp < 8) {
        // Indexed and alpha formats below a byte: the colour's luminance picks index 0 or 1 (I1)
        // or the opacity the level (A1..A4).
        const uint32_t shift = 8 - bpp - (((uint32_t)x * bpp) & 7);
        // The leftmost pixel sits in the highest bits. For two bits per pixel and x = 5, the bit
        // offset is 10 & 7 = 2, the shift 8 - 2 - 2 = 4 and the mask 0x30; the neighbours in the
        // byte keep their bits.
        const uint32_t mask = ((1u << bpp) - 1) << shift;
        // Keeps the top bits of the 8-bit value: an opacity of 0xC0 becomes level 3 in two bits,
        // and in I1 a luminance of 128 or more picks index 1.
        uint32_t v = cf >= LV_COLOR_FORMAT_A1 ? opa >> (8 - bpp) : lv_color_luminance(color) >> (8 - bpp);
        *p = (uint8_t)((*p & ~mask) | ((v << shift) & mask));
    } else if (cf == LV_COLOR_FORMAT_A8) {
        *p = opa;
    } else if (cf == LV_COLOR_FORMAT_ARGB8888) {
        // Stored, not blended: the opacity becomes the pixel's alpha, so a transparent pixel can
        // replace an opaque one.
        p[0] = color.blue, p[1] = color.green, p[2] = color.red, p[3] = opa;
    } else {
        lv_sw::blend_px(p, cf, color, opa, LV_BLEND_MODE_NORMAL);
    }
    lv_obj_invalidate(obj);
}

lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y) {
    // This zero colour is also the answer for a missing buffer, a position outside it and the
    // formats the switch does not list.
    lv_color32_t out = {0, 0, 0, 0};
    lv_draw_buf_t* buf = canvas(obj)->draw_buf;
    if (buf == NULL || x < 0 || y < 0 || x >= (int32_t)buf->header.w || y >= (int32_t)buf->header.h) return out;
    const auto cf = (lv_color_format_t)buf->header.cf;
    const auto* p = static_cast<const uint8_t*>(lv_draw_buf_goto_xy(buf, (uint32_t)x, (uint32_t)y));
    switch (cf) {
        case LV_COLOR_FORMAT_L8: out = {p[0], p[0], p[0], 0xFF}; break;
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888: out = {p[0], p[1], p[2], 0xFF}; break;
        case LV_COLOR_FORMAT_ARGB8888: out = {p[0], p[1], p[2], p[3]}; break;
        case LV_COLOR_FORMAT_I1: {
            // Bit 7 holds the leftmost pixel, so x = 8 reads the top bit of its row's second byte.
            // The bit then selects a four-byte entry from the palette at the start of the data.
            const uint8_t* e = buf->data + 4 * ((*p >> (7 - (x & 7))) & 1);
            out = {e[0], e[1], e[2], e[3]};
            break;
        }
        default: break;
    }
    return out;
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = canvas(obj)->draw_buf;
    if (buf == NULL) return;
    for (int32_t y = 0; y < (int32_t)buf->header.h; y++) {
        // Going through lv_canvas_set_px applies the same rules per format, so an indexed buffer
        // is filled with an index and its palette stays as it was.
        for (int32_t x = 0; x < (int32_t)buf->header.w; x++) lv_canvas_set_px(obj, x, y, color, opa);
    }
}

void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer) {
    lv_draw_buf_t* buf = canvas(obj)->draw_buf;
    LV_ASSERT_NULL(buf);
    lv_layer_init(layer);
    layer->draw_buf = buf;
    layer->color_format = (lv_color_format_t)buf->header.cf;
    // Areas include both ends, hence the - 1. The layer's origin is the buffer's first pixel, so
    // drawing coordinates are relative to the canvas and not to the screen.
    lv_area_set(&layer->buf_area, 0, 0, (int32_t)buf->header.w - 1, (int32_t)buf->header.h - 1);
    layer->_clip_area = layer->buf_area;
    layer->phy_clip_area = layer->buf_area;
}

void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer) {
    // Returns only once the task list is empty, so a layer on the caller's stack may go out of
    // scope afterwards and the pixels are ready to read.
    while (layer->draw_task_head) {
        lv_draw_dispatch_wait_for_request();
        lv_draw_dispatch_layer(NULL, layer);
    }
    lv_obj_invalidate(obj);
}

}  // extern "C"
