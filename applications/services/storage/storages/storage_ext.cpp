// The SD-card back-end over our FAT library, and the block-device glue to the SD/MMC host.
#include "storages/storage_ext.h"

#include <string.h>

#include "fatfs/ff.h"
#include "fatfs/ff_gen_drv.h"
#include "kelo/core/check.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "kelo_hal_rtc.h"
#include "kelo_hal_sdmmc.h"

// Implements the back-end operations over the FatFs library, with both volumes on one SD card.
// Requests enter through kSdApi, and FatFs calls back into the driver functions here to move
// sectors to and from the card. An open file or directory lives in a heap object that open
// attaches to the tracking entry and close frees. Mount, unmount and format also keep the
// storage's status, which decides whether later requests are let through. storage_ext_init has to
// run before a storage is used.
#define TAG "StorageExt"

namespace {

constexpr size_t kTransferTimeoutMs = 10000;
constexpr DWORD kBackupPartitionSectors = 524288;  // 256 MiB
constexpr UINT kWorkAreaSize = 512;

// FatFs keeps a pointer to fs while the volume is mounted, so this object must not move or be
// freed before an unmount.
struct SDData {
    FATFS fs;
    char path[4];  // "0:/" or "1:/"
};

SDData* sd(StorageData* storage) { return static_cast<SDData*>(storage->data); }

// ---- Block-device glue -----------------------------------------------------------------------

DSTATUS sd_initialize(BYTE) { return 0; }

DSTATUS sd_status(BYTE) { return kelo_hal_sd_alive() ? 0 : STA_NOINIT; }

DRESULT sd_read(BYTE, BYTE* buff, DWORD sector, UINT count) {
    return kelo_hal_sdmmc_read_blocks(buff, sector, count, kTransferTimeoutMs) ? RES_OK : RES_ERROR;
}

DRESULT sd_write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
    return kelo_hal_sdmmc_write_blocks(buff, sector, count, kTransferTimeoutMs) ? RES_OK : RES_ERROR;
}

DRESULT sd_ioctl(BYTE lun, BYTE cmd, void* buff) {
    if (sd_status(lun) & STA_NOINIT) return RES_NOTRDY;
    KeloHalSdInfo info;
    kelo_hal_sdmmc_get_card_info(&info);
    switch (cmd) {
        case CTRL_SYNC: return RES_OK;
        case GET_SECTOR_COUNT: *static_cast<DWORD*>(buff) = info.logical_block_count; return RES_OK;
        case GET_SECTOR_SIZE: *static_cast<WORD*>(buff) = static_cast<WORD>(info.logical_block_size); return RES_OK;
        case GET_BLOCK_SIZE: *static_cast<DWORD*>(buff) = info.logical_block_size; return RES_OK;
        default: return RES_PARERR;
    }
}

const Diskio_drvTypeDef kSdDriver = {sd_initialize, sd_status, sd_read, sd_write, sd_ioctl};

// ---- Results ---------------------------------------------------------------------------------

template <typename T>
T set_results(File* file, FRESULT result, T value) {
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return value;
}

