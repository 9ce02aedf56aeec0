// PNG files through Debian's libspng: the whole file is read through the file system, decoded to
// ARGB8888 (straight alpha) in one go, and the file's bytes freed. libspng and its zlib allocate
// through LVGL's memory hooks (the firmware heap); sizes are bounded before decoding.
#include "../../draw/lv_image_decoder.h"

#if LV_USE_LIBSPNG

#include <spng.h>

#include "../../misc/lv_log.h"
#include "../../stdlib/lv_mem.h"
#include "../../stdlib/lv_string.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The file itself must fit in the same budget as the decoded pixels.
constexpr uint32_t kMaxFileBytes = LV_IMAGE_DECODE_MAX_BYTES;

void* spng_malloc(size_t size) { return lv_malloc(size); }
void* spng_realloc(void* p, size_t size) { return lv_realloc(p, size); }
void* spng_calloc(size_t n, size_t size) { return lv_calloc(n, size); }
void spng_free(void* p) { lv_free(p); }

spng_ctx* new_ctx() {
    static spng_alloc alloc = {spng_malloc, spng_realloc, spng_calloc, spng_free};
    spng_ctx* ctx = spng_ctx_new2(&alloc, 0);
    if (ctx == NULL) return NULL;
    spng_set_image_limits(ctx, 0xFFFF, 0xFFFF);
    spng_set_chunk_limits(ctx, kMaxFileBytes, kMaxFileBytes);
    // A damaged critical chunk fails the decoding; ancillary chunks are not used. The fuzzer takes
    // critical chunks as they are, so that its inputs reach the decoder past the checksums.
#ifdef LV_LIBSPNG_FUZZING
    spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
#else
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
#endif
    return ctx;
}

// The header from a PNG in memory: IHDR right after the signature.
bool read_header(const uint8_t* data, size_t size, lv_image_header_t* header, const char** error) {
    if (size < 33 || lv_memcmp(data, kSignature, 8) != 0) return false;
    const uint32_t w = ((uint32_t)data[16] << 24) | (data[17] << 16) | (data[18] << 8) | data[19];
    const uint32_t h = ((uint32_t)data[20] << 24) | (data[21] << 16) | (data[22] << 8) | data[23];
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF || (uint64_t)w * h * 4 > LV_IMAGE_DECODE_MAX_BYTES) {
        *error = "PNG too large";
        return false;
    }
    lv_memzero(header, sizeof(*header));
    header->magic = LV_IMAGE_HEADER_MAGIC;
    header->cf = LV_COLOR_FORMAT_ARGB8888;
    header->w = w;
    header->h = h;
    header->stride = w * 4;
    return true;
}

lv_result_t info(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    if (dsc->src_type != LV_IMAGE_SRC_FILE) return LV_RESULT_INVALID;
    uint8_t head[33];
    uint32_t n = 0;
    lv_fs_seek(&dsc->file, 0, LV_FS_SEEK_SET);
    if (lv_fs_read(&dsc->file, head, sizeof head, &n) != LV_FS_RES_OK) return LV_RESULT_INVALID;
    if (n < 8 || lv_memcmp(head, kSignature, 8) != 0) return LV_RESULT_INVALID;  // not a PNG
    if (!read_header(head, n, header, &dsc->error_msg)) {
        if (dsc->error_msg == NULL) dsc->error_msg = "broken PNG header";
        return LV_RESULT_INVALID;
    }
    return LV_RESULT_OK;
}

}  // namespace

namespace {

// Decodes a PNG in memory into a new ARGB8888 draw buffer; NULL (with `*error`) when it cannot.
lv_draw_buf_t* decode(const uint8_t* data, size_t size, const char** error) {
    lv_image_header_t header;
    *error = NULL;
    if (!read_header(data, size, &header, error)) {
        if (*error == NULL) *error = "not a PNG";
        return NULL;
    }
    spng_ctx* ctx = new_ctx();
    if (ctx == NULL) {
        *error = "out of memory";
        return NULL;
    }
    lv_draw_buf_t* buf = NULL;
    size_t out_size = 0;
    int r = spng_set_png_buffer(ctx, data, size);
    if (r == 0) r = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &out_size);
    if (r == 0 && out_size != (size_t)header.w * header.h * 4) r = SPNG_EINTERNAL;
    if (r == 0) {
        buf = lv_draw_buf_create(header.w, header.h, LV_COLOR_FORMAT_ARGB8888, header.w * 4);
        r = spng_decode_image(ctx, buf->data, out_size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    spng_ctx_free(ctx);
    if (r != 0) {
        *error = spng_strerror(r);
        lv_draw_buf_destroy(buf);
        return NULL;
    }
    // RGBA bytes to LVGL's B, G, R, A.
    uint8_t* p = buf->data;
    for (uint32_t i = 0; i < (uint32_t)header.w * header.h; i++, p += 4) {
        const uint8_t r8 = p[0];
        p[0] = p[2];
        p[2] = r8;
    }
    return buf;
}

lv_result_t open(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    uint32_t size = 0;
    if (lv_fs_seek(&dsc->file, 0, LV_FS_SEEK_END) != LV_FS_RES_OK || lv_fs_tell(&dsc->file, &size) != LV_FS_RES_OK ||
        lv_fs_seek(&dsc->file, 0, LV_FS_SEEK_SET) != LV_FS_RES_OK) {
        dsc->error_msg = "cannot read the file";
        return LV_RESULT_INVALID;
    }
    if (size > kMaxFileBytes) {
        dsc->error_msg = "PNG file too large";
        return LV_RESULT_INVALID;
    }
    auto* data = static_cast<uint8_t*>(lv_malloc(size ? size : 1));
    uint32_t n = 0;
    const bool read = lv_fs_read(&dsc->file, data, size, &n) == LV_FS_RES_OK && n == size;
    dsc->decoded = read ? decode(data, size, &dsc->error_msg) : NULL;
    if (!read) dsc->error_msg = "cannot read the file";
    lv_free(data);
    return dsc->decoded ? LV_RESULT_OK : LV_RESULT_INVALID;
}

void close(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    lv_draw_buf_destroy(const_cast<lv_draw_buf_t*>(dsc->decoded));
}

}  // namespace

extern "C" void lv_libspng_init(void) {
    lv_image_decoder_t* d = lv_image_decoder_create();
    d->name = "PNG";
    lv_image_decoder_set_info_cb(d, info);
    lv_image_decoder_set_open_cb(d, open);
    lv_image_decoder_set_close_cb(d, close);
}

#endif  // LV_USE_LIBSPNG
