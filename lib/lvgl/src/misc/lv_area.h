// Points, areas, alignments and the special coordinate values (percentages, content size).
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

typedef struct {
    lv_value_precise_t x;
    lv_value_precise_t y;
} lv_point_precise_t;

// Inclusive corners: a 10 px wide area has x2 = x1 + 9.
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;

// Directions combine as bits.
typedef uint8_t lv_dir_t;
enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
};

// Coordinates carry a type in bits 29 and 30: plain pixels, or a special value (a percentage or
// the content size). Plain values stay within +/- LV_COORD_MAX.
#define LV_COORD_TYPE_SHIFT (29U)
#define LV_COORD_TYPE_MASK (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_PX (0 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_PX_NEG (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE(x) ((x) & LV_COORD_TYPE_MASK)
#define LV_COORD_PLAIN(x) ((x) & ~LV_COORD_TYPE_MASK)
#define LV_COORD_IS_PX(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_PX || LV_COORD_TYPE(x) == LV_COORD_TYPE_PX_NEG)
#define LV_COORD_IS_SPEC(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_SPEC)
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)

// Percentages from -1000 % to 1000 %: 0..1000 stored as they are, negative ones as 1000 - x.
#define LV_PCT_STORED_MAX 2000
#define LV_PCT_POS_MAX 1000
#define LV_PCT(x) \
    (LV_COORD_SET_SPEC(((x) < 0 ? (LV_PCT_POS_MAX - ((x) < -LV_PCT_POS_MAX ? -LV_PCT_POS_MAX : (x))) \
                                : ((x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX : (x)))))
#define LV_COORD_IS_PCT(x) (LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= LV_PCT_STORED_MAX)
#define LV_COORD_GET_PCT(x) \
    (LV_COORD_PLAIN(x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))

// The size that follows the object's content (its children and its own content).
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(LV_PCT_STORED_MAX + 1)

static inline void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    area->x1 = x1;
    area->y1 = y1;
    area->x2 = x2;
    area->y2 = y2;
}
static inline void lv_area_copy(lv_area_t* dest, const lv_area_t* src) { *dest = *src; }
static inline int32_t lv_area_get_width(const lv_area_t* area) { return area->x2 - area->x1 + 1; }
static inline int32_t lv_area_get_height(const lv_area_t* area) { return area->y2 - area->y1 + 1; }

void lv_area_set_width(lv_area_t* area, int32_t w);
void lv_area_set_height(lv_area_t* area, int32_t h);
void lv_area_set_pos(lv_area_t* area, int32_t x, int32_t y);
// Number of pixels; 0 for an empty area.
uint32_t lv_area_get_size(const lv_area_t* area);
void lv_area_increase(lv_area_t* area, int32_t w_extra, int32_t h_extra);
void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs);
// The common part of two areas; false (and `res` unspecified) when they do not overlap.
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
// The smallest area holding both.
void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
bool lv_area_is_point_on(const lv_area_t* area, const lv_point_t* point, int32_t radius);
// True when the areas overlap or touch.
bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2);
// True when `ain` lies inside `aholder` whose corners are rounded by `radius`.
bool lv_area_is_in(const lv_area_t* ain, const lv_area_t* aholder, int32_t radius);
bool lv_area_is_equal(const lv_area_t* a, const lv_area_t* b);
// Moves `to_align` next to or inside `base` by the alignment, then by the offsets.
void lv_area_align(const lv_area_t* base, lv_area_t* to_align, lv_align_t align, int32_t ofs_x, int32_t ofs_y);

#ifdef __cplusplus
}
#endif
