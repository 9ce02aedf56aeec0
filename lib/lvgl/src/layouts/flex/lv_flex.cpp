// Flex layout.
//
// Items (children placed by the layout) fill tracks along the main axis, separated by the main
// gap (pad_column for rows, pad_row for columns); with wrap a new track starts when the next item
// would pass the content box (or has LV_OBJ_FLAG_FLEX_IN_NEW_TRACK). Each item's box includes its
// margins. Grow items share the main-axis space the others leave (none when the container's size
// follows its content). Main placement distributes what is left in a track; cross placement puts
// each item within its track, which without wrap spans the whole content box; track placement
// distributes the tracks. Reverse flows take the children from last to first. Shares and centring
// round down; leftover pixels stay at the end.
#include "lv_flex.h"

#include "../../core/lv_obj_pos_private.h"
#include "../../stdlib/lv_mem.h"

namespace {

struct Item {
    lv_obj_t* obj;
    int32_t main;  // sizes without margins
    int32_t cross;
    int32_t m_start, m_end, c_start, c_end;
    uint8_t grow;
    bool w_content, h_content;
};

struct Track {
    uint32_t first;
    uint32_t count;
    int32_t main;   // items with their margins and the gaps between them
    int32_t cross;  // the tallest item with its margins
    uint32_t grow_sum;
    int32_t grow_main;  // main size of the grow items (with margins) within `main`
};

struct Offsets {
    int32_t start;
    int32_t extra_gap;
};

Offsets place_offsets(lv_flex_align_t place, int32_t free, uint32_t n) {
    switch (place) {
        case LV_FLEX_ALIGN_END: return {free, 0};
        case LV_FLEX_ALIGN_CENTER: return {free >> 1, 0};
        case LV_FLEX_ALIGN_SPACE_EVENLY: {
            if (free <= 0) return {0, 0};
            const int32_t g = free / (int32_t)(n + 1);
            return {g, g};
        }
        case LV_FLEX_ALIGN_SPACE_AROUND: {
            if (free <= 0 || n == 0) return {0, 0};
            const int32_t g = free / (int32_t)n;
            return {g >> 1, g};
        }
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            if (free <= 0 || n < 2) return {0, 0};
            return {0, free / (int32_t)(n - 1)};
        case LV_FLEX_ALIGN_START:
        default: return {0, 0};
    }
}

int32_t cross_offset(lv_flex_align_t place, int32_t track, int32_t len) {
    switch (place) {
        case LV_FLEX_ALIGN_END: return track - len;
        case LV_FLEX_ALIGN_CENTER: return (track - len) >> 1;
        default: return 0;
    }
}

int32_t translate(int32_t style_v, int32_t own) {
    if (LV_COORD_IS_PCT(style_v)) return (int32_t)((int64_t)LV_COORD_GET_PCT(style_v) * own / 100);
    return LV_COORD_IS_SPEC(style_v) ? 0 : style_v;
}

}  // namespace

extern "C" {

void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) { lv_obj_set_style_flex_grow(obj, grow, 0); }

