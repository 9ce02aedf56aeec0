/*
 * Sets up text descriptors and queues each drawable one as a label task with its own heap copy of
 * the descriptor, freed together with the task.
 */
#include "lv_draw_common.h"

#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"

extern "C" {

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->color = lv_color_black();
    dsc->font = LV_FONT_DEFAULT;
    dsc->sel_start = LV_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_end = LV_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_color = lv_color_black();
    dsc->sel_bg_color = lv_color_hex(0x29A0E8);
    dsc->bidi_dir = LV_BASE_DIR_LTR;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    // Rejecting comes before lv_draw_add_task, so no task is left without a descriptor.
    if (dsc->opa <= LV_OPA_MIN || dsc->text == NULL || dsc->text[0] == '\0') return;
    if (lv_area_get_size(coords) == 0) return;
    lv_draw_task_t* t = lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_LABEL);
    auto* copy = static_cast<lv_draw_label_dsc_t*>(lv_malloc(sizeof(*dsc)));
    *copy = *dsc;
    copy->base.dsc_size = sizeof(*dsc);
    copy->base.layer = layer;
    if (copy->text_local) {
        // The caller's text may be gone before the task runs.
        const size_t len = dsc->text_length ? dsc->text_length : lv_strlen(dsc->text);
        // text_length counts bytes, and the source needs no terminator when it is given: a length
        // of 5 allocates 6.
        auto* text = static_cast<char*>(lv_malloc(len + 1));
        lv_memcpy(text, dsc->text, len);
        text[len] = '\0';
        copy->text = text;
    }
    // Must precede finalising, which reads the descriptor and may start a unit on it.
    t->draw_dsc = copy;
    lv_draw_finalize_task_creation(layer, t);
}

}  // extern "C"
