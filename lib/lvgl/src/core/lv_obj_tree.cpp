// The object tree: deletion and the order of children.
#include "lv_obj_private.h"

#include "../display/lv_display_private.h"
#include "../stdlib/lv_mem.h"
#include "lv_global.h"
#include "lv_group.h"

namespace {

// Keeps the links between objects, their parents and their display consistent while objects are
// deleted, moved, reordered or looked up. Children sit in one array per parent, whose order is
// also the sibling order, and a screen has no parent but is listed by its display. Deletion and
// reparenting both detach an object through the same helper, which closes the gap in the array and
// clears the display's active and previous screen pointers if they name it. Public changes mark
// the layout dirty and send CHILD_CHANGED once the links are complete, so handlers see the
// finished tree.
void unlink_from_parent(lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if (parent == NULL) {
        lv_display_t* disp = obj->disp;
        for (uint32_t i = 0; disp && i < disp->screen_cnt; i++) {
            if (disp->screens[i] != obj) continue;
            for (uint32_t j = i; j + 1 < disp->screen_cnt; j++) disp->screens[j] = disp->screens[j + 1];
            disp->screen_cnt--;
            break;
        }
        if (disp && disp->act_scr == obj) disp->act_scr = NULL;
        if (disp && disp->prev_scr == obj) disp->prev_scr = NULL;
        return;
    }
    const int32_t idx = lv_obj_get_index(obj);
    for (uint32_t j = (uint32_t)idx; j + 1 < parent->child_cnt; j++) parent->children[j] = parent->children[j + 1];
    parent->child_cnt--;
}

// DELETE first (the handler still sees the whole subtree), then the children, then the destructors.
void delete_core(lv_obj_t* obj) {
    // A DELETE handler may call delete on the same object again. The flag is set before the event
    // goes out, so that second call returns here.
    if (obj->is_deleting) return;
    obj->is_deleting = 1;
    lv_obj_send_event(obj, LV_EVENT_DELETE, NULL);
    while (obj->child_cnt > 0) delete_core(obj->children[0]);
    // The group and any running events hold pointers to the object, so both are dealt with before
    // its memory goes.
    if (obj->group_p) lv_group_remove_obj(obj);
    lv_event_mark_deleted(obj);
    // Destructors run while the object is still linked, so they can reach its parent. Unlinking
    // follows, and freeing has to be last.
    lv_obj_destruct(obj);
    unlink_from_parent(obj);
    lv_free(obj);
}

// A display's own layers are recognised by address. An object without a display is never one.
bool is_display_layer(const lv_obj_t* obj) {
    const lv_display_t* d = obj->disp;
    return d != NULL && (obj == d->top_layer || obj == d->sys_layer || obj == d->bottom_layer);
}

}  // namespace

extern "C" {

void lv_obj_delete(lv_obj_t* obj) {
    LV_ASSERT_OBJ(obj, &lv_obj_class);
    if (obj->is_deleting) return;
    LV_ASSERT_MSG(!is_display_layer(obj), "a display's layer cannot be deleted");
    // The area must be marked while the object still has its coordinates, or its pixels would stay
    // on the display.
    lv_obj_invalidate(obj);
    // Saved here because the object is freed by the next call. Only the top of the deleted subtree
    // notifies a parent; descendants go through the inner routine without these events.
    lv_obj_t* parent = obj->parent;
    delete_core(obj);
    if (parent) {
        lv_obj_mark_layout_as_dirty(parent);
        lv_obj_readjust_scroll(parent, LV_ANIM_OFF);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, NULL);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, NULL);
    }
}

void lv_obj_clean(lv_obj_t* obj) {
    LV_ASSERT_OBJ(obj, &lv_obj_class);
    while (obj->child_cnt > 0) lv_obj_delete(obj->children[0]);
    // With no children left there is nothing to scroll to, so the offset goes back to the origin.
    lv_obj_scroll_to(obj, 0, 0, LV_ANIM_OFF);
}

