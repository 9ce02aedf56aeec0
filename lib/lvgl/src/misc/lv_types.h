// Basic types shared by the whole library and the forward declarations of its records.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <inttypes.h>

#include "../../lv_conf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_RESULT_INVALID = 0,  // the object was deleted or the call refused
    LV_RESULT_OK = 1,
} lv_result_t;

typedef uintptr_t lv_uintptr_t;
typedef intptr_t lv_intptr_t;
typedef int32_t lv_value_precise_t;

#define LV_PRId32 PRId32
#define LV_PRIu32 PRIu32
#define LV_PRIx32 PRIx32

#define LV_UNUSED(x) ((void)(x))

typedef struct lv_obj_t lv_obj_t;
typedef struct lv_obj_class_t lv_obj_class_t;
typedef struct lv_display_t lv_display_t;
typedef struct lv_event_t lv_event_t;
typedef struct lv_event_dsc_t lv_event_dsc_t;
typedef struct lv_timer_t lv_timer_t;
typedef struct lv_anim_t lv_anim_t;
typedef struct lv_group_t lv_group_t;
typedef struct lv_theme_t lv_theme_t;
typedef struct lv_layer_t lv_layer_t;
typedef struct lv_draw_task_t lv_draw_task_t;
typedef struct lv_draw_unit_t lv_draw_unit_t;
typedef struct lv_draw_buf_t lv_draw_buf_t;
typedef struct lv_font_t lv_font_t;

#ifdef __cplusplus
}
#endif
