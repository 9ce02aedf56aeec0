// Styles on objects and the cascade.
#include "lv_obj_private.h"

#include "../display/lv_display_private.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "lv_global.h"

namespace {

// Keeps the list of style records on each object and resolves a property from it. Local styles
// belong to the object and stand at the front; added styles are only pointed to, so they must
// outlive their use. A lookup weighs the state of the matching records first and their order in
// the list second, then turns to the parents for inheritable properties and at last to defaults.
// Changes to the list or to a local value end in lv_obj_refresh_style, which requests the redraw,
// the layout and the events.
lv_style_selector_t selector_of(const lv_obj_style_t& s) { return s.selector; }

// Inserts a style record at `index`.
void insert_style(lv_obj_t* obj, uint32_t index, const lv_obj_style_t& rec) {
    // The array may move, so pointers and references into obj->styles are invalid after this, and
    // `rec` must not be an element of it.
    obj->styles = static_cast<lv_obj_style_t*>(lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t)));
    // Runs from the end, so that each record is copied before it is overwritten.
    for (uint32_t i = obj->style_cnt; i > index; i--) obj->styles[i] = obj->styles[i - 1];
    obj->styles[index] = rec;
    obj->style_cnt++;
}

void erase_style(lv_obj_t* obj, uint32_t index) {
    // Local styles were allocated by local_style and are freed here with their values; an added
    // style belongs to the caller and is merely dropped from the list.
    if (obj->styles[index].is_local) {
        auto* style = const_cast<lv_style_t*>(obj->styles[index].style);
        lv_style_reset(style);
        lv_free(style);
    }
    for (uint32_t i = index; i + 1 < obj->style_cnt; i++) obj->styles[i] = obj->styles[i + 1];
    obj->style_cnt--;
    if (obj->style_cnt == 0) {
        lv_free(obj->styles);
        obj->styles = NULL;
    }
}

// The wildcards count only in `want`. LV_PART_MAIN | LV_STATE_ANY matches the main part's records
// in every state, whereas plain LV_PART_MAIN matches just those for the default state.
bool selector_matches(lv_style_selector_t have, lv_style_selector_t want) {
    const lv_part_t part = lv_obj_style_get_selector_part(want);
    const lv_state_t state = lv_obj_style_get_selector_state(want);
    return (part == LV_PART_ANY || lv_obj_style_get_selector_part(have) == part) &&
           (state == LV_STATE_ANY || lv_obj_style_get_selector_state(have) == state);
}

// Searching before creating keeps one local record per selector. A new one goes to index 0, which
// keeps the local styles together at the front, as lv_obj_add_style expects.
lv_style_t* local_style(lv_obj_t* obj, lv_style_selector_t selector, bool create) {
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (obj->styles[i].is_local && selector_of(obj->styles[i]) == selector) {
            return const_cast<lv_style_t*>(obj->styles[i].style);
        }
    }
    if (!create) return NULL;
    auto* style = static_cast<lv_style_t*>(lv_malloc_zeroed(sizeof(lv_style_t)));
    lv_style_init(style);
    lv_obj_style_t rec{};
    rec.style = style;
    rec.selector = selector;
    rec.is_local = 1;
    insert_style(obj, 0, rec);
    return style;
}

// The winning value in the object's own styles for the part, or false.
bool get_prop_core(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* v) {
    const lv_state_t state = obj->state;
    // Below the default state's 0, so that a record for the default state can win and "nothing
    // found" can be told apart.
    int32_t weight = -1;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t& s = obj->styles[i];
        if (lv_obj_style_get_selector_part(s.selector) != part) continue;
        const lv_state_t st = lv_obj_style_get_selector_state(s.selector);
        // A record applies only if all its states are set on the object; one for pressed and
        // checked is skipped while the object is only pressed.
        if ((st & ~state) != 0) continue;
        // On equal weight the earlier record stays, which gives the list order its meaning. The
        // state outranks that order: an added style for the pressed state beats a local one for
        // the default state.
        if ((int32_t)st <= weight) continue;
        const lv_style_t* style = s.style;
        for (uint32_t j = 0; j < style->prop_cnt; j++) {
            if (style->props[j] != prop) continue;
            *v = style->values[j];
            weight = st;
            break;
        }
        if (weight == (int32_t)state) break;  // nothing can beat an exact state match
    }
    return weight >= 0;
}

int32_t class_default_size(const lv_obj_t* obj, bool width) {
    for (const lv_obj_class_t* c = obj->class_p; c != NULL; c = c->base_class) {
        const int32_t v = width ? c->width_def : c->height_def;
        if (v != 0) return v;
    }
    return 0;
}

// Goes through the whole subtree, because an inherited value may be in use at any depth.
void refresh_children(lv_obj_t* obj) {
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        lv_obj_invalidate(child);
        lv_obj_send_event(child, LV_EVENT_STYLE_CHANGED, NULL);
        refresh_children(child);
    }
}

void report_change(lv_obj_t* obj, const lv_style_t* style) {
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (style == NULL || obj->styles[i].style == style) {
            lv_obj_refresh_style(obj, obj->styles[i].selector & LV_PART_ANY, LV_STYLE_PROP_ANY);
            // One refresh covers the whole object, even if the style is attached under several
            // selectors.
            break;
        }
    }
    for (uint32_t i = 0; i < obj->child_cnt; i++) report_change(obj->children[i], style);
}

}  // namespace

