// Layout: a table of trees whose boxes are checked against hand-computed coordinates, including
// the updater's install, success and fail scenes on both displays (built from stand-ins of the GUI's
// widget classes, lvgl_scenes.h).
#include <gtest/gtest.h>

#include "lvgl_scenes.h"

namespace {

using Boxes = std::vector<std::pair<lv_obj_t*, std::string>>;

using namespace lvgl_scenes;

// Builds small object trees, runs the layout and compares the resulting boxes with expected ones.
// A builder returns pairs of an object and its absolute "x1,y1,x2,y2", last pixel included,
// without the final pass having run. The table test then updates the active screen of every
// display, turns the real coordinates into strings and compares the two lists, and also fails when
// the layout logged that it didn't settle. A second test counts LV_EVENT_SIZE_CHANGED and checks
// the old area it reports.
Boxes install_scene() {
    const Containers c = containers();
    const InstallScene s = lvgl_scenes::install_scene(c);
    return {
        {c.back, "0,0,147,79"},          {s.column, "0,0,147,79"},
        {s.row, "4,20,143,31"},          {s.icon, "4,20,15,31"},
        {s.title, "21,21,80,30"},        {lv_obj_get_child(s.title, 0), "21,21,80,30"},
        {s.percent, "86,21,115,30"},     {s.bar, "4,38,143,45"},
        {lv_obj_get_child(s.bar, 0), "4,38,73,45"},
        {s.extras, "4,52,143,58"},       {lv_obj_get_child(s.extras, 0), "4,52,143,58"},
        {c.front, "0,0,71,15"},          {s.front_column, "0,0,71,15"},
        {s.front_line, "0,1,71,7"},      {s.front_title, "0,1,39,7"},
        {s.front_percent, "60,1,71,7"},  {s.front_bar, "0,10,71,13"},
        {lv_obj_get_child(s.front_bar, 0), "0,10,35,13"},
    };
}

Boxes success_scene() {
    const Containers c = containers();
    // The column is 16 + 6 + 10 = 32 high and 120 wide, so centring it on 148 x 80 puts it at (148
    // - 120) / 2 = 14 and (80 - 32) / 2 = 24.
    lv_obj_t* col = flex(c.back, LV_FLEX_FLOW_COLUMN, 6, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    size_content(col);
    lv_obj_set_align(col, LV_ALIGN_CENTER);
    lv_obj_t* spinner = picture(col, 16);
    lv_obj_t* text = label(col, "Restarting device...", kArk10);

    // The row is as wide as its content, 8 + 2 + 80 = 90, and may run past the 72 pixel display.
    lv_obj_t* row = front_row(c.front);
    lv_obj_t* fspinner = picture(row, 8);
    lv_obj_t* ftext = label(row, "Restarting device...", kTiny58);
    // The children were stretched to 100 % across the content-sized layouts: they keep their own
    // content size and the column centres them.
    return {
        {col, "14,24,133,55"},      {spinner, "66,24,81,39"},  {lv_obj_get_child(spinner, 0), "66,24,81,39"},
        {text, "14,46,133,55"},     {lv_obj_get_child(text, 0), "14,46,133,55"},
        {row, "0,4,89,11"},         {fspinner, "0,4,7,11"},    {ftext, "10,4,89,10"},
    };
}

Boxes fail_scene() {
    const Containers c = containers();
    // Row, message and extras take 12 + 14 + 7 plus two gaps of 6, 45 in all; (80 - 45) / 2 rounds
    // down to 17, the top of the row.
    lv_obj_t* col = back_column(c.back);
    lv_obj_t* row = back_row(col);
    lv_obj_t* icon = picture(row, 12);
    lv_obj_t* title = label(row, "Update failed", kArk10);
    size_content(icon);
    size_content(title);
    lv_obj_t* message = label(col, "An error occurred during the update. Try again later.", kTiny58);
    lv_obj_t* extras = label(col, "Error #[2-5]", kTiny58);

    lv_obj_t* frow = front_row(c.front);
    lv_obj_t* ficon = picture(frow, 8);
    lv_obj_t* ftitle = label(frow, "Update failed", kTiny58);
    size_content(ficon);
    size_content(ftitle);
    return {
        {row, "4,17,143,28"},      {icon, "4,17,15,28"},     {title, "21,18,98,27"},
        // 53 characters wrap to two lines at the column's width; this takes extra layout passes.
        {message, "4,35,143,48"},  {lv_obj_get_child(message, 0), "4,35,143,48"},
        {extras, "4,55,143,61"},
        {frow, "0,4,61,11"},       {ficon, "0,4,7,11"},      {ftitle, "10,4,61,10"},
    };
}

// --- Generic cases ---

lv_obj_t* screen_of(int32_t w, int32_t h) {
    // Creates a display for the case, so the screen is exactly w x h.
    return lv_display_get_screen_active(lvgl_test::make_display(w, h, LV_COLOR_FORMAT_RGB888)->disp);
}

// The expected boxes count on a plain object having no padding or border of its own.
lv_obj_t* box(lv_obj_t* parent, int32_t w, int32_t h) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_size(o, w, h);
    return o;
}

// The content box is 100 - 2 * (5 + 2) = 86 by 36, starting at 7. Half of 86 is 43, so the child
// spans 7 to 49.
Boxes percent_of_content_box() {
    lv_obj_t* parent = box(screen_of(160, 80), 100, 50);
    lv_obj_set_style_pad_all(parent, 5, 0);
    lv_obj_set_style_border_width(parent, 2, 0);
    lv_obj_t* child = box(parent, LV_PCT(50), LV_PCT(100));
    return {{parent, "0,0,99,49"}, {child, "7,7,49,42"}};
}

// The centred box starts at (72 - 10) / 2 = 31, plus offset 2 and translation 3 gives 36; on y it
// is 5 - 1 = 4.
Boxes alignment_offsets_translation() {
    lv_obj_t* scr = screen_of(72, 16);
    lv_obj_t* centred = box(scr, 10, 6);
    lv_obj_align(centred, LV_ALIGN_CENTER, 2, -1);
    lv_obj_set_style_translate_x(centred, 3, 0);
    lv_obj_t* corner = box(scr, 10, 6);
    lv_obj_set_align(corner, LV_ALIGN_BOTTOM_RIGHT);
    lv_obj_t* shifted = box(scr, 10, 6);
    lv_obj_set_style_translate_y(shifted, LV_PCT(50), 0);  // half its own height
    return {{centred, "36,4,45,9"}, {corner, "62,10,71,15"}, {shifted, "0,3,9,8"}};
}

// The parent becomes 3 + 10 + 2 = 15 wide and 2 + 5 + 2 = 9 high: offset, child and both paddings.
Boxes content_size_from_offsets() {
    lv_obj_t* parent = box(screen_of(160, 80), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_pad_all(parent, 1, 0);
    lv_obj_t* child = box(parent, 10, 5);
    lv_obj_set_pos(child, 3, 2);
    return {{parent, "0,0,14,8"}, {child, "4,3,13,7"}};
}

// 72 is capped to 26, the empty content's height of 0 is raised to 5, and the minimum of 50 % of
// 72 lifts 10 to 36.
Boxes min_and_max() {
    lv_obj_t* scr = screen_of(72, 16);
    lv_obj_t* capped = box(scr, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_style_max_width(capped, 26, 0);
    lv_obj_set_style_min_height(capped, 5, 0);
    lv_obj_t* floored = box(scr, 10, 3);
    lv_obj_set_style_min_width(floored, LV_PCT(50), 0);
    return {{capped, "0,0,25,4"}, {floored, "0,0,35,2"}};
}

// 72 less the fixed 10 and 6 and three gaps of 2 leaves 50 to share 1:2. The result is 16 and 34,
// so the rounding remainder goes to the last growing item and no pixel is lost.
Boxes flex_row_grow() {
    lv_obj_t* row = box(screen_of(72, 16), 72, 16);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(row, 2, 0);
    lv_obj_t* a = box(row, 10, 4);
    lv_obj_t* b = box(row, 0, 4);
    lv_obj_set_flex_grow(b, 1);
    lv_obj_t* c = box(row, 0, 4);
    lv_obj_set_flex_grow(c, 2);
    lv_obj_t* d = box(row, 6, 4);
    return {{a, "0,0,9,3"}, {b, "12,0,27,3"}, {c, "30,0,63,3"}, {d, "66,0,71,3"}};
}

// Of the height of 30, the two items and the margin use 22. The remaining 8 go between them, so
// `b` starts at 10 + 8 + 2 = 20.
Boxes flex_column_space_between_margins() {
    lv_obj_t* col = box(screen_of(72, 16), 20, 30);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(col, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_t* a = box(col, 10, 10);
    lv_obj_t* b = box(col, 10, 10);
    lv_obj_set_style_margin_top(b, 2, 0);
    return {{a, "0,0,9,9"}, {b, "0,20,9,29"}};
}

// Two items need 12 + 2 + 12 = 26 of 30; a third doesn't fit and wraps. The two tracks with their
// gap are 9 high, so they start at (20 - 9) / 2 = 5, rounded down.
Boxes flex_wrap_track_centre() {
    lv_obj_t* cont = box(screen_of(72, 16), 30, 20);
    lv_obj_set_flex_flow(cont, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_column(cont, 2, 0);
    lv_obj_set_style_pad_row(cont, 1, 0);
    lv_obj_set_flex_align(cont, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER);
    lv_obj_t* a = box(cont, 12, 4);
    lv_obj_t* b = box(cont, 12, 4);
    lv_obj_t* c = box(cont, 12, 4);
    return {{a, "0,5,11,8"}, {b, "14,5,25,8"}, {c, "0,10,11,13"}};
}

// Reversing changes the order, not the edge: `b` comes first at x 0. Each item is centred on its
// own height, giving y 3 for `b` and 4 for `a`.
Boxes flex_row_reverse_and_cross_centre() {
    lv_obj_t* row = box(screen_of(72, 16), 40, 10);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW_REVERSE);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_t* a = box(row, 5, 2);
    lv_obj_t* b = box(row, 6, 4);
    return {{b, "0,3,5,6"}, {a, "6,4,10,5"}};
}

// The hidden 50 pixel child must not widen the row. The free child does count for the content
// size, but its 4 is less than the 5 of `a`.
Boxes hidden_and_ignored_children() {
    lv_obj_t* row = box(screen_of(72, 16), LV_SIZE_CONTENT, 10);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_t* a = box(row, 5, 2);
    lv_obj_t* hidden = box(row, 50, 2);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    lv_obj_t* free_child = box(row, 4, 4);
    lv_obj_add_flag(free_child, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_align(free_child, LV_ALIGN_CENTER);
    return {{row, "0,0,4,9"}, {a, "0,0,4,1"}, {free_child, "0,3,3,6"}};
}

// `wide` has no reference for its 100 %, so it takes the 30 of `inner`, which then sets the
// parent's width. The height of 10 comes from `narrow`, offset 8 plus 2.
Boxes percentage_inside_content_parent() {
    lv_obj_t* parent = box(screen_of(160, 80), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_t* wide = box(parent, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_t* inner = box(wide, 30, 7);
    lv_obj_t* narrow = box(parent, 10, 2);
    lv_obj_set_y(narrow, 8);
    return {{parent, "0,0,29,9"}, {wide, "0,0,29,6"}, {inner, "0,0,29,6"}, {narrow, "0,8,9,9"}};
}

Boxes scrolled_content() {
    lv_obj_t* parent = box(screen_of(72, 16), 40, 10);
    lv_obj_t* child = box(parent, 10, 20);
    // Gives parent and child their sizes before the scroll, so that there is content to scroll
    // over.
    lv_obj_update_layout(parent);
    lv_obj_scroll_to_y(parent, 5, LV_ANIM_OFF);
    lv_obj_mark_layout_as_dirty(parent);  // a later pass keeps the offset
    return {{parent, "0,0,39,9"}, {child, "0,-5,9,14"}};
}

struct LayoutCase {
    const char* name;
    // A function instead of ready boxes, because the objects have to be created inside
    // lvgl_test::run.
    Boxes (*build)();
};

TEST(LvObjPos, BoxesMatchHandComputedCoordinates) {
    const LayoutCase cases[] = {
        {"install scene", install_scene},
        {"success scene", success_scene},
        {"fail scene", fail_scene},
        {"percent of the content box", percent_of_content_box},
        {"alignment, offsets, translation", alignment_offsets_translation},
        {"content size from offsets", content_size_from_offsets},
        {"min and max", min_and_max},
        {"flex row with grow", flex_row_grow},
        {"flex column, space between, margins", flex_column_space_between_margins},
        {"flex wrap, track centre", flex_wrap_track_centre},
        {"flex row reverse, cross centre", flex_row_reverse_and_cross_centre},
        {"hidden and ignored children", hidden_and_ignored_children},
        {"percentage inside a content-sized parent", percentage_inside_content_parent},
        {"scrolled content", scrolled_content},
    };
    for (const LayoutCase& c : cases) {
        // Declared outside the lambda so that the results can be compared after the run has ended.
        std::vector<std::pair<std::string, std::string>> got, want;
        const auto run = lvgl_test::run([&] {
            const Boxes boxes = c.build();
            // Passing nullptr starts at the first display; scenes with a back and a front need
            // both laid out.
            for (lv_display_t* d = lv_display_get_next(nullptr); d; d = lv_display_get_next(d)) {
                lv_obj_update_layout(lv_display_get_screen_active(d));
            }
            for (size_t i = 0; i < boxes.size(); i++) {
                // The index shows in a failure message which box of the case differs.
                const std::string id = "#" + std::to_string(i);
                got.push_back({id, lvgl_test::coords_str(boxes[i].first)});
                want.push_back({id, boxes[i].second});
            }
            return 0;
        });
        // A run that didn't return may have left the lists incomplete, so comparing them would
        // mislead. ASSERT also ends the test here, skipping the remaining cases.
        ASSERT_TRUE(run.returned) << c.name << run.run.console;
        EXPECT_EQ(got, want) << c.name;
        // Matches the warning of update_screen: right coordinates are not enough if the pass limit
        // was reached.
        EXPECT_EQ(run.run.console.find("did not settle"), std::string::npos) << c.name;
    }
}

TEST(LvObjPos, SizeChangedFollowsEveryChangeOfSize) {
    const auto run = lvgl_test::run([] {
        lv_obj_t* scr = screen_of(72, 16);
        lv_obj_t* obj = box(scr, 10, 5);
        // Static because the event callback is a plain function pointer, so its lambda can't
        // capture locals.
        static int changes;
        static lv_area_t old;
        lv_obj_add_event_cb(
            obj,
            [](lv_event_t* e) {
                changes++;
                // Copies the area, since the event points to a local of lv_obj_layout_place that
                // is gone after the callback.
                old = *lv_event_get_old_size(e);
            },
            LV_EVENT_SIZE_CHANGED, nullptr);
        lv_obj_update_layout(obj);
        EXPECT_EQ(changes, 1);  // from nothing to 10 x 5
        lv_obj_set_x(obj, 4);
        lv_obj_update_layout(obj);
        EXPECT_EQ(changes, 1);  // a move is not a size change
        lv_obj_set_width(obj, 12);
        lv_obj_update_layout(obj);
        EXPECT_EQ(changes, 2);
        // The box just before the resize, so the earlier move to x 4 is already in it.
        EXPECT_EQ(lvgl_test::area_str(old), "4,0,13,4");
        EXPECT_EQ(lv_obj_get_x(obj), 4);
        EXPECT_EQ(lv_obj_get_width(obj), 12);
        // Equals the full width, as the box has neither padding nor border.
        EXPECT_EQ(lv_obj_get_content_width(obj), 12);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

}  // namespace
