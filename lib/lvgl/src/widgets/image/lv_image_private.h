// The image record, for widgets built on it (canvas, QR code).
#pragma once

#include "../../core/lv_obj_private.h"
#include "lv_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_obj_t obj;
    const void* src;  // as set; a file path is the widget's copy
    lv_image_src_t src_type;
    lv_image_header_t header;
    const void* pixels;              // what is drawn: an lv_image_dsc_t-shaped record (or NULL)
    lv_image_decoder_dsc_t decoder;  // open while a file source is shown
    uint8_t decoder_open : 1;
} lv_image_t;

#ifdef __cplusplus
}
#endif