// Success is judged by the result code. The overload above returns its value even on an error, so
// a read or write that breaks off still tells how many bytes got through. Both keep the raw
// library code in internal_error_id, since several codes fold into one FS_Error.
bool set_results(File* file, FRESULT result) {
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

void fill_info(FileInfo* fileinfo, const FILINFO* fno) {
    if (fileinfo == nullptr) return;
    fileinfo->size = fno->fsize;
    fileinfo->flags = (fno->fattrib & AM_DIR) ? FILE_INFO_FLAG_DIR : 0;
}

// FSOM_OPEN_EXISTING isn't tested because that is what FatFs does when no open bit is set: FA_READ
// alone makes a missing file an error. FSAM_WRITE with FSOM_CREATE_ALWAYS gives FA_WRITE |
// FA_CREATE_ALWAYS, which empties a file that exists.
BYTE fatfs_mode(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BYTE mode = 0;
    if (access_mode & FSAM_READ) mode |= FA_READ;
    if (access_mode & FSAM_WRITE) mode |= FA_WRITE;
    if (open_mode & FSOM_OPEN_ALWAYS) mode |= FA_OPEN_ALWAYS;
    if (open_mode & FSOM_OPEN_APPEND) mode |= FA_OPEN_APPEND;
    if (open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if (open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;
    return mode;
}

FIL* fil(StorageData* storage, File* file) { return static_cast<FIL*>(storage_get_storage_file_data(file, storage)); }
DIR* dir(StorageData* storage, File* file) { return static_cast<DIR*>(storage_get_storage_file_data(file, storage)); }

// ---- Files -----------------------------------------------------------------------------------

bool file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    FIL* f = static_cast<FIL*>(kelo_malloc(sizeof(FIL)));
    // Attached before f_open and kept even if that fails. FatFs marks the object invalid then, so
    // the later close reports an error but still frees it.
    storage_set_storage_file_data(file, f, storage);
    return set_results(file, f_open(f, path, fatfs_mode(access_mode, open_mode)));
}

bool file_close(StorageData* storage, File* file) {
    FIL* f = fil(storage, file);
    const bool ok = set_results(file, f_close(f));
    kelo_free(f);
    storage_set_storage_file_data(file, nullptr, storage);
    return ok;
}

uint32_t file_read(StorageData* storage, File* file, void* buff, uint32_t count) {
    UINT done = 0;
    const FRESULT result = f_read(fil(storage, file), buff, count, &done);
    return set_results<uint32_t>(file, result, done);
}

uint32_t file_write(StorageData* storage, File* file, const void* buff, uint32_t count) {
    UINT done = 0;
    // A full volume gives FR_OK with done below count, so the byte count, not error_id, shows
    // whether everything was written.
    const FRESULT result = f_write(fil(storage, file), buff, count, &done);
    return set_results<uint32_t>(file, result, done);
}

bool file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* f = fil(storage, file);
    // offset is unsigned, so a relative seek only goes forward: from 100 with offset 20 to 120.
    const FSIZE_t position = from_start ? offset : f_tell(f) + offset;
    return set_results(file, f_lseek(f, position));
}

uint64_t file_tell(StorageData* storage, File* file) {
    // f_tell just reads a field and has no result code, so the error of an earlier call is cleared
    // by hand. file_size and file_eof do the same.
    file->error_id = FSE_OK;
    return f_tell(fil(storage, file));
}

uint64_t file_size(StorageData* storage, File* file) {
    file->error_id = FSE_OK;
    return f_size(fil(storage, file));
}

bool file_truncate(StorageData* storage, File* file) { return set_results(file, f_truncate(fil(storage, file))); }

bool file_sync(StorageData* storage, File* file) { return set_results(file, f_sync(fil(storage, file))); }

bool file_eof(StorageData* storage, File* file) {
    file->error_id = FSE_OK;
    file->internal_error_id = 0;
    return f_eof(fil(storage, file)) != 0;
}

// ---- Directories -----------------------------------------------------------------------------

bool dir_open(StorageData* storage, File* file, const char* path) {
    DIR* d = static_cast<DIR*>(kelo_malloc(sizeof(DIR)));
    storage_set_storage_file_data(file, d, storage);
    return set_results(file, f_opendir(d, path));
}

bool dir_close(StorageData* storage, File* file) {
    DIR* d = dir(storage, file);
    const bool ok = set_results(file, f_closedir(d));
    kelo_free(d);
    storage_set_storage_file_data(file, nullptr, storage);
    return ok;
}

bool dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    FILINFO fno;
    memset(&fno, 0, sizeof fno);
    if (!set_results(file, f_readdir(dir(storage, file), &fno))) return false;
    fill_info(fileinfo, &fno);
    // A zero length is skipped because name_length - 1 would wrap round to a huge limit. With
    // length 5, "config" is cut to "conf" and the terminator takes the fifth byte.
    if (name != nullptr && name_length > 0) {
        const size_t length = strnlen(fno.fname, name_length - 1u);
        memcpy(name, fno.fname, length);
        name[length] = 0;
    }
    // FatFs ends a listing with FR_OK and an empty name. That becomes false with FSE_NOT_EXIST,
    // while internal_error_id stays at FR_OK; name, if given, already holds an empty string.
    if (fno.fname[0] == 0) {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    return true;
}

// A null FILINFO makes f_readdir go back to the first entry instead of reading one.
bool dir_rewind(StorageData* storage, File* file) { return set_results(file, f_readdir(dir(storage, file), nullptr)); }

// ---- By path ---------------------------------------------------------------------------------

FS_Error common_stat(StorageData*, const char* path, FileInfo* fileinfo) {
    FILINFO fno;
    memset(&fno, 0, sizeof fno);
    const FRESULT result = f_stat(path, &fno);
    if (result == FR_OK) fill_info(fileinfo, &fno);
    return storage_ext_parse_error(result);
}

FS_Error common_remove(StorageData*, const char* path) { return storage_ext_parse_error(f_unlink(path)); }

FS_Error common_mkdir(StorageData*, const char* path) { return storage_ext_parse_error(f_mkdir(path)); }

FS_Error common_fs_info(StorageData* storage, const char*, uint64_t* total_space, uint64_t* free_space) {
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    const FRESULT result = f_getfree(sd(storage)->path, &free_clusters, &fs);
    if (result == FR_OK) {
        // n_fatent counts two reserved entries besides the clusters, and csize is in sectors of
        // 512 bytes. With n_fatent 65538 and csize 8 that is 65536 * 8 * 512 = 268435456 bytes,
        // 256 MiB. Widening to 64 bits first keeps larger volumes from overflowing.
        if (total_space != nullptr) *total_space = uint64_t{fs->n_fatent - 2} * fs->csize * 512;
        if (free_space != nullptr) *free_space = uint64_t{free_clusters} * fs->csize * 512;
    }
    return storage_ext_parse_error(result);
}

// Ignores ASCII case, as FAT names do: "/ext/Foo" equals "/ext/foo". Other bytes must match
// exactly. A shorter path differs at its terminator, so neither pointer runs past the end.
bool equivalent_path(const char* path1, const char* path2) {
    for (;; ++path1, ++path2) {
        char a = *path1, b = *path2;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
        if (a == 0) return true;
    }
}

// ---- Volumes ---------------------------------------------------------------------------------

FS_Error format(StorageData* storage) {
    SDData* data = sd(storage);
    uint8_t work[kWorkAreaSize];
    // status follows each step, so a failure leaves it at the last stage reached, and get_data
    // refuses requests as long as it isn't OK.
    storage->status = StorageStatusNotAccessible;
    FRESULT result = f_mkfs(data->path, FM_ANY, 0, work, sizeof work);
    if (result == FR_OK) {
        storage->status = StorageStatusNoFS;
        char label[16];
        memcpy(label, data->path, 2);  // "N:" selects the volume
        strcpy(label + 2, "Marlock SD");
        result = f_setlabel(label);
    }
    if (result == FR_OK) {
        storage->status = StorageStatusNotMounted;
        result = f_mount(&data->fs, data->path, 1);
    }
    if (result == FR_OK) storage->status = StorageStatusOK;
    return storage_ext_parse_error(result);
}

SDFsType fs_type(BYTE type) {
    switch (type) {
        case FS_FAT12: return FST_FAT12;
        case FS_FAT16: return FST_FAT16;
        case FS_FAT32: return FST_FAT32;
        case FS_EXFAT: return FST_EXFAT;
        default: return FST_UNKNOWN;
    }
}

FS_Error info(StorageData* storage, SDInfo* out) {
    kelo_check(out != nullptr);
    SDData* data = sd(storage);
    memset(out, 0, sizeof *out);
    FRESULT result = f_getlabel(data->path, out->label, nullptr);
    if (result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(data->path, &free_clusters, &fs);
        if (result == FR_OK) {
            out->fs_type = fs_type(fs->fs_type);
            // Kept in KB to fit 32 bits. 65536 clusters of 8 sectors are 524288 sectors, and /
            // 1024 * 512 makes that 262144 KB, 256 MiB. Dividing first rounds down to a multiple
            // of 512.
            out->kb_total = static_cast<uint32_t>(uint64_t{fs->n_fatent - 2} * fs->csize / 1024 * 512);
            out->kb_free = static_cast<uint32_t>(uint64_t{free_clusters} * fs->csize / 1024 * 512);
            out->cluster_size = fs->csize;
            out->sector_size = 512;
        }
    }
    KeloHalSdInfo card;
    // Asked even when the volume can't be read, as the card's identity doesn't depend on it. The
    // returned error speaks only for the volume.
    if (kelo_hal_sdmmc_get_card_info(&card)) {
        out->manufacturer_id = card.manufacturer_id;
        memcpy(out->oem_id, card.oem_id, sizeof out->oem_id);
        memcpy(out->product_name, card.product_name, sizeof out->product_name);
        out->product_revision_major = card.product_revision_major;
        out->product_revision_minor = card.product_revision_minor;
        out->product_serial_number = card.product_serial_number;
        out->manufacturing_month = card.manufacturing_month;
        out->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

const char* prefix(StorageData* storage) { return sd(storage)->path; }

// Filled by position, so the order must be that of FS_Api. Swapping entries with the same
// signature, such as file_sync and file_eof or file_tell and file_size, would compile and call the
// wrong operation.
const FS_Api kSdApi = {
    {file_open, file_close, file_read, file_write, file_seek, file_tell, file_truncate, file_size, file_sync, file_eof},
    {dir_open, dir_close, dir_read, dir_rewind},
    {common_stat, common_remove, common_mkdir, common_fs_info, equivalent_path},
    {storage_ext_mount, storage_ext_unmount, format, info, prefix},
};

}  // namespace

extern "C" {

// Codes without a case of their own, a disk error among them, end as FSE_INTERNAL. A volume
// without a file system counts as FSE_NOT_EXIST.
FS_Error storage_ext_parse_error(int fatfs_result) {
    switch (fatfs_result) {
        case FR_OK: return FSE_OK;
        case FR_NOT_READY: return FSE_NOT_READY;
        case FR_NO_FILE:
        case FR_NO_PATH:
        case FR_NO_FILESYSTEM: return FSE_NOT_EXIST;
        case FR_INVALID_NAME: return FSE_INVALID_NAME;
        case FR_DENIED: return FSE_DENIED;
        case FR_EXIST: return FSE_EXIST;
        case FR_INVALID_OBJECT:
        case FR_INVALID_PARAMETER: return FSE_INVALID_PARAMETER;
        default: return FSE_INTERNAL;
    }
}

void storage_ext_init(StorageData* storage, size_t logical_unit_number) {
    SDData* data = static_cast<SDData*>(kelo_malloc(sizeof(SDData)));
    storage->data = data;
    storage->fs_api = &kSdApi;
    kelo_check(FATFS_LinkDriverEx(&kSdDriver, data->path, static_cast<BYTE>(logical_unit_number)) == 0);
}

FS_Error storage_ext_init_bsp(void) { return kelo_hal_sdmmc_init_card() ? FSE_OK : FSE_NOT_READY; }

FS_Error storage_ext_mount(StorageData* storage) {
    // The 1 mounts at once instead of at the first access, so a volume without a file system fails
    // here and status isn't set to OK.
    const FRESULT result = f_mount(&sd(storage)->fs, sd(storage)->path, 1);
    if (result == FR_OK) storage->status = StorageStatusOK;
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_unmount(StorageData* storage) {
    const FRESULT result = f_mount(nullptr, sd(storage)->path, 0);
    if (result == FR_OK) storage->status = StorageStatusNotReady;
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_mk_partititons(void) {
    DWORD sectors = 0;
    const DRESULT ioctl_result = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
    if (ioctl_result != RES_OK) {
        KELO_LOG_E(TAG, "disk_ioctl failed: %d", static_cast<int>(ioctl_result));
        return FSE_INTERNAL;
    }
    uint8_t work[kWorkAreaSize];
    // Sizes are in sectors: a card of 62333952 gives 524288 for the backup and 61809664 for the
    // external volume. The test keeps the unsigned subtraction from wrapping on a card smaller
    // than the backup.
    const DWORD sizes[4] = {kBackupPartitionSectors, sectors > kBackupPartitionSectors ? sectors - kBackupPartitionSectors : 0,
                            0, 0};
    FRESULT result = f_fdisk(0, sizes, work);
    if (result != FR_OK) {
        KELO_LOG_E(TAG, "f_fdisk failed: %d", static_cast<int>(result));
        return storage_ext_parse_error(result);
    }
    // The volumes are formatted in turn. A failure returns at once, with the new partition table
    // already written and the rest not formatted.
    result = f_mkfs("0:/", FM_EXFAT, 0, work, sizeof work);
    if (result != FR_OK) {
        KELO_LOG_E(TAG, "f_mkfs \"0:/\" failed: %d", static_cast<int>(result));
        return storage_ext_parse_error(result);
    }
    result = f_mkfs("1:/", FM_EXFAT, 0, work, sizeof work);
    if (result != FR_OK) {
        KELO_LOG_E(TAG, "f_mkfs \"1:/\" failed: %d", static_cast<int>(result));
        return storage_ext_parse_error(result);
    }
    return FSE_OK;
}

// FAT timestamps from the board's real-time clock. Weak: host tools that link their own disk backend
// (with its own clock) keep theirs.
__attribute__((weak)) DWORD get_fattime(void) {
    DateTime now;
    kelo_hal_rtc_get_datetime(&now);
    // FAT years count from 1980, so an earlier clock year is stored as 1980. Seconds come in steps
    // of two: 13:45:30 packs 13, 45 and 15 into the low 16 bits, 0x6DAF.
    const DWORD year = now.year >= 1980 ? now.year - 1980u : 0u;
    return (year << 25) | (DWORD{now.month} << 21) | (DWORD{now.day} << 16) | (DWORD{now.hour} << 11) |
           (DWORD{now.minute} << 5) | (DWORD{now.second} / 2u);
}

}  // extern "C"
