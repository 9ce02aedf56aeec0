/*
 * Routes file and directory calls to drivers that are registered by letter in lv_global.fs.
 * Opening resolves the path to a driver, checks that it is ready and stores the driver with its
 * handle in the caller's record; later calls go straight through that record without another
 * lookup. A NULL drv marks a record as not open, which is why opening clears it first and closing
 * clears it last. Operations are optional for a driver: a missing callback gives
 * LV_FS_RES_NOT_IMP.
 */
#include "lv_fs.h"

#include "../core/lv_global.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "lv_assert.h"
#include "lv_log.h"

namespace {

// The driver and the driver's own path for `path`.
lv_fs_drv_t* resolve(const char* path, const char** real_path) {
    char letter = LV_FS_DEFAULT_DRIVER_LETTER;
    *real_path = path;
    // The first test keeps an empty path from being read past its terminator. For "C:/a" the
    // letter is 'C' and the driver gets "/a"; "a/b" has no colon at index 1 and stays whole.
    if (path[0] != '\0' && path[1] == ':') {
        letter = path[0];
        *real_path = path + 2;
    }
    return lv_fs_get_drv(letter);
}

}  // namespace

extern "C" {

void lv_fs_drv_init(lv_fs_drv_t* drv) { lv_memzero(drv, sizeof(*drv)); }

void lv_fs_drv_register(lv_fs_drv_t* drv) {
    LV_ASSERT_NULL(drv);
    auto& fs = lv_global.fs;
    for (uint32_t i = 0; i < fs.drv_cnt; i++) {
        if (fs.drv[i]->letter == drv->letter) {
            // The replacement takes the old slot, so letters stay unique and in order. Files
            // already open hold their own driver pointer and go on using the previous record,
            // which must outlive them.
            fs.drv[i] = drv;
            return;
        }
    }
    fs.drv = static_cast<lv_fs_drv_t**>(lv_realloc(fs.drv, (fs.drv_cnt + 1) * sizeof(lv_fs_drv_t*)));
    fs.drv[fs.drv_cnt++] = drv;
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    auto& fs = lv_global.fs;
    for (uint32_t i = 0; i < fs.drv_cnt; i++) {
        if (fs.drv[i]->letter == letter) return fs.drv[i];
    }
    return NULL;
}

bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if (drv == NULL) return false;
    return drv->ready_cb == NULL || drv->ready_cb(drv);
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    // Cleared before any check, so after a failed open the other calls see a NULL drv and return
    // LV_FS_RES_INV_PARAM.
    file_p->file_d = NULL;
    file_p->drv = NULL;
    if (path == NULL) return LV_FS_RES_INV_PARAM;
    const char* real_path;
    lv_fs_drv_t* drv = resolve(path, &real_path);
    if (drv == NULL) {
        LV_LOG_WARN("no driver for the drive of %s", path);
        return LV_FS_RES_NOT_EX;
    }
    if (drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if (drv->open_cb == NULL) return LV_FS_RES_NOT_IMP;
    void* d = drv->open_cb(drv, real_path, mode);
    // Both NULL and -1 count as a failed open, so a driver may not use either as a valid handle; a
    // descriptor of 0 cast to a pointer would read as failure.
    if (d == NULL || d == (void*)-1) return LV_FS_RES_UNKNOWN;
    file_p->drv = drv;
    file_p->file_d = d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    if (file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    // The record is cleared below whatever the driver answers, so a failed close cannot be retried
    // and a second close gives LV_FS_RES_INV_PARAM.
    const lv_fs_res_t res = file_p->drv->close_cb ? file_p->drv->close_cb(file_p->drv, file_p->file_d) : LV_FS_RES_NOT_IMP;
    file_p->file_d = NULL;
    file_p->drv = NULL;
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    if (br) *br = 0;
    if (file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->read_cb == NULL) return LV_FS_RES_NOT_IMP;
    // The driver gets a valid counter even when the caller passes NULL for br. The count is passed
    // on along with an error result too, so a partial read stays visible.
    uint32_t n = 0;
    const lv_fs_res_t res = file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, &n);
    if (br) *br = n;
    return res;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    if (bw) *bw = 0;
    if (file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->write_cb == NULL) return LV_FS_RES_NOT_IMP;
    uint32_t n = 0;
    const lv_fs_res_t res = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, &n);
    if (bw) *bw = n;
    return res;
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    if (file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->seek_cb == NULL) return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

// Unlike the counters of read and write, pos is required: it is set to 0 before the record is
// checked.
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    *pos = 0;
    if (file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->tell_cb == NULL) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    rddir_p->dir_d = NULL;
    rddir_p->drv = NULL;
    if (path == NULL) return LV_FS_RES_INV_PARAM;
    const char* real_path;
    lv_fs_drv_t* drv = resolve(path, &real_path);
    if (drv == NULL) return LV_FS_RES_NOT_EX;
    if (drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if (drv->dir_open_cb == NULL) return LV_FS_RES_NOT_IMP;
    void* d = drv->dir_open_cb(drv, real_path);
    if (d == NULL || d == (void*)-1) return LV_FS_RES_UNKNOWN;
    rddir_p->drv = drv;
    rddir_p->dir_d = d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    // Leaves an empty name for the caller when a check below fails; a zero-length buffer is not
    // touched.
    if (fn_len > 0) fn[0] = '\0';
    if (rddir_p->drv == NULL || fn_len == 0) return LV_FS_RES_INV_PARAM;
    if (rddir_p->drv->dir_read_cb == NULL) return LV_FS_RES_NOT_IMP;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    if (rddir_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    const lv_fs_res_t res =
        rddir_p->drv->dir_close_cb ? rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d) : LV_FS_RES_NOT_IMP;
    rddir_p->dir_d = NULL;
    rddir_p->drv = NULL;
    return res;
}

char* lv_fs_get_letters(char* buf) {
    auto& fs = lv_global.fs;
    uint32_t i = 0;
    // The buffer needs one byte per registered driver plus one for the terminator.
    for (; i < fs.drv_cnt; i++) buf[i] = fs.drv[i]->letter;
    buf[i] = '\0';
    return buf;
}

const char* lv_fs_get_ext(const char* fn) {
    const size_t len = lv_strlen(fn);
    // Searches from the end, so "a.tar.gz" gives "gz". A separator ends the search, so the dot in
    // "dir.d/file" does not count. The result points into fn and lives as long as it does; "name."
    // gives its terminator, an empty string.
    for (size_t i = len; i > 0; i--) {
        if (fn[i - 1] == '.') return &fn[i];
        if (fn[i - 1] == '/' || fn[i - 1] == '\\') break;
    }
    return "";
}

}  // extern "C"
