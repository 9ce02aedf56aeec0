// The base class and the object-wide setters: flags, states, user data.
#include "lv_obj_private.h"

#include "../display/lv_display_private.h"
#include "../draw/lv_draw.h"
#include "../stdlib/lv_mem.h"
#include "lv_global.h"
#include "lv_group.h"

namespace {

// Releases what the object holds beyond its own record. Animations go first, since one still
// running would write to a deleted object. For children only the pointer array is freed, not the
// objects in it; the cleared pointers and counts leave empty lists for anything that still reads
// the record.
void lv_obj_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_anim_delete(obj, NULL);
    lv_event_remove_all(&obj->event_list);
    lv_free(obj->styles);
    obj->styles = NULL;
    obj->style_cnt = 0;
    lv_free(obj->children);
    obj->children = NULL;
    obj->child_cnt = 0;
}

// Whether the object's background hides everything behind `area`.
lv_cover_res_t cover_check(lv_obj_t* obj, const lv_area_t* area) {
    // Tested first because MASKED is the stronger answer: the COVER_CHECK handler keeps it once it
    // is set, while NOT_COVER can still be replaced by it.
    if (lv_obj_get_style_clip_corner(obj, LV_PART_MAIN)) return LV_COVER_RES_MASKED;
    if (lv_obj_get_layer_type(obj) != LV_LAYER_TYPE_NONE) return LV_COVER_RES_NOT_COVER;
    if (lv_obj_get_style_blend_mode(obj, LV_PART_MAIN) != LV_BLEND_MODE_NORMAL) return LV_COVER_RES_NOT_COVER;
    if (lv_obj_get_style_opa(obj, LV_PART_MAIN) < LV_OPA_MAX) return LV_COVER_RES_NOT_COVER;
    if (lv_obj_get_style_bg_opa(obj, LV_PART_MAIN) < LV_OPA_MAX) return LV_COVER_RES_NOT_COVER;
    // With a gradient, both ends must be opaque as well; one translucent end lets what lies behind
    // show through.
    if (lv_obj_get_style_bg_grad_dir(obj, LV_PART_MAIN) != LV_GRAD_DIR_NONE &&
        (lv_obj_get_style_bg_main_opa(obj, LV_PART_MAIN) < LV_OPA_MAX ||
         lv_obj_get_style_bg_grad_opa(obj, LV_PART_MAIN) < LV_OPA_MAX)) {
        return LV_COVER_RES_NOT_COVER;
    }
    const int32_t radius = lv_obj_get_style_radius(obj, LV_PART_MAIN);
    // The radius matters: an area that reaches into a rounded corner is not hidden, although it
    // lies within the object's rectangle.
    if (!lv_area_is_in(area, &obj->coords, radius)) return LV_COVER_RES_NOT_COVER;
    return LV_COVER_RES_COVER;
}

void draw_main(lv_obj_t* obj, lv_layer_t* layer) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.border_post = lv_obj_get_style_border_post(obj, LV_PART_MAIN);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
    // With `border_post` the border is left out here and drawn by `draw_post`, so that it ends up
    // on top of the children.
    if (dsc.border_post) dsc.border_width = 0;
    lv_draw_rect(layer, &dsc, &obj->coords);
}

void draw_scrollbars(lv_obj_t* obj, lv_layer_t* layer) {
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    // An empty area means that bar is not shown; with both empty the style lookups are skipped.
    if (lv_area_get_size(&hor) == 0 && lv_area_get_size(&ver) == 0) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
    dsc.base.part = LV_PART_SCROLLBAR;
    if (lv_area_get_size(&hor)) {
        // Both bars share one descriptor, so `id1` is what tells their draw tasks apart: 0 for
        // horizontal, 1 for vertical.
        dsc.base.id1 = 0;
        lv_draw_rect(layer, &dsc, &hor);
    }
    if (lv_area_get_size(&ver)) {
        dsc.base.id1 = 1;
        lv_draw_rect(layer, &dsc, &ver);
    }
}

void draw_post(lv_obj_t* obj, lv_layer_t* layer) {
    // The bars are drawn before the late border, so the border lies over them where they meet.
    draw_scrollbars(obj, layer);
    if (!lv_obj_get_style_border_post(obj, LV_PART_MAIN)) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_opa = LV_OPA_TRANSP;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
    // Set again after the init, which fills the descriptor from the styles; a background drawn at
    // this stage would paint over the children.
    dsc.bg_opa = LV_OPA_TRANSP;
    lv_draw_rect(layer, &dsc, &obj->coords);
}

