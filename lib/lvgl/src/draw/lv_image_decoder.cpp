// The decoder registry and the decoder of LVGL binary images (the 12-byte header, then the palette
// of indexed formats, then the rows).
#include "lv_image_decoder.h"

#include "../core/lv_global.h"
#include "../misc/lv_assert.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"

namespace {

constexpr uint32_t kHeaderSize = sizeof(lv_image_header_t);
// bin_info reads file bytes straight into this struct and bin_open starts the payload at
// kHeaderSize, so a change of size would shift both.
static_assert(sizeof(lv_image_header_t) == 12, "the binary image header is 12 bytes");

// Takes the raw byte: a value outside the enumeration must not be loaded as one.
bool drawable(uint32_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_AL88: return true;
        default: return false;
    }
}

// Accepts an in-memory descriptor by copying its header. For a file it reads and checks only the
// header, leaving the pixels to bin_open.
lv_result_t bin_info(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    if (dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        const auto* img = static_cast<const lv_image_dsc_t*>(dsc->src);
        *header = img->header;
        return LV_RESULT_OK;
    }
    if (dsc->src_type != LV_IMAGE_SRC_FILE) return LV_RESULT_INVALID;
    uint32_t n = 0;
    // The decoders share one open file, so an earlier one may have moved the read position.
    lv_fs_seek(&dsc->file, 0, LV_FS_SEEK_SET);
    if (lv_fs_read(&dsc->file, header, kHeaderSize, &n) != LV_FS_RES_OK || n != kHeaderSize) {
        dsc->error_msg = "shorter than an image header";
        return LV_RESULT_INVALID;
    }
    if (header->magic != LV_IMAGE_HEADER_MAGIC) {
        dsc->error_msg = "not an image (bad magic)";
        return LV_RESULT_INVALID;
    }
    // Needed only as an output of the check; bin_open works the size out again.
    uint32_t size;
    return lv_image_header_check(header, &size, &dsc->error_msg) ? LV_RESULT_OK : LV_RESULT_INVALID;
}

// Wraps the image in a heap-allocated draw buffer. An in-memory source lends its pixels, which
// must outlive the decoded buffer, while a file's palette and pixels are read into a new
// allocation.
lv_result_t bin_open(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    lv_draw_buf_t* buf = static_cast<lv_draw_buf_t*>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    if (dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        // The pixels stay where they are.
        const auto* img = static_cast<const lv_image_dsc_t*>(dsc->src);
        buf->header = img->header;
        buf->data = const_cast<uint8_t*>(img->data);
        buf->data_size = img->data_size;
        dsc->decoded = buf;
        return LV_RESULT_OK;
    }
    uint32_t size;
    // bin_info has already accepted this header, so the call serves to get the payload size.
    lv_image_header_check(&dsc->header, &size, &dsc->error_msg);
    buf->header = dsc->header;
    // A stride of 0 in the file stands for the shortest row. The real value is stored because
    // readers of the buffer step from row to row by header.stride; the size check assumes the same
    // default.
    if (buf->header.stride == 0) buf->header.stride = lv_draw_buf_width_to_stride(dsc->header.w, (lv_color_format_t)dsc->header.cf);
    buf->header.flags = LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE;
    buf->data = static_cast<uint8_t*>(lv_malloc(size));
    buf->unaligned_data = buf->data;
    buf->data_size = size;
    uint32_t n = 0;
    lv_fs_seek(&dsc->file, kHeaderSize, LV_FS_SEEK_SET);
    if (lv_fs_read(&dsc->file, buf->data, size, &n) != LV_FS_RES_OK || n != size) {
        dsc->error_msg = "the file is shorter than its header says";
        // dsc->decoded is not set yet, so no later close could find this buffer; it has to be
        // freed here.
        lv_draw_buf_destroy(buf);
        return LV_RESULT_INVALID;
    }
    dsc->decoded = buf;
    return LV_RESULT_OK;
}

