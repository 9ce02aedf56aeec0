// Images and layers: pixels of a source buffer (any colour format of lv_image_dsc.h) blended into
// the target with opacity, recolouring and a blend mode.
#include "../../misc/lv_math.h"
#include "lv_draw_sw.h"
#include "lv_draw_sw_blend.h"
#include "../lv_image_decoder.h"

namespace {

// One source pixel as read: plain colour, not multiplied by its alpha, and alpha 0..255, before
// recolouring and the task's opacity.
struct Px {
    lv_color_t c;
    uint32_t a;
};

// Bits `bpp` wide at pixel x of a row, MSB first.
uint32_t sub_byte(const uint8_t* row, uint32_t x, uint32_t bpp) {
    // With 2 bits per pixel, x = 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4.
    // Widths of 1, 2, 4 and 8 work, as no pixel then crosses a byte.
    const uint32_t bit = x * bpp;
    return (row[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
}

// Does not check x and y, so the caller must have clipped them to the picture.
Px read_px(const uint8_t* data, uint32_t stride, lv_color_format_t cf, uint32_t x, uint32_t y, lv_color_t alpha_color) {
    // The palette stands first in the data and the rows follow it; the indexed formats go back to
    // `data` for their entries.
    const uint8_t* pixels = data + lv_draw_buf_palette_size(cf);
    const uint8_t* row = pixels + y * stride;
    switch (cf) {
        case LV_COLOR_FORMAT_RGB888: {
            const uint8_t* p = row + x * 3;
            return {lv_color_make(p[2], p[1], p[0]), 255};
        }
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888: {
            const uint8_t* p = row + x * 4;
            return {lv_color_make(p[2], p[1], p[0]), cf == LV_COLOR_FORMAT_ARGB8888 ? p[3] : 255u};
        }
        case LV_COLOR_FORMAT_RGB565: {
            const uint32_t v = row[x * 2] | (row[x * 2 + 1] << 8);
            const uint8_t r = (uint8_t)((v >> 11) & 0x1F), g = (uint8_t)((v >> 5) & 0x3F), b = (uint8_t)(v & 0x1F);
            // The top bits are repeated in the low ones so that full scale stays full: red 31
            // gives 248 | 7 = 255, where a plain shift would stop at 248.
            return {lv_color_make((uint8_t)((r << 3) | (r >> 2)), (uint8_t)((g << 2) | (g >> 4)), (uint8_t)((b << 3) | (b >> 2))),
                    255};
        }
        case LV_COLOR_FORMAT_L8: return {lv_color_make(row[x], row[x], row[x]), 255};
        case LV_COLOR_FORMAT_AL88: return {lv_color_make(row[x * 2], row[x * 2], row[x * 2]), row[x * 2 + 1]};
        case LV_COLOR_FORMAT_A8: return {alpha_color, row[x]};
        case LV_COLOR_FORMAT_A1: return {alpha_color, sub_byte(row, x, 1) ? 255u : 0u};
        case LV_COLOR_FORMAT_A2: return {alpha_color, sub_byte(row, x, 2) * 85u};
        case LV_COLOR_FORMAT_A4: return {alpha_color, sub_byte(row, x, 4) * 17u};
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8: {
            const uint32_t bpp = lv_color_format_get_bpp(cf);
            // Palette entries take four bytes, blue, green, red, alpha, so index 3 starts at byte
            // 12.
            const uint8_t* e = data + 4 * (bpp == 8 ? row[x] : sub_byte(row, x, bpp));
            return {lv_color_make(e[2], e[1], e[0]), e[3]};
        }
        // An unknown format reads as transparent, which the blit skips.
        default: return {lv_color_black(), 0};
    }
}

}  // namespace

extern "C" {

// Shared end of the image and layer paths. Only the top left corner of `image_area` counts; the
// size comes from the header.
void lv_draw_sw_blit(lv_draw_task_t* t, const lv_image_header_t* header, const uint8_t* data, const lv_area_t* image_area,
                     const lv_draw_image_dsc_t* dsc) {
    if (dsc->opa <= LV_OPA_MIN || data == NULL) return;
    lv_area_t img = *image_area;
    lv_area_set_width(&img, (int32_t)header->w);
    lv_area_set_height(&img, (int32_t)header->h);
    lv_area_t area;
    lv_layer_t* layer = t->target_layer;
    // Besides limiting what is drawn, this keeps the source coordinates inside the picture and the
    // buffer offsets below from going negative.
    if (!lv_area_intersect(&area, &img, &t->area) || !lv_area_intersect(&area, &area, &t->clip_area) ||
        !lv_area_intersect(&area, &area, &layer->buf_area)) {
        return;
    }
    const auto src_cf = (lv_color_format_t)header->cf;
    // A stride of 0 in the header means rows of the format's usual length for that width.
    const uint32_t stride = header->stride ? header->stride : lv_draw_buf_width_to_stride(header->w, src_cf);
    const auto cf = (lv_color_format_t)layer->draw_buf->header.cf;
    const uint32_t px_size = lv_color_format_get_size(cf);
    const uint32_t opa = dsc->opa >= LV_OPA_MAX ? 255u : dsc->opa;
    const uint32_t recolor_opa = dsc->recolor_opa >= LV_OPA_MAX ? 255u : dsc->recolor_opa;
    // Alpha-only formats take the recolour colour as theirs.
    const bool alpha_only = src_cf >= LV_COLOR_FORMAT_A1 && src_cf <= LV_COLOR_FORMAT_A8;
    for (int32_t y = area.y1; y <= area.y2; y++) {
        auto* p = static_cast<uint8_t*>(lv_draw_buf_goto_xy(layer->draw_buf, (uint32_t)(area.x1 - layer->buf_area.x1),
                                                             (uint32_t)(y - layer->buf_area.y1)));
        for (int32_t x = area.x1; x <= area.x2; x++, p += px_size) {
            // Source positions count from the picture's own corner, not the clipped one: with
            // img.x1 = -3 and area.x1 = 0, the first column read is 3.
            Px s = read_px(data, stride, src_cf, (uint32_t)(x - img.x1), (uint32_t)(y - img.y1), dsc->recolor);
            if (s.a == 0) continue;
            // Recolouring changes the colour and leaves the alpha, so transparent parts keep their
            // shape.
            if (recolor_opa > LV_OPA_MIN && !alpha_only) s.c = lv_color_mix(dsc->recolor, s.c, (uint8_t)recolor_opa);
            // The two opacities multiply: a source alpha of 128 at opacity 127 blends at 64.
            lv_sw::blend_px(p, cf, s.c, lv_sw::scale(s.a, opa), dsc->blend_mode);
        }
    }
}

void lv_draw_sw_image(lv_draw_task_t* t, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    const void* src = dsc->src;
    if (lv_image_src_get_type(src) != LV_IMAGE_SRC_VARIABLE) {
        // Files are decoded by the image widget when its source is set; a file source here is drawn
        // through the decoders once.
        lv_image_decoder_dsc_t decoder;
        if (lv_image_decoder_open(&decoder, src, NULL) != LV_RESULT_OK) return;
        // The blit has to come before the close, since the decoded pixels belong to the decoder.
        lv_draw_sw_blit(t, &decoder.decoded->header, decoder.decoded->data, &dsc->image_area, dsc);
        lv_image_decoder_close(&decoder);
        return;
    }
    const auto* img = static_cast<const lv_image_dsc_t*>(src);
    LV_UNUSED(coords);
    lv_draw_sw_blit(t, &img->header, img->data, &dsc->image_area, dsc);
}

// Here `src` is a rendered layer, whose buffer serves as the picture.
void lv_draw_sw_layer(lv_draw_task_t* t, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    const auto* src = static_cast<const lv_layer_t*>(dsc->src);
    if (src->draw_buf == NULL) return;
    LV_UNUSED(coords);
    // The layer's own buffer area places it; `image_area` of the descriptor is not used.
    lv_draw_sw_blit(t, &src->draw_buf->header, src->draw_buf->data, &src->buf_area, dsc);
}

}  // extern "C"
