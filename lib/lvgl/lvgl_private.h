// The records behind the public handles, for widget classes, themes and draw units.
#pragma once

#include "lvgl.h"
#include "src/core/lv_obj_private.h"
#include "src/display/lv_display_private.h"
#include "src/draw/lv_draw_private.h"
#include "src/draw/sw/lv_draw_sw.h"
#include "src/misc/lv_anim_private.h"
#include "src/misc/lv_timer_private.h"
