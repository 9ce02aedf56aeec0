// Size, position and the layout pass.
//
// The pass runs over a whole screen. Sizes are measured first: pixels as given, percentages of the
// parent's content box, and content sizes from the children (and the object's own content, see
// LV_EVENT_GET_SELF_SIZE). A percentage measured against a parent whose size on that axis follows
// its content has no reference: it is taken as the child's content size, so that such a parent
// wraps its children and they keep their own size. Then each object is placed: by its parent's
// layout, or by its alignment inside the parent's content box plus its x/y offsets; translation
// moves the result without changing its parent's content size.
#include "lv_obj_pos_private.h"

#include "../display/lv_display_private.h"
#include "lv_global.h"
#include "lv_refr.h"

namespace {

// Turns size, position and alignment styles into absolute coordinates. The setters store styles;
// coordinates change when lv_obj_update_layout finds the screen's scr_layout_inv flag set and
// walks the tree. The walk is recursive: lv_obj_layout_place fixes one object's box,
// layout_children hands flex items to lv_flex_layout and the rest to place_free, and these
// children are measured and placed in turn. The getters read the coordinates the last pass left,
// so pending style changes don't show in them. Redraw requests are clipped through the ancestors
// before they reach the display.
constexpr int32_t kContent = INT32_MIN + 1;
// Bounds the repeats in update_screen, because a handler that changes the layout during a pass
// makes another one necessary and could do so forever.
constexpr int kMaxPasses = 8;

// The product is formed in 64 bits so that a long reference can't overflow. The division drops the
// fraction: 33 % of 10 gives 3.
int32_t pct_of(int32_t v, int32_t ref) { return (int32_t)((int64_t)LV_COORD_GET_PCT(v) * ref / 100); }

// Length on one axis asked by a size style: pixels, or kContent.
int32_t resolve_len(int32_t style_v, int32_t ref) {
    // kContent marks a length still to be computed. It differs from LV_LAYOUT_INDEF (INT32_MIN),
    // which marks a missing reference, so the two can't be confused.
    if (style_v == LV_SIZE_CONTENT) return kContent;
    // Without a reference, a percentage behaves like a content size: LV_PCT(100) in a
    // content-sized parent around a 30 pixel child gives 30.
    if (LV_COORD_IS_PCT(style_v)) return ref == LV_LAYOUT_INDEF ? kContent : pct_of(style_v, ref);
    return style_v;
}

// A position or a bound: pixels, or a percentage of the reference (0 without one).
int32_t resolve_offset(int32_t style_v, int32_t ref, int32_t none) {
    // `none` is the caller's neutral value: 0 for offsets and lower bounds, LV_COORD_MAX for upper
    // bounds, so a bound that can't be resolved doesn't limit anything.
    if (LV_COORD_IS_PCT(style_v)) return ref == LV_LAYOUT_INDEF ? none : pct_of(style_v, ref);
    if (LV_COORD_IS_SPEC(style_v)) return none;
    return style_v;
}

// Bounds may be percentages of the same reference as the length: a width of 10 with a minimum of
// 50 % of 72 becomes 36.
int32_t clamp_len(int32_t len, int32_t min_v, int32_t max_v, int32_t ref) {
    const int32_t lo = resolve_offset(min_v, ref, 0);
    const int32_t hi = resolve_offset(max_v, ref, LV_COORD_MAX);
    return LV_CLAMP(lo, len, hi);
}

// A border takes up space only on the sides it is drawn on, so the width counts as 0 for the
// others.
int32_t border_on(const lv_obj_t* obj, lv_border_side_t side) {
    const int32_t width = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    if (width == 0) return 0;
    return (lv_obj_get_style_border_side(obj, LV_PART_MAIN) & side) ? width : 0;
}

// Border and padding on the four sides, read once.
struct Spaces {
    int32_t left, right, top, bottom;
};

// Must give the same sums as lv_obj_get_space_left and its siblings: the layout uses these, while
// the content getters use those.
Spaces spaces_of(const lv_obj_t* obj) {
    Spaces s = {lv_obj_get_style_pad_left(obj, LV_PART_MAIN), lv_obj_get_style_pad_right(obj, LV_PART_MAIN),
                lv_obj_get_style_pad_top(obj, LV_PART_MAIN), lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN)};
    const int32_t width = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    // Without a border the side style has no effect, so its lookup is skipped.
    if (width != 0) {
        const lv_border_side_t side = lv_obj_get_style_border_side(obj, LV_PART_MAIN);
        if (side & LV_BORDER_SIDE_LEFT) s.left += width;
        if (side & LV_BORDER_SIDE_RIGHT) s.right += width;
        if (side & LV_BORDER_SIDE_TOP) s.top += width;
        if (side & LV_BORDER_SIDE_BOTTOM) s.bottom += width;
    }
    return s;
}

