// Client side of the storage service: requests in the caller's frame, one completion flag each.
#include <string.h>

#include "access/memory_map.h"
#include "kelo/core/check.h"
#include "kelo/core/event_flag.h"
#include "kelo/core/kernel.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/message_queue.h"
#include "kelo/core/thread.h"
#include "storage_i.h"

#define TAG "StorageApi"

namespace {

// The largest count the uint16_t length of a read or write request can carry; longer transfers are
// split into pieces of this size.
constexpr uint16_t kMaxChunk = 65535;

struct Request {
    SAData data;
    SAReturn result;
};

// A file_id holds the low 32 bits of its entry's address.
const void* id_offset(uint32_t file_id) {
    // The subtraction is done in 32 bits and wraps, so the upper half of a 64-bit address does not
    // matter. With RAM starting at 0x7f0020000000 and an entry at 0x7f0020001234, the id is
    // 0x20001234 and the result 0x1234. The result is a number in pointer type for %p and must not
    // be dereferenced.
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(file_id - static_cast<uint32_t>(memory_map_ram_start())));
}

// The message carries pointers to data and result, which the callers here keep on their own
// stacks. The wait therefore has no time limit: returning before the flag is set would leave the
// service working on a dead frame. The flag belongs to this one call, so requests from several
// threads cannot wake each other. Whatever thread serves the queue must not call this, as it would
// wait for itself.
void exchange(Storage* storage, StorageCommand command, SAData* data, SAReturn* result) {
    kelo_check(storage != nullptr);
    KeloApiLock lock = kelo_event_flag_alloc();
    StorageMessage message = {lock, command, data, result};
    kelo_check(kelo_message_queue_put(storage->message_queue, &message, KeloWaitForever) == KeloStatusOk);
    kelo_event_flag_wait(lock, 1, KeloFlagWaitAny, KeloWaitForever);
    kelo_event_flag_free(lock);
}

Storage* storage_of(File* file) {
    kelo_check(file != nullptr);
    kelo_check(file->storage != nullptr);
    return file->storage;
}

// For commands whose only argument is the file and whose answer is a bool. The result is zeroed
// first, so it reads as false unless the service sets it.
bool file_request(File* file, StorageCommand command) {
    Storage* storage = storage_of(file);
    SAData data;
    memset(&data, 0, sizeof data);
    SAReturn result;
    memset(&result, 0, sizeof result);
    data.file.file = file;
    exchange(storage, command, &data, &result);
    return result.bool_value;
}

uint64_t file_request_u64(File* file, StorageCommand command) {
    Storage* storage = storage_of(file);
    SAData data;
    memset(&data, 0, sizeof data);
    SAReturn result;
    memset(&result, 0, sizeof result);
    data.file.file = file;
    exchange(storage, command, &data, &result);
    return result.uint64_value;
}

// Path commands have no File to hold an error_id, so the error itself is the answer. The thread id
// is taken here because the request is carried out on another thread, where the current id would
// no longer be the caller's.
FS_Error path_request(Storage* storage, StorageCommand command, const char* path) {
    SAData data;
    memset(&data, 0, sizeof data);
    SAReturn result;
    memset(&result, 0, sizeof result);
    data.path.path = path;
    data.path.thread_id = kelo_thread_get_current_id();
    exchange(storage, command, &data, &result);
    return result.error_value;
}

// The open retry wakes on any close in the system.
void close_event_callback(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    // Mount and unmount events pass through the same pubsub and must not trigger a retry.
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose)
        kelo_event_flag_set(static_cast<KeloEventFlag*>(context), 1);
}

bool open_with_wait(File* file, StorageCommand command, SAData* data) {
    Storage* storage = storage_of(file);
    KeloEventFlag* closed = kelo_event_flag_alloc();
    // Subscribing comes before the first attempt. A close that falls between a refused attempt and
    // the wait below has then already set the flag, and the wait returns at once; subscribing
    // after the refusal could miss that close and sleep forever.
    KeloPubSubSubscription* subscription = kelo_pubsub_subscribe(storage->pubsub, close_event_callback, closed);
    bool result;
    for (;;) {
        SAReturn ret;
        memset(&ret, 0, sizeof ret);
        exchange(storage, command, data, &ret);
        result = ret.bool_value;
        // Only FSE_ALREADY_OPEN is worth waiting for. Any other failure goes back to the caller at
        // once, with the reason in file->error_id.
        if (result || file->error_id != FSE_ALREADY_OPEN) break;
        // The close may have been for an unrelated path. The next attempt is then refused again
        // and the loop returns to this wait, so a wake-up is a hint and not a promise.
        kelo_event_flag_wait(closed, 1, KeloFlagWaitAny, KeloWaitForever);
    }
    // Unsubscribing must come before the free, since the callback holds the flag as its context
    // and a later close event would set a freed flag.
    kelo_pubsub_unsubscribe(storage->pubsub, subscription);
    kelo_event_flag_free(closed);
    return result;
}

}  // namespace

