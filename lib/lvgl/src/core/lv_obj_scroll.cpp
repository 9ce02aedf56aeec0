// Scrolling and scroll bars.
#include "lv_obj_private.h"

#include "../display/lv_display.h"
#include "lv_global.h"

namespace {

// Moves an object's content by an offset, at once or by animation, and works out where its scroll
// bars lie. The calls that move content end in lv_obj_scroll_by, which either steps directly or
// starts one animation per axis, and both paths reach scroll_by_raw. There the offset and the
// children's coordinates change together, so those coordinates already contain the offset, and
// scroll_end and into_view can measure what is left to scroll straight from them. The bar geometry
// is derived from the same extents, on request, and is not stored.
constexpr uint32_t kScrollAnimMin = 200;
constexpr uint32_t kScrollAnimMax = 400;
// Keeps the bar visible when the content is very long; bar_span goes below this only if the track
// itself is shorter.
constexpr int32_t kScrollbarMinSize = LV_DPX(10);

// The one place that changes obj->scroll. The offset runs against the movement: with scroll.y at
// 30, dy = -20 moves the children up by 20 and leaves scroll.y at 50.
lv_result_t scroll_by_raw(lv_obj_t* obj, int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) return LV_RESULT_OK;
    lv_obj_invalidate(obj);
    obj->scroll.x -= dx;
    obj->scroll.y -= dy;
    lv_obj_move_children_by(obj, dx, dy, true);
    const lv_result_t res = lv_obj_send_event(obj, LV_EVENT_SCROLL, NULL);
    // A handler may have deleted the object, so it must not be touched after a failed result;
    // callers get the result for the same reason.
    if (res != LV_RESULT_OK) return res;
    lv_obj_invalidate(obj);
    return LV_RESULT_OK;
}

// `v` is the absolute offset wanted, not a step. From scroll.x = 30 and v = 50 the step is -20,
// and scroll_by_raw then sets scroll.x to 30 + 20 = 50. A handler that scrolls in between
// therefore does not make the animation miss its end value.
void scroll_x_anim(void* obj, int32_t v) {
    auto* o = static_cast<lv_obj_t*>(obj);
    scroll_by_raw(o, o->scroll.x - v, 0);
}

void scroll_y_anim(void* obj, int32_t v) {
    auto* o = static_cast<lv_obj_t*>(obj);
    scroll_by_raw(o, 0, o->scroll.y - v);
}

// Runs once per axis, so a diagonal scroll gets here twice. Only the axis that finishes last
// clears is_scrolling and sends SCROLL_END.
void scroll_anim_end(lv_anim_t* a) {
    auto* obj = static_cast<lv_obj_t*>(a->var);
    // The other axis may still run.
    const lv_anim_exec_xcb_t other = a->exec_cb == scroll_x_anim ? scroll_y_anim : scroll_x_anim;
    if (lv_anim_get(obj, other) != NULL) return;
    obj->is_scrolling = 0;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, NULL);
}

// Time to scroll `dist` at half the display's size per second, within 200..400 ms.
uint32_t anim_time(const lv_obj_t* obj, int32_t dist, bool hor) {
    const lv_display_t* disp = lv_obj_get_display(obj);
    const int32_t res = hor ? lv_display_get_horizontal_resolution(disp) : lv_display_get_vertical_resolution(disp);
    // At least 1, so that a resolution of 0 or 1 does not lead to a division by zero.
    const int32_t speed = LV_MAX(1, res >> 1);
    // On a 320 pixel wide display the speed is 160 per second: 48 pixels take 300 ms, 20 pixels
    // give 125 and are raised to 200, 100 pixels give 625 and are cut to 400. The 64-bit product
    // keeps long distances from overflowing.
    const uint32_t t = (uint32_t)((int64_t)LV_ABS(dist) * 1000 / speed);
    return LV_CLAMP(kScrollAnimMin, t, kScrollAnimMax);
}

// `from` and `to` are offsets, as scroll_x_anim and scroll_y_anim expect, not movements of the
// content.
void start_anim(lv_obj_t* obj, bool hor, int32_t from, int32_t to) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, hor ? scroll_x_anim : scroll_y_anim);
    lv_anim_set_values(&a, from, to);
    lv_anim_set_duration(&a, anim_time(obj, to - from, hor));
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_set_completed_cb(&a, scroll_anim_end);
    lv_anim_set_early_apply(&a, false);
    // Set before the event, so that handlers of SCROLL_BEGIN already see the object as scrolling.
    obj->is_scrolling = 1;
    // Handlers may change the animation (a zero duration scrolls at once).
    if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK) return;
    lv_anim_start(&a);
}