// The event runs synchronously and handlers write their size into `p`. It starts at zero, so an
// object that doesn't answer adds nothing to its content size.
lv_layout_size_t self_size(lv_obj_t* obj) {
    lv_point_t p = {0, 0};
    lv_obj_send_event(obj, LV_EVENT_GET_SELF_SIZE, &p);
    return {p.x, p.y};
}

// Together with the three tests below, this splits an alignment into one anchor per axis:
// LV_ALIGN_BOTTOM_MID is centred on x and end-anchored on y. Values that match neither test of an
// axis count as anchored at the start.
bool anchored_mid_x(lv_align_t a) {
    return a == LV_ALIGN_TOP_MID || a == LV_ALIGN_BOTTOM_MID || a == LV_ALIGN_CENTER;
}
bool anchored_end_x(lv_align_t a) {
    return a == LV_ALIGN_TOP_RIGHT || a == LV_ALIGN_BOTTOM_RIGHT || a == LV_ALIGN_RIGHT_MID;
}
bool anchored_mid_y(lv_align_t a) {
    return a == LV_ALIGN_LEFT_MID || a == LV_ALIGN_RIGHT_MID || a == LV_ALIGN_CENTER;
}
bool anchored_end_y(lv_align_t a) {
    return a == LV_ALIGN_BOTTOM_LEFT || a == LV_ALIGN_BOTTOM_MID || a == LV_ALIGN_BOTTOM_RIGHT;
}

// Extent of the freely positioned children: for a child anchored at the start its offset, size
// and end margin; for a centred or end-anchored child its size and margins.
lv_layout_size_t free_content(lv_obj_t* obj, int32_t cw, int32_t ch) {
    lv_layout_size_t c = {0, 0};
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        // Hidden and floating children must not stretch their parent.
        if (lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        // These are measured by lv_flex_layout in content_size; counting them here would ignore
        // the flow they are arranged in.
        if (lv_obj_is_layout_positioned(child)) continue;
        // Recurses down the tree, since a content-sized child calls content_size for its own
        // children.
        const lv_layout_size_t s = lv_obj_layout_measure(child, cw, ch);
        const lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
        const int32_t ml = lv_obj_get_style_margin_left(child, LV_PART_MAIN);
        const int32_t mr = lv_obj_get_style_margin_right(child, LV_PART_MAIN);
        const int32_t mt = lv_obj_get_style_margin_top(child, LV_PART_MAIN);
        const int32_t mb = lv_obj_get_style_margin_bottom(child, LV_PART_MAIN);
        int32_t ew, eh;
        // The offset is left out for centred and end-anchored children. For a start-anchored child
        // it counts: offset 3 plus width 10 gives 13, and a percentage offset counts as 0 while
        // the reference is undetermined.
        if (anchored_mid_x(align) || anchored_end_x(align)) ew = s.w + ml + mr;
        else ew = resolve_offset(lv_obj_get_style_x(child, LV_PART_MAIN), cw, 0) + s.w + mr;
        if (anchored_mid_y(align) || anchored_end_y(align)) eh = s.h + mt + mb;
        else eh = resolve_offset(lv_obj_get_style_y(child, LV_PART_MAIN), ch, 0) + s.h + mb;
        // The widest and the tallest child may be different ones. Starting from 0 keeps children
        // at negative offsets from making the extent negative.
        c.w = LV_MAX(c.w, ew);
        c.h = LV_MAX(c.h, eh);
    }
    return c;
}

