/*
 * Builds two-display widget trees from small LVGL classes whose constructors and event handlers
 * supply the sizing rules. Objects of these classes come from make(), which runs the class
 * constructors before the caller sets sizes, so a caller's own size has to follow creation. A
 * wrapper keeps its inner object as child 0: label_set_text(), label_event() and
 * progress_bar_set_value() find it by that index. install_scene() uses the other builders to fill
 * the parents returned by containers(), and hands back the objects that later updates change.
 */
#include "lvgl_scenes.h"

#include <cstring>

#include "lvgl_addons/fonts/lv_fonts.h"

namespace lvgl_scenes {

namespace {

void widget_ctor(const lv_obj_class_t*, lv_obj_t* obj) { lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF); }

// Text of fixed advance and line height: its own size, wrapped to its width when that is fixed.
struct Text {
    // Must stay the first member: text_event() and label_set_text() cast the lv_obj_t pointer
    // straight to Text.
    lv_obj_t obj;
    // Borrowed, not copied. While it is null, text_event() adds nothing to the self size.
    const char* text;
    int32_t advance;
    int32_t line_height;
};

void text_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    auto* t = reinterpret_cast<Text*>(obj);
    // The wrapped height depends on the width, so a size change has to trigger a new measurement.
    if (lv_event_get_code(e) == LV_EVENT_SIZE_CHANGED) lv_obj_refresh_self_size(obj);
    if (lv_event_get_code(e) != LV_EVENT_GET_SELF_SIZE || t->text == nullptr) return;
    const int32_t chars = (int32_t)std::strlen(t->text);
    int32_t lines = 1;
    // One advance per byte: "Installing" at advance 6 is 60 px wide.
    int32_t w = chars * t->advance;
    const int32_t avail = lv_obj_get_content_width(obj);
    // Wraps only when the width is not content-sized, since a content width is itself derived from
    // this result. Requiring room for one advance keeps per_line at 1 or more, so the division
    // below cannot be by zero.
    if (lv_obj_get_style_width(obj, LV_PART_MAIN) != LV_SIZE_CONTENT && avail >= t->advance && w > avail) {
        const int32_t per_line = avail / t->advance;
        // Rounds up. 16 characters at advance 4 need 64 px; with 40 px available that is 10 per
        // line, (16 + 9) / 10 = 2 lines, and a width of 40.
        lines = (chars + per_line - 1) / per_line;
        w = per_line * t->advance;
    }
    lv_point_t* p = lv_event_get_self_size_info(e);
    // Only raises the size already in the event, so a larger one from an earlier handler stands.
    p->x = LV_MAX(p->x, w);
    p->y = LV_MAX(p->y, lines * t->line_height);
}

void label_ctor(const lv_obj_class_t*, lv_obj_t* obj) { lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE); }

// Passes the label's own sizing rule to its inner text, axis by axis. A content-sized axis needs a
// content-sized child, because a percentage of a parent that sizes itself to its child would be
// circular; otherwise the text fills the axis and can wrap to it.
void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_obj_t* text = lv_obj_get_child(obj, 0);
    const bool w_content = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    const bool h_content = lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    lv_obj_set_size(text, w_content ? LV_SIZE_CONTENT : LV_PCT(100), h_content ? LV_SIZE_CONTENT : LV_PCT(100));
}

// Stretches a new child across the cross axis once, at creation. Later size calls on the child
// override it, which back_row() and install_scene() rely on.
void flex_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if (lv_event_get_target_obj(e) != obj) return;  // created deeper down
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    // A bit test, so the wrapped and reversed column flows count as columns too.
    if (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) lv_obj_set_width(child, LV_PCT(100));
    else lv_obj_set_height(child, LV_PCT(100));
}

lv_obj_t* black(lv_obj_t* scr) {
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    return scr;
}

}  // namespace

// Positional initialisers: base, constructor, destructor, event handler, user data, name, default
// width and height, and near the end the instance size. A size of 0 there takes the base class's.
const lv_obj_class_t widget_class = {&lv_obj_class, widget_ctor, nullptr, nullptr, nullptr, "widget",
                                     LV_PCT(100), LV_PCT(100), 0, 0, 0, 0};
// The instance size must cover Text, or writing its extra fields would run past the object.
const lv_obj_class_t text_class = {&lv_obj_class, nullptr, nullptr, text_event, nullptr, "text",
                                   LV_SIZE_CONTENT, LV_SIZE_CONTENT, 0, 0, sizeof(Text), 0};
const lv_obj_class_t label_class = {&widget_class, label_ctor, nullptr, label_event, nullptr, "widget-label",
                                    LV_SIZE_CONTENT, LV_SIZE_CONTENT, 0, 0, 0, 0};
