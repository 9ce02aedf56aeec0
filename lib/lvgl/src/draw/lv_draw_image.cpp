/*
 * Turns image and layer descriptors into draw tasks, passing on an adjusted copy so that the
 * caller's descriptor stays unchanged.
 */
#include "lv_draw_common.h"

#include "../misc/lv_assert.h"
#include "../stdlib/lv_string.h"

extern "C" {

// Needed before filling in a descriptor: one that is merely zeroed has opa 0, which lv_draw_image
// drops without adding a task.
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->recolor = lv_color_black();
    dsc->opa = LV_OPA_COVER;
    dsc->scale_x = LV_SCALE_NONE;
    dsc->scale_y = LV_SCALE_NONE;
    dsc->antialias = 1;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->src == NULL || dsc->opa <= LV_OPA_MIN || lv_area_get_size(coords) == 0) return;
    lv_draw_image_dsc_t copy = *dsc;
    if (lv_area_get_size(&copy.image_area) == 0) copy.image_area = *coords;
    lv_draw_add_task_with_dsc(layer, coords, LV_DRAW_TASK_TYPE_IMAGE, &copy, sizeof(copy));
}

void lv_draw_layer(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    auto* src = static_cast<lv_layer_t*>(const_cast<void*>(dsc->src));
    LV_ASSERT_NULL(src);
    // Nothing more goes into the source layer; the task also releases it, so it is added even when
    // it draws nothing.
    src->all_tasks_added = true;
    lv_draw_image_dsc_t copy = *dsc;
    copy.image_area = *coords;
    // From here on the source layer belongs to the task and is freed after blending, so the caller
    // must not use it again.
    lv_draw_add_task_with_dsc(layer, coords, LV_DRAW_TASK_TYPE_LAYER, &copy, sizeof(copy));
}

}  // extern "C"
