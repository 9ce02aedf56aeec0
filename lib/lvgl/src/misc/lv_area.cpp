/*
 * Does the integer geometry on areas with inclusive corners: sizing, moving, combining, hit
 * testing and aligning. Width and height are derived from the corners, so whatever moves an area
 * has to keep both corners in step; lv_area_align ends in lv_area_set_pos for that reason. The
 * point and containment tests share one rounded-rectangle check.
 */
#include "lv_area.h"

#include "lv_math.h"

extern "C" {

// Clamps outside the input range and also accepts a reversed one: 25 from 0..100 to 0..255 gives
// 63, while 25 from 100..0 gives 191. Equal input limits are caught by the first two tests, so the
// division never sees zero.
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out) {
    if (max_in >= min_in && x >= max_in) return max_out;
    if (max_in >= min_in && x <= min_in) return min_out;
    if (max_in <= min_in && x <= max_in) return max_out;
    if (max_in <= min_in && x >= min_in) return min_out;
    const int64_t delta_in = (int64_t)max_in - min_in;
    const int64_t delta_out = (int64_t)max_out - min_out;
    return (int32_t)(((int64_t)x - min_in) * delta_out / delta_in + min_out);
}

void lv_area_set_width(lv_area_t* area, int32_t w) { area->x2 = area->x1 + w - 1; }

void lv_area_set_height(lv_area_t* area, int32_t h) { area->y2 = area->y1 + h - 1; }

void lv_area_set_pos(lv_area_t* area, int32_t x, int32_t y) {
    // Both sizes are read before the corners change, since they are computed from them.
    const int32_t w = lv_area_get_width(area);
    const int32_t h = lv_area_get_height(area);
    area->x1 = x;
    area->y1 = y;
    lv_area_set_width(area, w);
    lv_area_set_height(area, h);
}

uint32_t lv_area_get_size(const lv_area_t* area) {
    const int32_t w = lv_area_get_width(area);
    const int32_t h = lv_area_get_height(area);
    // Tested before the casts, as two negative sides would otherwise multiply to a positive size.
    if (w <= 0 || h <= 0) return 0;
    return (uint32_t)w * (uint32_t)h;
}

// The extra goes on both sides: a width of 10 with w_extra 2 becomes 14. Negative values shrink
// the area.
void lv_area_increase(lv_area_t* area, int32_t w_extra, int32_t h_extra) {
    area->x1 -= w_extra;
    area->x2 += w_extra;
    area->y1 -= h_extra;
    area->y2 += h_extra;
}

void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs) {
    area->x1 += x_ofs;
    area->x2 += x_ofs;
    area->y1 += y_ofs;
    area->y2 += y_ofs;
}

bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    // Built in a local so that `res` may be one of the inputs.
    lv_area_t r;
    r.x1 = LV_MAX(a1->x1, a2->x1);
    r.y1 = LV_MAX(a1->y1, a2->y1);
    r.x2 = LV_MIN(a1->x2, a2->x2);
    r.y2 = LV_MIN(a1->y2, a2->y2);
    *res = r;
    // Inclusive corners make a single shared column or row an overlap.
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

// Empty inputs get no special treatment; their corners still stretch the result.
void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    lv_area_t r;
    r.x1 = LV_MIN(a1->x1, a2->x1);
    r.y1 = LV_MIN(a1->y1, a2->y1);
    r.x2 = LV_MAX(a1->x2, a2->x2);
    r.y2 = LV_MAX(a1->y2, a2->y2);
    *res = r;
}

namespace {

// Whether `p` lies within the quarter circle of radius `r` centred on (cx, cy).
bool in_corner(int32_t px, int32_t py, int32_t cx, int32_t cy, int32_t r) {
    // Squared in 64 bits, because a distance of 50000 already overflows 32 bits.
    const int64_t dx = px - cx;
    const int64_t dy = py - cy;
    return dx * dx + dy * dy <= (int64_t)r * r;
}

// Whether the point is inside the rounded rectangle.
bool point_in_rounded(const lv_area_t* a, int32_t x, int32_t y, int32_t radius) {
    if (x < a->x1 || x > a->x2 || y < a->y1 || y > a->y2) return false;
    // Caps the radius at half the shorter side, so a 20 x 10 area never uses more than 5.
    const int32_t max_r = LV_MIN(lv_area_get_width(a), lv_area_get_height(a)) / 2;
    const int32_t r = LV_MIN(radius, max_r);
    if (r <= 0) return true;
    // Centres of the corner circles. Only a point beyond a centre on both axes can be cut off: in
    // 0..19 x 0..9 with radius 5, (0, 0) has a squared distance of 50 from (5, 5), more than 25,
    // and is outside.
    const int32_t left = a->x1 + r, right = a->x2 - r, top = a->y1 + r, bottom = a->y2 - r;
    if (x < left && y < top) return in_corner(x, y, left, top, r);
    if (x > right && y < top) return in_corner(x, y, right, top, r);
    if (x < left && y > bottom) return in_corner(x, y, left, bottom, r);
    if (x > right && y > bottom) return in_corner(x, y, right, bottom, r);
    return true;
}

}  // namespace

