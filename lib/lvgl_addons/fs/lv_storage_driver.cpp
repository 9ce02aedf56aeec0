/*
 * Passes LVGL's file and directory calls on to the storage service. The open callbacks allocate a
 * File that LVGL hands back to the later callbacks as an opaque pointer, until the matching close
 * callback frees it. The service itself travels in the driver's user_data, which is set once at
 * registration and read when a handle is allocated.
 */
#include "lv_storage_driver.h"

#include "kelo/core/record.h"
#include "lvgl.h"
#include "storage.h"

namespace {

// LVGL keeps a pointer to the registered driver instead of a copy, so it needs static lifetime.
lv_fs_drv_t g_drv;

Storage* storage(lv_fs_drv_t* drv) { return static_cast<Storage*>(drv->user_data); }

lv_fs_res_t result(bool ok) { return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR; }

void* open_file(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage(drv));
    // Anything but plain read mode, write alone included, asks for both accesses.
    const FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if (!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return NULL;
    }
    return file;
}

// The handle is freed even when closing fails, so the outcome is saved first and the caller must
// not use the handle again.
lv_fs_res_t close_file(lv_fs_drv_t*, void* file_p) {
    File* file = static_cast<File*>(file_p);
    const bool ok = storage_file_close(file);
    storage_file_free(file);
    return result(ok);
}

lv_fs_res_t read_file(lv_fs_drv_t*, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    *br = (uint32_t)storage_file_read(static_cast<File*>(file_p), buf, btr);
    // A short or refused transfer shows only in the count, not in the result.
    return LV_FS_RES_OK;
}

lv_fs_res_t write_file(lv_fs_drv_t*, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    *bw = (uint32_t)storage_file_write(static_cast<File*>(file_p), buf, btw);
    return LV_FS_RES_OK;
}

lv_fs_res_t seek_file(lv_fs_drv_t*, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    File* file = static_cast<File*>(file_p);
    uint64_t target = pos;
    if (whence == LV_FS_SEEK_CUR) {
        target = storage_file_tell(file) + pos;
    } else if (whence == LV_FS_SEEK_END) {
        // Here `pos` counts back from the end: in a 100 byte file 10 leads to 90, while 200 stops
        // at 0 instead of wrapping below zero.
        const uint64_t size = storage_file_size(file);
        target = pos > size ? 0 : size - pos;
    }
    // `true` makes the offset count from the start of the file, which is why all three origins are
    // first turned into an absolute target.
    return result(storage_file_seek(file, (uint32_t)target, true));
}

lv_fs_res_t tell_file(lv_fs_drv_t*, void* file_p, uint32_t* pos_p) {
    *pos_p = (uint32_t)storage_file_tell(static_cast<File*>(file_p));
    return LV_FS_RES_OK;
}

void* open_dir(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage(drv));
    if (!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return NULL;
    }
    return dir;
}

lv_fs_res_t read_dir(lv_fs_drv_t*, void* dir_p, char* fn, uint32_t fn_len) {
    File* dir = static_cast<File*>(dir_p);
    // Cleared up front because the end check below needs an empty name when the read delivers
    // nothing.
    fn[0] = '\0';
    // The length parameter has 16 bits; without the cap a buffer of 0x10000 bytes would be passed
    // as 0.
    const bool ok = storage_dir_read(dir, NULL, fn, (uint16_t)(fn_len > 0xFFFF ? 0xFFFF : fn_len));
    // The end of the directory is an empty name, as LVGL's callers expect, not a failure.
    if (!ok && storage_file_get_error(dir) == FSE_NOT_EXIST && fn[0] == '\0') return LV_FS_RES_OK;
    return result(ok);
}

lv_fs_res_t close_dir(lv_fs_drv_t*, void* dir_p) {
    File* dir = static_cast<File*>(dir_p);
    const bool ok = storage_dir_close(dir);
    storage_file_free(dir);
    return result(ok);
}

}  // namespace

extern "C" void lv_storage_driver_init(void) {
    // Resets the whole structure, so it has to precede the assignments.
    lv_fs_drv_init(&g_drv);
    g_drv.letter = 'C';
    g_drv.cache_size = 0;
    g_drv.ready_cb = NULL;
    g_drv.open_cb = open_file;
    g_drv.close_cb = close_file;
    g_drv.read_cb = read_file;
    g_drv.write_cb = write_file;
    g_drv.seek_cb = seek_file;
    g_drv.tell_cb = tell_file;
    g_drv.dir_open_cb = open_dir;
    g_drv.dir_read_cb = read_dir;
    g_drv.dir_close_cb = close_dir;
    g_drv.user_data = kelo_record_open(RECORD_STORAGE);
    lv_fs_drv_register(&g_drv);
}
