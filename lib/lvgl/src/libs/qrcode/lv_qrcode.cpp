// The QR code object over libqrencode. libqrencode allocates with the C library's malloc and has no
// hooks: its result is copied into the canvas's buffer (firmware heap) and freed at once. On the
// chip the C library's malloc is the firmware heap as well.
#include "lv_qrcode.h"

#if LV_USE_QRCODE

#include <qrencode.h>

#include "../../draw/lv_draw_private.h"
#include "../../misc/lv_log.h"
#include "../../stdlib/lv_mem.h"
#include "../../stdlib/lv_string.h"
#include "../../widgets/image/lv_image_private.h"

namespace {

// The fields before `buf` are the base class's share of the object, which the canvas and image
// calls work on through the same pointer. Fields of the QR code itself go after them.
struct lv_qrcode_t {
    lv_image_t img;  // the canvas part (lv_canvas_t's first member)
    lv_draw_buf_t* canvas_draw_buf;
    lv_draw_buf_t canvas_static_buf;
    lv_draw_buf_t* buf;  // ours: I1, size x size
    lv_color_t dark;
    lv_color_t light;
};

lv_qrcode_t* qr(lv_obj_t* obj) { return reinterpret_cast<lv_qrcode_t*>(obj); }

// Bit 0 is light and bit 1 is dark, so a cleared buffer shows as a plain light square. Runs again
// after each change of colour or buffer.
void set_palette(lv_obj_t* obj) {
    lv_qrcode_t* q = qr(obj);
    lv_canvas_set_palette(obj, 0, lv_color_to_32(q->light, LV_OPA_COVER));
    lv_canvas_set_palette(obj, 1, lv_color_to_32(q->dark, LV_OPA_COVER));
}

// The colours are set before the size because setting the size already builds the palette from
// them.
void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_qrcode_t* q = qr(obj);
    q->dark = lv_color_black();
    q->light = lv_color_white();
    lv_qrcode_set_size(obj, 100);
}

void destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_qrcode_t* q = qr(obj);
    // Detach the image source first, so that the image does not keep pointing at the buffer freed
    // next.
    lv_image_set_src(obj, NULL);
    lv_draw_buf_destroy(q->buf);
    q->buf = NULL;
}

}  // namespace

extern "C" {

const lv_obj_class_t lv_qrcode_class = {
    /*base_class*/ &lv_canvas_class,
    /*constructor_cb*/ constructor,
    /*destructor_cb*/ destructor,
    /*event_cb*/ NULL,
    /*user_data*/ NULL,
    /*name*/ "qrcode",
    /*width_def*/ 0,
    /*height_def*/ 0,
    /*editable*/ LV_OBJ_CLASS_EDITABLE_INHERIT,
    /*group_def*/ LV_OBJ_CLASS_GROUP_DEF_FALSE,
    /*instance_size*/ sizeof(lv_qrcode_t),
    /*theme_inheritable*/ LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_qrcode_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_qrcode_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_qrcode_set_size(lv_obj_t* obj, int32_t size) {
    LV_ASSERT_OBJ(obj, &lv_qrcode_class);
    LV_ASSERT(size > 0);
    lv_qrcode_t* q = qr(obj);
    // The old buffer is kept until the canvas has switched to the new one, and only then
    // destroyed.
    lv_draw_buf_t* old = q->buf;
    q->buf = lv_draw_buf_create((uint32_t)size, (uint32_t)size, LV_COLOR_FORMAT_I1, 0);
    lv_canvas_set_draw_buf(obj, q->buf);
    lv_draw_buf_destroy(old);
    set_palette(obj);
    // A resize starts from an empty square: the previous data is not kept, so the caller has to
    // update the code again.
    lv_draw_buf_clear(q->buf, NULL);
}

void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color) {
    qr(obj)->dark = color;
    set_palette(obj);
}

void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color) {
    qr(obj)->light = color;
    set_palette(obj);
}

lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len) {
    LV_ASSERT_OBJ(obj, &lv_qrcode_class);
    lv_qrcode_t* q = qr(obj);
    // Clearing before encoding means every failure below leaves a light square, not the previous
    // code. The drawing loop also depends on it, as it only sets bits.
    lv_draw_buf_clear(q->buf, NULL);
    lv_obj_invalidate(obj);
    if (data_len == 0) return LV_RESULT_INVALID;
    // Version 0 lets libqrencode pick the smallest symbol that holds the data. The result is ours
    // to release with QRcode_free on each path out.
    QRcode* code = QRcode_encodeData((int)data_len, static_cast<const unsigned char*>(data), 0, QR_ECLEVEL_M);
    if (code == NULL) {
        LV_LOG_WARN("%" LV_PRIu32 " bytes do not fit a QR code", data_len);
        return LV_RESULT_INVALID;
    }
    const int32_t size = (int32_t)q->buf->header.w;
    const int32_t modules = code->width;
    const int32_t scale = size / modules;
    if (scale == 0) {
        LV_LOG_WARN("a QR code of %" LV_PRId32 " modules needs at least %" LV_PRId32 " pixels", modules, modules);
        QRcode_free(code);
        return LV_RESULT_INVALID;
    }
    // With 100 pixels and 29 modules the scale is 3, the code covers 87 pixels and the margin is
    // 6; the odd pixel stays at the right and bottom.
    const int32_t margin = (size - modules * scale) / 2;
    for (int32_t my = 0; my < modules; my++) {
        for (int32_t mx = 0; mx < modules; mx++) {
            // Only the lowest bit of a module's byte tells dark from light; libqrencode keeps
            // other information in the higher bits.
            if (!(code->data[my * modules + mx] & 1)) continue;
            for (int32_t y = margin + my * scale; y < margin + (my + 1) * scale; y++) {
                auto* row = static_cast<uint8_t*>(lv_draw_buf_goto_xy(q->buf, 0, (uint32_t)y));
                for (int32_t x = margin + mx * scale; x < margin + (mx + 1) * scale; x++) {
                    // One bit per pixel, leftmost pixel in the highest bit: x = 10 sets 0x20 in
                    // byte 1.
                    row[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
                }
            }
        }
    }
    QRcode_free(code);
    return LV_RESULT_OK;
}

// The terminating zero is not encoded. An empty string has length 0, so it clears the square and
// returns LV_RESULT_INVALID.
lv_result_t lv_qrcode_set_data(lv_obj_t* obj, const char* data) {
    LV_ASSERT_NULL(data);
    return lv_qrcode_update(obj, data, (uint32_t)lv_strlen(data));
}

}  // extern "C"

#endif  // LV_USE_QRCODE