// Files get LV_IMAGE_FLAGS_ALLOCATED in bin_open, so their pixels go together with the buffer.
// Without the flag only the wrapper is freed and the pixels stay with their owner.
void bin_close(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    auto* buf = const_cast<lv_draw_buf_t*>(dsc->decoded);
    if (buf == NULL) return;
    if (buf->header.flags & LV_IMAGE_FLAGS_ALLOCATED) lv_draw_buf_destroy(buf);
    else lv_free(buf);
}

}  // namespace

extern "C" {

// Sets data_size only on success and error only on failure, so a caller must look at the result
// before using either. The magic is not examined here; bin_info compares it beforehand.
bool lv_image_header_check(const lv_image_header_t* header, uint32_t* data_size, const char** error) {
    if (!drawable(header->cf)) {
        *error = "unknown colour format";
        return false;
    }
    const auto cf = (lv_color_format_t)header->cf;
    if (header->flags & LV_IMAGE_FLAGS_COMPRESSED) {
        *error = "compressed images are not supported";
        return false;
    }
    if (header->w == 0 || header->h == 0) {
        *error = "empty image";
        return false;
    }
    const uint32_t min_stride = lv_draw_buf_width_to_stride(header->w, cf);
    const uint32_t stride = header->stride ? header->stride : min_stride;
    if (stride < min_stride) {
        *error = "the stride is shorter than a row";
        return false;
    }
    // The palette counts towards the limit because it is loaded into the same block as the rows. A
    // 4000-row image with a stride of 12000 needs 48,000,000 bytes and is refused against the
    // limit of 262,144.
    const uint64_t size = (uint64_t)stride * header->h + lv_draw_buf_palette_size(cf);
    if (size > LV_IMAGE_DECODE_MAX_BYTES) {
        *error = "too large";
        return false;
    }
    *data_size = (uint32_t)size;
    return true;
}

// Judges the source by its first byte. A path such as "M:/a.bin" starts with printable ASCII,
// bytes from 0x80 up mean symbol text, and an image descriptor starts with its magic, 0x19, which
// lies below both ranges.
lv_image_src_t lv_image_src_get_type(const void* src) {
    if (src == NULL) return LV_IMAGE_SRC_UNKNOWN;
    const uint8_t first = *static_cast<const uint8_t*>(src);
    if (first >= 0x20 && first <= 0x7F) return LV_IMAGE_SRC_FILE;
    if (first >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    return LV_IMAGE_SRC_VARIABLE;
}

// Goes through a full open and close, so it costs a complete decode and also fails for an image
// whose header is good but whose data is not. The output header is written only on success.
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header) {
    lv_image_decoder_dsc_t dsc;
    if (lv_image_decoder_open(&dsc, src, NULL) != LV_RESULT_OK) return LV_RESULT_INVALID;
    *header = dsc.header;
    lv_image_decoder_close(&dsc);
    return LV_RESULT_OK;
}

// Offers the source to the registered decoders in list order. The first whose info_cb accepts it
// gets the only attempt at decoding: if its open_cb fails, the search ends rather than moving on.
// The descriptor keeps the src pointer itself, not a copy of what it points to.
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src, const lv_image_decoder_args_t* args) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->src = src;
    dsc->src_type = lv_image_src_get_type(src);
    if (args) dsc->args = *args;
    if (dsc->src_type == LV_IMAGE_SRC_UNKNOWN || dsc->src_type == LV_IMAGE_SRC_SYMBOL) {
        dsc->error_msg = "not an image source";
        return LV_RESULT_INVALID;
    }
    if (dsc->src_type == LV_IMAGE_SRC_FILE &&
        lv_fs_open(&dsc->file, static_cast<const char*>(src), LV_FS_MODE_RD) != LV_FS_RES_OK) {
        dsc->error_msg = "cannot open the file";
        return LV_RESULT_INVALID;
    }
    // The reason kept is the last decoder's that said one: a decoder that knows the format speaks
    // after those that only saw a foreign magic.
    const char* error = NULL;
    for (lv_image_decoder_t* d = lv_global.decoder_head; d != NULL; d = d->next) {
        // Cleared for each decoder, so that a reason left by the previous one is not taken for
        // this one's.
        dsc->error_msg = NULL;
        if (d->info_cb == NULL || d->info_cb(d, dsc, &dsc->header) != LV_RESULT_OK) {
            if (dsc->error_msg) error = dsc->error_msg;
            continue;
        }
        dsc->decoder = d;
        if (d->open_cb(d, dsc) == LV_RESULT_OK && dsc->decoded != NULL) {
            // Every decoder here reads the whole image at once: the file is not held open (the
            // storage service makes others wait for a path that is open).
            if (dsc->src_type == LV_IMAGE_SRC_FILE) lv_fs_close(&dsc->file);
            return LV_RESULT_OK;
        }
        error = dsc->error_msg ? dsc->error_msg : "cannot decode";
        // With no decoder set, a later lv_image_decoder_close does not call close_cb for an image
        // that never opened.
        dsc->decoder = NULL;
        break;
    }
    if (dsc->src_type == LV_IMAGE_SRC_FILE) lv_fs_close(&dsc->file);
    dsc->error_msg = error ? error : "unknown image type";
    return LV_RESULT_INVALID;
}

