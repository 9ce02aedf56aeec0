// The five bitmap fonts compiled into the firmware (generated from X11's misc-fixed fonts by
// generate.sh; see README.md for their sources and metrics).
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

LV_FONT_DECLARE(lv_font_tiny_6)                   // line 5, base line 1: U+0020..U+007F
LV_FONT_DECLARE(lv_font_tiny5_8)                  // line 7, base line 1: U+0020..U+007E, ∞ ▶ ▹ ◃
LV_FONT_DECLARE(lv_font_ark_regular_10)           // line 10, base line 2: U+0020..U+007E, ▶ ▹ ◃
LV_FONT_DECLARE(lv_font_ark_regular_20)           // line 20, base line 4: U+0020..U+007E, ▶ ▹ ◃
LV_FONT_DECLARE(lv_font_ark_numerals_regular_10)  // line 7, base line 0: 0-9 : h m

#ifdef __cplusplus
}
#endif