// Takes the maximum per axis, not the sum, because free children, flex items and the object's own
// content all share one content box.
lv_layout_size_t content_size(lv_obj_t* obj, int32_t cw, int32_t ch) {
    lv_layout_size_t c = free_content(obj, cw, ch);
    if (lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX) {
        // A NULL box asks for the measurement alone; no item is moved.
        const lv_layout_size_t f = lv_flex_layout(obj, cw, ch, NULL);
        c.w = LV_MAX(c.w, f.w);
        c.h = LV_MAX(c.h, f.h);
    }
    const lv_layout_size_t self = self_size(obj);
    c.w = LV_MAX(c.w, self.w);
    c.h = LV_MAX(c.h, self.h);
    return c;
}

void place_free(lv_obj_t* child, const lv_layout_box_t& box) {
    // Measures with the same references as the parent's content size did, so the child gets the
    // size its parent was wrapped around.
    const lv_layout_size_t s = lv_obj_layout_measure(child, box.ref_w, box.ref_h);
    // Offsets use the real box size, which is known by now even when the parent follows its
    // content.
    const int32_t x = resolve_offset(lv_obj_get_style_x(child, LV_PART_MAIN), box.w, 0);
    const int32_t y = resolve_offset(lv_obj_get_style_y(child, LV_PART_MAIN), box.h, 0);
    // Areas include their last pixel, hence the -1: a 10 pixel box at 0 spans 0 to 9.
    const lv_area_t content = {box.origin.x, box.origin.y, box.origin.x + box.w - 1, box.origin.y + box.h - 1};
    lv_area_t area = {0, 0, s.w - 1, s.h - 1};
    lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
    if (align == LV_ALIGN_DEFAULT) align = LV_ALIGN_TOP_LEFT;
    lv_area_align(&content, &area, align, x, y);
    // Translation percentages refer to the child's own size, so they always have a reference: 50 %
    // of a height of 6 moves it by 3.
    const int32_t tx = resolve_offset(lv_obj_get_style_translate_x(child, LV_PART_MAIN), s.w, 0);
    const int32_t ty = resolve_offset(lv_obj_get_style_translate_y(child, LV_PART_MAIN), s.h, 0);
    lv_obj_layout_place(child, area.x1 + tx, area.y1 + ty, s);
}

// Needs the final coords and the w_content and h_content flags of `obj`, so lv_obj_layout_place
// calls it last.
void layout_children(lv_obj_t* obj) {
    const Spaces sp = spaces_of(obj);
    lv_layout_box_t box;
    // Padding and border can exceed the object's size; the box is then empty, not negative.
    box.w = LV_MAX(0, lv_obj_get_width(obj) - sp.left - sp.right);
    box.h = LV_MAX(0, lv_obj_get_height(obj) - sp.top - sp.bottom);
    // Children of an object sized by its content measure as they did for that content size.
    box.ref_w = obj->w_content ? LV_LAYOUT_INDEF : box.w;
    box.ref_h = obj->h_content ? LV_LAYOUT_INDEF : box.h;
    // Scrolling shifts the origin, so every pass reproduces the scrolled positions: a scroll.y of
    // 5 puts a child with offset 0 five pixels above the content box.
    box.origin = {obj->coords.x1 + sp.left - obj->scroll.x, obj->coords.y1 + sp.top - obj->scroll.y};
    const bool flex = lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX;
    if (flex) lv_flex_layout(obj, box.ref_w, box.ref_h, &box);
    // Handlers of SIZE_CHANGED may add or remove children: index again each time.
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        // lv_flex_layout has already placed this child; place_free would overwrite that position.
        if (flex && lv_obj_is_layout_positioned(child)) continue;
        place_free(child, box);
    }
}