lv_layout_size_t lv_flex_layout(lv_obj_t* cont, int32_t ref_w, int32_t ref_h, const lv_layout_box_t* box) {
    const lv_flex_flow_t flow = lv_obj_get_style_flex_flow(cont, LV_PART_MAIN);
    const bool row = (flow & LV_FLEX_COLUMN) == 0;
    const bool wrap = (flow & LV_FLEX_WRAP) != 0;
    const bool rev = (flow & LV_FLEX_REVERSE) != 0;
    const int32_t gap_main = row ? lv_obj_get_style_pad_column(cont, LV_PART_MAIN) : lv_obj_get_style_pad_row(cont, LV_PART_MAIN);
    const int32_t gap_cross = row ? lv_obj_get_style_pad_row(cont, LV_PART_MAIN) : lv_obj_get_style_pad_column(cont, LV_PART_MAIN);
    // Along an axis that follows the content there is nothing to share or wrap against.
    const int32_t main_max = row ? ref_w : ref_h;

    uint32_t n = 0;
    for (uint32_t i = 0; i < cont->child_cnt; i++) {
        if (lv_obj_is_layout_positioned(cont->children[i])) n++;
    }
    if (n == 0) return {0, 0, false, false};
    auto* items = static_cast<Item*>(lv_malloc(n * sizeof(Item) + n * sizeof(Track)));
    auto* tracks = reinterpret_cast<Track*>(items + n);

    uint32_t k = 0;
    for (uint32_t i = 0; i < cont->child_cnt; i++) {
        const uint32_t idx = rev ? cont->child_cnt - 1 - i : i;
        lv_obj_t* child = cont->children[idx];
        if (!lv_obj_is_layout_positioned(child)) continue;
        const lv_layout_size_t s = lv_obj_layout_measure(child, ref_w, ref_h);
        const int32_t ml = lv_obj_get_style_margin_left(child, LV_PART_MAIN);
        const int32_t mr = lv_obj_get_style_margin_right(child, LV_PART_MAIN);
        const int32_t mt = lv_obj_get_style_margin_top(child, LV_PART_MAIN);
        const int32_t mb = lv_obj_get_style_margin_bottom(child, LV_PART_MAIN);
        Item& it = items[k++];
        it.obj = child;
        it.main = row ? s.w : s.h;
        it.cross = row ? s.h : s.w;
        it.m_start = row ? ml : mt;
        it.m_end = row ? mr : mb;
        it.c_start = row ? mt : ml;
        it.c_end = row ? mb : mr;
        it.grow = lv_obj_get_style_flex_grow(child, LV_PART_MAIN);
        it.w_content = s.w_content;
        it.h_content = s.h_content;
    }

    uint32_t track_cnt = 0;
    int32_t content_main = 0, content_cross = 0;
    for (uint32_t i = 0; i < n;) {
        Track& t = tracks[track_cnt++];
        t = Track{i, 0, 0, 0, 0, 0};
        while (i < n) {
            const Item& it = items[i];
            const int32_t len = it.main + it.m_start + it.m_end;
            const bool new_track = lv_obj_has_flag(it.obj, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK) ||
                                   (wrap && main_max != LV_LAYOUT_INDEF && t.main + gap_main + len > main_max);
            if (t.count > 0 && new_track) break;
            t.main += (t.count ? gap_main : 0) + len;
            t.cross = LV_MAX(t.cross, it.cross + it.c_start + it.c_end);
            if (it.grow) {
                t.grow_sum += it.grow;
                t.grow_main += len;
            }
            t.count++;
            i++;
        }
        content_main = LV_MAX(content_main, t.main);
        content_cross += (track_cnt > 1 ? gap_cross : 0) + t.cross;
    }

    if (box != NULL) {
        // Without wrap the one track spans the content box.
        const int32_t cross_box = row ? box->h : box->w;
        const int32_t cross_free = wrap ? cross_box - content_cross : 0;
        const Offsets track_ofs = place_offsets(lv_obj_get_style_flex_track_place(cont, LV_PART_MAIN), cross_free, track_cnt);
        const lv_flex_align_t main_place = lv_obj_get_style_flex_main_place(cont, LV_PART_MAIN);
        const lv_flex_align_t cross_place = lv_obj_get_style_flex_cross_place(cont, LV_PART_MAIN);
        int32_t cross_pos = track_ofs.start;
        for (uint32_t ti = 0; ti < track_cnt; ti++) {
            const Track& t = tracks[ti];
            const int32_t t_cross = wrap ? t.cross : cross_box;
            // Grow items share what the others leave of the content box.
            const bool share = t.grow_sum > 0 && main_max != LV_LAYOUT_INDEF;
            int32_t used = t.main;
            int32_t grow_left = 0;
            if (share) {
                const int32_t fixed = t.main - t.grow_main;
                int32_t grow_margins = 0;
                for (uint32_t j = t.first; j < t.first + t.count; j++) {
                    if (items[j].grow) grow_margins += items[j].m_start + items[j].m_end;
                }
                grow_left = LV_MAX(0, main_max - fixed - grow_margins);
                used = fixed + grow_margins + grow_left;
            }
            const int32_t main_free = (row ? box->w : box->h) - used;
            const Offsets ofs = place_offsets(main_place, main_free, t.count);
            int32_t pos = ofs.start;
            uint32_t grow_seen = 0;
            int32_t grow_given = 0;
            for (uint32_t j = t.first; j < t.first + t.count; j++) {
                const Item& it = items[j];
                int32_t main_len = it.main;
                const bool grown = share && it.grow;
                if (grown) {
                    grow_seen += it.grow;
                    // The running share rounds so that all shares add up to grow_left.
                    const int32_t upto = (int32_t)((int64_t)grow_left * grow_seen / t.grow_sum);
                    main_len = upto - grow_given;
                    grow_given = upto;
                }
                const int32_t item_cross = it.cross + it.c_start + it.c_end;
                const int32_t main_at = pos + it.m_start;
                const int32_t cross_at = cross_pos + cross_offset(cross_place, t_cross, item_cross) + it.c_start;
                const int32_t w = row ? main_len : it.cross;
                const int32_t h = row ? it.cross : main_len;
                const lv_layout_size_t size = {w, h, it.w_content && !(grown && row), it.h_content && !(grown && !row)};
                const int32_t tx = translate(lv_obj_get_style_translate_x(it.obj, LV_PART_MAIN), w);
                const int32_t ty = translate(lv_obj_get_style_translate_y(it.obj, LV_PART_MAIN), h);
                const int32_t x = box->origin.x + (row ? main_at : cross_at) + tx;
                const int32_t y = box->origin.y + (row ? cross_at : main_at) + ty;
                lv_obj_layout_place(it.obj, x, y, size);
                pos += it.m_start + main_len + it.m_end + gap_main + ofs.extra_gap;
            }
            cross_pos += t_cross + gap_cross + track_ofs.extra_gap;
        }
    }
    lv_free(items);
    return row ? lv_layout_size_t{content_main, content_cross, false, false}
               : lv_layout_size_t{content_cross, content_main, false, false};
}

}  // extern "C"
