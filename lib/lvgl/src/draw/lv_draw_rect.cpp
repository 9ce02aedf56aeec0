/*
 * Turns rectangle descriptors into queued draw tasks; no pixels are written here. A rectangle is
 * split into a fill and then a border, each carrying its part's opacity multiplied by the overall
 * one, and parts too faint to see are dropped. Both paths end in lv_draw_add_task_with_dsc, which
 * gives the task its own heap copy of the descriptor, so callers may build theirs on the stack.
 */
#include "lv_draw_common.h"

#include "../misc/lv_math.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"

namespace {

// Scales one opacity by another. From LV_OPA_MAX upwards b counts as fully opaque and a comes back
// unchanged; below that the product is divided by 255, so 128 with 128 gives 16384 / 255 = 64.
lv_opa_t mix_opa(lv_opa_t a, lv_opa_t b) {
    if (b >= LV_OPA_MAX) return a;
    return (lv_opa_t)LV_UDIV255((uint32_t)a * b);
}

}  // namespace

// The descriptor type must begin with lv_draw_dsc_base_t, because the copy is accessed through
// that type, and size must be that of the whole descriptor.
lv_draw_task_t* lv_draw_add_task_with_dsc(lv_layer_t* layer, const lv_area_t* coords, lv_draw_task_type_t type,
                                          const void* dsc, size_t size) {
    lv_draw_task_t* t = lv_draw_add_task(layer, coords, type);
    t->draw_dsc = lv_malloc(size);
    lv_memcpy(t->draw_dsc, dsc, size);
    auto* base = static_cast<lv_draw_dsc_base_t*>(t->draw_dsc);
    base->dsc_size = size;
    base->layer = layer;
    // Comes last, so that the task is handed on with its descriptor, size and layer already filled
    // in.
    lv_draw_finalize_task_creation(layer, t);
    return t;
}

extern "C" {

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->bg_color = lv_color_white();
    dsc->bg_grad.stops[0].color = lv_color_white();
    dsc->bg_grad.stops[1].color = lv_color_black();
    dsc->bg_grad.stops[1].frac = 0xFF;
    dsc->bg_grad.stops_count = 2;
    dsc->border_color = lv_color_black();
    dsc->bg_opa = LV_OPA_COVER;
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    dsc->opa = LV_OPA_COVER;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_fill_dsc_init(lv_draw_fill_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_border_dsc_init(lv_draw_border_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->side = LV_BORDER_SIDE_FULL;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    if (lv_area_get_size(coords) == 0 || dsc->opa <= LV_OPA_MIN) return;
    const lv_opa_t bg_opa = mix_opa(dsc->bg_opa, dsc->opa);
    if (bg_opa > LV_OPA_MIN) {
        lv_draw_fill_dsc_t fill;
        lv_draw_fill_dsc_init(&fill);
        // This also overwrites the dsc_size set by the init call with the rectangle's;
        // lv_draw_add_task_with_dsc writes the right size into the task's copy.
        fill.base = dsc->base;
        fill.radius = dsc->radius;
        fill.opa = bg_opa;
        fill.color = dsc->bg_color;
        fill.grad = dsc->bg_grad;
        lv_draw_fill(layer, &fill, coords);
    }
    const lv_opa_t border_opa = mix_opa(dsc->border_opa, dsc->opa);
    if (dsc->border_width > 0 && border_opa > LV_OPA_MIN && dsc->border_side != LV_BORDER_SIDE_NONE) {
        lv_draw_border_dsc_t border;
        lv_draw_border_dsc_init(&border);
        border.base = dsc->base;
        border.radius = dsc->radius;
        border.color = dsc->border_color;
        border.width = dsc->border_width;
        border.opa = border_opa;
        border.side = dsc->border_side;
        lv_draw_border(layer, &border, coords);
    }
}

void lv_draw_fill(lv_layer_t* layer, const lv_draw_fill_dsc_t* dsc, const lv_area_t* coords) {
    if (lv_area_get_size(coords) == 0 || dsc->opa <= LV_OPA_MIN) return;
    lv_draw_add_task_with_dsc(layer, coords, LV_DRAW_TASK_TYPE_FILL, dsc, sizeof(*dsc));
}

void lv_draw_border(lv_layer_t* layer, const lv_draw_border_dsc_t* dsc, const lv_area_t* coords) {
    if (lv_area_get_size(coords) == 0 || dsc->opa <= LV_OPA_MIN || dsc->width <= 0) return;
    lv_draw_add_task_with_dsc(layer, coords, LV_DRAW_TASK_TYPE_BORDER, dsc, sizeof(*dsc));
}

}  // extern "C"
