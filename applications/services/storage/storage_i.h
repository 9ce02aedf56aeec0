// Service side of the storage: the record, the two storages, open-file tracking and the back-end
// operations table. Only the service thread touches any of it.
#pragma once

#include "kelo/core/message_queue.h"
#include "kelo/core/pubsub.h"
#include "kelo/core/string.h"
#include "storage.h"
#include "storage_message.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    ST_BKP = 0,  // backup volume, "/bkp"
    ST_EXT = 1,  // external volume, "/ext"
    ST_MAX = 2,  // no storage; also the count
} StorageType;

typedef enum : uint8_t {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

// Tracking entry of one open file or directory; its address is the `file_id` of the client's File.
typedef struct StorageFile {
    File* file;
    void* file_data;  // the back-end's handle
    KeloString* path; // client path after alias expansion
    struct StorageFile* next;
} StorageFile;

typedef struct StorageData StorageData;

typedef struct {
    void (*tick)(StorageData* storage);
} StorageApi;

typedef struct {
    bool (*const open)(StorageData* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
    bool (*const close)(StorageData* ctx, File* file);
    uint32_t (*const read)(StorageData* ctx, File* file, void* buff, uint32_t bytes_to_read);
    uint32_t (*const write)(StorageData* ctx, File* file, const void* buff, uint32_t bytes_to_write);
    bool (*const seek)(StorageData* ctx, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(StorageData* ctx, File* file);
    bool (*const truncate)(StorageData* ctx, File* file);
    uint64_t (*const size)(StorageData* ctx, File* file);
    bool (*const sync)(StorageData* ctx, File* file);
    bool (*const eof)(StorageData* ctx, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(StorageData* ctx, File* file, const char* path);
    bool (*const close)(StorageData* ctx, File* file);
    bool (*const read)(StorageData* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(StorageData* ctx, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(StorageData* ctx, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(StorageData* ctx, const char* path);
    FS_Error (*const mkdir)(StorageData* ctx, const char* path);
    FS_Error (*const fs_info)(StorageData* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(StorageData* ctx);
    FS_Error (*const unmount)(StorageData* ctx);
    FS_Error (*const format)(StorageData* ctx);
    FS_Error (*const info)(StorageData* ctx, SDInfo* info);
    const char* (*const prefix)(StorageData* ctx);
} FS_Storage_Api;

typedef struct {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
    const FS_Storage_Api storage;
} FS_Api;

struct StorageData {
    const FS_Api* fs_api;
    StorageApi api;
    void* data;
    StorageStatus status;
    StorageFile* files;
    uint32_t timestamp;  // last modifying request, seconds since 1970
    bool read_only;
};

struct Storage {
    KeloMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    KeloPubSub* pubsub;
    KeloString* path_aliased;
    KeloString* path_storage;
    uint32_t request_count;  // requests executed so far: how callers' caches are measured
};

// Support operations shared by the processing and the back-end.
void storage_data_init(StorageData* storage);
StorageStatus storage_data_status(StorageData* storage);
const char* storage_data_status_text(StorageData* storage);
void storage_data_timestamp(StorageData* storage);
uint32_t storage_data_get_timestamp(StorageData* storage);
void storage_set_read_only(StorageData* storage, bool read_only);
bool storage_is_read_only(StorageData* storage);
void storage_push_storage_file(File* file, KeloString* path, StorageData* storage);
bool storage_pop_storage_file(File* file, StorageData* storage);
StorageFile* storage_get_file(File* file, StorageData* storage);
bool storage_has_file(const File* file, StorageData* storage);
bool storage_path_already_open(KeloString* path, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
void* storage_get_storage_file_data(const File* file, StorageData* storage);

// Processing (service thread).
StorageType storage_get_type_by_path(const char* path);
void storage_path_trim_trailing_slashes(KeloString* path);
void storage_process_message(Storage* app, StorageMessage* message);
Storage* storage_app_alloc(void);
// The fs-info step of StorageCommandCommonFSInfo on an expanded path (start-up's backup check uses it).
FS_Error storage_process_fs_info(Storage* app, const char* path, uint64_t* total, uint64_t* free, bool* read_only);

// Sends one request and waits for it (the API's exchange), for clients of commands without an operation.
void storage_send_request(Storage* storage, StorageCommand command, SAData* data, SAReturn* return_data);

// RAM offset of an address, as trace lines print them.
const void* storage_ram_offset(uintptr_t address);

#ifdef __cplusplus
}
#endif