extern "C" {

const void* storage_ram_offset(uintptr_t address) {
    return reinterpret_cast<const void*>(address - memory_map_ram_start());
}

// Gives code outside this unit the same blocking exchange. Nothing is zeroed here: the caller
// prepares both structures and keeps them alive until the return.
void storage_send_request(Storage* storage, StorageCommand command, SAData* data, SAReturn* return_data) {
    exchange(storage, command, data, return_data);
}

bool file_info_is_dir(const FileInfo* fileinfo) { return (fileinfo->flags & FILE_INFO_FLAG_DIR) != 0; }

// Needs no request to the service. The handle starts as FileTypeClosed, so freeing one that was
// never opened sends no close, and it keeps the storage pointer so that later calls need only the
// File.
File* storage_file_alloc(Storage* storage) {
    kelo_check(storage != nullptr);
    File* file = static_cast<File*>(kelo_malloc(sizeof(File)));
    file->type = FileTypeClosed;
    file->storage = storage;
    KELO_LOG_T(TAG, "File/Dir %p alloc", storage_ram_offset(reinterpret_cast<uintptr_t>(file)));
    return file;
}

// The type picks the matching close command, so the caller need not know what the handle was used
// for. The close has to come first because its request points at the File.
void storage_file_free(File* file) {
    kelo_check(file != nullptr);
    if (storage_file_is_open(file)) {
        if (storage_file_is_dir(file))
            storage_dir_close(file);
        else
            storage_file_close(file);
    }
    KELO_LOG_T(TAG, "File/Dir %p free", storage_ram_offset(reinterpret_cast<uintptr_t>(file)));
    kelo_free(file);
}

bool storage_file_is_open(File* file) {
    kelo_check(file != nullptr);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    kelo_check(file != nullptr);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    kelo_check(file != nullptr);
    return file->error_id;
}

// With no default label, a compiler that warns about unhandled enumerators can point out a new
// FS_Error. A value outside the enum drops out of the switch to the last return.
const char* storage_error_get_desc(FS_Error error_id) {
    switch (error_id) {
        case FSE_OK: return "OK";
        case FSE_NOT_READY: return "filesystem not ready";
        case FSE_EXIST: return "file/dir already exist";
        case FSE_NOT_EXIST: return "file/dir not exist";
        case FSE_INVALID_PARAMETER: return "invalid parameter";
        case FSE_DENIED: return "access denied";
        case FSE_INVALID_NAME: return "invalid name/path";
        case FSE_INTERNAL: return "internal error";
        case FSE_NOT_IMPLEMENTED: return "function not implemented";
        case FSE_ALREADY_OPEN: return "file is already open";
    }
    return "unknown error";
}

const char* filesystem_api_error_get_desc(FS_Error error_id) { return storage_error_get_desc(error_id); }

KeloPubSub* storage_get_pubsub(Storage* storage) {
    kelo_check(storage != nullptr);
    return storage->pubsub;
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Called for its checks alone: the type is written below, before open_with_wait would make
    // them.
    storage_of(file);
    SAData data;
    memset(&data, 0, sizeof data);
    data.fopen = {file, path, access_mode, open_mode, kelo_thread_get_current_id()};
    // Set before the request and not taken back on failure. A handle whose open failed still
    // counts as open, and storage_file_free sends a close for it; success is known from the return
    // value, not from storage_file_is_open.
    file->type = FileTypeOpenFile;
    const bool result = open_with_wait(file, StorageCommandFileOpen, &data);
    KELO_LOG_T(TAG, "File %p - %p open (%s)", storage_ram_offset(reinterpret_cast<uintptr_t>(file)),
               id_offset(file->file_id), path);
    return result;
}

bool storage_file_close(File* file) {
    const bool result = file_request(file, StorageCommandFileClose);
    KELO_LOG_T(TAG, "File %p - %p closed", storage_ram_offset(reinterpret_cast<uintptr_t>(file)),
               id_offset(file->file_id));
    // Done whatever the service answered, so the handle can be opened again or freed without a
    // second close.
    file->type = FileTypeClosed;
    return result;
}

uint16_t storage_file_read_underlying(File* file, void* buff, uint16_t bytes_to_read) {
    Storage* storage = storage_of(file);
    // A zero count makes no round trip, so file->error_id keeps the value of the previous
    // operation.
    if (bytes_to_read == 0) return 0;
    SAData data;
    memset(&data, 0, sizeof data);
    SAReturn result;
    memset(&result, 0, sizeof result);
    data.fread = {file, buff, bytes_to_read};
    exchange(storage, StorageCommandFileRead, &data, &result);
    return result.uint16_value;
}

uint16_t storage_file_write_underlying(File* file, const void* buff, uint16_t bytes_to_write) {
    Storage* storage = storage_of(file);
    if (bytes_to_write == 0) return 0;
    SAData data;
    memset(&data, 0, sizeof data);
    SAReturn result;
    memset(&result, 0, sizeof result);
    data.fwrite = {file, buff, bytes_to_write};
    exchange(storage, StorageCommandFileWrite, &data, &result);
    return result.uint16_value;
}

// Reads in consecutive requests: 150000 bytes become 65535, 65535 and 18930. The requests are
// separate, so another client's request may be served between two of them.
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    storage_of(file);
    size_t total = 0;
    while (total < bytes_to_read) {
        const size_t left = bytes_to_read - total;
        // The cap comes before the narrowing; a plain cast would turn 65536 into 0.
        const uint16_t ask = left > kMaxChunk ? kMaxChunk : static_cast<uint16_t>(left);
        const uint16_t got = storage_file_read_underlying(file, static_cast<uint8_t*>(buff) + total, ask);
        total += got;
        // The bytes of a failed or short piece are already in the total, so the caller learns how
        // much of the buffer is filled. As ask is at least 1 here, a piece of 0 bytes is short too
        // and the loop cannot spin.
        if (file->error_id != FSE_OK || got < ask) break;
    }
    return total;
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    storage_of(file);
    size_t total = 0;
    while (total < bytes_to_write) {
        const size_t left = bytes_to_write - total;
        const uint16_t ask = left > kMaxChunk ? kMaxChunk : static_cast<uint16_t>(left);
        const uint16_t put = storage_file_write_underlying(file, static_cast<const uint8_t*>(buff) + total, ask);
        total += put;
        // Pieces sent earlier are not undone, so a total below bytes_to_write means a partly
        // written file and the caller has to compare the two.
        if (file->error_id != FSE_OK || put < ask) break;
    }
    return total;
}