void update_screen(lv_obj_t* scr) {
    lv_display_t* disp = scr->disp;
    // A screen takes the display's resolution whatever its size styles say. With both content
    // flags false, its children's percentages have a reference.
    const lv_layout_size_t screen = {disp->hor_res, disp->ver_res, false, false};
    for (int pass = 0; scr->scr_layout_inv && pass < kMaxPasses; pass++) {
        // Cleared before the pass, so that a change made by a handler during it sets the flag
        // again and the loop repeats. Clearing it afterwards would lose that change.
        scr->scr_layout_inv = 0;
        lv_obj_layout_place(scr, 0, 0, screen);
    }
    if (scr->scr_layout_inv) {
        LV_LOG_WARN("the layout did not settle in %d passes", kMaxPasses);
        // Gives up until the next change, so that later calls don't repeat all the passes for the
        // same tree.
        scr->scr_layout_inv = 0;
    }
}

}  // namespace

extern "C" {

// Stores nothing in the object, so it can be called repeatedly with different references; it does
// send LV_EVENT_GET_SELF_SIZE when an axis follows the content.
lv_layout_size_t lv_obj_layout_measure(lv_obj_t* obj, int32_t ref_w, int32_t ref_h) {
    int32_t w = resolve_len(lv_obj_get_style_width(obj, LV_PART_MAIN), ref_w);
    int32_t h = resolve_len(lv_obj_get_style_height(obj, LV_PART_MAIN), ref_h);
    // Noted before w and h are overwritten with pixels; layout_children later needs to know which
    // axes followed the content.
    const bool w_content = w == kContent;
    const bool h_content = h == kContent;
    const int32_t min_w = lv_obj_get_style_min_width(obj, LV_PART_MAIN);
    const int32_t max_w = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
    const int32_t min_h = lv_obj_get_style_min_height(obj, LV_PART_MAIN);
    const int32_t max_h = lv_obj_get_style_max_height(obj, LV_PART_MAIN);
    // A fixed axis is clamped before the content is measured, because it becomes the children's
    // reference on that axis.
    if (w != kContent) w = clamp_len(w, min_w, max_w, ref_w);
    if (h != kContent) h = clamp_len(h, min_h, max_h, ref_h);
    if (w == kContent || h == kContent) {
        const Spaces sp = spaces_of(obj);
        const int32_t space_w = sp.left + sp.right;
        const int32_t space_h = sp.top + sp.bottom;
        // A fixed axis passes on its content box: 100 wide with 5 of padding and 2 of border on
        // both sides leaves 86.
        const lv_layout_size_t c = content_size(obj, w == kContent ? LV_LAYOUT_INDEF : LV_MAX(0, w - space_w),
                                                h == kContent ? LV_LAYOUT_INDEF : LV_MAX(0, h - space_h));
        // The bounds apply to the whole box, padding and border included.
        if (w == kContent) w = clamp_len(c.w + space_w, min_w, max_w, ref_w);
        if (h == kContent) h = clamp_len(c.h + space_h, min_h, max_h, ref_h);
    }
    return {w, h, w_content, h_content};
}

void lv_obj_layout_place(lv_obj_t* obj, int32_t x, int32_t y, lv_layout_size_t size) {
    const int32_t w = size.w, h = size.h;
    // Stored even when the coordinates stay the same, since layout_children reads them below.
    obj->w_content = size.w_content;
    obj->h_content = size.h_content;
    const lv_area_t next = {x, y, x + w - 1, y + h - 1};
    if (!lv_area_is_equal(&next, &obj->coords)) {
        const lv_area_t old = obj->coords;
        // lv_obj_invalidate reads obj->coords, so it has to run before the assignment for the old
        // area and after it for the new one.
        lv_obj_invalidate(obj);
        obj->coords = next;
        lv_obj_invalidate(obj);
        if (lv_area_get_width(&old) != w || lv_area_get_height(&old) != h) {
            lv_area_t old_copy = old;
            // A handler may delete the object; from then on `obj` must not be touched, so its
            // children are not laid out.
            if (lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &old_copy) != LV_RESULT_OK) return;
        }
    }
    // Runs even when this box didn't change, as a descendant's style may be what made the layout
    // dirty.
    layout_children(obj);
}

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

// Selector 0 is the main part in its default state, the part the pass reads.
void lv_obj_set_x(lv_obj_t* obj, int32_t x) { lv_obj_set_style_x(obj, x, 0); }

void lv_obj_set_y(lv_obj_t* obj, int32_t y) { lv_obj_set_style_y(obj, y, 0); }

