/*
 * Finds the theme through the object's display and either runs its chain of apply callbacks on the
 * object or reads a font or colour from it. Only callbacks follow the parent chain; fonts and
 * colours come from the display's own theme alone.
 */
#include "lv_theme.h"

#include "../core/lv_obj_private.h"
#include "../display/lv_display_private.h"

namespace {

void apply_recursive(lv_theme_t* th, lv_obj_t* obj) {
    // Recursing before the own callback runs the outermost ancestor first, so a derived theme adds
    // its styles after its parent's. The chain must end in a null parent.
    if (th->parent) apply_recursive(th->parent, obj);
    if (th->apply_cb) th->apply_cb(th, obj);
}

}  // namespace

extern "C" {

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* disp = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    return disp ? disp->theme : NULL;
}

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if (th == NULL) return;
    // Old styles go first so that applying a theme again does not pile them up; without a theme
    // the object keeps its styles.
    lv_obj_remove_style_all(obj);
    apply_recursive(th, obj);
}

void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent) { new_theme->parent = parent; }

void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb) { theme->apply_cb = apply_cb; }

const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    const lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_small : LV_FONT_DEFAULT;
}

const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    const lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_normal : LV_FONT_DEFAULT;
}

const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    const lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_large : LV_FONT_DEFAULT;
}

lv_color_t lv_theme_get_color_primary(lv_obj_t* obj) {
    const lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_primary : lv_color_hex(0x29A0E8);
}

lv_color_t lv_theme_get_color_secondary(lv_obj_t* obj) {
    const lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_secondary : lv_color_hex(0x525252);
}

}  // extern "C"
