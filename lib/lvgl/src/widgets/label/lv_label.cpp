// Label. The scrolling modes run an animation of the text's offset; the dots of the dots mode are
// added to a copy of the text when it is drawn.
#include "lv_label.h"

#include <stdarg.h>

#include "../../core/lv_obj_private.h"
#include "../../draw/lv_draw_private.h"
#include "../../font/lv_font.h"
#include "../../misc/lv_anim.h"
#include "../../misc/lv_text.h"
#include "../../stdlib/lv_mem.h"
#include "../../stdlib/lv_sprintf.h"
#include "../../stdlib/lv_string.h"

namespace {

// The record behind each label object. obj must stay the first member, because label() casts the
// object pointer straight to this type.
struct lv_label_t {
    lv_obj_t obj;
    // Owned by the label and freed with lv_free, unless static_txt is set; then it is the caller's
    // buffer and is never freed here.
    char* text;
    lv_point_t offset;     // the scrolling modes' offset of the text
    lv_point_t text_size;  // the text's box at the last refresh
    lv_label_long_mode_t long_mode;
    uint8_t static_txt : 1;
};

lv_label_t* label(lv_obj_t* obj) { return reinterpret_cast<lv_label_t*>(obj); }

// Relies on the order of the enum: SCROLL, SCROLL_CIRCULAR and CLIP come last, so a new wrapping
// mode has to be placed before SCROLL.
bool single_line(lv_label_long_mode_t m) { return m >= LV_LABEL_LONG_MODE_SCROLL; }

// EXPAND turns off wrapping at the width, so the single-line modes break only at newlines in the
// text.
lv_text_flag_t text_flag(const lv_label_t* l) { return single_line(l->long_mode) ? LV_TEXT_FLAG_EXPAND : LV_TEXT_FLAG_NONE; }

// The width the text wraps at: the content width, or for a content-sized label its max width.
int32_t wrap_width(lv_obj_t* obj) {
    // A content-sized label gets its width from the text, so wrapping at its current width would
    // make the result depend on itself. The max width is used instead, and without one the text
    // does not wrap.
    if (lv_obj_get_style_width(obj, LV_PART_MAIN) != LV_SIZE_CONTENT) return lv_obj_get_content_width(obj);
    const int32_t max_w = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
    if (max_w == LV_COORD_MAX) return LV_COORD_MAX;
    int32_t w = max_w;
    if (LV_COORD_IS_PCT(max_w)) {
        // A percentage counts from the parent's content width, and padding comes off afterwards:
        // 50% of 200 px with 4 px of padding on each side wraps at 92.
        w = obj->parent ? lv_obj_get_content_width(obj->parent) * LV_COORD_GET_PCT(max_w) / 100 : 0;
    }
    w -= lv_obj_get_style_pad_left(obj, LV_PART_MAIN) + lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    return LV_MAX(w, 0);
}

void text_size(lv_obj_t* obj, lv_point_t* size) {
    lv_label_t* l = label(obj);
    lv_text_get_size(size, l->text, lv_obj_get_style_text_font(obj, LV_PART_MAIN),
                     lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN),
                     lv_obj_get_style_text_line_space(obj, LV_PART_MAIN), wrap_width(obj), text_flag(l));
}

// Called by the animation on each step. Together with the object, the function's address is also
// the key by which start_scroll and stop_scroll find the animation of this axis.
void set_ofs_x(void* obj, int32_t v) {
    label(static_cast<lv_obj_t*>(obj))->offset.x = v;
    lv_obj_invalidate(static_cast<lv_obj_t*>(obj));
}

void set_ofs_y(void* obj, int32_t v) {
    label(static_cast<lv_obj_t*>(obj))->offset.y = v;
    lv_obj_invalidate(static_cast<lv_obj_t*>(obj));
}

// Time of one pass over `distance` pixels: the animation-duration style, or the default speed.
uint32_t pass_time(lv_obj_t* obj, int32_t distance) {
    // A styled duration is used as it is; only the time worked out from the distance is held
    // between 300 and 10000. A styled 0 counts as not set.
    const uint32_t styled = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
    if (styled) return styled;
    const uint32_t t = (uint32_t)LV_ABS(distance) * 1000u / LV_LABEL_DEF_SCROLL_SPEED;
    return LV_CLAMP(300u, t, 10000u);
}

