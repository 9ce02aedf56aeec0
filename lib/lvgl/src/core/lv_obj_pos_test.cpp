// Layout: a table of trees whose boxes are checked against hand-computed coordinates, including
// the updater's install, success and fail scenes on both displays (built from stand-ins of the GUI's
// widget classes, with labels of fixed-advance text).
#include <gtest/gtest.h>

#include <cstring>

#include "lvgl_test.h"

namespace {

using Boxes = std::vector<std::pair<lv_obj_t*, std::string>>;

// --- Stand-ins of the GUI's widget classes (their rules as the GUI describes them) ---

void widget_ctor(const lv_obj_class_t*, lv_obj_t* obj) { lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF); }

// "widget": 100 % x 100 %, no scroll bar.
const lv_obj_class_t widget_class = {&lv_obj_class, widget_ctor, nullptr, nullptr, nullptr, "widget",
                                     LV_PCT(100), LV_PCT(100), 0, 0, 0, 0};

// Text of fixed advance and line height: its own size, wrapped to its width when that is fixed.
struct Text {
    lv_obj_t obj;
    const char* text;
    int32_t advance;
    int32_t line_height;
};

void text_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    auto* t = reinterpret_cast<Text*>(obj);
    if (lv_event_get_code(e) == LV_EVENT_SIZE_CHANGED) lv_obj_refresh_self_size(obj);
    if (lv_event_get_code(e) != LV_EVENT_GET_SELF_SIZE) return;
    const int32_t chars = (int32_t)std::strlen(t->text);
    int32_t lines = 1;
    int32_t w = chars * t->advance;
    const int32_t avail = lv_obj_get_content_width(obj);
    if (lv_obj_get_style_width(obj, LV_PART_MAIN) != LV_SIZE_CONTENT && avail >= t->advance && w > avail) {
        const int32_t per_line = avail / t->advance;
        lines = (chars + per_line - 1) / per_line;
        w = per_line * t->advance;
    }
    lv_point_t* p = lv_event_get_self_size_info(e);
    p->x = LV_MAX(p->x, w);
    p->y = LV_MAX(p->y, lines * t->line_height);
}

const lv_obj_class_t text_class = {&lv_obj_class, nullptr, nullptr, text_event, nullptr, "text",
                                   LV_SIZE_CONTENT, LV_SIZE_CONTENT, 0, 0, sizeof(Text), 0};

// Label widget: content x content; its inner text follows its size style (content or 100 %).
void label_ctor(const lv_obj_class_t*, lv_obj_t* obj) { lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE); }

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_obj_t* text = lv_obj_get_child(obj, 0);
    const bool w_content = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    const bool h_content = lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    lv_obj_set_size(text, w_content ? LV_SIZE_CONTENT : LV_PCT(100), h_content ? LV_SIZE_CONTENT : LV_PCT(100));
}

const lv_obj_class_t label_class = {&widget_class, label_ctor, nullptr, label_event, nullptr, "widget-label",
                                    LV_SIZE_CONTENT, LV_SIZE_CONTENT, 0, 0, 0, 0};

// Flex layout: a child created directly in it is stretched across the cross axis.
void flex_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if (lv_event_get_target_obj(e) != obj) return;
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    if (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) lv_obj_set_width(child, LV_PCT(100));
    else lv_obj_set_height(child, LV_PCT(100));
}

const lv_obj_class_t flex_class = {&widget_class, nullptr, nullptr, flex_event, nullptr, "widget-flex-layout",
                                   0, 0, 0, 0, 0, 0};

// Content-sized widgets holding a fixed-size picture (images, animated images).
const lv_obj_class_t picture_class = {&widget_class, nullptr, nullptr, nullptr, nullptr, "widget-image",
                                      LV_SIZE_CONTENT, LV_SIZE_CONTENT, 0, 0, 0, 0};

// Progress bar fill: 0 % x 100 % of the bar.
const lv_obj_class_t fill_class = {&lv_obj_class, nullptr, nullptr, nullptr, nullptr, "widget-progress-bar-fill",
                                   LV_PCT(0), LV_PCT(100), 0, 0, 0, 0};