// The base behaviour that derived classes build on. Drawing and the cover check work on the
// current target, while focus, scroll and layout reactions are limited to the object's own events.
void lv_obj_event(const lv_obj_class_t*, lv_event_t* e) {
    const lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    // Events that bubbled up from a child are about the child, not this object.
    const bool own = lv_event_get_target_obj(e) == obj;
    switch (code) {
        case LV_EVENT_COVER_CHECK: {
            auto* info = static_cast<lv_cover_check_info_t*>(lv_event_get_param(e));
            // `info` is shared by everyone who answers this check, so a MASKED set earlier stands.
            if (info->res == LV_COVER_RES_MASKED) return;
            const lv_cover_res_t res = cover_check(obj, info->area);
            // COVER is not written back, because that would overwrite a NOT_COVER another handler
            // has already reported.
            if (res != LV_COVER_RES_COVER) info->res = res;
            break;
        }
        case LV_EVENT_DRAW_MAIN: draw_main(obj, lv_event_get_layer(e)); break;
        case LV_EVENT_DRAW_POST: draw_post(obj, lv_event_get_layer(e)); break;
        case LV_EVENT_FOCUSED:
            if (own && lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) {
                // Recursive, because the object may sit inside several nested scrolling parents,
                // each of which has to bring it into view.
                lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
            }
            break;
        case LV_EVENT_SCROLL_BEGIN:
        case LV_EVENT_SCROLL_END:
            // Whether the bar shows can depend on scrolling being under way, so its area is
            // redrawn at both ends of a scroll.
            if (own) lv_obj_scrollbar_invalidate(obj);
            break;
        case LV_EVENT_CHILD_CHANGED:
            if (own) lv_obj_mark_layout_as_dirty(obj);
            break;
        default: break;
    }
}

}  // namespace

extern "C" {

// Root of the class chain: the NULL base ends any walk from a widget class towards its bases.
const lv_obj_class_t lv_obj_class = {
    /*base_class*/ NULL,
    /*constructor_cb*/ NULL,  // the defaults are set at allocation, before the theme
    /*destructor_cb*/ lv_obj_destructor,
    /*event_cb*/ lv_obj_event,
    /*user_data*/ NULL,
    /*name*/ "obj",
    /*width_def*/ LV_DPX(100),
    /*height_def*/ LV_DPX(50),
    /*editable*/ LV_OBJ_CLASS_EDITABLE_FALSE,
    /*group_def*/ LV_OBJ_CLASS_GROUP_DEF_FALSE,
    /*instance_size*/ sizeof(lv_obj_t),
    /*theme_inheritable*/ LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

// Creation takes two steps: the first allocates the object under its parent, the second runs the
// class set-up on it. Widget classes go through the same pair with their own class record.
lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) { lv_obj_update_flag(obj, f, true); }

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) { lv_obj_update_flag(obj, f, false); }

void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    LV_ASSERT_OBJ(obj, &lv_obj_class);
    const uint32_t before = obj->flags;
    const uint32_t after = v ? (before | f) : (before & ~f);
    // No real change means no redraw and no layout pass, so callers can set flags repeatedly at
    // little cost.
    if (before == after) return;
    // Just the bits that flip: adding HIDDEN and SCROLLABLE to an object that is already
    // scrollable leaves only HIDDEN here.
    const uint32_t changed = before ^ after;
    if (changed & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);  // while still visible
    obj->flags = after;
    if (changed & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);  // now that it shows
    // These flags decide whether and where the parent places the object, so a redraw alone would
    // leave its siblings in their old places.
    if (changed & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING |
                   LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) {
        lv_obj_mark_layout_as_dirty(obj);
    }
    // These change how the object and its children are painted, not where they are placed, so a
    // redraw is enough.
    if (changed & (LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_OVERFLOW_VISIBLE)) lv_obj_invalidate(obj);
}

// True only if all bits of `f` are set; `lv_obj_has_flag_any` needs just one. With one of two
// requested flags set, this gives false and the other true.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) == f; }

bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) != 0; }

// Takes several state bits at once: the group code clears FOCUSED, EDITED and FOCUS_KEY in one
// call and pays for one style refresh.
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v) {
    LV_ASSERT_OBJ(obj, &lv_obj_class);
    const lv_state_t next = v ? (lv_state_t)(obj->state | state) : (lv_state_t)(obj->state & ~state);
    if (next == obj->state) return;
    // Stored before the refresh, which has to pick the styles for the new state.
    obj->state = next;
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) { lv_obj_set_state(obj, state, true); }

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) { lv_obj_set_state(obj, state, false); }

lv_state_t lv_obj_get_state(const lv_obj_t* obj) { return obj->state; }

bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) { return (obj->state & state) == state; }

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) { obj->user_data = user_data; }

void* lv_obj_get_user_data(lv_obj_t* obj) { return obj->user_data; }

lv_group_t* lv_obj_get_group(const lv_obj_t* obj) { return obj->group_p; }

namespace {

// Depth-first search that compares addresses and never reads through `obj`, so the pointer may
// belong to an object already deleted. A NULL root counts as an empty tree.
bool in_tree(const lv_obj_t* root, const lv_obj_t* obj) {
    if (root == NULL) return false;
    if (root == obj) return true;
    for (uint32_t i = 0; i < root->child_cnt; i++) {
        if (in_tree(root->children[i], obj)) return true;
    }
    return false;
}

}  // namespace

// Searches the screens and the three extra layers of every display, so the cost grows with the
// number of objects. It tells that some object lives at this address now; if the memory was
// reused, that may be a different one.
bool lv_obj_is_valid(const lv_obj_t* obj) {
    if (obj == NULL) return false;
    for (lv_display_t* d = lv_global.disp_head; d != NULL; d = d->next) {
        for (uint32_t i = 0; i < d->screen_cnt; i++) {
            if (in_tree(d->screens[i], obj)) return true;
        }
        if (in_tree(d->top_layer, obj) || in_tree(d->sys_layer, obj) || in_tree(d->bottom_layer, obj)) return true;
    }
    return false;
}

}  // extern "C"
