// Sending events to objects: user callbacks, class handlers, bubbling.
#include "lv_obj_private.h"

#include "lv_global.h"

namespace {

// Delivers an event to an object and, where is_bubbled allows it, to its ancestors.
// lv_obj_send_event keeps the event on its stack between lv_event_push and lv_event_pop, and
// send_core runs the preprocess callbacks, the class handlers and the ordinary callbacks of one
// object before moving to its parent. A class handler reaches its base by calling
// lv_obj_event_base itself. The deleted, stop_processing and stop_bubbling fields of the event end
// the walk early. The remaining functions manage an object's callback list or give typed access to
// the event's fields.
bool is_bubbled(lv_event_t* e) {
    // Tested first, so a stop request also holds for the two events that bubble without the flag.
    if (e->stop_bubbling) return false;
    switch (e->code) {
        case LV_EVENT_CHILD_CREATED:
        case LV_EVENT_CHILD_DELETED: return true;
        default: break;
    }
    // The flag of the object reached so far counts, not that of the original target, so each level
    // decides about the next step up.
    if (!lv_obj_has_flag(static_cast<lv_obj_t*>(e->current_target), LV_OBJ_FLAG_EVENT_BUBBLE)) return false;
    switch (e->code) {
        // About the object itself: meaningless for its parent.
        case LV_EVENT_HIT_TEST:
        case LV_EVENT_COVER_CHECK:
        case LV_EVENT_REFR_EXT_DRAW_SIZE:
        case LV_EVENT_DRAW_MAIN_BEGIN:
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_DRAW_POST_END:
        case LV_EVENT_DRAW_TASK_ADDED:
        case LV_EVENT_REFRESH:
        case LV_EVENT_DELETE:
        case LV_EVENT_CHILD_CHANGED:
        case LV_EVENT_SIZE_CHANGED:
        case LV_EVENT_STYLE_CHANGED:
        case LV_EVENT_LAYOUT_CHANGED:
        case LV_EVENT_GET_SELF_SIZE: return false;
        default: return true;
    }
}

lv_result_t send_core(lv_event_t* e) {
    auto* target = static_cast<lv_obj_t*>(e->current_target);
    lv_result_t res = lv_event_send(&target->event_list, e, true);
    // A preprocess callback can keep the event from the class handlers by setting stop_processing;
    // the result is then still OK.
    if (res != LV_RESULT_OK || e->stop_processing) return res;
    res = lv_obj_event_base(NULL, e);
    // A class handler may have deleted the target, and its event list must not be touched after
    // that.
    if (res != LV_RESULT_OK || e->deleted) return LV_RESULT_INVALID;
    if (e->stop_processing) return LV_RESULT_OK;
    res = lv_event_send(&target->event_list, e, false);
    if (res != LV_RESULT_OK || e->stop_processing) return res;
    if (target->parent && is_bubbled(e)) {
        // original_target stays as it was, so a handler further up can still tell where the event
        // began.
        e->current_target = target->parent;
        return send_core(e);
    }
    return LV_RESULT_OK;
}

}  // namespace

extern "C" {

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    // Sending to no object counts as success, so callers need no check of their own.
    if (obj == NULL) return LV_RESULT_OK;
    lv_event_t e;
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.user_data = NULL;
    e.param = param;
    e.deleted = 0;
    e.stop_bubbling = 0;
    e.stop_processing = 0;
    lv_event_push(&e);
    const lv_result_t res = send_core(&e);
    lv_event_pop(&e);
    // Checked again because send_core can return OK when a callback stopped the processing, even
    // if the object was deleted as well.
    return e.deleted ? LV_RESULT_INVALID : res;
}

lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    // A handler passes the class it was called with, not obj->class_p. For an object of class C, B
    // passing C would find B as the base again and never reach A.
    const lv_obj_class_t* base =
        class_p ? class_p->base_class : static_cast<lv_obj_t*>(e->current_target)->class_p;
    while (base && base->event_cb == NULL) base = base->base_class;
    if (base == NULL) return LV_RESULT_OK;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    LV_ASSERT_OBJ(obj, &lv_obj_class);
    return lv_event_add(&obj->event_list, event_cb, filter, user_data);
}

