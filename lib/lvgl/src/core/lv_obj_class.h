// Object classes: a class record (base class, constructor, destructor, event callback, default
// size, instance size) and object creation in two steps, so that a widget can set its fields
// between allocation and initialisation.
#pragma once

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
} lv_obj_class_theme_inheritable_t;

// Allocates the object (instance_size of the class or its nearest base that gives one) and links
// it under the parent; nothing is constructed yet.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
// Applies the display's theme (by the object's final class), runs the constructors (base class
// first; styles they set stay on top of the theme's), adds the object to the default group if its
// class asks, sends CREATE, then tells the parent (CHILD_CHANGED, CHILD_CREATED).
void lv_obj_class_init_obj(lv_obj_t* obj);
bool lv_obj_is_editable(lv_obj_t* obj);
bool lv_obj_is_group_def(lv_obj_t* obj);

// Exactly this class.
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
// This class or one derived from it.
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);
const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
