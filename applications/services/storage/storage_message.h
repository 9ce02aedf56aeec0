// The request protocol between the API and the service thread. Messages carry only pointers into the
// requester's frame; the requester waits on its `lock` (bit 0) until the service has finished.
#pragma once

#include "kelo/core/event_flag.h"
#include "kelo/core/thread.h"
#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    // The service's tracking entry for an open file keeps this pointer, so the File must stay at
    // its address while open; the path is needed just until the request ends, as the entry holds
    // its own expanded string.
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    KeloThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    // Sixteen bits cap one request at 65535 bytes, so a client read of 65536 bytes takes at least
    // two requests.
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    // One seek can name at most offset 4294967295, although position and size are reported in 64
    // bits.
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    KeloThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;  // may be null
    char* name;          // may be null
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    // SAReturn holds a single value, so a further result like this one is written through a
    // pointer into the requester's memory.
    uint32_t* timestamp;
    KeloThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;  // may be null
    KeloThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;  // may be null
    uint64_t* free_space;   // may be null
    bool* is_read_only;     // must not be null
    KeloThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    KeloString* path;  // rewritten in place
    KeloThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    // The back-end's equivalent_path takes just the two paths, so this flag cannot reach it
    // through that call.
    bool check_subdir;
    KeloThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    uint32_t id;
} SADataError;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    KeloThreadId thread_id;
} SADataPath;

typedef struct {
    const char* path;
    SDInfo* info;
    KeloThreadId thread_id;
} SAInfo;

typedef struct {
    bool readonly;
} SAReadOnly;

// The members overlap and carry no tag: the message's command alone tells which one is valid, so
// both sides must agree on the pairing.
typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataError error;
    SADataFile file;
    SADataPath path;
    SAInfo sdinfo;
    SAReadOnly readonly;
} SAData;

typedef union {
    bool bool_value;
    // A byte count leaves no room for an error; a short count is told apart as end of file or
    // failure by the File's error_id.
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

// Values are not grouped by range: 19 to 25 covers the SD commands but also ResolvePath at 24.
typedef enum : uint8_t {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
} StorageCommand;

typedef struct {
    // Releasing this must be the service's last step for a request, because the requester may then
    // return and the memory behind data and return_data goes with its frame.
    KeloApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

#ifdef __cplusplus
}
#endif