// Extent of the content past the bottom (or right) edge of the content box.
int32_t scroll_end(lv_obj_t* obj, bool hor) {
    // Stands for "no child counted" until a visible, non-floating child is found.
    int32_t child_res = LV_COORD_MIN;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* child = obj->children[i];
        if (lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        const int32_t edge = hor ? child->coords.x2 + lv_obj_get_style_margin_right(child, LV_PART_MAIN)
                                 : child->coords.y2 + lv_obj_get_style_margin_bottom(child, LV_PART_MAIN);
        child_res = LV_MAX(child_res, edge);
    }
    const int32_t box_end = hor ? obj->coords.x2 - lv_obj_get_space_right(obj) : obj->coords.y2 - lv_obj_get_space_bottom(obj);
    // Without a counted child the marker stays as it is: subtracting from it could overflow, and
    // it must lose against `self` below. With a box ending at 89 and the lowest child at 109, the
    // result is 20.
    if (child_res != LV_COORD_MIN) child_res -= box_end;
    // The object's own content, such as text it draws itself, can also overflow. It has no
    // coordinates that move with the offset, so the offset is subtracted here by hand.
    const int32_t self = hor ? lv_obj_get_self_width(obj) - lv_obj_get_content_width(obj) - obj->scroll.x
                             : lv_obj_get_self_height(obj) - lv_obj_get_content_height(obj) - obj->scroll.y;
    return LV_MAX(child_res, self);
}

// How far to scroll the parent (content moves by the result) to show `obj` by the snap rule.
int32_t into_view(const lv_obj_t* obj, const lv_obj_t* parent, bool hor) {
    const int32_t box_start = hor ? parent->coords.x1 + lv_obj_get_space_left(parent)
                                  : parent->coords.y1 + lv_obj_get_space_top(parent);
    const int32_t box_end = hor ? parent->coords.x2 - lv_obj_get_space_right(parent)
                                : parent->coords.y2 - lv_obj_get_space_bottom(parent);
    const int32_t start = hor ? obj->coords.x1 - lv_obj_get_style_margin_left(obj, LV_PART_MAIN)
                              : obj->coords.y1 - lv_obj_get_style_margin_top(obj, LV_PART_MAIN);
    const int32_t end = hor ? obj->coords.x2 + lv_obj_get_style_margin_right(obj, LV_PART_MAIN)
                            : obj->coords.y2 + lv_obj_get_style_margin_bottom(obj, LV_PART_MAIN);
    const lv_scroll_snap_t snap = (lv_scroll_snap_t)(hor ? parent->scroll_snap_x : parent->scroll_snap_y);
    const int32_t start_diff = start - box_start;
    const int32_t end_diff = end - box_end;
    switch (snap) {
        case LV_SCROLL_SNAP_START: return -start_diff;
        case LV_SCROLL_SNAP_END: return -end_diff;
        // Brings the two midpoints together: a box of 0..100 and a child at 120..140 give 50 - 130
        // = -80.
        case LV_SCROLL_SNAP_CENTER: return ((box_start + box_end) >> 1) - ((start + end) >> 1);
        case LV_SCROLL_SNAP_NONE:
        default:
            if (start_diff < 0) return -start_diff;
            // In a box of 0..99, a child at 120..149 gives min(50, 120), so the content moves by
            // -50 and the child ends at 99. A child at 40..239 is larger than the box: min(140,
            // 40) moves it by -40, so its start lines up and its end stays cut off.
            if (end_diff > 0) return -LV_MIN(end_diff, start_diff);  // keep the start in view
            return 0;
    }
}

// Coordinates are inclusive, so 0..-1 has a width of 0; lv_obj_scrollbar_invalidate relies on that
// size to skip bars that are not shown.
void bar_area_empty(lv_area_t* a) { lv_area_set(a, 0, 0, -1, -1); }

// Where a scroll bar lies along its axis: the track is the object's length less the paddings at
// both ends; the bar is as long as the visible share of the content (at least the minimum), placed by
// how much of the content lies before the view.
struct BarSpan {
    int32_t start;  // from the object's start
    int32_t len;
};

