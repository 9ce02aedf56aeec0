// Label: UTF-8 text in the object's font. Its own size is the text's box (wrapped to the width when
// the width is fixed); long modes say what happens when the text is larger than the label.
#pragma once

#include "../../core/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_LABEL_LONG_MODE_WRAP,             // wrap lines at the width; a fixed height clips
    LV_LABEL_LONG_MODE_DOTS,             // the last line that fits ends in "..." (drawn, the text is kept)
    LV_LABEL_LONG_MODE_SCROLL,           // one line scrolls back and forth
    LV_LABEL_LONG_MODE_SCROLL_CIRCULAR,  // one line scrolls round, the start following the end
    LV_LABEL_LONG_MODE_CLIP,             // one line, cut at the label's edge
} lv_label_long_mode_t;
// LVGL's older names.
#define LV_LABEL_LONG_WRAP LV_LABEL_LONG_MODE_WRAP
#define LV_LABEL_LONG_DOT LV_LABEL_LONG_MODE_DOTS
#define LV_LABEL_LONG_SCROLL LV_LABEL_LONG_MODE_SCROLL
#define LV_LABEL_LONG_SCROLL_CIRCULAR LV_LABEL_LONG_MODE_SCROLL_CIRCULAR
#define LV_LABEL_LONG_CLIP LV_LABEL_LONG_MODE_CLIP

#define LV_LABEL_DOT_NUM 3

extern const lv_obj_class_t lv_label_class;

// A content-sized label with the text "Text".
lv_obj_t* lv_label_create(lv_obj_t* parent);
// Copies the text. NULL redraws the current text (after the caller changed a static text).
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Shows the caller's text without copying it; it must live as long as the label shows it.
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
char* lv_label_get_text(const lv_obj_t* obj);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
