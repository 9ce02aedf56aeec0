/*
 * Runs LVGL image decoding on fuzz input: the input is served as a single read-only file, and
 * LVGL's allocations go to the host heap with their sizes recorded. The reset must come first for
 * each input; it rewinds the file and, on its first call, registers an image decoder and the file
 * driver. Reads then go through the fs callbacks, draw blits a decoded image, and heap_in_use
 * tells how much is still allocated.
 */
#include "fuzz_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/lv_global.h"
#include "draw/sw/lv_draw_sw.h"

lv_global_t lv_global;

namespace {

const uint8_t* g_data;
size_t g_size;
size_t g_pos;
bool g_open;
std::map<void*, size_t> g_blocks;

void* fs_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t mode) {
    // One open at a time; the handle only has to be non-null, as the other callbacks use the
    // globals.
    if (std::strcmp(path, "/in") != 0 || mode != LV_FS_MODE_RD || g_open) return nullptr;
    g_open = true;
    g_pos = 0;
    return &g_pos;
}

lv_fs_res_t fs_close(lv_fs_drv_t*, void*) {
    g_open = false;
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_read(lv_fs_drv_t*, void*, void* buf, uint32_t btr, uint32_t* br) {
    // A seek may leave the position past the end; this test then gives zero bytes instead of
    // letting the subtraction wrap.
    const size_t n = g_pos >= g_size ? 0 : std::min<size_t>(btr, g_size - g_pos);
    if (n) std::memcpy(buf, g_data + g_pos, n);
    g_pos += n;
    *br = (uint32_t)n;
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_seek(lv_fs_drv_t*, void*, uint32_t pos, lv_fs_whence_t whence) {
    if (whence == LV_FS_SEEK_SET) g_pos = pos;
    else if (whence == LV_FS_SEEK_CUR) g_pos += pos;
    else g_pos = pos > g_size ? 0 : g_size - pos;
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_tell(lv_fs_drv_t*, void*, uint32_t* pos) {
    *pos = (uint32_t)g_pos;
    return LV_FS_RES_OK;
}

lv_fs_drv_t g_drv;

}  // namespace

extern "C" {

void* lv_malloc_core(size_t size) {
    // Zero sizes still get a block of their own, and exhaustion aborts, so the caller never gets
    // null.
    void* p = std::calloc(1, size ? size : 1);
    if (p == nullptr) std::abort();
    g_blocks[p] = size;
    return p;
}

void* lv_realloc_core(void* p, size_t size) {
    void* q = lv_malloc_core(size);
    if (p) {
        // The old size must be read before its entry is erased, and the smaller size bounds the
        // copy.
        std::memcpy(q, p, std::min(size, g_blocks[p]));
        g_blocks.erase(p);
        std::free(p);
    }
    return q;
}

void lv_free_core(void* p) {
    if (p == nullptr) return;
    g_blocks.erase(p);
    std::free(p);
}

void lv_mem_monitor_core(lv_mem_monitor_t*) {}
lv_result_t lv_mem_test_core(void) { return LV_RESULT_OK; }

[[noreturn]] void __kelo_crash_with_message(uintptr_t) {
    std::fprintf(stderr, "the library stopped the system\n");
    std::abort();
}

}  // extern "C"

namespace fuzz_platform {

void reset(const uint8_t* data, size_t size) {
    g_data = data;
    g_size = size;
    g_pos = 0;
    g_open = false;
    // Registrations last between inputs, so the rest may run only once.
    if (lv_global.inited) return;
    lv_global.inited = true;
    // One decoder per target, so that each sees every input.
#if FUZZ_PNG
    lv_libspng_init();
#else
    lv_bin_decoder_init();
#endif
    lv_fs_drv_init(&g_drv);
    g_drv.letter = 'M';
    g_drv.open_cb = fs_open;
    g_drv.close_cb = fs_close;
    g_drv.read_cb = fs_read;
    g_drv.seek_cb = fs_seek;
    g_drv.tell_cb = fs_tell;
    lv_fs_drv_register(&g_drv);
}

size_t heap_in_use() {
    size_t n = 0;
    // Counts requested bytes, including blocks kept from the first-time setup, so compare two
    // calls to see what an input left allocated.
    for (auto& [p, size] : g_blocks) n += size;
    return n;
}

void draw(const lv_draw_buf_t* decoded) {
    for (lv_color_format_t cf : {LV_COLOR_FORMAT_ARGB8888, LV_COLOR_FORMAT_L8}) {
        static uint8_t pixels[24 * 24 * 4];
        lv_draw_buf_t target;
        lv_draw_buf_init(&target, 24, 24, cf, 0, pixels, sizeof pixels);
        lv_layer_t layer;
        lv_layer_init(&layer);
        layer.draw_buf = &target;
        layer.buf_area = {0, 0, 23, 23};
        lv_draw_task_t task = {};
        // Starts at -3, -2, so the blit has to clip the image at the left and top edges.
        task.area = {-3, -2, 20, 21};
        task.clip_area = layer.buf_area;
        task.target_layer = &layer;
        lv_draw_image_dsc_t dsc;
        lv_draw_image_dsc_init(&dsc);
        dsc.recolor_opa = 100;
        dsc.opa = 200;
        dsc.blend_mode = LV_BLEND_MODE_ADDITIVE;
        dsc.image_area = task.area;
        lv_draw_sw_blit(&task, &decoded->header, decoded->data, &dsc.image_area, &dsc);
    }
}

}  // namespace fuzz_platform