// Example: length 100, paddings 5 and 5, 50 before and 50 after. The track is 90, the bar 100 * 90
// / 200 = 45, and its place (90 - 45) * 50 / 100 = 22, so it starts at 27. With nothing left after
// the view, the bar touches the end of the track.
BarSpan bar_span(int32_t obj_len, int32_t pad_start, int32_t pad_end, int32_t before, int32_t after) {
    const int32_t track = obj_len - pad_start - pad_end;
    // A negative extent means the content ends inside the box; counted as it is, it would make the
    // bar longer than its share.
    before = LV_MAX(0, before);
    after = LV_MAX(0, after);
    int32_t len = (int32_t)((int64_t)obj_len * track / (obj_len + before + after));
    // The lower limit is itself held to the track, or on a tiny object it would exceed the upper
    // one.
    len = LV_CLAMP(LV_MIN(kScrollbarMinSize, track), len, track);
    const int32_t range = before + after;
    const int32_t at = range > 0 ? (int32_t)((int64_t)(track - len) * before / range) : 0;
    return {pad_start + at, len};
}

}  // namespace

extern "C" {

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    if (obj->scrollbar_mode == mode) return;
    lv_obj_invalidate(obj);
    obj->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}

// Limits lv_obj_scroll_to_view and the bars only; lv_obj_scroll_by moves the content on either
// axis whatever is set here.
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir) { obj->scroll_dir = dir; }

void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) { obj->scroll_snap_x = align; }

void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) { obj->scroll_snap_y = align; }

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) { return (lv_scrollbar_mode_t)obj->scrollbar_mode; }

lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj) { return obj->scroll_dir; }

lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) { return (lv_scroll_snap_t)obj->scroll_snap_x; }

lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) { return (lv_scroll_snap_t)obj->scroll_snap_y; }

int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) { return obj->scroll.x; }

int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) { return obj->scroll.y; }

int32_t lv_obj_get_scroll_top(lv_obj_t* obj) { return obj->scroll.y; }

int32_t lv_obj_get_scroll_left(lv_obj_t* obj) { return obj->scroll.x; }

int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) { return scroll_end(obj, false); }

int32_t lv_obj_get_scroll_right(lv_obj_t* obj) { return scroll_end(obj, true); }

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if (dx == 0 && dy == 0) return;
    if (anim_en == LV_ANIM_ON) {
        // Each axis sends its own SCROLL_BEGIN, while scroll_anim_end sends SCROLL_END when
        // neither animation is left.
        if (dx) start_anim(obj, true, obj->scroll.x, obj->scroll.x - dx);
        if (dy) start_anim(obj, false, obj->scroll.y, obj->scroll.y - dy);
        return;
    }
    // A running animation sets absolute offsets and would undo this jump at its next step.
    lv_anim_delete(obj, scroll_x_anim);
    lv_anim_delete(obj, scroll_y_anim);
    if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, NULL) != LV_RESULT_OK) return;
    if (scroll_by_raw(obj, dx, dy) != LV_RESULT_OK) return;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, NULL);
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    // With 30 pixels left on the right, dx = -50 becomes -30. A negative extent counts as 0, so
    // content that is too short does not move at all.
    if (dx < 0) dx = LV_MAX(dx, -LV_MAX(0, lv_obj_get_scroll_right(obj)));
    if (dx > 0) dx = LV_MIN(dx, LV_MAX(0, lv_obj_get_scroll_left(obj)));
    if (dy < 0) dy = LV_MAX(dy, -LV_MAX(0, lv_obj_get_scroll_bottom(obj)));
    if (dy > 0) dy = LV_MIN(dy, LV_MAX(0, lv_obj_get_scroll_top(obj)));
    lv_obj_scroll_by(obj, dx, dy, anim_en);
}

