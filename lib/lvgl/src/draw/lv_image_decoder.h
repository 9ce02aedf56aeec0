// Image decoders: each recognises some image sources (a binary image in memory or in a file, a
// PNG file) and turns them into a draw buffer. lv_image_decoder_open tries them in order.
#pragma once

#include "../misc/lv_fs.h"
#include "lv_draw_buf.h"
#include "lv_image_dsc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_IMAGE_SRC_VARIABLE,  // an lv_image_dsc_t (or a draw buffer) in memory
    LV_IMAGE_SRC_FILE,      // a path
    LV_IMAGE_SRC_SYMBOL,    // a symbol text (not drawn by this subset)
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;

// Decoded images larger than this are refused: the heap stops the system when it runs out, so a
// bad file must not be able to ask for more.
#define LV_IMAGE_DECODE_MAX_BYTES (256u * 1024u)

typedef struct lv_image_decoder_t lv_image_decoder_t;

typedef struct {
    uint8_t stride_auto : 1;
    uint8_t premultiply : 1;
    uint8_t no_cache : 1;
    uint8_t use_indexed : 1;
    uint8_t flush_cache : 1;
} lv_image_decoder_args_t;

typedef struct {
    lv_image_decoder_t* decoder;
    lv_image_decoder_args_t args;
    const void* src;
    lv_image_src_t src_type;
    lv_fs_file_t file;
    lv_image_header_t header;
    const lv_draw_buf_t* decoded;  // valid until lv_image_decoder_close
    const char* error_msg;         // why the last decoder refused the source (static text)
    void* user_data;
} lv_image_decoder_dsc_t;

typedef lv_result_t (*lv_image_decoder_info_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc,
                                                 lv_image_header_t* header);
typedef lv_result_t (*lv_image_decoder_open_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);
typedef void (*lv_image_decoder_close_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);

struct lv_image_decoder_t {
    lv_image_decoder_t* next;
    // Reads the header without decoding; LV_RESULT_INVALID when the source is not its kind (or is
    // broken: then it sets dsc->error_msg). dsc->file is open for file sources.
    lv_image_decoder_info_f_t info_cb;
    // Sets dsc->decoded.
    lv_image_decoder_open_f_t open_cb;
    lv_image_decoder_close_f_t close_cb;
    const char* name;
    void* user_data;
};

lv_image_src_t lv_image_src_get_type(const void* src);
// The header of the image (size and colour format) from the first decoder that knows it.
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header);
// Decodes the whole image (a file is closed again before this returns); on failure dsc->error_msg
// says why (also "cannot open the file").
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src, const lv_image_decoder_args_t* args);
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc);

// A new decoder, tried after those already there.
lv_image_decoder_t* lv_image_decoder_create(void);
void lv_image_decoder_delete(lv_image_decoder_t* decoder);
void lv_image_decoder_set_info_cb(lv_image_decoder_t* decoder, lv_image_decoder_info_f_t info_cb);
void lv_image_decoder_set_open_cb(lv_image_decoder_t* decoder, lv_image_decoder_open_f_t open_cb);
void lv_image_decoder_set_close_cb(lv_image_decoder_t* decoder, lv_image_decoder_close_f_t close_cb);

// The decoders of this library (part of lv_init): LVGL binary images, and PNG files (libspng).
void lv_bin_decoder_init(void);
void lv_libspng_init(void);

// Checks a 12-byte binary-image header: the magic, a colour format this library draws, no
// compression, a stride that holds a row, and a size within LV_IMAGE_DECODE_MAX_BYTES. Sets
// `*error` and returns false otherwise. `data_size` gets the bytes of pixels (with the palette).
bool lv_image_header_check(const lv_image_header_t* header, uint32_t* data_size, const char** error);

#ifdef __cplusplus
}
#endif
