// Solid fills and borders into RGB888, XRGB8888, ARGB8888 and L8 buffers.
#include "../../misc/lv_math.h"
#include "../../stdlib/lv_string.h"
#include "lv_draw_sw.h"

namespace {

uint8_t mix(uint8_t src, uint8_t dst, lv_opa_t opa) {
    return (uint8_t)(((uint32_t)src * opa + (uint32_t)dst * (255u - opa) + 127u) / 255u);
}

// One row of `n` pixels of a format, blended with one colour.
void blend_row_l8(uint8_t* p, int32_t n, lv_color_t color, lv_opa_t opa) {
    const uint8_t grey = lv_color_luminance(color);
    if (opa >= LV_OPA_MAX) {
        lv_memset(p, grey, (size_t)n);
        return;
    }
    for (int32_t i = 0; i < n; i++) p[i] = mix(grey, p[i], opa);
}

void blend_row_rgb(uint8_t* p, int32_t n, lv_color_t color, lv_opa_t opa, uint32_t px_size, bool alpha_byte) {
    for (int32_t i = 0; i < n; i++, p += px_size) {
        if (opa >= LV_OPA_MAX) {
            p[0] = color.blue;
            p[1] = color.green;
            p[2] = color.red;
        } else {
            p[0] = mix(color.blue, p[0], opa);
            p[1] = mix(color.green, p[1], opa);
            p[2] = mix(color.red, p[2], opa);
        }
        if (alpha_byte) p[3] = 0xFF;
    }
}

// Source over destination with straight alpha.
void blend_row_argb(uint8_t* p, int32_t n, lv_color_t color, lv_opa_t opa) {
    for (int32_t i = 0; i < n; i++, p += 4) {
        const uint32_t dst_a = p[3];
        const uint32_t dst_w = dst_a * (255u - opa) / 255u;
        const uint32_t out_a = opa + dst_w;
        if (out_a == 0) continue;
        p[0] = (uint8_t)((color.blue * opa + p[0] * dst_w) / out_a);
        p[1] = (uint8_t)((color.green * opa + p[1] * dst_w) / out_a);
        p[2] = (uint8_t)((color.red * opa + p[2] * dst_w) / out_a);
        p[3] = (uint8_t)out_a;
    }
}

// Blends one colour over the pixels of `area` (screen coordinates, already clipped to the buffer).
void blend_area(lv_layer_t* layer, const lv_area_t* area, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = layer->draw_buf;
    const auto cf = (lv_color_format_t)buf->header.cf;
    const int32_t n = lv_area_get_width(area);
    for (int32_t y = area->y1; y <= area->y2; y++) {
        auto* p = static_cast<uint8_t*>(lv_draw_buf_goto_xy(buf, (uint32_t)(area->x1 - layer->buf_area.x1),
                                                             (uint32_t)(y - layer->buf_area.y1)));
        switch (cf) {
            case LV_COLOR_FORMAT_L8: blend_row_l8(p, n, color, opa); break;
            case LV_COLOR_FORMAT_RGB888: blend_row_rgb(p, n, color, opa, 3, false); break;
            case LV_COLOR_FORMAT_XRGB8888: blend_row_rgb(p, n, color, opa, 4, true); break;
            case LV_COLOR_FORMAT_ARGB8888: blend_row_argb(p, n, color, opa); break;
            default: return;
        }
    }
}

// The part of `coords` the task may touch: its clip area and the layer's buffer.
bool visible_part(const lv_draw_task_t* t, const lv_area_t* coords, lv_area_t* out) {
    return lv_area_intersect(out, coords, &t->clip_area) && lv_area_intersect(out, out, &t->target_layer->buf_area);
}

}  // namespace

extern "C" {

void lv_draw_sw_fill(lv_draw_task_t* t, const lv_draw_fill_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->opa <= LV_OPA_MIN) return;
    lv_area_t area;
    if (!visible_part(t, coords, &area)) return;
    blend_area(t->target_layer, &area, dsc->color, dsc->opa);
}

void lv_draw_sw_border(lv_draw_task_t* t, const lv_draw_border_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->opa <= LV_OPA_MIN || dsc->width <= 0) return;
    const int32_t w = dsc->width;
    const bool top = dsc->side & LV_BORDER_SIDE_TOP, bottom = dsc->side & LV_BORDER_SIDE_BOTTOM;
    const int32_t inner_y1 = coords->y1 + (top ? w : 0), inner_y2 = coords->y2 - (bottom ? w : 0);
    lv_area_t sides[4];
    int n = 0;
    if (top) sides[n++] = {coords->x1, coords->y1, coords->x2, LV_MIN(coords->y1 + w - 1, coords->y2)};
    if (bottom) sides[n++] = {coords->x1, LV_MAX(coords->y2 - w + 1, coords->y1), coords->x2, coords->y2};
    if (dsc->side & LV_BORDER_SIDE_LEFT) sides[n++] = {coords->x1, inner_y1, coords->x1 + w - 1, inner_y2};
    if (dsc->side & LV_BORDER_SIDE_RIGHT) sides[n++] = {coords->x2 - w + 1, inner_y1, coords->x2, inner_y2};
    for (int i = 0; i < n; i++) {
        lv_area_t area;
        if (visible_part(t, &sides[i], &area)) blend_area(t->target_layer, &area, dsc->color, dsc->opa);
    }
}

}  // extern "C"