// Without animation, a change on both axes runs as two scrolls, x first, each with its own set of
// events.
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en) {
    lv_obj_scroll_by(obj, obj->scroll.x - x, 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_by(obj, 0, obj->scroll.y - y, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_t* parent = obj->parent;
    if (parent == NULL || !lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE)) return;
    // The distances are taken from coordinates, which may be out of date until a pending layout
    // has run.
    lv_obj_update_layout(obj);
    const int32_t dx = (parent->scroll_dir & LV_DIR_HOR) ? into_view(obj, parent, true) : 0;
    const int32_t dy = (parent->scroll_dir & LV_DIR_VER) ? into_view(obj, parent, false) : 0;
    lv_obj_scroll_by(parent, dx, dy, anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    // Works from the inside out. Each step places the ancestor `o` in its own parent, not `obj`
    // itself, so an inner scroll that is still animating does not falsify the outer distances. It
    // stops at the object without a parent.
    for (lv_obj_t* o = obj; o->parent != NULL; o = o->parent) lv_obj_scroll_to_view(o, anim_en);
}

bool lv_obj_is_scrolling(const lv_obj_t* obj) { return obj->is_scrolling != 0; }

void lv_obj_readjust_scroll(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    // With snapping the offset is the snap's business.
    if (obj->scroll_snap_y == LV_SCROLL_SNAP_NONE) {
        const int32_t st = lv_obj_get_scroll_top(obj);
        const int32_t sb = lv_obj_get_scroll_bottom(obj);
        // A gap below the content is closed only as far as the offset allows: st = 40 and sb = -25
        // move the content down by 25 and leave an offset of 15, while st = 10 moves it by 10,
        // back to the top.
        if (sb < 0 && st > 0) lv_obj_scroll_by(obj, 0, LV_MIN(st, -sb), anim_en);
    }
    if (obj->scroll_snap_x == LV_SCROLL_SNAP_NONE) {
        const int32_t sl = lv_obj_get_scroll_left(obj);
        const int32_t sr = lv_obj_get_scroll_right(obj);
        if (sr < 0 && sl > 0) lv_obj_scroll_by(obj, LV_MIN(sl, -sr), 0, anim_en);
    }
}

void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver) {
    bar_area_empty(hor);
    bar_area_empty(ver);
    if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) return;
    const lv_scrollbar_mode_t mode = lv_obj_get_scrollbar_mode(obj);
    if (mode == LV_SCROLLBAR_MODE_OFF) return;
    if (mode == LV_SCROLLBAR_MODE_ACTIVE && !obj->is_scrolling) return;
    const int32_t st = lv_obj_get_scroll_top(obj), sb = lv_obj_get_scroll_bottom(obj);
    const int32_t sl = lv_obj_get_scroll_left(obj), sr = lv_obj_get_scroll_right(obj);
    // ACTIVE needs overflowing content just as AUTO does; only ON shows a bar when there is
    // nothing to scroll.
    const bool ver_on = (obj->scroll_dir & LV_DIR_VER) && (mode == LV_SCROLLBAR_MODE_ON || st > 0 || sb > 0);
    const bool hor_on = (obj->scroll_dir & LV_DIR_HOR) && (mode == LV_SCROLLBAR_MODE_ON || sl > 0 || sr > 0);
    const int32_t thickness = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    // The thickness must be a plain pixel count. Without a width style for the scroll bar part it
    // is 0, and no bar appears.
    if (thickness <= 0 || LV_COORD_IS_SPEC(thickness)) return;
    const int32_t pad_top = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    const int32_t pad_bottom = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    const int32_t pad_left = lv_obj_get_style_pad_left(obj, LV_PART_SCROLLBAR);
    const int32_t pad_right = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    if (ver_on) {
        // If both bars are shown, each track ends one thickness earlier, so that they do not
        // overlap in the corner.
        const BarSpan s = bar_span(lv_obj_get_height(obj), pad_top, pad_bottom + (hor_on ? thickness : 0), st, sb);
        // Inclusive edges need the + 1: with x2 = 99, a padding of 2 and a thickness of 4, the bar
        // covers columns 94..97.
        lv_area_set(ver, obj->coords.x2 - pad_right - thickness + 1, obj->coords.y1 + s.start, obj->coords.x2 - pad_right,
                    obj->coords.y1 + s.start + s.len - 1);
    }
    if (hor_on) {
        const BarSpan s = bar_span(lv_obj_get_width(obj), pad_left, pad_right + (ver_on ? thickness : 0), sl, sr);
        lv_area_set(hor, obj->coords.x1 + s.start, obj->coords.y2 - pad_bottom - thickness + 1,
                    obj->coords.x1 + s.start + s.len - 1, obj->coords.y2 - pad_bottom);
    }
}

// Covers the bars only where they are now. After a change of offset or mode, their former place is
// not included.
void lv_obj_scrollbar_invalidate(lv_obj_t* obj) {
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    if (lv_area_get_size(&hor)) lv_obj_invalidate_area(obj, &hor);
    if (lv_area_get_size(&ver)) lv_obj_invalidate_area(obj, &ver);
}

}  // extern "C"
