// The records behind objects and classes, for widget classes and the library itself.
#pragma once

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lv_obj_class_t {
    const lv_obj_class_t* base_class;
    // `class_p` is the class being constructed or destructed; obj->class_p is that class meanwhile.
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    // `class_p` is the class whose handler runs.
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    // 0: as the base class. LV_PCT and LV_SIZE_CONTENT allowed.
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

typedef struct {
    const lv_style_t* style;
    uint32_t selector : 24;
    uint32_t is_local : 1;
} lv_obj_style_t;

struct lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_obj_t** children;
    uint32_t child_cnt;
    lv_obj_style_t* styles;  // highest precedence first: local styles, then the last added
    uint32_t style_cnt;
    lv_event_list_t event_list;
    void* user_data;
    lv_group_t* group_p;
    lv_display_t* disp;  // screens and layers only: their display
    lv_area_t coords;
    lv_point_t scroll;  // content offset: the children sit at content origin - scroll
    int32_t ext_draw_size;
    uint32_t flags;
    lv_state_t state;
    lv_dir_t scroll_dir;
    uint8_t scrollbar_mode : 2;
    uint8_t scroll_snap_x : 2;
    uint8_t scroll_snap_y : 2;
    uint8_t scr_layout_inv : 1;  // screens: the layout pass must run
    uint8_t w_content : 1;       // the last layout took the width from the content
    uint8_t h_content : 1;
    uint8_t is_deleting : 1;
    uint8_t is_scrolling : 1;
};

// Destructors of the class chain, derived class first.
void lv_obj_destruct(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
