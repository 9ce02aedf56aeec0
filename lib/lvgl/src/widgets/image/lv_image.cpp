/*
 * Turns an image source into a header and a pixel record, which the size and draw events then
 * read. Setting a source first drops the old one, then takes both from a descriptor in memory or
 * from the decoder, which stays open because the decoded pixels are reached through it. The header
 * answers the self-size query, so a content-sized widget follows its image. With no source, pixels
 * is NULL and the header is zero: the image adds no size and nothing is drawn.
 */
#include "lv_image.h"

#include "../../core/lv_obj_private.h"
#include "../../draw/lv_draw_private.h"
#include "../../misc/lv_log.h"
#include "../../stdlib/lv_mem.h"
#include "../../stdlib/lv_string.h"
#include "lv_image_private.h"

namespace {

lv_image_t* image(lv_obj_t* obj) { return reinterpret_cast<lv_image_t*>(obj); }

// Brings the record back to the empty state, both before a new source and on destruction. The type
// is tested before it is reset, because only a file source owns its src string; a descriptor in
// memory belongs to the caller.
void release(lv_image_t* img) {
    if (img->decoder_open) lv_image_decoder_close(&img->decoder);
    img->decoder_open = 0;
    if (img->src_type == LV_IMAGE_SRC_FILE) lv_free(const_cast<void*>(img->src));
    img->src = NULL;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->pixels = NULL;
    lv_memzero(&img->header, sizeof(img->header));
}

void draw_image(lv_obj_t* obj, lv_layer_t* layer) {
    lv_image_t* img = image(obj);
    if (img->pixels == NULL) return;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    // Area ends are inclusive, hence the -1: a 32 px wide image at x1 = 10 ends at 41.
    lv_area_t area = {content.x1, content.y1, content.x1 + (int32_t)img->header.w - 1,
                      content.y1 + (int32_t)img->header.h - 1};
    lv_area_t visible;
    // The cut is at the object's edge, not the content's, so a large image may cover the right and
    // bottom padding. image_area still holds the uncut rectangle.
    if (!lv_area_intersect(&visible, &area, &obj->coords)) return;
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &dsc);
    if (dsc.opa <= LV_OPA_MIN) return;
    dsc.src = img->pixels;
    dsc.header = img->header;
    dsc.image_area = area;
    lv_draw_image(layer, &dsc, &visible);
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

void destructor(const lv_obj_class_t*, lv_obj_t* obj) { release(image(obj)); }

void event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if (lv_event_get_target_obj(e) != obj) return;
    switch (lv_event_get_code(e)) {
        case LV_EVENT_GET_SELF_SIZE: {
            lv_point_t* p = lv_event_get_self_size_info(e);
            p->x = LV_MAX(p->x, (int32_t)image(obj)->header.w);
            p->y = LV_MAX(p->y, (int32_t)image(obj)->header.h);
            break;
        }
        case LV_EVENT_DRAW_MAIN: draw_image(obj, lv_event_get_layer(e)); break;
        default: break;
    }
}

}  // namespace

extern "C" {

const lv_obj_class_t lv_image_class = {
    /*base_class*/ &lv_obj_class,
    /*constructor_cb*/ constructor,
    /*destructor_cb*/ destructor,
    /*event_cb*/ event,
    /*user_data*/ NULL,
    /*name*/ "image",
    /*width_def*/ LV_SIZE_CONTENT,
    /*height_def*/ LV_SIZE_CONTENT,
    /*editable*/ LV_OBJ_CLASS_EDITABLE_INHERIT,
    /*group_def*/ LV_OBJ_CLASS_GROUP_DEF_FALSE,
    /*instance_size*/ sizeof(lv_image_t),
    /*theme_inheritable*/ LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    LV_ASSERT_OBJ(obj, &lv_image_class);
    lv_image_t* img = image(obj);
    // Marks the old picture's area before the size can change; the call at the end marks the new
    // one.
    lv_obj_invalidate(obj);
    release(img);
    const lv_image_src_t type = lv_image_src_get_type(src);
    if (type == LV_IMAGE_SRC_VARIABLE) {
        // An image in memory is drawn where it is.
        const auto* dsc = static_cast<const lv_image_dsc_t*>(src);
        // Only the header is copied. The descriptor and its pixels are used through the caller's
        // pointer, so they must outlive their use here.
        img->src = src;
        img->src_type = type;
        img->header = dsc->header;
        img->pixels = dsc;
    } else if (type == LV_IMAGE_SRC_FILE) {
        const char* path = static_cast<const char*>(src);
        if (lv_image_decoder_open(&img->decoder, path, NULL) == LV_RESULT_OK) {
            img->decoder_open = 1;
            img->src = lv_strdup(path);
            img->src_type = type;
            img->header = img->decoder.decoded->header;
            img->pixels = img->decoder.decoded;
        } else {
            LV_LOG_WARN("image %s: %s", path, img->decoder.error_msg);
        }
    } else if (src != NULL) {
        LV_LOG_WARN("unsupported image source");
    }
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) { return image(obj)->src; }

const lv_image_header_t* lv_image_get_header(lv_obj_t* obj) { return &image(obj)->header; }

void lv_image_src_changed(lv_obj_t* obj) {
    lv_image_t* img = image(obj);
    // The header is a copy and would keep the old size after an in-place change; pixels is the
    // same pointer and needs no update.
    if (img->src_type == LV_IMAGE_SRC_VARIABLE) img->header = static_cast<const lv_image_dsc_t*>(img->src)->header;
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

}  // extern "C"
