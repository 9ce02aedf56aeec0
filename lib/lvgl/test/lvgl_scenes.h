// Stand-ins of the GUI's widget classes (their rules as the GUI describes them: "widget" at
// 100 % x 100 % without scroll bar, labels whose inner text follows their size style, flex layouts that
// stretch a new child across their cross axis, content-sized pictures, progress bars), text of
// fixed advance instead of fonts, and the updater's install scene built from them.
#pragma once

#include "lvgl_test.h"

namespace lvgl_scenes {

extern const lv_obj_class_t widget_class;
extern const lv_obj_class_t text_class;
extern const lv_obj_class_t label_class;
extern const lv_obj_class_t flex_class;
extern const lv_obj_class_t picture_class;
extern const lv_obj_class_t fill_class;

struct Font {
    int32_t advance;
    int32_t line_height;
    const lv_font_t* font = nullptr;  // set: a real LVGL label in this font (white) instead of the stand-in
};
// Stand-in metrics of the themes' fonts: tiny 5-8 and ark regular 10.
constexpr Font kTiny58 = {4, 7};
constexpr Font kArk10 = {6, 10};

lv_obj_t* make(const lv_obj_class_t* c, lv_obj_t* parent);
lv_obj_t* label(lv_obj_t* parent, const char* s, Font f);
// The text must outlive the label (like static label text).
void label_set_text(lv_obj_t* label, const char* s);
lv_obj_t* picture(lv_obj_t* parent, int32_t size);
lv_obj_t* flex(lv_obj_t* parent, lv_flex_flow_t flow, int32_t spacing, lv_flex_align_t main, lv_flex_align_t cross);
lv_obj_t* progress_bar(lv_obj_t* parent, int32_t height, int32_t percent);
void progress_bar_set_value(lv_obj_t* bar, int32_t percent);
void size_content(lv_obj_t* w);

// The GUI's main-layer containers: the front's under its active screen, the back's under a
// 148 x 80 root (the rightmost 12 columns are left out). Both screens are opaque black.
struct Containers {
    lvgl_test::TestDisplay* front_display;
    lvgl_test::TestDisplay* back_display;
    lv_obj_t* front;
    lv_obj_t* back;
};
Containers containers();

// The back column shared by the install and fail scenes, and its first row.
lv_obj_t* back_column(lv_obj_t* container);
lv_obj_t* back_row(lv_obj_t* col);
// The front row of the success and fail scenes: spacing 2, sized to content, left-middle.
lv_obj_t* front_row(lv_obj_t* container);

struct InstallScene {
    lv_obj_t* column;
    lv_obj_t* row;
    lv_obj_t* icon;
    lv_obj_t* title;
    lv_obj_t* percent;
    lv_obj_t* bar;
    lv_obj_t* extras;
    lv_obj_t* front_column;
    lv_obj_t* front_line;
    lv_obj_t* front_title;
    lv_obj_t* front_percent;
    lv_obj_t* front_bar;
};
// As the updater builds it, showing 50 %, "Checking package". With `real`, the texts are LVGL labels
// in the themes' fonts and the icon an LVGL image (12 x 12 L8), so that refreshes render them.
InstallScene install_scene(const Containers& c, bool real = false);

}  // namespace lvgl_scenes
