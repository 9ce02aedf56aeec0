// Fills (solid colour or a two-stop gradient, rounded corners) and borders.
#include "../../misc/lv_math.h"
#include "../../stdlib/lv_string.h"
#include "lv_draw_sw.h"
#include "lv_draw_sw_blend.h"

namespace {

using lv_sw::blend_px;

// Solid colour over whole rows, the common case.
void fill_solid(lv_layer_t* layer, const lv_area_t* area, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = layer->draw_buf;
    const auto cf = (lv_color_format_t)buf->header.cf;
    const int32_t n = lv_area_get_width(area);
    const uint32_t px = lv_color_format_get_size(cf);
    const uint8_t grey = lv_color_luminance(color);
    for (int32_t y = area->y1; y <= area->y2; y++) {
        auto* p = static_cast<uint8_t*>(lv_draw_buf_goto_xy(buf, (uint32_t)(area->x1 - layer->buf_area.x1),
                                                             (uint32_t)(y - layer->buf_area.y1)));
        if (cf == LV_COLOR_FORMAT_L8 && opa >= LV_OPA_MAX) {
            lv_memset(p, grey, (size_t)n);
            continue;
        }
        const uint32_t a = opa >= LV_OPA_MAX ? 255u : opa;
        for (int32_t i = 0; i < n; i++, p += px) blend_px(p, cf, color, a, LV_BLEND_MODE_NORMAL);
    }
}

uint32_t isqrt64(uint64_t v) {
    uint64_t r = 0, bit = 1ull << 62;
    while (bit > v) bit >>= 2;
    while (bit) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return (uint32_t)r;
}

// Coverage (0..255) of pixel (x, y) by the rectangle `c` with corners rounded by `r`: pixels whose
// centre lies half a pixel inside the arc are covered, those on it get the part inside.
uint32_t corner_coverage(const lv_area_t* c, int32_t r, int32_t x, int32_t y) {
    if (r <= 0) return 255;
    const bool left = x < c->x1 + r, right = x > c->x2 - r, top = y < c->y1 + r, bottom = y > c->y2 - r;
    if (!(left || right) || !(top || bottom)) return 255;
    // Centre of the arc (pixel edges are whole numbers; pixel centres at +0.5), in 1/256 pixels.
    const int64_t cx = (int64_t)(left ? c->x1 + r : c->x2 + 1 - r) * 256;
    const int64_t cy = (int64_t)(top ? c->y1 + r : c->y2 + 1 - r) * 256;
    const int64_t dx = (int64_t)x * 256 + 128 - cx, dy = (int64_t)y * 256 + 128 - cy;
    const int64_t dist = isqrt64((uint64_t)(dx * dx + dy * dy));
    const int64_t cov = (int64_t)r * 256 - dist + 128;
    if (cov <= 0) return 0;
    if (cov >= 256) return 255;
    return (uint32_t)(cov * 255 / 256);
}

// A colour and its opacity at one pixel.
struct Paint {
    lv_color_t color;
    uint32_t opa;
};

// The colour at position `pos` of `len` pixels along the gradient.
Paint grad_at(const lv_grad_dsc_t* g, int32_t pos, int32_t len) {
    const uint32_t t = len > 1 ? (uint32_t)(pos * 255 / (len - 1)) : 0;
    const lv_grad_stop_t& s0 = g->stops[0];
    const lv_grad_stop_t& s1 = g->stops[g->stops_count > 1 ? 1 : 0];
    if (t <= s0.frac || s1.frac <= s0.frac) return {s0.color, s0.opa};
    if (t >= s1.frac) return {s1.color, s1.opa};
    const uint32_t m = (t - s0.frac) * 255u / (uint32_t)(s1.frac - s0.frac);
    return {lv_color_mix(s1.color, s0.color, (uint8_t)m), (s1.opa * m + s0.opa * (255u - m) + 127u) / 255u};
}

// The part of `coords` the task may touch: its clip area and the layer's buffer.
bool visible_part(const lv_draw_task_t* t, const lv_area_t* coords, lv_area_t* out) {
    return lv_area_intersect(out, coords, &t->clip_area) && lv_area_intersect(out, out, &t->target_layer->buf_area);
}

// Blends `color_at(x, y)` at opacity `opa_at(x, y)` into every pixel of `area` (inside the buffer).
template <typename Px>
void each_pixel(lv_layer_t* layer, const lv_area_t& area, Px px_at) {
    const auto cf = (lv_color_format_t)layer->draw_buf->header.cf;
    const uint32_t px_size = lv_color_format_get_size(cf);
    for (int32_t y = area.y1; y <= area.y2; y++) {
        auto* p = static_cast<uint8_t*>(lv_draw_buf_goto_xy(layer->draw_buf, (uint32_t)(area.x1 - layer->buf_area.x1),
                                                             (uint32_t)(y - layer->buf_area.y1)));
        for (int32_t x = area.x1; x <= area.x2; x++, p += px_size) {
            const Paint c = px_at(x, y);
            blend_px(p, cf, c.color, c.opa, LV_BLEND_MODE_NORMAL);
        }
    }
}

}  // namespace

