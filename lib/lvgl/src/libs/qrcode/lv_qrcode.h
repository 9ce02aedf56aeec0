// QR code: a canvas showing a QR code of the data (Debian's libqrencode, error correction level M),
// each module a square of whole pixels, centred in `size` x `size` pixels of the light colour.
#pragma once

#include "../../widgets/canvas/lv_canvas.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_qrcode_class;

// 100 x 100 pixels, black on white, no data yet.
lv_obj_t* lv_qrcode_create(lv_obj_t* parent);
void lv_qrcode_set_size(lv_obj_t* obj, int32_t size);
void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color);
void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color);
// LV_RESULT_INVALID (and a light square) when the data does not fit a QR code or its modules would
// be smaller than a pixel.
lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len);
lv_result_t lv_qrcode_set_data(lv_obj_t* obj, const char* data);

#ifdef __cplusplus
}
#endif