void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

void lv_obj_set_width(lv_obj_t* obj, int32_t w) { lv_obj_set_style_width(obj, w, 0); }

void lv_obj_set_height(lv_obj_t* obj, int32_t h) { lv_obj_set_style_height(obj, h, 0); }

// `w` must be plain pixels because it is used in a sum. The spaces are read now, so a later change
// of padding doesn't adjust the stored width.
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_width(obj, w + lv_obj_get_space_left(obj) + lv_obj_get_space_right(obj));
}

void lv_obj_set_content_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_height(obj, h + lv_obj_get_space_top(obj) + lv_obj_get_space_bottom(obj));
}

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) { lv_obj_set_style_layout(obj, (uint16_t)layout, 0); }

bool lv_obj_is_layout_positioned(const lv_obj_t* obj) {
    if (lv_obj_has_flag_any(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) return false;
    return obj->parent != NULL && lv_obj_get_style_layout(obj->parent, LV_PART_MAIN) != LV_LAYOUT_NONE;
}

// The flag lives on the screen, so one changed object leads to a pass over its whole screen.
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) { lv_obj_get_screen(obj)->scr_layout_inv = 1; }

void lv_obj_update_layout(const lv_obj_t* obj) {
    // A handler that asks for a layout during a pass returns here at once and sees coordinates
    // that may be partly updated. The guard is global, so it also covers other screens.
    if (lv_global.layout_running) return;
    lv_global.layout_running = true;
    update_screen(lv_obj_get_screen(obj));
    lv_global.layout_running = false;
}

void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) { lv_obj_set_style_align(obj, align, 0); }

void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t* obj) { lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0); }

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) { *coords = obj->coords; }

// Reverses the origin computed in layout_children: a child at 4 in a parent at 0 with 1 of padding
// gives 3. Alignment and translation are included, and a screen returns its absolute position.
int32_t lv_obj_get_x(const lv_obj_t* obj) {
    const lv_obj_t* parent = obj->parent;
    if (parent == NULL) return obj->coords.x1;
    return obj->coords.x1 - parent->coords.x1 - lv_obj_get_space_left(parent) + parent->scroll.x;
}

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    const lv_obj_t* parent = obj->parent;
    if (parent == NULL) return obj->coords.y1;
    return obj->coords.y1 - parent->coords.y1 - lv_obj_get_space_top(parent) + parent->scroll.y;
}

// One past the last column, unlike the inclusive coords.x2: x 3 and width 10 give 13.
int32_t lv_obj_get_x2(const lv_obj_t* obj) { return lv_obj_get_x(obj) + lv_obj_get_width(obj); }

int32_t lv_obj_get_y2(const lv_obj_t* obj) { return lv_obj_get_y(obj) + lv_obj_get_height(obj); }

// May be an encoded percentage instead of pixels, as nothing is resolved here.
int32_t lv_obj_get_x_aligned(const lv_obj_t* obj) { return lv_obj_get_style_x(obj, LV_PART_MAIN); }

int32_t lv_obj_get_y_aligned(const lv_obj_t* obj) { return lv_obj_get_style_y(obj, LV_PART_MAIN); }

int32_t lv_obj_get_width(const lv_obj_t* obj) { return lv_area_get_width(&obj->coords); }

int32_t lv_obj_get_height(const lv_obj_t* obj) { return lv_area_get_height(&obj->coords); }

int32_t lv_obj_get_space_left(const lv_obj_t* obj) {
    return lv_obj_get_style_pad_left(obj, LV_PART_MAIN) + border_on(obj, LV_BORDER_SIDE_LEFT);
}

int32_t lv_obj_get_space_right(const lv_obj_t* obj) {
    return lv_obj_get_style_pad_right(obj, LV_PART_MAIN) + border_on(obj, LV_BORDER_SIDE_RIGHT);
}

int32_t lv_obj_get_space_top(const lv_obj_t* obj) {
    return lv_obj_get_style_pad_top(obj, LV_PART_MAIN) + border_on(obj, LV_BORDER_SIDE_TOP);
}