extern "C" {

void lv_draw_sw_fill(lv_draw_task_t* t, const lv_draw_fill_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->opa <= LV_OPA_MIN) return;
    lv_area_t area;
    if (!visible_part(t, coords, &area)) return;
    const int32_t w = lv_area_get_width(coords), h = lv_area_get_height(coords);
    const int32_t r = LV_MIN(dsc->radius, LV_MIN(w, h) / 2);
    const lv_grad_dir_t dir = dsc->grad.dir;
    if (r <= 0 && dir == LV_GRAD_DIR_NONE) {
        fill_solid(t->target_layer, &area, dsc->color, dsc->opa);
        return;
    }
    const uint32_t opa = dsc->opa >= LV_OPA_MAX ? 255u : dsc->opa;
    each_pixel(t->target_layer, area, [&](int32_t x, int32_t y) {
        Paint gc = {dsc->color, 255};
        if (dir == LV_GRAD_DIR_HOR) gc = grad_at(&dsc->grad, x - coords->x1, w);
        else if (dir == LV_GRAD_DIR_VER) gc = grad_at(&dsc->grad, y - coords->y1, h);
        gc.opa = lv_sw::scale(lv_sw::scale(corner_coverage(coords, r, x, y), gc.opa), opa);
        return gc;
    });
}

void lv_draw_sw_border(lv_draw_task_t* t, const lv_draw_border_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->opa <= LV_OPA_MIN || dsc->width <= 0) return;
    const int32_t w = dsc->width;
    lv_area_t area;
    if (!visible_part(t, coords, &area)) return;
    // The border is the rounded outer shape less the rounded inner one, on the sides it has.
    const int32_t ow = lv_area_get_width(coords), oh = lv_area_get_height(coords);
    const int32_t r = LV_MIN(dsc->radius, LV_MIN(ow, oh) / 2);
    const lv_area_t inner = {coords->x1 + ((dsc->side & LV_BORDER_SIDE_LEFT) ? w : 0),
                             coords->y1 + ((dsc->side & LV_BORDER_SIDE_TOP) ? w : 0),
                             coords->x2 - ((dsc->side & LV_BORDER_SIDE_RIGHT) ? w : 0),
                             coords->y2 - ((dsc->side & LV_BORDER_SIDE_BOTTOM) ? w : 0)};
    const bool inner_empty = inner.x1 > inner.x2 || inner.y1 > inner.y2;
    const int32_t ir = inner_empty ? 0
                                   : LV_MAX(0, LV_MIN(r - w, LV_MIN(lv_area_get_width(&inner), lv_area_get_height(&inner)) / 2));
    const uint32_t opa = dsc->opa >= LV_OPA_MAX ? 255u : dsc->opa;
    each_pixel(t->target_layer, area, [&](int32_t x, int32_t y) {
        const uint32_t outer = corner_coverage(coords, r, x, y);
        uint32_t in = 0;
        if (!inner_empty && x >= inner.x1 && x <= inner.x2 && y >= inner.y1 && y <= inner.y2) {
            in = corner_coverage(&inner, ir, x, y);
        }
        return Paint{dsc->color, lv_sw::scale(outer > in ? outer - in : 0, opa)};
    });
}

}  // extern "C"