extern "C" {

// Duplicates are not looked for: adding the same style twice gives two records.
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    LV_ASSERT_OBJ(obj, &lv_obj_class);
    LV_ASSERT_NULL(style);
    // After the local styles, before the styles added earlier.
    uint32_t index = 0;
    while (index < obj->style_cnt && obj->styles[index].is_local) index++;
    lv_obj_style_t rec{};
    rec.style = style;
    rec.selector = selector;
    insert_style(obj, index, rec);
    lv_obj_refresh_style(obj, selector, LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    LV_ASSERT_OBJ(obj, &lv_obj_class);
    bool removed = false;
    // The index stays put after an erase, since the next record has moved into its place.
    for (uint32_t i = 0; i < obj->style_cnt;) {
        const lv_obj_style_t& s = obj->styles[i];
        if ((style == NULL || s.style == style) && selector_matches(s.selector, selector)) {
            erase_style(obj, i);
            removed = true;
        } else {
            i++;
        }
    }
    if (removed) lv_obj_refresh_style(obj, selector, LV_STYLE_PROP_ANY);
}

// The NULL style matches local styles too, so these are freed along with the rest of the list.
void lv_obj_remove_style_all(lv_obj_t* obj) { lv_obj_remove_style(obj, NULL, LV_PART_ANY | LV_STATE_ANY); }

// Searches every display's screens and layers for users of the style, since the records point only
// from object to style. NULL refreshes each object that has at least one style.
void lv_obj_report_style_change(lv_style_t* style) {
    for (lv_display_t* d = lv_global.disp_head; d != NULL; d = d->next) {
        for (uint32_t i = 0; i < d->screen_cnt; i++) report_change(d->screens[i], style);
        report_change(d->top_layer, style);
        report_change(d->sys_layer, style);
        report_change(d->bottom_layer, style);
    }
}

void lv_obj_refresh_style(lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop) {
    LV_UNUSED(selector);
    if (lv_global.style_refresh_disabled) return;
    // Invalidated before and after the update: the first call covers the old drawing extent, the
    // second the new one.
    lv_obj_invalidate(obj);
    if (lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)) {
        lv_obj_mark_layout_as_dirty(obj);
        lv_obj_refresh_self_size(obj);
    }
    lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
    // The object may have been deleted by a handler, so its children must not be visited then.
    if (lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, NULL) != LV_RESULT_OK) return;
    if (lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE)) refresh_children(obj);
}

// Refreshes requested while this is off are dropped, not queued; turning it on again does not make
// up for them.
void lv_obj_enable_style_refresh(bool en) { lv_global.style_refresh_disabled = !en; }

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    const bool inheritable = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    lv_style_value_t v;
    for (const lv_obj_t* o = obj; o != NULL;) {
        // For an inheritable property on another part, the order is that part, the object's own
        // main part, then the main part of each ancestor.
        if (get_prop_core(o, part, prop, &v)) return v;
        if (!inheritable) break;
        if (part != LV_PART_MAIN) {
            part = LV_PART_MAIN;  // the object's own main part first
            continue;
        }
        o = o->parent;
    }
    if (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT) {
        // The class sizes describe the object itself, so other parts get 0 here.
        v.num = part == LV_PART_MAIN ? class_default_size(obj, prop == LV_STYLE_WIDTH) : 0;
        return v;
    }
    return lv_style_prop_get_default(prop);
}

// Looks for exactly this selector: no wildcards, no regard to the current state and no
// inheritance.
bool lv_obj_has_style_prop(const lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop) {
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (obj->styles[i].selector != selector) continue;
        lv_style_value_t v;
        if (lv_style_get_prop(obj->styles[i].style, prop, &v) == LV_STYLE_RES_FOUND) return true;
    }
    return false;
}

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    LV_ASSERT_OBJ(obj, &lv_obj_class);
    lv_style_t* style = local_style(obj, selector, true);
    lv_style_value_t old;
    // Setting the value it already has changes nothing: no redraw, no new layout pass.
    if (lv_style_get_prop(style, prop, &old) == LV_STYLE_RES_FOUND && lv_memcmp(&old, &value, sizeof(value)) == 0) return;
    lv_style_set_prop(style, prop, value);
    lv_obj_refresh_style(obj, selector, prop);
}

lv_style_res_t lv_obj_get_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                           lv_style_selector_t selector) {
    const lv_style_t* style = local_style(obj, selector, false);
    return style ? lv_style_get_prop(style, prop, value) : LV_STYLE_RES_NOT_FOUND;
}

bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector) {
    lv_style_t* style = local_style(obj, selector, false);
    // A style emptied this way stays in the list, where lookups pass over it, and can be filled
    // again.
    if (style == NULL || !lv_style_remove_prop(style, prop)) return false;
    lv_obj_refresh_style(obj, selector, prop);
    return true;
}

lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part) {
    uint32_t opa = LV_OPA_COVER;
    for (const lv_obj_t* o = obj; o != NULL; o = o->parent) {
        // The part matters only on the object itself; ancestors count with their main part.
        const lv_opa_t own = lv_obj_get_style_opa(o, o == obj ? part : (lv_part_t)LV_PART_MAIN);
        if (own <= LV_OPA_MIN) return LV_OPA_TRANSP;
        // Nearly opaque counts as fully opaque. Two levels of 128 give 255 * 128 / 255 = 128, then
        // 128 * 128 / 255 = 64.
        if (own < LV_OPA_MAX) opa = opa * own / 255;
    }
    return opa <= LV_OPA_MIN ? (lv_opa_t)LV_OPA_TRANSP : (lv_opa_t)opa;
}

}  // extern "C"
