// The drawing pipeline: tasks on layers, draw units, dispatching.
#include "lv_draw_private.h"

#include "../core/lv_global.h"
#include "../core/lv_obj_private.h"
#include "../display/lv_display_private.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "sw/lv_draw_sw.h"

namespace {

lv_draw_global_info_t& info() { return lv_global.draw; }

// A task must wait for every earlier task it overlaps that is not finished; a layer's blend also
// waits until everything was drawn into that layer.
bool is_available(const lv_layer_t* layer, const lv_draw_task_t* t) {
    if (t->type == LV_DRAW_TASK_TYPE_LAYER) {
        const auto* dsc = static_cast<const lv_draw_image_dsc_t*>(t->draw_dsc);
        const auto* src = static_cast<const lv_layer_t*>(dsc->src);
        // The source's list becomes empty only when cleanup unlinks its READY tasks, so a layer
        // whose drawing is done but not yet cleaned still holds its blend back.
        if (!src->all_tasks_added || src->draw_task_head != NULL) return false;
    }
    // List order is painting order, so only tasks ahead of t can block it. With A over (0,0)-(9,9)
    // in progress, B over (5,5)-(14,14) has to wait, while C over (20,0)-(29,9) can start at once.
    for (const lv_draw_task_t* p = layer->draw_task_head; p != t; p = p->next) {
        if (p->state != LV_DRAW_TASK_STATE_READY && lv_area_is_on(&p->_real_area, &t->_real_area)) return false;
    }
    return true;
}

// Frees a finished task; true when it also freed the layer it blended.
bool free_task(lv_display_t* disp, lv_draw_task_t* t) {
    bool layer_freed = false;
    if (t->type == LV_DRAW_TASK_TYPE_LAYER) {
        // The blended layer is not needed any more.
        auto* dsc = static_cast<lv_draw_image_dsc_t*>(t->draw_dsc);
        auto* src = static_cast<lv_layer_t*>(const_cast<void*>(dsc->src));
        // Follows the links themselves, so unlinking the head needs no special case. The unlinking
        // has to come before the frees below, or the display's list would lead into freed memory.
        for (lv_layer_t** p = disp ? &disp->layer_head : NULL; p != NULL && *p != NULL; p = &(*p)->next) {
            if (*p == src) {
                *p = src->next;
                break;
            }
        }
        lv_draw_buf_destroy(src->draw_buf);
        lv_free(src);
        layer_freed = true;
    } else if (t->type == LV_DRAW_TASK_TYPE_LABEL) {
        auto* dsc = static_cast<lv_draw_label_dsc_t*>(t->draw_dsc);
        // Only a text_local text is the task's own copy, made in lv_draw_label; other text is not
        // the task's to free.
        if (dsc->text_local) lv_free(const_cast<char*>(dsc->text));
    }
    lv_free(t->draw_dsc);
    lv_free(t);
    return layer_freed;
}

// Removes the finished tasks; true when a layer went with them (the layer list changed).
bool cleanup(lv_display_t* disp, lv_layer_t* layer) {
    bool layer_freed = false;
    lv_draw_task_t** p = &layer->draw_task_head;
    // After a removal p stays put, because *p already names the following task; it moves on only
    // past unfinished ones.
    while (*p != NULL) {
        lv_draw_task_t* t = *p;
        if (t->state == LV_DRAW_TASK_STATE_READY) {
            *p = t->next;
            if (free_task(disp, t)) layer_freed = true;
        } else {
            p = &t->next;
        }
    }
    return layer_freed;
}

}  // namespace