// The callback runs before the fields are cleared because it finds its buffer through
// dsc->decoded. Clearing them afterwards keeps a second close from releasing the same buffer
// again.
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc) {
    if (dsc->decoder && dsc->decoder->close_cb) dsc->decoder->close_cb(dsc->decoder, dsc);
    if (dsc->src_type == LV_IMAGE_SRC_FILE && dsc->file.drv) lv_fs_close(&dsc->file);
    dsc->decoded = NULL;
    dsc->decoder = NULL;
}

// Appends to the list, since list order is the order in which decoders are tried. Walking the
// address of each next pointer lets an empty list take the same path as a filled one. The
// callbacks start out NULL, and a decoder without info_cb is skipped.
lv_image_decoder_t* lv_image_decoder_create(void) {
    auto* d = static_cast<lv_image_decoder_t*>(lv_malloc_zeroed(sizeof(lv_image_decoder_t)));
    lv_image_decoder_t** tail = &lv_global.decoder_head;
    while (*tail) tail = &(*tail)->next;
    *tail = d;
    return d;
}

// Close the images this decoder opened before deleting it: their descriptors still point to it,
// and lv_image_decoder_close calls through that pointer.
void lv_image_decoder_delete(lv_image_decoder_t* decoder) {
    for (lv_image_decoder_t** p = &lv_global.decoder_head; *p != NULL; p = &(*p)->next) {
        if (*p == decoder) {
            *p = decoder->next;
            break;
        }
    }
    lv_free(decoder);
}

void lv_image_decoder_set_info_cb(lv_image_decoder_t* decoder, lv_image_decoder_info_f_t info_cb) {
    decoder->info_cb = info_cb;
}

void lv_image_decoder_set_open_cb(lv_image_decoder_t* decoder, lv_image_decoder_open_f_t open_cb) {
    decoder->open_cb = open_cb;
}

void lv_image_decoder_set_close_cb(lv_image_decoder_t* decoder, lv_image_decoder_close_f_t close_cb) {
    decoder->close_cb = close_cb;
}

// Each call registers another decoder, so one call per initialisation is enough.
void lv_bin_decoder_init(void) {
    lv_image_decoder_t* d = lv_image_decoder_create();
    d->name = "BIN";
    lv_image_decoder_set_info_cb(d, bin_info);
    lv_image_decoder_set_open_cb(d, bin_open);
    lv_image_decoder_set_close_cb(d, bin_close);
}

}  // extern "C"