// Default sizes of 0 fall back to those of widget_class, 100 % both ways.
const lv_obj_class_t flex_class = {&widget_class, nullptr, nullptr, flex_event, nullptr, "widget-flex-layout",
                                   0, 0, 0, 0, 0, 0};
const lv_obj_class_t picture_class = {&widget_class, nullptr, nullptr, nullptr, nullptr, "widget-image",
                                      LV_SIZE_CONTENT, LV_SIZE_CONTENT, 0, 0, 0, 0};
const lv_obj_class_t fill_class = {&lv_obj_class, nullptr, nullptr, nullptr, nullptr, "widget-progress-bar-fill",
                                   LV_PCT(0), LV_PCT(100), 0, 0, 0, 0};

// The second call runs the constructors and tells the parent about its new child, which is when
// flex_event() sizes it.
lv_obj_t* make(const lv_obj_class_t* c, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(c, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Either branch leaves exactly one child, the text object, so label_set_text() works on both
// kinds.
lv_obj_t* label(lv_obj_t* parent, const char* s, Font f) {
    lv_obj_t* l = make(&label_class, parent);
    if (f.font) {
        lv_obj_t* inner = lv_label_create(l);
        lv_obj_set_style_text_font(inner, f.font, 0);
        lv_obj_set_style_text_color(inner, lv_color_white(), 0);
        lv_label_set_text(inner, s);
        return l;
    }
    auto* t = reinterpret_cast<Text*>(make(&text_class, l));
    // Metrics go in before the text, because label_set_text() asks for a measurement at once.
    t->advance = f.advance;
    t->line_height = f.line_height;
    label_set_text(l, s);
    return l;
}

void label_set_text(lv_obj_t* label, const char* s) {
    lv_obj_t* text = lv_obj_get_child(label, 0);
    if (lv_obj_check_type(text, &lv_label_class)) {
        lv_label_set_text(text, s);
        return;
    }
    // Only the pointer changes here, so the size and the drawn area have to be refreshed by hand.
    reinterpret_cast<Text*>(text)->text = s;
    lv_obj_refresh_self_size(text);
    lv_obj_invalidate(text);
}

lv_obj_t* picture(lv_obj_t* parent, int32_t size) {
    lv_obj_t* p = make(&picture_class, parent);
    lv_obj_set_size(lv_obj_create(p), size, size);
    return p;
}

// The flow is set before any child exists, as flex_event() reads it when one is created. Spacing
// goes to the row gap in a column and to the column gap in a row.
lv_obj_t* flex(lv_obj_t* parent, lv_flex_flow_t flow, int32_t spacing, lv_flex_align_t main, lv_flex_align_t cross) {
    lv_obj_t* f = make(&flex_class, parent);
    lv_obj_set_flex_flow(f, flow);
    if (flow & LV_FLEX_COLUMN) lv_obj_set_style_pad_row(f, spacing, 0);
    else lv_obj_set_style_pad_column(f, spacing, 0);
    lv_obj_set_flex_align(f, main, cross, LV_FLEX_ALIGN_START);
    return f;
}

lv_obj_t* progress_bar(lv_obj_t* parent, int32_t height, int32_t percent) {
    // Track and fill look as the themes draw them: a dark track and a coloured fill.
    lv_obj_t* bar = make(&widget_class, parent);
    lv_obj_set_height(bar, height);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x333333), 0);
    lv_obj_t* fill = make(&fill_class, bar);
    lv_obj_set_style_bg_opa(fill, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(fill, lv_color_hex(0x16A34A), 0);
    progress_bar_set_value(bar, percent);
    return bar;
}

void progress_bar_set_value(lv_obj_t* bar, int32_t percent) {
    // A percentage of the bar's width: the layout works out the pixels, and the fill follows if
    // the bar is resized. The value is not clamped here.
    lv_obj_set_size(lv_obj_get_child(bar, 0), LV_PCT(percent), LV_PCT(100));
}

void size_content(lv_obj_t* w) { lv_obj_set_size(w, LV_SIZE_CONTENT, LV_SIZE_CONTENT); }

// Call it inside the body given to lvgl_test::run(), after LVGL is initialised. The display
// pointers last until the next run.
Containers containers() {
    Containers c{};
    c.front_display = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    c.back_display = lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
    lv_obj_t* back_root = lv_obj_create(black(lv_display_get_screen_active(c.back_display->disp)));
    lv_obj_set_size(back_root, 148, 80);
    lv_obj_remove_flag(back_root, LV_OBJ_FLAG_SCROLLABLE);
    c.front = make(&widget_class, black(lv_display_get_screen_active(c.front_display->disp)));
    c.back = make(&widget_class, back_root);
    return c;
}

lv_obj_t* back_column(lv_obj_t* container) {
    lv_obj_t* col = flex(container, LV_FLEX_FLOW_COLUMN, 6, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_left(col, 4, 0);
    lv_obj_set_style_pad_right(col, 4, 0);
    return col;
}

lv_obj_t* back_row(lv_obj_t* col) {
    lv_obj_t* row = flex(col, LV_FLEX_FLOW_ROW, 5, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER);
    // Replaces the default height of 100 %, which would take the column's full height.
    lv_obj_set_height(row, LV_SIZE_CONTENT);
    return row;
}

lv_obj_t* front_row(lv_obj_t* container) {
    lv_obj_t* row = flex(container, LV_FLEX_FLOW_ROW, 2, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    size_content(row);
    lv_obj_set_align(row, LV_ALIGN_LEFT_MID);
    return row;
}

// Creation order matters: the flex layouts place children in the order they were made.
InstallScene install_scene(const Containers& c, bool real) {
    InstallScene s{};
    // With a font set, label() ignores the advance and line height given here.
    const Font ark10 = real ? Font{6, 10, &lv_font_ark_regular_10} : kArk10;
    const Font tiny58 = real ? Font{5, 7, &lv_font_tiny5_8} : kTiny58;
    s.column = back_column(c.back);
    s.row = back_row(s.column);
    if (real) {
        // A 12 x 12 grey ramp.
        static uint8_t icon_px[12 * 12];
        // Runs from 0 at i = 0 through 126 at i = 71 to 255 at i = 143. The pixels and descriptor
        // are static because the image refers to them after this function returns.
        for (int i = 0; i < 144; i++) icon_px[i] = (uint8_t)(i * 255 / 143);
        static lv_image_dsc_t icon = {};
        icon.header.magic = LV_IMAGE_HEADER_MAGIC;
        icon.header.cf = LV_COLOR_FORMAT_L8;
        icon.header.w = 12;
        icon.header.h = 12;
        icon.header.stride = 12;
        icon.data = icon_px;
        icon.data_size = sizeof icon_px;
        s.icon = make(&picture_class, s.row);
        lv_image_set_src(lv_image_create(s.icon), &icon);
    } else {
        s.icon = picture(s.row, 12);
    }
    s.title = label(s.row, "Installing", ark10);
    s.percent = label(s.row, "(50%)", ark10);
    // The row has just stretched these three to 100 % height; content size undoes that, as the row
    // takes its own height from them.
    size_content(s.icon);
    size_content(s.title);
    size_content(s.percent);
    s.bar = progress_bar(s.column, 8, 50);
    // Keeps the full column width given by flex_event(), so a longer text wraps instead of
    // widening the label.
    s.extras = label(s.column, "Checking package", tiny58);

    s.front_column = flex(c.front, LV_FLEX_FLOW_COLUMN, 2, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    // A plain widget, not a flex row, so the title and percentage can be aligned to opposite ends.
    s.front_line = make(&widget_class, s.front_column);
    lv_obj_set_height(s.front_line, LV_SIZE_CONTENT);
    s.front_title = label(s.front_line, "Installing", tiny58);
    lv_obj_set_align(s.front_title, LV_ALIGN_LEFT_MID);
    s.front_percent = label(s.front_line, "50%", tiny58);
    lv_obj_set_align(s.front_percent, LV_ALIGN_RIGHT_MID);
    s.front_bar = progress_bar(s.front_column, 4, 50);
    if (real) {
        // The themes' progress bars: a green gradient on the front; a translucent white track and a
        // white fill, both rounded, on the back.
        lv_obj_t* front_fill = lv_obj_get_child(s.front_bar, 0);
        lv_obj_set_style_bg_color(front_fill, lv_color_hex(0x104224), 0);
        lv_obj_set_style_bg_grad_color(front_fill, lv_color_hex(0x16A34A), 0);
        lv_obj_set_style_bg_grad_dir(front_fill, LV_GRAD_DIR_HOR, 0);
        lv_obj_t* back_fill = lv_obj_get_child(s.bar, 0);
        lv_obj_set_style_bg_color(s.bar, lv_color_white(), 0);
        // 51 of 255 is 20 %. It applies to the track's background alone; the fill keeps its own
        // full opacity.
        lv_obj_set_style_bg_opa(s.bar, 51, 0);
        lv_obj_set_style_radius(s.bar, 3, 0);
        lv_obj_set_style_bg_color(back_fill, lv_color_white(), 0);
        lv_obj_set_style_radius(back_fill, 3, 0);
    }
    return s;
}

}  // namespace lvgl_scenes