int32_t lv_obj_get_space_bottom(const lv_obj_t* obj) {
    return lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) + border_on(obj, LV_BORDER_SIDE_BOTTOM);
}

// Not limited to 0 as in layout_children: a width of 10 with 8 of padding on both sides gives -6.
int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    return lv_obj_get_width(obj) - lv_obj_get_space_left(obj) - lv_obj_get_space_right(obj);
}

int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    return lv_obj_get_height(obj) - lv_obj_get_space_top(obj) - lv_obj_get_space_bottom(obj);
}

// The visible content box, without the scroll offset.
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    area->x1 = obj->coords.x1 + lv_obj_get_space_left(obj);
    area->y1 = obj->coords.y1 + lv_obj_get_space_top(obj);
    area->x2 = obj->coords.x2 - lv_obj_get_space_right(obj);
    area->y2 = obj->coords.y2 - lv_obj_get_space_bottom(obj);
}

// Sending the event needs a non-const object, and its handlers run on every call.
int32_t lv_obj_get_self_width(const lv_obj_t* obj) { return self_size(const_cast<lv_obj_t*>(obj)).w; }

int32_t lv_obj_get_self_height(const lv_obj_t* obj) { return self_size(const_cast<lv_obj_t*>(obj)).h; }

bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    const int32_t w = lv_obj_get_style_width(obj, LV_PART_MAIN);
    const int32_t h = lv_obj_get_style_height(obj, LV_PART_MAIN);
    // Percentages count as well, because they turn into content sizes when the parent has no
    // reference. With pixels on both axes the own content can't affect the size.
    if (w != LV_SIZE_CONTENT && h != LV_SIZE_CONTENT && !LV_COORD_IS_PCT(w) && !LV_COORD_IS_PCT(h)) return false;
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

// `obj` itself stays where it is, and nothing is invalidated here.
void lv_obj_move_children_by(lv_obj_t* obj, int32_t x_diff, int32_t y_diff, bool ignore_floating) {
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        if (ignore_floating && lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING)) continue;
        lv_area_move(&child->coords, x_diff, y_diff);
        // Passes false because a floating object deeper down has to move along with its parent;
        // only direct floating children of the first object, with their subtrees, stay put.
        lv_obj_move_children_by(child, x_diff, y_diff, false);
    }
}

// `area` is narrowed step by step, so after a false result its content is not meaningful.
bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area) {
    const lv_obj_t* scr = lv_obj_get_screen(obj);
    const lv_display_t* disp = scr->disp;
    if (disp == NULL) return false;
    // Only the active screen and the display's layers count as shown.
    if (scr != disp->act_scr && scr != disp->top_layer && scr != disp->sys_layer && scr != disp->bottom_layer) {
        return false;
    }
    lv_area_t own = obj->coords;
    lv_area_increase(&own, obj->ext_draw_size, obj->ext_draw_size);
    if (!lv_area_intersect(area, area, &own)) return false;
    for (const lv_obj_t* o = obj; o != NULL; o = o->parent) {
        if (lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN)) return false;
        const lv_obj_t* parent = o->parent;
        // A parent with LV_OBJ_FLAG_OVERFLOW_VISIBLE doesn't clip, but the ancestors above it
        // still can.
        if (parent && !lv_obj_has_flag(parent, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
            if (!lv_area_intersect(area, area, &parent->coords)) return false;
        }
    }
    return true;
}

bool lv_obj_is_visible(const lv_obj_t* obj) {
    // A copy, since the check writes the clipped area back.
    lv_area_t area = obj->coords;
    return lv_obj_area_is_visible(obj, &area);
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    lv_display_t* disp = lv_obj_get_display(obj);
    if (disp == NULL || !lv_display_is_invalidation_enabled(disp)) return;
    lv_area_t a = *area;
    if (!lv_obj_area_is_visible(obj, &a)) return;
    lv_inv_area(disp, &a);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    lv_area_t area = obj->coords;
    // Includes what is drawn outside the coordinates, by the same margin lv_obj_area_is_visible
    // allows.
    lv_area_increase(&area, obj->ext_draw_size, obj->ext_draw_size);
    lv_obj_invalidate_area(obj, &area);
}

}  // extern "C"