// The offset has 32 bits while tell and size answer in 64, so one call cannot name an offset above
// 4294967295.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    Storage* storage = storage_of(file);
    SAData data;
    memset(&data, 0, sizeof data);
    SAReturn result;
    memset(&result, 0, sizeof result);
    data.fseek = {file, offset, from_start};
    exchange(storage, StorageCommandFileSeek, &data, &result);
    return result.bool_value;
}

uint64_t storage_file_tell(File* file) { return file_request_u64(file, StorageCommandFileTell); }
bool storage_file_truncate(File* file) { return file_request(file, StorageCommandFileTruncate); }
uint64_t storage_file_size(File* file) { return file_request_u64(file, StorageCommandFileSize); }
bool storage_file_eof(File* file) { return file_request(file, StorageCommandFileEof); }

bool storage_dir_open(File* file, const char* path) {
    storage_of(file);
    SAData data;
    memset(&data, 0, sizeof data);
    data.dopen = {file, path, kelo_thread_get_current_id()};
    // As with files, the type is set before the answer is known, so a failed open is also followed
    // by a close in storage_file_free.
    file->type = FileTypeOpenDir;
    const bool result = open_with_wait(file, StorageCommandDirOpen, &data);
    KELO_LOG_T(TAG, "Dir %p - %p open (%s)", storage_ram_offset(reinterpret_cast<uintptr_t>(file)),
               id_offset(file->file_id), path);
    return result;
}

bool storage_dir_close(File* file) {
    const bool result = file_request(file, StorageCommandDirClose);
    KELO_LOG_T(TAG, "Dir %p - %p closed", storage_ram_offset(reinterpret_cast<uintptr_t>(file)),
               id_offset(file->file_id));
    file->type = FileTypeClosed;
    return result;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    Storage* storage = storage_of(file);
    SAData data;
    memset(&data, 0, sizeof data);
    SAReturn result;
    memset(&result, 0, sizeof result);
    data.dread = {file, fileinfo, name, name_length};
    exchange(storage, StorageCommandDirRead, &data, &result);
    return result.bool_value;
}

// fileinfo may be null when only existence matters, as in storage_get_next_filename.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data;
    memset(&data, 0, sizeof data);
    SAReturn result;
    memset(&result, 0, sizeof result);
    data.cstat = {path, fileinfo, kelo_thread_get_current_id()};
    exchange(storage, StorageCommandCommonStat, &data, &result);
    return result.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonMkDir, path);
}

// False covers a directory and every stat error, a storage that is not ready included, so it does
// not prove that the name is free.
bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info;
    memset(&info, 0, sizeof info);
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

// With "/ext", "log" and ".txt", and both log.txt and log1.txt present, the stats run over
// log.txt, log1.txt and log2.txt and the result is "log2". Nothing is created, so another client
// can still take the name before the caller does.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               KeloString* nextfilename, uint8_t max_len) {
    KeloString* candidate = kelo_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t num = 0;
    // Any error ends the search, not just FSE_NOT_EXIST; if the first stat fails because the
    // storage is not ready, the plain name is returned.
    while (storage_common_stat(storage, kelo_string_get_cstr(candidate), nullptr) == FSE_OK) {
        num++;
        kelo_string_printf(candidate, "%s/%s%d%s", dirname, filename, num, fileextension);
    }
    // max_len is compared with the length of the plain name: for "log" and a max_len of 3 the test
    // 3 > 3 fails, and "log" comes back although it exists.
    if (num != 0 && max_len > strlen(filename))
        kelo_string_printf(nextfilename, "%s%d", filename, num);
    else
        kelo_string_printf(nextfilename, "%s", filename);
    kelo_string_free(candidate);
}

}  // extern "C"