void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent) {
    LV_ASSERT_OBJ(obj, &lv_obj_class);
    LV_ASSERT_OBJ(parent, &lv_obj_class);
    LV_ASSERT_MSG(obj->parent != NULL, "a screen has no parent to change");
    if (obj->parent == parent) return;
    // Walks from the new parent up to its screen. Meeting the object on the way would mean a
    // cycle, and loops that climb to the root would never end.
    for (const lv_obj_t* p = parent; p != NULL; p = p->parent) {
        LV_ASSERT_MSG(p != obj, "an object cannot move under itself");
    }
    // Marks the old position for redrawing before the move changes it.
    lv_obj_invalidate(obj);
    lv_obj_t* old_parent = obj->parent;
    unlink_from_parent(obj);
    // The array grows by one slot and the object becomes the last child. Detaching lowers only the
    // count, so the old parent's array keeps its size.
    parent->children = static_cast<lv_obj_t**>(lv_realloc(parent->children, (parent->child_cnt + 1) * sizeof(lv_obj_t*)));
    parent->children[parent->child_cnt++] = obj;
    obj->parent = parent;
    lv_obj_mark_layout_as_dirty(old_parent);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_send_event(old_parent, LV_EVENT_CHILD_CHANGED, NULL);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    // Inherited values now come from other ancestors, so all styles are refreshed, after the new
    // links are in place.
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

// Moves the object among its siblings and shifts those in between by one. With 4 children, -1
// becomes 3, 10 is cut to 3, and -9 becomes -5 and then 0. A screen is left alone.
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    LV_ASSERT_OBJ(obj, &lv_obj_class);
    lv_obj_t* parent = obj->parent;
    if (parent == NULL) return;
    const int32_t cnt = (int32_t)parent->child_cnt;
    if (index < 0) index += cnt;
    if (index < 0) index = 0;
    if (index >= cnt) index = cnt - 1;
    const int32_t old = lv_obj_get_index(obj);
    if (old == index) return;
    // Moving towards the end pulls the siblings between one slot down, and moving towards the
    // front pushes them one up. Each loop runs away from the old slot, so nothing is overwritten
    // before it is copied.
    if (old < index) {
        for (int32_t i = old; i < index; i++) parent->children[i] = parent->children[i + 1];
    } else {
        for (int32_t i = old; i > index; i--) parent->children[i] = parent->children[i - 1];
    }
    parent->children[index] = obj;
    lv_obj_mark_layout_as_dirty(parent);
    lv_obj_invalidate(parent);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, NULL);
}

void lv_obj_swap(lv_obj_t* obj1, lv_obj_t* obj2) {
    lv_obj_t* parent1 = obj1->parent;
    lv_obj_t* parent2 = obj2->parent;
    LV_ASSERT_MSG(parent1 != NULL && parent2 != NULL, "screens cannot be swapped");
    // Both indices are read before either slot is written. After the first write a search for an
    // object could give the wrong slot when the parents are the same.
    const int32_t i1 = lv_obj_get_index(obj1);
    const int32_t i2 = lv_obj_get_index(obj2);
    parent1->children[i1] = obj2;
    parent2->children[i2] = obj1;
    obj1->parent = parent2;
    obj2->parent = parent1;
    lv_obj_mark_layout_as_dirty(parent1);
    lv_obj_mark_layout_as_dirty(parent2);
    lv_obj_invalidate(parent1);
    lv_obj_invalidate(parent2);
    lv_obj_send_event(parent1, LV_EVENT_CHILD_CHANGED, NULL);
    if (parent2 != parent1) lv_obj_send_event(parent2, LV_EVENT_CHILD_CHANGED, NULL);
}

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    const lv_obj_t* p = obj;
    while (p->parent) p = p->parent;
    return const_cast<lv_obj_t*>(p);
}

// Takes the display from the screen at the root, so moving an object to another tree needs no
// update of its own display field.
lv_display_t* lv_obj_get_display(const lv_obj_t* obj) { return lv_obj_get_screen(obj)->disp; }

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) { return obj ? obj->parent : NULL; }

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    const int32_t cnt = (int32_t)obj->child_cnt;
    if (idx < 0) idx += cnt;
    if (idx < 0 || idx >= cnt) return NULL;
    return obj->children[idx];
}

// The index is an offset from the object: 1 is the next sibling and -1 the previous. Past either
// end the result is NULL, without wrapping round.
lv_obj_t* lv_obj_get_sibling(const lv_obj_t* obj, int32_t idx) {
    if (obj->parent == NULL) return NULL;
    const int32_t at = lv_obj_get_index(obj) + idx;
    if (at < 0 || at >= (int32_t)obj->parent->child_cnt) return NULL;
    return obj->parent->children[at];
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) { return obj ? obj->child_cnt : 0; }

// Searches the parent's array, so the cost grows with the number of siblings.
int32_t lv_obj_get_index(const lv_obj_t* obj) {
    const lv_obj_t* parent = obj->parent;
    if (parent == NULL) return -1;
    for (uint32_t i = 0; i < parent->child_cnt; i++) {
        if (parent->children[i] == obj) return (int32_t)i;
    }
    return -1;
}

}  // extern "C"
