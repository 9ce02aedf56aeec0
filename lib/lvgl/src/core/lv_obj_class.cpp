// Creating objects of a class: allocation, the constructor chain, the theme, the parent's events.
#include "lv_obj_private.h"

#include "../display/lv_display_private.h"
#include "../stdlib/lv_mem.h"
#include "../themes/lv_theme.h"
#include "lv_global.h"
#include "lv_group.h"

namespace {

// Builds and tears down objects along the base_class chain of their class record.
// lv_obj_class_create_obj allocates zeroed memory, sets the defaults and links the object under
// its parent or, without one, into the default display's screen list. lv_obj_class_init_obj has to
// follow; it themes, constructs and announces the object. Construction and lv_obj_destruct both
// move obj->class_p along the chain, so a callback sees the class whose turn it is.
uint32_t instance_size(const lv_obj_class_t* class_p) {
    for (const lv_obj_class_t* c = class_p; c != NULL; c = c->base_class) {
        // Sizes are not summed along the chain: a class that adds fields must give the size of its
        // whole struct, base part included. Zero defers to the base.
        if (c->instance_size) return c->instance_size;
    }
    return sizeof(lv_obj_t);
}

// Base classes first; obj->class_p names the class being constructed.
void construct(lv_obj_t* obj, const lv_obj_class_t* class_p) {
    // Recursing before the assignment makes the root go first: for C over B over A the order is
    // lv_obj_class, A, B, C.
    if (class_p->base_class) construct(obj, class_p->base_class);
    obj->class_p = class_p;
    if (class_p->constructor_cb) class_p->constructor_cb(class_p, obj);
}

void add_screen(lv_display_t* disp, lv_obj_t* scr) {
    // The block may move when it grows, so a saved pointer into disp->screens does not outlive
    // this call.
    disp->screens = static_cast<lv_obj_t**>(lv_realloc(disp->screens, (disp->screen_cnt + 1) * sizeof(lv_obj_t*)));
    disp->screens[disp->screen_cnt++] = scr;
}

}  // namespace

extern "C" {

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    LV_ASSERT_NULL(class_p);
    auto* obj = static_cast<lv_obj_t*>(lv_malloc_zeroed(instance_size(class_p)));
    obj->class_p = class_p;
    obj->parent = parent;
    // The base object's defaults, set before the theme and the constructors can change them.
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE | LV_OBJ_FLAG_SCROLLABLE |
                 LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_ON_FOCUS |
                 LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    // A screen has no parent to hand scrolling or gestures to, so it goes without these.
    if (parent) obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE;
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    obj->scroll_dir = LV_DIR_ALL;
    if (parent == NULL) {
        lv_display_t* disp = lv_display_get_default();
        LV_ASSERT_MSG(disp != NULL, "a screen needs a display");
        obj->disp = disp;
        // Area corners are inclusive, hence the -1: a 72 x 16 display gives 0,0 to 71,15.
        lv_area_set(&obj->coords, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
        add_screen(disp, obj);
    } else {
        LV_ASSERT_OBJ(parent, &lv_obj_class);
        parent->children =
            static_cast<lv_obj_t**>(lv_realloc(parent->children, (parent->child_cnt + 1) * sizeof(lv_obj_t*)));
        // New children go last, so a child's index follows creation order until something reorders
        // the tree.
        parent->children[parent->child_cnt++] = obj;
        // Empty until the first layout pass places it.
        lv_area_set(&obj->coords, parent->coords.x1, parent->coords.y1, parent->coords.x1 - 1, parent->coords.y1 - 1);
    }
    return obj;
}

void lv_obj_class_init_obj(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    // Kept aside because construct() overwrites obj->class_p at each level, starting from the root
    // class.
    const lv_obj_class_t* final_class = obj->class_p;
    lv_obj_mark_layout_as_dirty(obj);
    // Constructors may create objects (their init turns refresh back on): restore what was there.
    const bool refresh_was_on = !lv_global.style_refresh_disabled;
    // While refresh is off, the style changes of the theme and the constructors are left to the
    // one lv_obj_refresh_style call below.
    lv_obj_enable_style_refresh(false);
    // The theme styles the object by its final class first, so that styles a constructor sets stay.
    lv_theme_apply(obj);
    construct(obj, final_class);
    obj->class_p = final_class;
    lv_obj_enable_style_refresh(refresh_was_on);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_refresh_self_size(obj);
    lv_group_t* def_group = lv_group_get_default();
    if (def_group && lv_obj_is_group_def(obj)) lv_group_add_obj(def_group, obj);
    // A CREATE handler may delete the object; obj->parent must not be read after that.
    if (lv_obj_send_event(obj, LV_EVENT_CREATE, NULL) != LV_RESULT_OK) return;
    lv_obj_t* parent = obj->parent;
    if (parent) {
        // CHILD_CHANGED stays at the parent, while CHILD_CREATED bubbles on to its ancestors
        // without needing a flag.
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
    }
}

// Runs the destructor callbacks only and leaves obj->class_p at the root class; unlinking and
// freeing are not done here.
void lv_obj_destruct(lv_obj_t* obj) {
    // Derived class first; obj->class_p names the class being destructed.
    for (const lv_obj_class_t* c = obj->class_p; c != NULL; c = c->base_class) {
        obj->class_p = c;
        if (c->destructor_cb) c->destructor_cb(c, obj);
    }
}

bool lv_obj_is_editable(lv_obj_t* obj) {
    for (const lv_obj_class_t* c = obj->class_p; c != NULL; c = c->base_class) {
        // The nearest class with an explicit answer decides, so FALSE in a derived class overrides
        // TRUE in its base. A chain that only inherits gives false.
        if (c->editable != LV_OBJ_CLASS_EDITABLE_INHERIT) return c->editable == LV_OBJ_CLASS_EDITABLE_TRUE;
    }
    return false;
}

bool lv_obj_is_group_def(lv_obj_t* obj) {
    for (const lv_obj_class_t* c = obj->class_p; c != NULL; c = c->base_class) {
        if (c->group_def != LV_OBJ_CLASS_GROUP_DEF_INHERIT) return c->group_def == LV_OBJ_CLASS_GROUP_DEF_TRUE;
    }
    return false;
}

bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    return obj != NULL && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    if (obj == NULL) return false;
    for (const lv_obj_class_t* c = obj->class_p; c != NULL; c = c->base_class) {
        if (c == class_p) return true;
    }
    return false;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) { return obj->class_p; }

}  // extern "C"