// Starts (or keeps, when it already runs the same way) the scroll animation of one axis.
void start_scroll(lv_obj_t* obj, lv_anim_exec_xcb_t exec, int32_t end, bool circular) {
    const uint32_t duration = pass_time(obj, end);
    lv_anim_t* running = lv_anim_get(obj, exec);
    // refresh_text comes here on every text, style or size change; without this test each of them
    // would throw the scroll back to its start. The mode is not compared, which works because
    // lv_label_set_long_mode stops the old animation first.
    if (running && running->end_value == end && (uint32_t)running->duration == duration) return;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_values(&a, 0, end);
    lv_anim_set_duration(&a, duration);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    // Back-and-forth scrolling pauses at both ends and returns at the same speed. The circular one
    // runs without pauses and starts over from 0.
    if (!circular) {
        lv_anim_set_delay(&a, LV_LABEL_SCROLL_DELAY);
        lv_anim_set_reverse_duration(&a, duration);
        lv_anim_set_reverse_delay(&a, LV_LABEL_SCROLL_DELAY);
        lv_anim_set_repeat_delay(&a, LV_LABEL_SCROLL_DELAY);
    }
    lv_anim_start(&a);
}

void stop_scroll(lv_obj_t* obj) {
    lv_label_t* l = label(obj);
    lv_anim_delete(obj, set_ofs_x);
    lv_anim_delete(obj, set_ofs_y);
    l->offset.x = 0;
    l->offset.y = 0;
}

