// Image header and descriptor: the 12-byte header of LVGL 9 images (and of draw buffers) and an
// image in memory.
#pragma once

#include "../misc/lv_color.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_IMAGE_HEADER_MAGIC (0x19)

typedef enum {
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001,
    LV_IMAGE_FLAGS_COMPRESSED = 0x0008,
    LV_IMAGE_FLAGS_ALLOCATED = 0x0010,
    LV_IMAGE_FLAGS_MODIFIABLE = 0x0020,
} lv_image_flags_t;

typedef struct {
    uint32_t magic : 8;   // LV_IMAGE_HEADER_MAGIC
    uint32_t cf : 8;      // lv_color_format_t
    uint32_t flags : 16;  // lv_image_flags_t
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;  // bytes per row
    uint32_t reserved_2 : 16;
} lv_image_header_t;

typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

#ifdef __cplusplus
}
#endif
