// Storage service API: every file access of the system goes through the "storage" service thread.
// Each call posts a request that points into the caller's frame and blocks until the service is done.
//
//   Storage* storage = (Storage*)kelo_record_open("storage");
//   File* file = storage_file_alloc(storage);
//   if (storage_file_open(file, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING)) n = storage_file_read(file, buf, size);
//   storage_file_free(file);  // closes it
//   kelo_record_close("storage");
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kelo/core/pubsub.h"
#include "kelo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

typedef struct Storage Storage;

typedef enum : uint8_t {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

typedef enum : uint8_t {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

typedef enum : uint8_t {
    FSOM_OPEN_EXISTING = 1,
    FSOM_OPEN_ALWAYS = 2,
    FSOM_OPEN_APPEND = 4,
    FSOM_CREATE_NEW = 8,
    FSOM_CREATE_ALWAYS = 16,
} FS_OpenMode;

typedef enum : uint8_t {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

typedef struct {
    uint32_t file_id;  // the service's tracking entry, compared and never dereferenced
    FileType type;
    FS_Error error_id;           // result of the last operation
    int32_t internal_error_id;   // the back-end's own result (a FatFs result)
    Storage* storage;
} File;

#define FILE_INFO_FLAG_DIR (1u << 0)

typedef struct {
    uint8_t flags;  // FILE_INFO_FLAG_DIR
    uint64_t size;
} FileInfo;

typedef enum : uint8_t {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

typedef enum : uint8_t {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

// The card and one volume, filled by the SD-info command.
typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size;  // sectors per cluster
    uint16_t sector_size;   // 512
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

bool file_info_is_dir(const FileInfo* fileinfo);

// Objects (no request).
File* storage_file_alloc(Storage* storage);
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_error_get_desc(FS_Error error_id);
const char* filesystem_api_error_get_desc(FS_Error error_id);
KeloPubSub* storage_get_pubsub(Storage* storage);

// Files. The opens wait while the path is held open by anyone (a caller must not open a path it holds).
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool storage_file_close(File* file);
// Any count, in requests of at most 65535 bytes; a short count with FSE_OK is the end of the file.
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
uint16_t storage_file_read_underlying(File* file, void* buff, uint16_t bytes_to_read);
uint16_t storage_file_write_underlying(File* file, const void* buff, uint16_t bytes_to_write);
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_eof(File* file);

// Directories.
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);

// By path.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
bool storage_file_exists(Storage* storage, const char* path);
bool storage_simply_mkdir(Storage* storage, const char* path);
// A name in `dirname` that does not exist yet: `filename`, else `filename` with the first free number
// (when `max_len` allows). Neither the folder nor the extension is part of the result.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               KeloString* nextfilename, uint8_t max_len);

#ifdef __cplusplus
}
#endif