bool lv_area_is_point_on(const lv_area_t* area, const lv_point_t* point, int32_t radius) {
    return point_in_rounded(area, point->x, point->y, radius);
}

// Needs at least one common pixel: an area ending at x 9 and one starting at x 10 give false.
bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2) {
    return a1->x1 <= a2->x2 && a1->x2 >= a2->x1 && a1->y1 <= a2->y2 && a1->y2 >= a2->y1;
}

bool lv_area_is_in(const lv_area_t* ain, const lv_area_t* aholder, int32_t radius) {
    if (ain->x1 < aholder->x1 || ain->y1 < aholder->y1 || ain->x2 > aholder->x2 || ain->y2 > aholder->y2) {
        return false;
    }
    if (radius == 0) return true;
    // A rounded rectangle is convex, so when the four corners are inside, everything between them
    // is too.
    return point_in_rounded(aholder, ain->x1, ain->y1, radius) && point_in_rounded(aholder, ain->x2, ain->y1, radius) &&
           point_in_rounded(aholder, ain->x1, ain->y2, radius) && point_in_rounded(aholder, ain->x2, ain->y2, radius);
}

bool lv_area_is_equal(const lv_area_t* a, const lv_area_t* b) {
    return a->x1 == b->x1 && a->x2 == b->x2 && a->y1 == b->y1 && a->y2 == b->y2;
}

void lv_area_align(const lv_area_t* base, lv_area_t* to_align, lv_align_t align, int32_t ofs_x, int32_t ofs_y) {
    const int32_t bw = lv_area_get_width(base), bh = lv_area_get_height(base);
    const int32_t w = lv_area_get_width(to_align), h = lv_area_get_height(to_align);
    // Offsets from base's top-left corner; centring rounds down.
    const int32_t mid_x = (bw - w) >> 1, mid_y = (bh - h) >> 1;
    // Zero offsets serve the default and top-left cases. The OUT cases place the area flush
    // against base without overlap: with base at x 50 and a width of 10, -w gives columns 40 to
    // 49.
    int32_t x = 0, y = 0;
    switch (align) {
        case LV_ALIGN_DEFAULT:
        case LV_ALIGN_TOP_LEFT: break;
        case LV_ALIGN_TOP_MID: x = mid_x; break;
        case LV_ALIGN_TOP_RIGHT: x = bw - w; break;
        case LV_ALIGN_BOTTOM_LEFT: y = bh - h; break;
        case LV_ALIGN_BOTTOM_MID: x = mid_x; y = bh - h; break;
        case LV_ALIGN_BOTTOM_RIGHT: x = bw - w; y = bh - h; break;
        case LV_ALIGN_LEFT_MID: y = mid_y; break;
        case LV_ALIGN_RIGHT_MID: x = bw - w; y = mid_y; break;
        case LV_ALIGN_CENTER: x = mid_x; y = mid_y; break;
        case LV_ALIGN_OUT_TOP_LEFT: y = -h; break;
        case LV_ALIGN_OUT_TOP_MID: x = mid_x; y = -h; break;
        case LV_ALIGN_OUT_TOP_RIGHT: x = bw - w; y = -h; break;
        case LV_ALIGN_OUT_BOTTOM_LEFT: y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_MID: x = mid_x; y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT: x = bw - w; y = bh; break;
        case LV_ALIGN_OUT_LEFT_TOP: x = -w; break;
        case LV_ALIGN_OUT_LEFT_MID: x = -w; y = mid_y; break;
        case LV_ALIGN_OUT_LEFT_BOTTOM: x = -w; y = bh - h; break;
        case LV_ALIGN_OUT_RIGHT_TOP: x = bw; break;
        case LV_ALIGN_OUT_RIGHT_MID: x = bw; y = mid_y; break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM: x = bw; y = bh - h; break;
    }
    // Only the position changes; `to_align` keeps its size.
    lv_area_set_pos(to_align, base->x1 + x + ofs_x, base->y1 + y + ofs_y);
}

}  // extern "C"