uint32_t lv_obj_get_event_count(lv_obj_t* obj) { return lv_event_get_count(&obj->event_list); }

lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index) { return lv_event_get_dsc(&obj->event_list, index); }

bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index) { return lv_event_remove(&obj->event_list, index); }

bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb) {
    for (uint32_t i = 0; i < obj->event_list.cnt; i++) {
        // Removes the first match only. With a NULL event_cb that is the first entry in the list,
        // whatever its callback.
        if (event_cb == NULL || obj->event_list.dsc[i]->cb == event_cb) return lv_event_remove(&obj->event_list, i);
    }
    return false;
}

bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc) { return lv_event_remove_dsc(&obj->event_list, dsc); }

uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data) {
    uint32_t removed = 0;
    for (uint32_t i = 0; i < obj->event_list.cnt;) {
        const lv_event_dsc_t* d = obj->event_list.dsc[i];
        // A NULL event_cb matches any callback, but the user data still has to be equal.
        if ((event_cb == NULL || d->cb == event_cb) && d->user_data == user_data) {
            lv_event_remove(&obj->event_list, i);
            removed++;
        } else {
            // Moves on only past a kept entry; after a removal the same index holds the next one,
            // which would otherwise be skipped.
            i++;
        }
    }
    return removed;
}

lv_obj_t* lv_event_get_target_obj(lv_event_t* e) { return static_cast<lv_obj_t*>(e->original_target); }

lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) { return static_cast<lv_obj_t*>(e->current_target); }

lv_layer_t* lv_event_get_layer(lv_event_t* e) { return static_cast<lv_layer_t*>(e->param); }

const lv_area_t* lv_event_get_old_size(lv_event_t* e) {
    // The parameter's type depends on the event, so the code is checked before the cast.
    return e->code == LV_EVENT_SIZE_CHANGED ? static_cast<const lv_area_t*>(e->param) : NULL;
}

uint32_t lv_event_get_key(lv_event_t* e) {
    // Gives 0 for another event as well as for a missing parameter.
    return e->code == LV_EVENT_KEY && e->param ? *static_cast<uint32_t*>(e->param) : 0;
}

lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
    return e->code == LV_EVENT_SCROLL_BEGIN ? static_cast<lv_anim_t*>(e->param) : NULL;
}

void lv_event_set_ext_draw_size(lv_event_t* e, int32_t size) {
    // The parameter is the sender's own int32_t, as in lv_obj_refresh_ext_draw_size. The event
    // code is not checked, so this is only for REFR_EXT_DRAW_SIZE. The value can grow but not
    // shrink.
    auto* cur = static_cast<int32_t*>(e->param);
    if (*cur < size) *cur = size;
}

lv_point_t* lv_event_get_self_size_info(lv_event_t* e) { return static_cast<lv_point_t*>(e->param); }

const lv_area_t* lv_event_get_cover_area(lv_event_t* e) {
    return static_cast<lv_cover_check_info_t*>(e->param)->area;
}

void lv_event_set_cover_res(lv_event_t* e, lv_cover_res_t res) {
    auto* info = static_cast<lv_cover_check_info_t*>(e->param);
    // The result only moves from COVER to NOT_COVER to MASKED. Once MASKED it stays so: a later
    // NOT_COVER is ignored, and passing COVER changes nothing.
    if (res == LV_COVER_RES_MASKED) info->res = LV_COVER_RES_MASKED;
    else if (res == LV_COVER_RES_NOT_COVER && info->res == LV_COVER_RES_COVER) info->res = LV_COVER_RES_NOT_COVER;
}

lv_draw_task_t* lv_event_get_draw_task(lv_event_t* e) { return static_cast<lv_draw_task_t*>(e->param); }

}  // extern "C"
