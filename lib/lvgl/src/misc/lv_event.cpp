/*
 * Stores callback descriptors in growable lists and runs those that match an event's code and
 * phase. lv_event_send walks one list and hands the same event record to each match, so flags that
 * a callback sets on the record steer the rest of the walk. Events in progress form a linked stack
 * headed by lv_global.event_head; lv_event_mark_deleted walks it to flag events whose target is
 * gone, and lv_event_send reads that flag after each callback. Push and pop must therefore enclose
 * the sending.
 */
#include "lv_event.h"

#include "../core/lv_global.h"
#include "../stdlib/lv_mem.h"
#include "lv_assert.h"

extern "C" {

lv_result_t lv_event_send(lv_event_list_t* list, lv_event_t* e, bool preprocess) {
    if (list == NULL) return LV_RESULT_OK;
    // Callbacks may add or remove descriptors: index again after each call.
    for (uint32_t i = 0; i < list->cnt; i++) {
        lv_event_dsc_t* dsc = list->dsc[i];
        if (dsc->cb == NULL) continue;
        const bool is_pre = (dsc->filter & LV_EVENT_PREPROCESS) != 0;
        if (is_pre != preprocess) continue;
        // With the phase bit cleared, a filter of just LV_EVENT_PREPROCESS becomes 0x8000 &
        // ~0x8000 = 0, which is LV_EVENT_ALL, so it matches every code in the preprocess phase.
        const uint32_t filter = dsc->filter & ~(uint32_t)LV_EVENT_PREPROCESS;
        if (filter != LV_EVENT_ALL && filter != (uint32_t)e->code) continue;
        // The record is shared by all callbacks, so each one's user data is put in just before its
        // call.
        e->user_data = dsc->user_data;
        dsc->cb(e);
        // Deletion is tested before stop_processing: when both are set, the caller must learn that
        // the target is gone.
        if (e->deleted) return LV_RESULT_INVALID;
        if (e->stop_processing) return LV_RESULT_OK;
    }
    return LV_RESULT_OK;
}

lv_event_dsc_t* lv_event_add(lv_event_list_t* list, lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
    LV_ASSERT_NULL(list);
    auto* dsc = static_cast<lv_event_dsc_t*>(lv_malloc_zeroed(sizeof(lv_event_dsc_t)));
    dsc->cb = cb;
    dsc->filter = filter;
    dsc->user_data = user_data;
    list->dsc = static_cast<lv_event_dsc_t**>(lv_realloc(list->dsc, (list->cnt + 1) * sizeof(lv_event_dsc_t*)));
    list->dsc[list->cnt++] = dsc;
    return dsc;
}

bool lv_event_remove(lv_event_list_t* list, uint32_t index) {
    if (list == NULL || index >= list->cnt) return false;
    lv_free(list->dsc[index]);
    // Shifts the later descriptors down by one so that the remaining callbacks keep the order in
    // which they were added.
    for (uint32_t i = index; i + 1 < list->cnt; i++) list->dsc[i] = list->dsc[i + 1];
    list->cnt--;
    if (list->cnt == 0) {
        lv_free(list->dsc);
        list->dsc = NULL;
    }
    return true;
}

bool lv_event_remove_dsc(lv_event_list_t* list, lv_event_dsc_t* dsc) {
    for (uint32_t i = 0; list != NULL && i < list->cnt; i++) {
        if (list->dsc[i] == dsc) return lv_event_remove(list, i);
    }
    return false;
}

uint32_t lv_event_get_count(lv_event_list_t* list) { return list ? list->cnt : 0; }

lv_event_dsc_t* lv_event_get_dsc(lv_event_list_t* list, uint32_t index) {
    return list && index < list->cnt ? list->dsc[index] : NULL;
}

lv_event_cb_t lv_event_dsc_get_cb(lv_event_dsc_t* dsc) { return dsc ? dsc->cb : NULL; }

void* lv_event_dsc_get_user_data(lv_event_dsc_t* dsc) { return dsc ? dsc->user_data : NULL; }

void lv_event_remove_all(lv_event_list_t* list) {
    if (list == NULL) return;
    for (uint32_t i = 0; i < list->cnt; i++) lv_free(list->dsc[i]);
    lv_free(list->dsc);
    list->dsc = NULL;
    list->cnt = 0;
}

void* lv_event_get_target(lv_event_t* e) { return e->original_target; }

void* lv_event_get_current_target(lv_event_t* e) { return e->current_target; }

lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return (lv_event_code_t)(e->code & ~(uint32_t)LV_EVENT_PREPROCESS);
}

void* lv_event_get_param(lv_event_t* e) { return e->param; }

void* lv_event_get_user_data(lv_event_t* e) { return e->user_data; }

void lv_event_stop_bubbling(lv_event_t* e) { e->stop_bubbling = 1; }

void lv_event_stop_processing(lv_event_t* e) { e->stop_processing = 1; }

void lv_event_push(lv_event_t* e) {
    e->prev = lv_global.event_head;
    lv_global.event_head = e;
}

// Restores the event that was current before this one, so events must be popped in the reverse
// order of their pushes.
void lv_event_pop(lv_event_t* e) { lv_global.event_head = e->prev; }

void lv_event_mark_deleted(void* target) {
    // Covers the whole stack, not just its head: a nested event's callback may delete the target
    // of an outer event still being sent.
    for (lv_event_t* e = lv_global.event_head; e != NULL; e = e->prev) {
        if (e->current_target == target || e->original_target == target) e->deleted = 1;
    }
}

}  // extern "C"
