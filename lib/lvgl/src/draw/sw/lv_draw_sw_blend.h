// Blending one pixel of a colour at an opacity into a target buffer, by blend mode. The software
// unit's renderers all end here.
#pragma once

#include "../../misc/lv_color.h"
#include "../../misc/lv_style.h"

namespace lv_sw {

inline uint8_t mix(uint32_t src, uint32_t dst, uint32_t a) { return (uint8_t)((src * a + dst * (255u - a) + 127u) / 255u); }
inline uint32_t scale(uint32_t v, uint32_t a) { return (v * a + 127u) / 255u; }

// One channel by blend mode: the mode's result, then mixed into the destination by `a`.
inline uint8_t blend_channel(uint32_t src, uint32_t dst, uint32_t a, lv_blend_mode_t mode) {
    switch (mode) {
        case LV_BLEND_MODE_ADDITIVE: {
            const uint32_t v = dst + scale(src, a);
            return (uint8_t)(v > 255u ? 255u : v);
        }
        case LV_BLEND_MODE_SUBTRACTIVE: {
            const uint32_t s = scale(src, a);
            return (uint8_t)(dst > s ? dst - s : 0u);
        }
        case LV_BLEND_MODE_MULTIPLY: return mix(src * dst / 255u, dst, a);
        case LV_BLEND_MODE_DIFFERENCE: return mix(src > dst ? src - dst : dst - src, dst, a);
        default: return mix(src, dst, a);
    }
}

// Straight-alpha "over" into an ARGB8888 pixel, the colour first combined by the blend mode.
inline void blend_argb(uint8_t* p, lv_color_t c, uint32_t a, lv_blend_mode_t mode) {
    const uint32_t dst_a = p[3];
    if (mode != LV_BLEND_MODE_NORMAL && dst_a > 0) {
        c.blue = blend_channel(c.blue, p[0], 255, mode);
        c.green = blend_channel(c.green, p[1], 255, mode);
        c.red = blend_channel(c.red, p[2], 255, mode);
    }
    const uint32_t dst_w = dst_a * (255u - a) / 255u;
    const uint32_t out_a = a + dst_w;
    if (out_a == 0) return;
    p[0] = (uint8_t)((c.blue * a + p[0] * dst_w) / out_a);
    p[1] = (uint8_t)((c.green * a + p[1] * dst_w) / out_a);
    p[2] = (uint8_t)((c.red * a + p[2] * dst_w) / out_a);
    p[3] = (uint8_t)out_a;
}

// One pixel of format `cf` at `p`; `a` of 0 leaves it, 255 with the normal mode replaces it.
inline void blend_px(uint8_t* p, lv_color_format_t cf, lv_color_t c, uint32_t a, lv_blend_mode_t mode) {
    if (a == 0) return;
    switch (cf) {
        case LV_COLOR_FORMAT_L8: p[0] = blend_channel(lv_color_luminance(c), p[0], a, mode); break;
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888:
            p[0] = blend_channel(c.blue, p[0], a, mode);
            p[1] = blend_channel(c.green, p[1], a, mode);
            p[2] = blend_channel(c.red, p[2], a, mode);
            if (cf == LV_COLOR_FORMAT_XRGB8888) p[3] = 0xFF;
            break;
        case LV_COLOR_FORMAT_ARGB8888: blend_argb(p, c, a, mode); break;
        default: break;
    }
}

}  // namespace lv_sw