extern "C" {

void lv_draw_init(void) {
    lv_thread_sync_init(&info().sync);
#if LV_USE_DRAW_SW
    lv_draw_sw_init();
#endif
}

// `size` has to cover at least an lv_draw_unit_t, which must come first in the unit's own struct
// because the block is used through that type. New units go to the head of the list, so the one
// created last is asked first, while idx counts up from 0 in order of creation.
void* lv_draw_create_unit(size_t size) {
    auto* unit = static_cast<lv_draw_unit_t*>(lv_malloc_zeroed(size));
    unit->next = info().unit_head;
    unit->idx = (uint8_t)info().unit_cnt;
    info().unit_head = unit;
    info().unit_cnt++;
    return unit;
}

// Appending at the tail keeps the painting order that is_available relies on. The task is linked
// and WAITING while its draw_dsc is still null, so the layer must not be dispatched before the
// descriptor is set. A shape that reaches beyond `coords` needs _real_area widened before
// finalising too, as overlap is judged by it.
lv_draw_task_t* lv_draw_add_task(lv_layer_t* layer, const lv_area_t* coords, lv_draw_task_type_t type) {
    auto* t = static_cast<lv_draw_task_t*>(lv_malloc_zeroed(sizeof(lv_draw_task_t)));
    t->type = type;
    t->area = *coords;
    t->_real_area = *coords;
    t->clip_area = layer->_clip_area;
    t->target_layer = layer;
    t->state = LV_DRAW_TASK_STATE_WAITING;
    t->preference_score = 100;
    lv_draw_task_t** tail = &layer->draw_task_head;
    while (*tail) tail = &(*tail)->next;
    *tail = t;
    return t;
}

void lv_draw_finalize_task_creation(lv_layer_t* layer, lv_draw_task_t* t) {
    const auto* base = static_cast<const lv_draw_dsc_base_t*>(t->draw_dsc);
    // The event goes out before the units rate the task, so a handler sees the descriptor before
    // any unit can start on it.
    if (base && base->obj && lv_obj_has_flag(base->obj, LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS)) {
        lv_obj_send_event(base->obj, LV_EVENT_DRAW_TASK_ADDED, t);
    }
    for (lv_draw_unit_t* u = info().unit_head; u != NULL; u = u->next) {
        if (u->evaluate_cb) u->evaluate_cb(u, t);
    }
    // Start on it at once; a layer of no display (a canvas's) is dispatched only here and by its owner.
    lv_draw_dispatch_layer(lv_global.disp_refreshing, layer);
}

void lv_draw_dispatch(void) {
    lv_display_t* disp = lv_global.disp_refreshing;
    if (disp == NULL) return;
    // Clean every layer first: a layer's blend becomes available only once its own layer is empty.
    for (bool again = true; again;) {
        again = false;
        for (lv_layer_t* layer = disp->layer_head; layer != NULL; layer = layer->next) {
            // cleanup may have freed the very layer that layer->next points to, so the walk starts
            // again from the head. Each restart has removed at least one layer, so the loop ends.
            if (cleanup(disp, layer)) {
                again = true;
                break;
            }
        }
    }
    for (lv_layer_t* layer = disp->layer_head; layer != NULL; layer = layer->next) {
        for (lv_draw_unit_t* u = info().unit_head; u != NULL; u = u->next) {
            if (u->dispatch_cb) u->dispatch_cb(u, layer);
        }
    }
}

bool lv_draw_dispatch_layer(lv_display_t* disp, lv_layer_t* layer) {
    cleanup(disp, layer);
    bool dispatched = false;
    for (lv_draw_unit_t* u = info().unit_head; u != NULL; u = u->next) {
        // Both 0 (busy) and LV_DRAW_UNIT_IDLE (-1) count as nothing taken. A false result
        // therefore does not mean the layer is finished; only an empty draw_task_head does.
        if (u->dispatch_cb && u->dispatch_cb(u, layer) > 0) dispatched = true;
    }
    return dispatched;
}

// Waking up removes no task and starts none, so the caller has to dispatch again after each wait.
void lv_draw_dispatch_wait_for_request(void) { lv_thread_sync_wait(&info().sync); }

void lv_draw_dispatch_request(void) { lv_thread_sync_signal(&info().sync); }

// Only finds a task and leaves it WAITING; the unit has to change the state itself, or the next
// search returns the same task.
lv_draw_task_t* lv_draw_get_next_available_task(lv_layer_t* layer, lv_draw_task_t* t_prev, uint8_t draw_unit_id) {
    for (lv_draw_task_t* t = t_prev ? t_prev->next : layer->draw_task_head; t != NULL; t = t->next) {
        if (t->state != LV_DRAW_TASK_STATE_WAITING) continue;
        if (t->preferred_draw_unit_id != DRAW_UNIT_ID_ANY && t->preferred_draw_unit_id != draw_unit_id) continue;
        if (is_available(layer, t)) return t;
    }
    return NULL;
}

void lv_layer_init(lv_layer_t* layer) {
    // Overwrites every field, so a layer that already has a buffer or tasks would lose its
    // pointers to them.
    lv_memzero(layer, sizeof(*layer));
    layer->color_format = LV_COLOR_FORMAT_NATIVE;
}

// The new layer stays in the display's list until the task added by lv_draw_layer is finished and
// cleaned up, which frees both the layer and its buffer.
lv_layer_t* lv_draw_layer_create(lv_layer_t* parent_layer, lv_color_format_t color_format, const lv_area_t* area) {
    lv_display_t* disp = lv_global.disp_refreshing;
    LV_ASSERT_MSG(disp != NULL, "layers are made while a display refreshes");
    auto* layer = static_cast<lv_layer_t*>(lv_malloc_zeroed(sizeof(lv_layer_t)));
    lv_layer_init(layer);
    layer->parent = parent_layer;
    layer->color_format = color_format;
    layer->buf_area = *area;
    layer->_clip_area = *area;
    layer->phy_clip_area = *area;
    layer->draw_buf = lv_draw_buf_create((uint32_t)lv_area_get_width(area), (uint32_t)lv_area_get_height(area),
                                         color_format, 0);
    lv_layer_t** tail = &disp->layer_head;
    while (*tail) tail = &(*tail)->next;
    *tail = layer;
    return layer;
}

// x and y count from the buffer's top left corner, not the screen's: with buf_area starting at
// (100,50), screen pixel (103,52) is (3,2) here.
void* lv_draw_layer_go_to_xy(lv_layer_t* layer, int32_t x, int32_t y) {
    return lv_draw_buf_goto_xy(layer->draw_buf, (uint32_t)x, (uint32_t)y);
}

lv_draw_task_type_t lv_draw_task_get_type(const lv_draw_task_t* t) { return t->type; }

void* lv_draw_task_get_draw_dsc(const lv_draw_task_t* t) { return t->draw_dsc; }

void lv_draw_task_get_area(const lv_draw_task_t* t, lv_area_t* area) { *area = t->area; }

}  // extern "C"
