// Focus groups.
#include "lv_group.h"

#include "../stdlib/lv_mem.h"
#include "lv_global.h"
#include "lv_obj_private.h"

// The group owns the `objs` array but not the objects in it. An object is listed here exactly
// while its `group_p` points back at this group, so code that changes one must change the other.
struct lv_group_t {
    lv_obj_t** objs;
    uint32_t obj_cnt;
    // Otherwise an index below `obj_cnt`; it has to be corrected whenever entries before it move.
    int32_t focus_idx;  // -1: nothing focused
    lv_group_focus_cb_t focus_cb;
    void* user_data;
    // Stops `focus_index`, and with it every focus move; `lv_group_remove_obj` lifts it for a
    // moment.
    uint8_t frozen : 1;
    uint8_t editing : 1;
    uint8_t refocus_policy : 1;
    uint8_t wrap : 1;
};

namespace {

// Linear search by pointer; -1 when the object is not listed.
int32_t index_of(const lv_group_t* g, const lv_obj_t* obj) {
    for (uint32_t i = 0; i < g->obj_cnt; i++) {
        if (g->objs[i] == obj) return (int32_t)i;
    }
    return -1;
}

lv_obj_t* focused(const lv_group_t* g) { return g->focus_idx >= 0 ? g->objs[g->focus_idx] : NULL; }

// Moves the focus to `idx` (-1: none), with the state changes and events.
void focus_index(lv_group_t* g, int32_t idx) {
    if (g->frozen) return;
    lv_obj_t* old = focused(g);
    lv_obj_t* next = idx >= 0 ? g->objs[idx] : NULL;
    // Refocusing the same object sends no events and does not call `focus_cb`.
    if (old == next) return;
    // Stored before the events go out, so a handler that asks for the focused object already gets
    // the new one.
    g->focus_idx = idx;
    if (old) {
        lv_obj_remove_state(old, LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY);
        if (lv_obj_send_event(old, LV_EVENT_DEFOCUSED, NULL) != LV_RESULT_OK) return;
    }
    // The DEFOCUSED handler may have moved the focus itself; `next` is then no longer current and
    // must not get the focused state.
    if (next && focused(g) == next) {
        lv_obj_add_state(next, (lv_state_t)(g->editing ? LV_STATE_FOCUSED | LV_STATE_EDITED : LV_STATE_FOCUSED));
        if (lv_obj_send_event(next, LV_EVENT_FOCUSED, NULL) != LV_RESULT_OK) return;
    }
    if (g->focus_cb) g->focus_cb(g);
}

// The next (or previous) object to focus that is not hidden; -1 when none.
int32_t step(const lv_group_t* g, int32_t from, int32_t dir) {
    if (g->obj_cnt == 0) return -1;
    int32_t i = from;
    // At most `obj_cnt` steps, so a list of hidden objects ends the loop. With wrap the last step
    // lands on `from` itself, which is returned if it is the only visible object.
    for (uint32_t n = 0; n < g->obj_cnt; n++) {
        i += dir;
        if (i < 0 || i >= (int32_t)g->obj_cnt) {
            if (!g->wrap) return -1;
            // With three objects, going forward from 2 gives 3 and wraps to 0; going back from 0
            // gives -1 and wraps to 2.
            i = i < 0 ? (int32_t)g->obj_cnt - 1 : 0;
        }
        if (!lv_obj_has_flag(g->objs[i], LV_OBJ_FLAG_HIDDEN)) return i;
    }
    return -1;
}

}  // namespace

extern "C" {

lv_group_t* lv_group_create(void) {
    auto* g = static_cast<lv_group_t*>(lv_malloc_zeroed(sizeof(lv_group_t)));
    // The zeroed record would otherwise claim that entry 0 of an empty list is focused.
    g->focus_idx = -1;
    g->wrap = 1;
    return g;
}

void lv_group_delete(lv_group_t* group) {
    // The objects outlive the group, so their back pointers are cleared before the memory goes.
    for (uint32_t i = 0; i < group->obj_cnt; i++) group->objs[i]->group_p = NULL;
    if (lv_global.group_default == group) lv_global.group_default = NULL;
    lv_free(group->objs);
    lv_free(group);
}

void lv_group_set_default(lv_group_t* group) { lv_global.group_default = group; }

lv_group_t* lv_group_get_default(void) { return lv_global.group_default; }

void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
    LV_ASSERT_NULL(group);
    if (obj->group_p == group) return;
    // Leaving the old group first also hands its focus on, while `group_p` still names that group.
    if (obj->group_p) lv_group_remove_obj(obj);
    obj->group_p = group;
    group->objs = static_cast<lv_obj_t**>(lv_realloc(group->objs, (group->obj_cnt + 1) * sizeof(lv_obj_t*)));
    group->objs[group->obj_cnt++] = obj;
    // Applies whenever nothing is focused, not just for the first object; a frozen group stays
    // without focus.
    if (group->focus_idx < 0) focus_index(group, (int32_t)group->obj_cnt - 1);
}