lv_obj_t* make(const lv_obj_class_t* c, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(c, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

struct Font {
    int32_t advance;
    int32_t line_height;
};
// Stand-in metrics of the themes' fonts: tiny 5-8 and ark regular 10.
constexpr Font kTiny58 = {4, 7};
constexpr Font kArk10 = {6, 10};

lv_obj_t* label(lv_obj_t* parent, const char* s, Font f) {
    lv_obj_t* l = make(&label_class, parent);
    auto* t = reinterpret_cast<Text*>(make(&text_class, l));
    t->text = s;
    t->advance = f.advance;
    t->line_height = f.line_height;
    lv_obj_refresh_self_size(&t->obj);
    return l;
}

lv_obj_t* picture(lv_obj_t* parent, int32_t size) {
    lv_obj_t* p = make(&picture_class, parent);
    lv_obj_set_size(lv_obj_create(p), size, size);
    return p;
}

lv_obj_t* flex(lv_obj_t* parent, lv_flex_flow_t flow, int32_t spacing, lv_flex_align_t main, lv_flex_align_t cross) {
    lv_obj_t* f = make(&flex_class, parent);
    lv_obj_set_flex_flow(f, flow);
    if (flow & LV_FLEX_COLUMN) lv_obj_set_style_pad_row(f, spacing, 0);
    else lv_obj_set_style_pad_column(f, spacing, 0);
    lv_obj_set_flex_align(f, main, cross, LV_FLEX_ALIGN_START);
    return f;
}

lv_obj_t* progress_bar(lv_obj_t* parent, int32_t height, int32_t percent) {
    lv_obj_t* bar = make(&widget_class, parent);
    lv_obj_set_height(bar, height);
    lv_obj_t* fill = make(&fill_class, bar);
    lv_obj_set_size(fill, LV_PCT(percent), LV_PCT(100));
    return bar;
}

void size_content(lv_obj_t* w) { lv_obj_set_size(w, LV_SIZE_CONTENT, LV_SIZE_CONTENT); }

// The GUI's main-layer containers: the front's under its active screen, the back's under a
// 148 x 80 root (the rightmost 12 columns are left out).
struct Containers {
    lv_obj_t* front;
    lv_obj_t* back;
};

Containers containers() {
    lvgl_test::TestDisplay* front = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lvgl_test::TestDisplay* back = lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
    lv_obj_t* back_root = lv_obj_create(lv_display_get_screen_active(back->disp));
    lv_obj_set_size(back_root, 148, 80);
    lv_obj_remove_flag(back_root, LV_OBJ_FLAG_SCROLLABLE);
    return {make(&widget_class, lv_display_get_screen_active(front->disp)), make(&widget_class, back_root)};
}

// The back column shared by the install and fail scenes, and its first row.
lv_obj_t* back_column(lv_obj_t* container) {
    lv_obj_t* col = flex(container, LV_FLEX_FLOW_COLUMN, 6, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_left(col, 4, 0);
    lv_obj_set_style_pad_right(col, 4, 0);
    return col;
}

lv_obj_t* back_row(lv_obj_t* col) {
    lv_obj_t* row = flex(col, LV_FLEX_FLOW_ROW, 5, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_height(row, LV_SIZE_CONTENT);
    return row;
}

Boxes install_scene() {
    const Containers c = containers();
    lv_obj_t* col = back_column(c.back);
    lv_obj_t* row = back_row(col);
    lv_obj_t* icon = picture(row, 12);
    lv_obj_t* title = label(row, "Installing", kArk10);
    lv_obj_t* percent = label(row, "(50%)", kArk10);
    size_content(icon);
    size_content(title);
    size_content(percent);
    lv_obj_t* bar = progress_bar(col, 8, 50);
    lv_obj_t* extras = label(col, "Checking package", kTiny58);

    lv_obj_t* fcol = flex(c.front, LV_FLEX_FLOW_COLUMN, 2, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_t* line = make(&widget_class, fcol);
    lv_obj_set_height(line, LV_SIZE_CONTENT);
    lv_obj_t* ftitle = label(line, "Installing", kTiny58);
    lv_obj_set_align(ftitle, LV_ALIGN_LEFT_MID);
    lv_obj_t* fpercent = label(line, "50%", kTiny58);
    lv_obj_set_align(fpercent, LV_ALIGN_RIGHT_MID);
    lv_obj_t* fbar = progress_bar(fcol, 4, 50);
    return {
        {c.back, "0,0,147,79"},        {col, "0,0,147,79"},
        {row, "4,20,143,31"},          {icon, "4,20,15,31"},
        {title, "21,21,80,30"},        {lv_obj_get_child(title, 0), "21,21,80,30"},
        {percent, "86,21,115,30"},     {bar, "4,38,143,45"},
        {lv_obj_get_child(bar, 0), "4,38,73,45"},
        {extras, "4,52,143,58"},       {lv_obj_get_child(extras, 0), "4,52,143,58"},
        {c.front, "0,0,71,15"},        {fcol, "0,0,71,15"},
        {line, "0,1,71,7"},            {ftitle, "0,1,39,7"},
        {fpercent, "60,1,71,7"},       {fbar, "0,10,71,13"},
        {lv_obj_get_child(fbar, 0), "0,10,35,13"},
    };
}

Boxes success_scene() {
    const Containers c = containers();
    lv_obj_t* col = flex(c.back, LV_FLEX_FLOW_COLUMN, 6, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    size_content(col);
    lv_obj_set_align(col, LV_ALIGN_CENTER);
    lv_obj_t* spinner = picture(col, 16);
    lv_obj_t* text = label(col, "Restarting device...", kArk10);

    lv_obj_t* row = flex(c.front, LV_FLEX_FLOW_ROW, 2, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    size_content(row);
    lv_obj_set_align(row, LV_ALIGN_LEFT_MID);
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
    lv_obj_t* col = back_column(c.back);
    lv_obj_t* row = back_row(col);
    lv_obj_t* icon = picture(row, 12);
    lv_obj_t* title = label(row, "Update failed", kArk10);
    size_content(icon);
    size_content(title);
    lv_obj_t* message = label(col, "An error occurred during the update. Try again later.", kTiny58);
    lv_obj_t* extras = label(col, "Error #[2-5]", kTiny58);

    lv_obj_t* frow = flex(c.front, LV_FLEX_FLOW_ROW, 2, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    size_content(frow);
    lv_obj_set_align(frow, LV_ALIGN_LEFT_MID);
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
    return lv_display_get_screen_active(lvgl_test::make_display(w, h, LV_COLOR_FORMAT_RGB888)->disp);
}

lv_obj_t* box(lv_obj_t* parent, int32_t w, int32_t h) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_size(o, w, h);
    return o;
}

Boxes percent_of_content_box() {
    lv_obj_t* parent = box(screen_of(160, 80), 100, 50);
    lv_obj_set_style_pad_all(parent, 5, 0);
    lv_obj_set_style_border_width(parent, 2, 0);
    lv_obj_t* child = box(parent, LV_PCT(50), LV_PCT(100));
    return {{parent, "0,0,99,49"}, {child, "7,7,49,42"}};
}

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

Boxes content_size_from_offsets() {
    lv_obj_t* parent = box(screen_of(160, 80), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_pad_all(parent, 1, 0);
    lv_obj_t* child = box(parent, 10, 5);
    lv_obj_set_pos(child, 3, 2);
    return {{parent, "0,0,14,8"}, {child, "4,3,13,7"}};
}

Boxes min_and_max() {
    lv_obj_t* scr = screen_of(72, 16);
    lv_obj_t* capped = box(scr, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_style_max_width(capped, 26, 0);
    lv_obj_set_style_min_height(capped, 5, 0);
    lv_obj_t* floored = box(scr, 10, 3);
    lv_obj_set_style_min_width(floored, LV_PCT(50), 0);
    return {{capped, "0,0,25,4"}, {floored, "0,0,35,2"}};
}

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

Boxes flex_column_space_between_margins() {
    lv_obj_t* col = box(screen_of(72, 16), 20, 30);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(col, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_t* a = box(col, 10, 10);
    lv_obj_t* b = box(col, 10, 10);
    lv_obj_set_style_margin_top(b, 2, 0);
    return {{a, "0,0,9,9"}, {b, "0,20,9,29"}};
}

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

Boxes flex_row_reverse_and_cross_centre() {
    lv_obj_t* row = box(screen_of(72, 16), 40, 10);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW_REVERSE);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_t* a = box(row, 5, 2);
    lv_obj_t* b = box(row, 6, 4);
    return {{b, "0,3,5,6"}, {a, "6,4,10,5"}};
}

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
    lv_obj_update_layout(parent);
    lv_obj_scroll_to_y(parent, 5, LV_ANIM_OFF);
    lv_obj_mark_layout_as_dirty(parent);  // a later pass keeps the offset
    return {{parent, "0,0,39,9"}, {child, "0,-5,9,14"}};
}

struct LayoutCase {
    const char* name;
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
        std::vector<std::pair<std::string, std::string>> got, want;
        const auto run = lvgl_test::run([&] {
            const Boxes boxes = c.build();
            for (lv_display_t* d = lv_display_get_next(nullptr); d; d = lv_display_get_next(d)) {
                lv_obj_update_layout(lv_display_get_screen_active(d));
            }
            for (size_t i = 0; i < boxes.size(); i++) {
                const std::string id = "#" + std::to_string(i);
                got.push_back({id, lvgl_test::coords_str(boxes[i].first)});
                want.push_back({id, boxes[i].second});
            }
            return 0;
        });
        ASSERT_TRUE(run.returned) << c.name << run.run.console;
        EXPECT_EQ(got, want) << c.name;
        EXPECT_EQ(run.run.console.find("did not settle"), std::string::npos) << c.name;
    }
}

TEST(LvObjPos, SizeChangedFollowsEveryChangeOfSize) {
    const auto run = lvgl_test::run([] {
        lv_obj_t* scr = screen_of(72, 16);
        lv_obj_t* obj = box(scr, 10, 5);
        static int changes;
        static lv_area_t old;
        lv_obj_add_event_cb(
            obj,
            [](lv_event_t* e) {
                changes++;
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
        EXPECT_EQ(lvgl_test::area_str(old), "4,0,13,4");
        EXPECT_EQ(lv_obj_get_x(obj), 4);
        EXPECT_EQ(lv_obj_get_width(obj), 12);
        EXPECT_EQ(lv_obj_get_content_width(obj), 12);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

}  // namespace