// The gap between the end of the text and its next start in the circular mode.
int32_t circular_gap(lv_obj_t* obj) {
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    return lv_font_get_glyph_width(font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT;
}

// Measures the text again and brings size, drawing and scrolling in line with it. Each change of
// text, mode, style or size must end up here, since drawing uses the stored text_size.
void refresh_text(lv_obj_t* obj) {
    lv_label_t* l = label(obj);
    if (l->text == NULL) return;
    text_size(obj, &l->text_size);
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
    const int32_t w = lv_obj_get_content_width(obj), h = lv_obj_get_content_height(obj);
    if (l->long_mode == LV_LABEL_LONG_MODE_SCROLL || l->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR) {
        const bool circular = l->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR;
        if (w > 0 && l->text_size.x > w) {
            lv_anim_delete(obj, set_ofs_y);
            l->offset.y = 0;
            // For 100 px of text in a 40 px label, back-and-forth scrolling ends at 40 - 100 =
            // -60, where the last letter meets the right edge. The circular one ends at -(100 +
            // gap), where the second copy stands exactly at 0, so the jump back to the start is
            // not seen.
            start_scroll(obj, set_ofs_x, circular ? -(l->text_size.x + circular_gap(obj)) : w - l->text_size.x, circular);
            return;
        }
        // Reached only when the width fits, so one axis scrolls at a time; text with several
        // newlines can be too tall even in a single-line mode.
        if (h > 0 && l->text_size.y > h) {
            lv_anim_delete(obj, set_ofs_x);
            l->offset.x = 0;
            const int32_t gap = lv_font_get_line_height(lv_obj_get_style_text_font(obj, LV_PART_MAIN));
            start_scroll(obj, set_ofs_y, circular ? -(l->text_size.y + gap) : h - l->text_size.y, circular);
            return;
        }
    }
    stop_scroll(obj);
}

// Takes over text, which must come from lv_malloc or lv_strdup unless is_static is set. The same
// pointer may be passed again: it is not freed, but the text is still measured anew.
void set_text_internal(lv_obj_t* obj, char* text, bool is_static) {
    lv_label_t* l = label(obj);
    if (!l->static_txt && l->text != text) lv_free(l->text);
    l->text = text;
    l->static_txt = is_static;
    refresh_text(obj);
}

// The text to draw in the dots mode: as much as fits, its last line ending in "...". NULL when
// everything fits. The caller frees the copy.
char* dots_text(lv_obj_t* obj, const lv_draw_label_dsc_t* dsc, const lv_area_t* box) {
    lv_label_t* l = label(obj);
    const int32_t w = lv_area_get_width(box), h = lv_area_get_height(box);
    if (l->text_size.y <= h && l->text_size.x <= w) return NULL;
    const lv_font_t* font = dsc->font;
    const int32_t line_step = font->line_height + dsc->line_space;
    // The last line needs no spacing below it, so one spacing is added to the height first: with 7
    // px lines and 2 px between them, 16 px hold (16 + 2) / 9 = 2 lines. Even a lower box gets one
    // line.
    const int32_t lines = LV_MAX(1, (h + dsc->line_space) / line_step);
    const uint32_t total = (uint32_t)lv_strlen(l->text);
    uint32_t at = 0;
    // Skips the lines above the last visible one, wrapping them at the same width as the drawing
    // does; with a single line, at stays 0.
    for (int32_t i = 0; i + 1 < lines && at < total; i++) {
        at += lv_text_get_next_line(&l->text[at], total - at, font, dsc->letter_space, w, NULL, LV_TEXT_FLAG_NONE);
    }
    // The last visible line: letters while they fit together with the dots.
    const int32_t dots_w = lv_text_get_width("...", 3, font, dsc->letter_space) + dsc->letter_space;
    uint32_t end = at, i = at;
    int32_t x = 0;
    while (i < total) {
        const uint32_t start = i;
        const uint32_t letter = lv_text_encoded_next(l->text, &i);
        if (letter == '\n' || letter == '\r') break;
        x += lv_font_get_glyph_width(font, letter, 0) + dsc->letter_space;
        // The letter space after the last dot is not counted. With 5 px letters, no spacing and w
        // = 50, the seventh letter gives 35 + 15 = 50 and fits, while the eighth gives 55 and
        // stops the loop. If no letter fits, the last line is just the dots.
        if (x + dots_w - dsc->letter_space > w) break;
        end = i;
        LV_UNUSED(start);
    }
    auto* out = static_cast<char*>(lv_malloc(end + LV_LABEL_DOT_NUM + 1));
    lv_memcpy(out, l->text, end);
    lv_memcpy(out + end, "...", LV_LABEL_DOT_NUM);
    out[end + LV_LABEL_DOT_NUM] = '\0';
    return out;
}

void draw_text(lv_obj_t* obj, lv_layer_t* layer) {
    lv_label_t* l = label(obj);
    if (l->text == NULL || l->text[0] == '\0') return;
    lv_area_t box;
    lv_obj_get_content_coords(obj, &box);
    lv_area_t clip;
    if (!lv_area_intersect(&clip, &box, &layer->_clip_area)) return;
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    if (dsc.opa <= LV_OPA_MIN || dsc.font == NULL) return;
    dsc.text = l->text;
    dsc.text_static = l->static_txt;
    dsc.flag = text_flag(l);
    dsc.ofs_x = l->offset.x;
    dsc.ofs_y = l->offset.y;
    // The text box is at least the text's width, so that alignment works inside a wider label and
    // a wider text is not wrapped again.
    lv_area_t text_area = box;
    if (single_line(l->long_mode) && l->text_size.x > lv_area_get_width(&box)) lv_area_set_width(&text_area, l->text_size.x);
    const lv_area_t clip_ori = layer->_clip_area;
    // Narrows the layer's clip to the content box so that scrolled or overlong text stays inside
    // the label. The early returns all lie above this line; a return added below must restore
    // clip_ori, or later drawing on the layer is cut too.
    layer->_clip_area = clip;
    char* dots = l->long_mode == LV_LABEL_LONG_MODE_DOTS ? dots_text(obj, &dsc, &box) : NULL;
    if (dots) {
        dsc.text = dots;
        dsc.text_local = 1;  // the task keeps its own copy
    }
    lv_draw_label(layer, &dsc, &text_area);
    if (l->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR) {
        // The start of the text again after the end.
        if (l->offset.x != 0) {
            lv_draw_label_dsc_t again = dsc;
            // The second copy follows one text width plus the gap behind the first. The gap must
            // equal the one in refresh_text, or the text jumps when the animation starts over.
            again.ofs_x = l->offset.x + l->text_size.x + circular_gap(obj);
            lv_draw_label(layer, &again, &text_area);
        } else if (l->offset.y != 0) {
            lv_draw_label_dsc_t again = dsc;
            again.ofs_y = l->offset.y + l->text_size.y + lv_font_get_line_height(dsc.font);
            lv_draw_label(layer, &again, &text_area);
        }
    }
    lv_free(dots);
    layer->_clip_area = clip_ori;
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* l = label(obj);
    l->long_mode = LV_LABEL_LONG_MODE_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    // Needs text and static_txt to be zero already, because set_text_internal reads both to decide
    // whether to free an old text.
    lv_label_set_text(obj, "Text");
}

void destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* l = label(obj);
    if (!l->static_txt) lv_free(l->text);
    l->text = NULL;
}