void lv_group_swap_obj(lv_obj_t* obj1, lv_obj_t* obj2) {
    lv_group_t* g1 = obj1->group_p;
    lv_group_t* g2 = obj2->group_p;
    if (g1 == NULL || g2 == NULL) return;
    g1->objs[index_of(g1, obj1)] = obj2;
    g2->objs[index_of(g2, obj2)] = obj1;
    obj1->group_p = g2;
    obj2->group_p = g1;
}

void lv_group_remove_obj(lv_obj_t* obj) {
    lv_group_t* g = obj->group_p;
    if (g == NULL) return;
    const int32_t idx = index_of(g, obj);
    const bool was_focused = g->focus_idx == idx;
    if (was_focused) {
        // Hand the focus on before the object leaves the list.
        const int32_t other = step(g, idx, g->refocus_policy == LV_GROUP_REFOCUS_POLICY_PREV ? -1 : 1);
        const bool frozen = g->frozen;
        // A frozen group must still let go of an object that is leaving, so the freeze is lifted
        // for this one move.
        g->frozen = 0;
        // `step` returns `idx` when wrap finds no other visible object; the focus then goes to
        // none.
        focus_index(g, other == idx ? -1 : other);
        g->frozen = frozen;
    }
    // Read after the hand-over, as an index into the list before it closes up. Removing focused b
    // from a, b, c moves the focus to 2; c then slides to 1, and the index follows it.
    const int32_t keep = g->focus_idx;
    for (uint32_t i = (uint32_t)idx; i + 1 < g->obj_cnt; i++) g->objs[i] = g->objs[i + 1];
    g->obj_cnt--;
    if (keep > idx) g->focus_idx = keep - 1;
    else if (keep == idx) g->focus_idx = -1;
    obj->group_p = NULL;
}

void lv_group_remove_all_objs(lv_group_t* group) {
    lv_obj_t* f = focused(group);
    // The states are cleared directly, so neither DEFOCUSED nor `focus_cb` is triggered here.
    if (f) lv_obj_remove_state(f, LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY);
    for (uint32_t i = 0; i < group->obj_cnt; i++) group->objs[i]->group_p = NULL;
    lv_free(group->objs);
    group->objs = NULL;
    group->obj_cnt = 0;
    group->focus_idx = -1;
}

void lv_group_focus_obj(lv_obj_t* obj) {
    lv_group_t* g = obj ? obj->group_p : NULL;
    if (g == NULL) return;
    // Editing ends before the move, so the newly focused object does not receive LV_STATE_EDITED.
    // It ends even when `obj` already has the focus.
    lv_group_set_editing(g, false);
    focus_index(g, index_of(g, obj));
}

void lv_group_focus_next(lv_group_t* group) {
    const int32_t i = step(group, group->focus_idx, 1);
    if (i >= 0) focus_index(group, i);
}

void lv_group_focus_prev(lv_group_t* group) {
    // With nothing focused the search starts one past the end, so the last visible object is found
    // first.
    const int32_t from = group->focus_idx < 0 ? (int32_t)group->obj_cnt : group->focus_idx;
    const int32_t i = step(group, from, -1);
    if (i >= 0) focus_index(group, i);
}

void lv_group_focus_freeze(lv_group_t* group, bool en) { group->frozen = en; }

lv_result_t lv_group_send_data(lv_group_t* group, uint32_t c) {
    lv_obj_t* f = focused(group);
    if (f == NULL) return LV_RESULT_OK;
    // The event parameter points at this call's own copy of the key, so a handler must not keep
    // the pointer.
    return lv_obj_send_event(f, LV_EVENT_KEY, &c);
}

void lv_group_set_focus_cb(lv_group_t* group, lv_group_focus_cb_t focus_cb) { group->focus_cb = focus_cb; }

void lv_group_set_refocus_policy(lv_group_t* group, lv_group_refocus_policy_t policy) {
    group->refocus_policy = policy;
}

void lv_group_set_editing(lv_group_t* group, bool edit) {
    if (group->editing == edit) return;
    // The mode belongs to the group: `focus_index` also gives it to the next object focused by
    // next or previous.
    group->editing = edit;
    lv_obj_t* f = focused(group);
    if (f) lv_obj_set_state(f, LV_STATE_EDITED, edit);
}

void lv_group_set_wrap(lv_group_t* group, bool en) { group->wrap = en; }

lv_obj_t* lv_group_get_focused(const lv_group_t* group) { return group ? focused(group) : NULL; }

bool lv_group_get_editing(const lv_group_t* group) { return group->editing; }

bool lv_group_get_wrap(lv_group_t* group) { return group->wrap; }

uint32_t lv_group_get_obj_count(lv_group_t* group) { return group->obj_cnt; }

lv_obj_t* lv_group_get_obj_by_index(lv_group_t* group, uint32_t index) {
    return index < group->obj_cnt ? group->objs[index] : NULL;
}

}  // extern "C"
