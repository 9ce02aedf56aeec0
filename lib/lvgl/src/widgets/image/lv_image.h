// Image: shows an image source (a file path, an lv_image_dsc_t or a draw buffer) at the top-left of
// its content area; its own size is the image's. A file is opened and decoded once, when it is set:
// the widget keeps the decoded pixels, so the file may change or go afterwards.
#pragma once

#include "../../core/lv_obj.h"
#include "../../draw/lv_image_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);
// NULL clears the source. A file that cannot be opened or decoded leaves no source (the getter
// returns NULL) and logs a warning with the reason.
void lv_image_set_src(lv_obj_t* obj, const void* src);
// The source as set (for a file, the widget's copy of the path); NULL when there is none.
const void* lv_image_get_src(lv_obj_t* obj);
const lv_image_header_t* lv_image_get_header(lv_obj_t* obj);

// For widgets built on the image (the canvas): the source changed in place; redraw it.
void lv_image_src_changed(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
