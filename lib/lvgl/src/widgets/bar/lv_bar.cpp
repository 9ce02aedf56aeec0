/*
 * Keeps a value inside a range and draws it as a filled part of the content box. The setters store
 * the clamped state and invalidate the object; the later draw event computes the indicator's area
 * afresh from that state, so no geometry is stored.
 */
#include "lv_bar.h"

#include "../../core/lv_obj_private.h"
#include "../../display/lv_display.h"
#include "../../draw/lv_draw.h"

namespace {

struct lv_bar_t {
    // Must stay the first member: bar() casts between the object pointer and the whole record.
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
};

lv_bar_t* bar(lv_obj_t* obj) { return reinterpret_cast<lv_bar_t*>(obj); }
const lv_bar_t* bar(const lv_obj_t* obj) { return reinterpret_cast<const lv_bar_t*>(obj); }

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_bar_t* b = bar(obj);
    b->min_value = 0;
    b->max_value = 100;
    b->cur_value = 0;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE | LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

void draw_indicator(lv_obj_t* obj, lv_layer_t* layer) {
    lv_area_t area;
    lv_bar_get_indicator_area(obj, &area);
    // At the minimum value or with an empty range there is nothing to fill.
    if (lv_area_get_size(&area) == 0) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    lv_draw_rect(layer, &dsc, &area);
}

void event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first, so its own drawing lies under the indicator. Any
    // result but LV_RESULT_OK ends the handling, as the object may be gone.
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) == LV_EVENT_DRAW_MAIN) draw_indicator(lv_event_get_current_target_obj(e), lv_event_get_layer(e));
}

}  // namespace

extern "C" {

const lv_obj_class_t lv_bar_class = {
    /*base_class*/ &lv_obj_class,
    /*constructor_cb*/ constructor,
    /*destructor_cb*/ NULL,
    /*event_cb*/ event,
    /*user_data*/ NULL,
    /*name*/ "bar",
    /*width_def*/ LV_DPX(200),
    /*height_def*/ LV_DPX(10),
    /*editable*/ LV_OBJ_CLASS_EDITABLE_INHERIT,
    /*group_def*/ LV_OBJ_CLASS_GROUP_DEF_FALSE,
    /*instance_size*/ sizeof(lv_bar_t),
    /*theme_inheritable*/ LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
    LV_ASSERT_OBJ(obj, &lv_bar_class);
    LV_UNUSED(anim);
    lv_bar_t* b = bar(obj);
    value = LV_CLAMP(b->min_value, value, b->max_value);
    // Compared after clamping, so pushing further past a limit already reached causes no redraw.
    if (value == b->cur_value) return;
    b->cur_value = value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    LV_ASSERT_OBJ(obj, &lv_bar_class);
    lv_bar_t* b = bar(obj);
    if (min > max) {
        const int32_t t = min;
        min = max;
        max = t;
    }
    b->min_value = min;
    b->max_value = max;
    // Keeps the value inside the new range: 100 becomes 10 when the range changes to -10..10.
    b->cur_value = LV_CLAMP(min, b->cur_value, max);
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) { return bar(obj)->cur_value; }

int32_t lv_bar_get_min_value(const lv_obj_t* obj) { return bar(obj)->min_value; }

int32_t lv_bar_get_max_value(const lv_obj_t* obj) { return bar(obj)->max_value; }

void lv_bar_get_indicator_area(const lv_obj_t* obj, lv_area_t* area) {
    const lv_bar_t* b = bar(obj);
    lv_obj_get_content_coords(obj, area);
    const int32_t range = b->max_value - b->min_value;
    const int32_t part = b->cur_value - b->min_value;
    const int32_t w = lv_area_get_width(area), h = lv_area_get_height(area);
    if (range == 0) {
        // Avoids the division by zero below; corners 0 and -1 give a width and height of 0, since
        // both ends are inclusive.
        lv_area_set(area, 0, 0, -1, -1);
        return;
    }
    if (w >= h) {
        // The 64-bit product keeps w * part from overflowing. With x1 = 1, w = 40 and 50 of 100,
        // x2 is 1 + 20 - 1 = 20; with part 0, x2 lands one left of x1 and the area is empty.
        area->x2 = area->x1 + (int32_t)((int64_t)w * part / range) - 1;
    } else {
        // Only the top edge moves: with y2 = 9, h = 10 and 30 of 100, y1 is 9 - 3 + 1 = 7.
        area->y1 = area->y2 - (int32_t)((int64_t)h * part / range) + 1;
    }
}

}  // extern "C"
