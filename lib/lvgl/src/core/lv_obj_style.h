// Styles on objects: shared styles added with a selector, local styles, and the cascade.
//
// Looking up a property of a part: among the object's styles for that part whose state is within
// the object's state, the one with the highest state value wins; equal states go to the local style,
// then to the style added last. Not found: an inheritable property (text properties, base
// direction) is looked up in the object's main part, then in its parent's main part, up to the
// screen; any other property takes its default (width and height: the class's default size).
#pragma once

#include "../misc/lv_style.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

static inline lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) {
    return (lv_state_t)(selector & 0xFFFF);
}
static inline lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) {
    return selector & 0xFF0000;
}

// The style is borrowed: it must outlive the object or be removed first.
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
// Removes the style (NULL: every style) added with a matching selector (LV_PART_ANY and
// LV_STATE_ANY match all).
void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
// Tells every object using the style (NULL: all styles) that its values changed.
void lv_obj_report_style_change(lv_style_t* style);
// Redraws the object and, for a property that can move things or is inherited, lays out again and
// refreshes the children. LV_STYLE_PROP_ANY refreshes everything.
void lv_obj_refresh_style(lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop);
void lv_obj_enable_style_refresh(bool en);
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
bool lv_obj_has_style_prop(const lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop);
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
lv_style_res_t lv_obj_get_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                           lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector);
// The object's opacity times its ancestors' (LV_OPA_TRANSP below LV_OPA_MIN).
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part);

#define LV_OBJ_STYLE_ACCESSORS_(name, NAME, type, field, flags)                                       \
    static inline void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector) { \
        lv_style_value_t v;                                                                            \
        v.num = 0;                                                                                     \
        LV_STYLE_VALUE_SET_##field(v, value);                                                          \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##NAME, v, selector);                                \
    }                                                                                                  \
    static inline type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                 \
        const lv_style_value_t v = lv_obj_get_style_prop(obj, part, LV_STYLE_##NAME);                  \
        return LV_STYLE_VALUE_GET_##field(type, v);                                                    \
    }
LV_STYLE_PROP_LIST(LV_OBJ_STYLE_ACCESSORS_)
#undef LV_OBJ_STYLE_ACCESSORS_

static inline void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height, lv_style_selector_t selector) {
    lv_obj_set_style_width(obj, width, selector);
    lv_obj_set_style_height(obj, height, selector);
}
static inline void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}
static inline void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
static inline void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_hor(obj, value, selector);
    lv_obj_set_style_pad_ver(obj, value, selector);
}
static inline void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}
static inline void lv_obj_set_style_margin_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
}
static inline void lv_obj_set_style_margin_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}
static inline void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_hor(obj, value, selector);
    lv_obj_set_style_margin_ver(obj, value, selector);
}

#ifdef __cplusplus
}
#endif