void event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if (lv_event_get_target_obj(e) != obj) return;
    switch (lv_event_get_code(e)) {
        case LV_EVENT_STYLE_CHANGED:
        // A font or spacing change alters the text's box, and a new width alters its wrapping and
        // whether it has to scroll.
        case LV_EVENT_SIZE_CHANGED: refresh_text(obj); break;
        case LV_EVENT_GET_SELF_SIZE: {
            lv_point_t* p = lv_event_get_self_size_info(e);
            lv_point_t size;
            // Measured afresh, because the stored text_size is only as new as the last refresh.
            text_size(obj, &size);
            p->x = LV_MAX(p->x, size.x);
            p->y = LV_MAX(p->y, size.y);
            break;
        }
        case LV_EVENT_DRAW_MAIN: draw_text(obj, lv_event_get_layer(e)); break;
        default: break;
    }
}

}  // namespace

extern "C" {

const lv_obj_class_t lv_label_class = {
    /*base_class*/ &lv_obj_class,
    /*constructor_cb*/ constructor,
    /*destructor_cb*/ destructor,
    /*event_cb*/ event,
    /*user_data*/ NULL,
    /*name*/ "label",
    /*width_def*/ LV_SIZE_CONTENT,
    /*height_def*/ LV_SIZE_CONTENT,
    /*editable*/ LV_OBJ_CLASS_EDITABLE_INHERIT,
    /*group_def*/ LV_OBJ_CLASS_GROUP_DEF_FALSE,
    /*instance_size*/ sizeof(lv_label_t),
    /*theme_inheritable*/ LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    LV_ASSERT_OBJ(obj, &lv_label_class);
    lv_label_t* l = label(obj);
    if (text == NULL || text == l->text) {
        // The same buffer: the caller changed it in place.
        refresh_text(obj);
        return;
    }
    // The copy is made before the old text is freed, so text may point into the label's current
    // text.
    set_text_internal(obj, lv_strdup(text), false);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    LV_ASSERT_OBJ(obj, &lv_label_class);
    LV_ASSERT_NULL(fmt);
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, and it uses a copy because a va_list cannot be read twice.
    // "(%u%%)" with 42 gives 5, so 6 bytes are allocated with the terminator. The old text is
    // freed after formatting and may therefore be one of the arguments.
    const int len = lv_vsnprintf(NULL, 0, fmt, copy);
    va_end(copy);
    auto* text = static_cast<char*>(lv_malloc((size_t)LV_MAX(len, 0) + 1));
    lv_vsnprintf(text, (size_t)LV_MAX(len, 0) + 1, fmt, args);
    va_end(args);
    set_text_internal(obj, text, false);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    LV_ASSERT_OBJ(obj, &lv_label_class);
    if (text == NULL) {
        refresh_text(obj);
        return;
    }
    // The const is cast away only to fit the shared field; static_txt keeps the label from freeing
    // the buffer.
    set_text_internal(obj, const_cast<char*>(text), true);
}

// Returns the label's own pointer, not a copy; an owned text is gone once another text is set.
char* lv_label_get_text(const lv_obj_t* obj) { return reinterpret_cast<const lv_label_t*>(obj)->text; }

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    LV_ASSERT_OBJ(obj, &lv_label_class);
    lv_label_t* l = label(obj);
    if (l->long_mode == long_mode) return;
    l->long_mode = long_mode;
    // Must come before the refresh: it clears the old mode's offset and its animation, which
    // start_scroll might otherwise keep.
    stop_scroll(obj);
    refresh_text(obj);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return reinterpret_cast<const lv_label_t*>(obj)->long_mode;
}

}  // extern "C"
