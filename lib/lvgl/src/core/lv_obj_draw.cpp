// Draw descriptors from styles.
#include "lv_obj_private.h"

#include "../draw/lv_draw.h"

namespace {

// Turns the styles of one part of an object into draw descriptors, and works out how far the
// object draws outside its area and whether it needs a layer of its own. The three init functions
// take the same path: record object and part, combine the part's opacity with the object's
// recursive opacity through scale_opa, and leave early when nothing would show. Labels and images
// get their blend mode from own_blend_mode, which consults lv_obj_get_layer_type so that a layered
// object's main part is not blended twice.
lv_opa_t scale_opa(lv_opa_t a, lv_opa_t b) {
    // Values from LV_OPA_MAX up count as full cover and return the other operand unchanged. Below
    // that the product is scaled back: 128 and 128 give 16384 / 255 = 64.
    if (b >= LV_OPA_MAX) return a;
    if (a >= LV_OPA_MAX) return b;
    return (lv_opa_t)LV_UDIV255((uint32_t)a * b);
}

void set_base(lv_draw_dsc_base_t* base, lv_obj_t* obj, lv_part_t part) {
    base->obj = obj;
    base->part = part;
}

// A layered object blends as a whole when its layer is drawn; inside the layer it draws normally.
lv_blend_mode_t own_blend_mode(const lv_obj_t* obj, lv_part_t part) {
    // Layering is decided by the main part's styles, so the other parts keep their own blend mode
    // even inside a layer.
    if (part == LV_PART_MAIN && lv_obj_get_layer_type(obj) != LV_LAYER_TYPE_NONE) return LV_BLEND_MODE_NORMAL;
    return lv_obj_get_style_blend_mode(obj, part);
}

}  // namespace

extern "C" {

void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc) {
    set_base(&dsc->base, obj, part);
    const lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    dsc->radius = lv_obj_get_style_radius(obj, part);
    // Only the radius and the two opacities are written in this case; the remaining fields stay as
    // the caller left them.
    if (opa <= LV_OPA_MIN) {
        dsc->bg_opa = LV_OPA_TRANSP;
        dsc->border_opa = LV_OPA_TRANSP;
        return;
    }
    // A caller can suppress the background by setting bg_opa to transparent beforehand; the style
    // is then not read.
    if (dsc->bg_opa != LV_OPA_TRANSP) {
        dsc->bg_opa = lv_obj_get_style_bg_opa(obj, part);
        if (dsc->bg_opa > LV_OPA_MIN) {
            dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
            const lv_grad_dir_t dir = lv_obj_get_style_bg_grad_dir(obj, part);
            dsc->bg_grad.dir = dir;
            if (dir != LV_GRAD_DIR_NONE) {
                dsc->bg_grad.stops_count = 2;
                dsc->bg_grad.stops[0].color = dsc->bg_color;
                dsc->bg_grad.stops[0].opa = lv_obj_get_style_bg_main_opa(obj, part);
                // Clamping comes before the narrowing cast: a stop of 300 becomes 255 instead of
                // wrapping to 44.
                dsc->bg_grad.stops[0].frac = (uint8_t)LV_CLAMP(0, lv_obj_get_style_bg_main_stop(obj, part), 255);
                dsc->bg_grad.stops[1].color = lv_obj_get_style_bg_grad_color(obj, part);
                dsc->bg_grad.stops[1].opa = lv_obj_get_style_bg_grad_opa(obj, part);
                dsc->bg_grad.stops[1].frac = (uint8_t)LV_CLAMP(0, lv_obj_get_style_bg_grad_stop(obj, part), 255);
            }
        }
    }
    dsc->border_width = lv_obj_get_style_border_width(obj, part);
    if (dsc->border_width) {
        dsc->border_opa = lv_obj_get_style_border_opa(obj, part);
        if (dsc->border_opa > LV_OPA_MIN) {
            dsc->border_side = lv_obj_get_style_border_side(obj, part);
            dsc->border_color = lv_obj_get_style_border_color(obj, part);
        }
    }
    // The object's opacity goes into each part; the overall opacity stays for lv_draw_rect's callers.
    dsc->bg_opa = scale_opa(dsc->bg_opa, opa);
    dsc->border_opa = scale_opa(dsc->border_opa, opa);
    // The object's opacity is already in the two values above; setting it here too would apply it
    // twice.
    dsc->opa = LV_OPA_COVER;
}

void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* dsc) {
    set_base(&dsc->base, obj, part);
    dsc->opa = scale_opa(lv_obj_get_style_text_opa(obj, part), lv_obj_get_style_opa_recursive(obj, part));
    // Colour, font and the rest keep their earlier values here, so opa has to be looked at before
    // they are used.
    if (dsc->opa <= LV_OPA_MIN) return;
    dsc->color = lv_obj_get_style_text_color(obj, part);
    dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    dsc->font = lv_obj_get_style_text_font(obj, part);
    dsc->align = lv_obj_get_style_text_align(obj, part);
    // Read from the main part whichever part is drawn, so the whole object shares one text
    // direction.
    dsc->bidi_dir = lv_obj_get_style_base_dir(obj, LV_PART_MAIN);
    dsc->blend_mode = own_blend_mode(obj, part);
}

void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* dsc) {
    set_base(&dsc->base, obj, part);
    dsc->opa = scale_opa(lv_obj_get_style_image_opa(obj, part), lv_obj_get_style_opa_recursive(obj, part));
    if (dsc->opa <= LV_OPA_MIN) return;
    dsc->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
    // Alpha-only images are drawn in the recolour colour, whatever its opacity.
    dsc->recolor = lv_obj_get_style_image_recolor(obj, part);
    dsc->blend_mode = own_blend_mode(obj, part);
}

void lv_obj_refresh_ext_draw_size(lv_obj_t* obj) {
    // Handlers raise this through lv_event_set_ext_draw_size, so the largest request wins: 4 and
    // then 2 leave 4.
    int32_t size = 0;
    lv_obj_send_event(obj, LV_EVENT_REFR_EXT_DRAW_SIZE, &size);
    if (size == obj->ext_draw_size) return;
    // Invalidated on both sides of the change: the first call covers the old extent, which matters
    // when it shrinks, the second the new one.
    lv_obj_invalidate(obj);
    obj->ext_draw_size = size;
    lv_obj_invalidate(obj);
}

int32_t lv_obj_get_ext_draw_size(const lv_obj_t* obj) { return obj->ext_draw_size; }

lv_layer_type_t lv_obj_get_layer_type(const lv_obj_t* obj) {
    if (lv_obj_get_style_opa_layered(obj, LV_PART_MAIN) < LV_OPA_MAX) return LV_LAYER_TYPE_SIMPLE;
    if (lv_obj_get_style_blend_mode(obj, LV_PART_MAIN) != LV_BLEND_MODE_NORMAL) return LV_LAYER_TYPE_SIMPLE;
    return LV_LAYER_TYPE_NONE;
}

}  // extern "C"
