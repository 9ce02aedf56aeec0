/*
 * Stores style properties as two parallel arrays, ids in props and values in values, where the
 * same index belongs to the same property. Setting, reading and removing all start with a linear
 * search by id, so a property occurs at most once in a style. The arrays grow by one entry per new
 * property and are freed when the last one is removed. The file also holds the flag table and the
 * default values for properties.
 */
#include "lv_style.h"

#include "../font/lv_font.h"

#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "lv_assert.h"

namespace {

int32_t find(const lv_style_t* style, lv_style_prop_t prop) {
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i] == prop) return (int32_t)i;
    }
    return -1;
}

}  // namespace

extern "C" {

#define LV_STYLE_PROP_FLAGS_(name, NAME, type, field, flags) flags,
// The leading 0 stands for LV_STYLE_PROP_INV. The rest comes from the same list as the ids, so a
// property's id is its index here.
const uint8_t lv_style_builtin_prop_flag_lookup_table[LV_STYLE_NUM_BUILT_IN_PROPS] = {
    0, LV_STYLE_PROP_LIST(LV_STYLE_PROP_FLAGS_)};
#undef LV_STYLE_PROP_FLAGS_

// Frees nothing, so a style that holds values needs lv_style_reset instead.
void lv_style_init(lv_style_t* style) { lv_memzero(style, sizeof(*style)); }

void lv_style_reset(lv_style_t* style) {
    lv_free(style->values);
    lv_free(style->props);
    lv_style_init(style);
}

void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    // Also rejects LV_STYLE_PROP_ANY (0xFF), which is a wildcard and has no value of its own.
    LV_ASSERT_MSG(prop != LV_STYLE_PROP_INV && prop < LV_STYLE_NUM_BUILT_IN_PROPS, "unknown style property");
    const int32_t i = find(style, prop);
    if (i >= 0) {
        style->values[i] = value;
        return;
    }
    const uint32_t n = style->prop_cnt + 1;
    style->values = static_cast<lv_style_value_t*>(lv_realloc(style->values, n * sizeof(lv_style_value_t)));
    style->props = static_cast<lv_style_prop_t*>(lv_realloc(style->props, n * sizeof(lv_style_prop_t)));
    style->values[n - 1] = value;
    style->props[n - 1] = prop;
    style->prop_cnt = n;
}

lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    const int32_t i = find(style, prop);
    // The caller's value stays untouched when the property is not set, so check the result before
    // using it.
    if (i < 0) return LV_STYLE_RES_NOT_FOUND;
    *value = style->values[i];
    return LV_STYLE_RES_FOUND;
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    const int32_t i = find(style, prop);
    if (i < 0) return false;
    // Both arrays shift together to keep ids and values paired.
    for (uint32_t j = (uint32_t)i; j + 1 < style->prop_cnt; j++) {
        style->values[j] = style->values[j + 1];
        style->props[j] = style->props[j + 1];
    }
    style->prop_cnt--;
    if (style->prop_cnt == 0) lv_style_reset(style);
    return true;
}

bool lv_style_is_empty(const lv_style_t* style) { return style->prop_cnt == 0; }

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    lv_style_value_t v;
    // Properties not listed below default to 0; bg_opa is one of them, so a background is
    // transparent until its opacity is set.
    v.num = 0;
    switch (prop) {
        case LV_STYLE_BG_COLOR: v.color = lv_color_white(); break;
        case LV_STYLE_BG_GRAD_COLOR:
        case LV_STYLE_BORDER_COLOR:
        case LV_STYLE_TEXT_COLOR:
        case LV_STYLE_IMAGE_RECOLOR: v.color = lv_color_black(); break;
        case LV_STYLE_OPA:
        case LV_STYLE_OPA_LAYERED:
        case LV_STYLE_BORDER_OPA:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_IMAGE_OPA:
        case LV_STYLE_BG_MAIN_OPA:
        case LV_STYLE_BG_GRAD_OPA: v.num = LV_OPA_COVER; break;
        case LV_STYLE_BG_GRAD_STOP: v.num = 255; break;
        case LV_STYLE_BORDER_SIDE: v.num = LV_BORDER_SIDE_FULL; break;
        case LV_STYLE_MAX_WIDTH:
        case LV_STYLE_MAX_HEIGHT: v.num = LV_COORD_MAX; break;
        case LV_STYLE_TEXT_FONT: v.ptr = LV_FONT_DEFAULT; break;
        default: break;
    }
    return v;
}

}  // extern "C"
