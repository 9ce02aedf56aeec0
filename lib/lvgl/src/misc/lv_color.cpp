/*
 * Answers size and alpha questions about colour formats and blends colours, with lightening and
 * darkening built on the one mixing function.
 */
#include "lv_color.h"

extern "C" {

uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_A1: return 1;
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_A2: return 2;
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_A4: return 4;
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_I8: return 8;
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_AL88: return 16;
        case LV_COLOR_FORMAT_ARGB8565:
        // Two bytes of colour plus one of alpha per pixel, although the alpha is kept in a
        // separate plane.
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_RGB888: return 24;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888: return 32;
        default: return 0;
    }
}

// 1 bit gives (1 + 7) >> 3 = 1 byte; an unknown format stays at 0.
uint8_t lv_color_format_get_size(lv_color_format_t cf) { return (uint8_t)((lv_color_format_get_bpp(cf) + 7) >> 3); }

bool lv_color_format_has_alpha(lv_color_format_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
        case LV_COLOR_FORMAT_A8:
        // Indexed formats count as having alpha because their palette entries carry it.
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_AL88:
        case LV_COLOR_FORMAT_ARGB8888: return true;
        default: return false;
    }
}

// The weights add up to 255, so the extremes return c1 or c2 exactly, and 127 rounds to nearest:
// 200 and 100 with mix 51 give 30727 / 255 = 120.
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    const uint32_t m1 = mix, m2 = 255u - mix;
    return lv_color_make((uint8_t)((c1.red * m1 + c2.red * m2 + 127) / 255),
                         (uint8_t)((c1.green * m1 + c2.green * m2 + 127) / 255),
                         (uint8_t)((c1.blue * m1 + c2.blue * m2 + 127) / 255));
}

lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_white(), c, lvl); }

// Level 0 leaves the colour unchanged and 255 gives pure black.
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_black(), c, lvl); }

}  // extern "C"
