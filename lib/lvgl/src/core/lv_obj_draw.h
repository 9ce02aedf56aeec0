// Drawing of objects: draw descriptors filled from an object's styles, and the extra area an object
// draws outside its coordinates.
#pragma once

#include "../misc/lv_style.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lv_draw_rect_dsc_t lv_draw_rect_dsc_t;
typedef struct lv_draw_label_dsc_t lv_draw_label_dsc_t;
typedef struct lv_draw_image_dsc_t lv_draw_image_dsc_t;

// How an object is drawn: straight into its parent's layer, or first into a layer of its own that
// is then blended (opa_layered below cover or a blend mode other than normal).
typedef enum {
    LV_LAYER_TYPE_NONE,
    LV_LAYER_TYPE_SIMPLE,
} lv_layer_type_t;

// Fill the descriptors (set up with their _init functions) from a part's styles. Parts of the
// descriptor whose opacity comes out transparent are switched off.
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* draw_dsc);
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* draw_dsc);
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* draw_dsc);
// Asks the object (LV_EVENT_REFR_EXT_DRAW_SIZE) how far it draws outside its coordinates.
void lv_obj_refresh_ext_draw_size(lv_obj_t* obj);
int32_t lv_obj_get_ext_draw_size(const lv_obj_t* obj);
lv_layer_type_t lv_obj_get_layer_type(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
