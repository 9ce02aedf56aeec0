// The service thread's execution of one request: path classification, aliases, open-file tracking and
// the read-only rules, then the back-end.
#include <string.h>

#include "kelo/core/check.h"
#include "kelo/core/event_flag.h"
#include "kelo/core/pubsub.h"
#include "kelo/core/thread.h"
#include "storage_i.h"
#include "storages/storage_ext.h"

namespace {

// Executes one request at a time and writes the answer into the caller's return data. A request
// names either a path or an open file. A path is expanded from its alias, matched to a storage by
// its first four characters and rewritten with the back-end's volume prefix; a file is looked up
// in the tracking lists of the storages. These steps share the two work strings in app without a
// lock, so they depend on running on one thread and on the alias step coming before the back-end
// path is built.
const char kDataAlias[] = "/data";
const char kAssetsAlias[] = "/assets";
const char kAppsData[] = "/ext/apps_data";
const char kAppsAssets[] = "/ext/apps_assets/";

// storage_get_data: the storage behind a type, or why there is none.
StorageData* get_data(Storage* app, StorageType type, FS_Error* error) {
    if (type >= ST_MAX) {
        *error = FSE_INVALID_NAME;
        return nullptr;
    }
    StorageData* storage = &app->storage[type];
    if (storage->status != StorageStatusOK) {
        *error = FSE_NOT_READY;
        return nullptr;
    }
    *error = FSE_OK;
    return storage;
}

// cstr_storage_path: the back-end's prefix and the client path without its storage prefix.
const char* storage_path(Storage* app, StorageType type, const char* path) {
    // Callers have been through get_data by now, so a bad type here is a programming error and not
    // something to answer a client with.
    if (type >= ST_MAX) kelo_crash("Invalid storage type");
    StorageData* storage = &app->storage[type];
    kelo_string_set_str(app->path_storage, storage->fs_api->storage.prefix(storage));
    kelo_string_cat_str(app->path_storage, strlen(path) > 4 ? path + 4 : "");
    return kelo_string_get_cstr(app->path_storage);
}

// The processing steps of the stat and mkdir commands on an expanded path.
FS_Error stat_step(Storage* app, const char* path, FileInfo* fileinfo) {
    FS_Error error;
    const StorageType type = storage_get_type_by_path(path);
    StorageData* storage = get_data(app, type, &error);
    if (storage == nullptr) return error;
    return storage->fs_api->common.stat(storage, storage_path(app, type, path), fileinfo);
}

FS_Error mkdir_step(Storage* app, const char* path) {
    FS_Error error;
    const StorageType type = storage_get_type_by_path(path);
    StorageData* storage = get_data(app, type, &error);
    if (storage == nullptr) return error;
    if (storage_is_read_only(storage)) return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.mkdir(storage, storage_path(app, type, path));
}

FS_Error fs_info_step(Storage* app, const char* path, uint64_t* total, uint64_t* free, bool* read_only) {
    FS_Error error;
    const StorageType type = storage_get_type_by_path(path);
    StorageData* storage = get_data(app, type, &error);
    if (storage == nullptr) return error;
    kelo_check(read_only != nullptr);
    *read_only = storage_is_read_only(storage);
    return storage->fs_api->common.fs_info(storage, storage_path(app, type, path), total, free);
}

// storage_process_alias: "/data" and "/assets" become the requesting application's folders.
void process_alias(Storage* app, KeloString* path, KeloThreadId thread_id, bool create_folders) {
    const char* appid = kelo_thread_get_appid(thread_id);
    if (kelo_string_start_with_str(path, kDataAlias)) {
        KeloString* folder = kelo_string_alloc_printf("%s/%s", kAppsData, appid);
        // Replaces just the alias, so the rest keeps its own slash: for an application "foo",
        // "/data/cfg.txt" becomes "/ext/apps_data/foo/cfg.txt".
        kelo_string_replace_at(path, 0, strlen(kDataAlias), kelo_string_get_cstr(folder));
        // A null fileinfo makes this a plain test for existence. stat_step and mkdir_step
        // overwrite app->path_storage, which is why a request's own back-end path must be built
        // after the alias step.
        if (create_folders && stat_step(app, kelo_string_get_cstr(folder), nullptr) != FSE_OK) {
            // mkdir makes one level at a time, so the parent goes first. Its result is dropped
            // because the folder may well exist already.
            mkdir_step(app, kAppsData);
            mkdir_step(app, kelo_string_get_cstr(folder));
        }
        kelo_string_free(folder);
    } else if (kelo_string_start_with_str(path, kAssetsAlias)) {
        KeloString* folder = kelo_string_alloc_printf("%s%s", kAppsAssets, appid);
        kelo_string_replace_at(path, 0, strlen(kAssetsAlias), kelo_string_get_cstr(folder));
        kelo_string_free(folder);
    }
}

// The returned text belongs to app->path_aliased: it changes with the next call and is emptied
// when the request ends. A path without an alias comes back unchanged.
const char* alias(Storage* app, const char* path, KeloThreadId thread_id, bool create_folders) {
    kelo_string_set_str(app->path_aliased, path);
    process_alias(app, app->path_aliased, thread_id, create_folders);
    return kelo_string_get_cstr(app->path_aliased);
}

// The storage whose tracking list holds the file, or null with FSE_INVALID_PARAMETER in it.
StorageData* find(Storage* app, File* file) {
    for (uint8_t type = 0; type < ST_MAX; ++type)
        if (storage_has_file(file, &app->storage[type])) return &app->storage[type];
    file->error_id = FSE_INVALID_PARAMETER;
    return nullptr;
}

bool writable(StorageData* storage, File* file) {
    if (!storage_is_read_only(storage)) return true;
    file->error_id = FSE_DENIED;
    return false;
}

void publish(Storage* app, StorageEventType type) {
    StorageEvent event = {type};
    kelo_pubsub_publish(app->pubsub, &event);
}

bool open_object(Storage* app, File* file, const char* path, KeloThreadId thread_id, bool dir,
                 FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // No id survives from an earlier open: a refused open must leave nothing that a close could match.
    file->file_id = 0;
    alias(app, path, thread_id, true);
    const StorageType type = storage_get_type_by_path(kelo_string_get_cstr(app->path_aliased));
    FS_Error error;
    StorageData* storage = get_data(app, type, &error);
    if (storage == nullptr) {
        file->error_id = error;
        return false;
    }
    // The tracking entries hold expanded paths, so "/data/x" and its full form count as the same
    // object. An object can be open once at a time, even if both opens would only read.
    if (storage_path_already_open(app->path_aliased, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    if (!dir && (access_mode & FSAM_WRITE) != 0) {
        if (!writable(storage, file)) return false;
        storage_data_timestamp(storage);
    }
    // The entry has to exist before the back-end opens, since the back-end stores its handle in
    // it. If that open then fails, the entry and the handle stay, and the client still has to
    // close the file to release them and free the path.
    storage_push_storage_file(file, app->path_aliased, storage);
    file->error_id = FSE_OK;
    const char* back_end_path = storage_path(app, type, kelo_string_get_cstr(app->path_aliased));
    return dir ? storage->fs_api->dir.open(storage, file, back_end_path)
               : storage->fs_api->file.open(storage, file, back_end_path, access_mode, open_mode);
}

bool close_object(Storage* app, File* file, bool dir) {
    StorageData* storage = find(app, file);
    if (storage == nullptr) return false;
    // The back-end reaches its handle through the tracking entry, so it closes first and the entry
    // goes afterwards.
    const bool result = dir ? storage->fs_api->dir.close(storage, file) : storage->fs_api->file.close(storage, file);
    // Done even when the back-end reports a failed close: its handle is gone by then, and a
    // leftover entry would keep the path blocked as open.
    storage_pop_storage_file(file, storage);
    publish(app, dir ? StorageEventTypeDirClose : StorageEventTypeFileClose);
    return result;
}

// Alias and resolve for the commands by path; null with the error when the path has no ready storage.
StorageData* resolve(Storage* app, const char* path, KeloThreadId thread_id, bool create_folders, StorageType* type,
                     FS_Error* error) {
    alias(app, path, thread_id, create_folders);
    *type = storage_get_type_by_path(kelo_string_get_cstr(app->path_aliased));
    return get_data(app, *type, error);
}

const char* aliased_storage_path(Storage* app, StorageType type) {
    return storage_path(app, type, kelo_string_get_cstr(app->path_aliased));
}

bool equivalent_path(Storage* app, const SADataCEquivPath* args) {
    KeloString* p1 = kelo_string_alloc_set_str(args->path1);
    KeloString* p2 = kelo_string_alloc_set_str(args->path2);
    storage_path_trim_trailing_slashes(p1);
    storage_path_trim_trailing_slashes(p2);
    // Works on copies and with folder creation off, so a comparison changes nothing on the card or
    // in the caller's strings.
    process_alias(app, p1, args->thread_id, false);
    process_alias(app, p2, args->thread_id, false);
    // Asks whether path2 is path1 or lies below it. "/ext/a" and "/ext/a/b" become "/ext/a/" and
    // "/ext/a/b/", and the second is cut to 7 characters, "/ext/a/", which matches. The added
    // slash keeps a mere common beginning out: "/ext/ab/" cut to 7 is "/ext/ab", not "/ext/a/".
    if (args->check_subdir) {
        kelo_string_push_back(p1, '/');
        kelo_string_push_back(p2, '/');
        kelo_string_left(p2, kelo_string_size(p1));
    }
    bool result = false;
    const StorageType t1 = storage_get_type_by_path(kelo_string_get_cstr(p1));
    const StorageType t2 = storage_get_type_by_path(kelo_string_get_cstr(p2));
    FS_Error error;
    // Two paths outside both storages share the type ST_MAX, but get_data then gives null and the
    // answer is false, even for identical text. The same happens while the storage isn't ready.
    StorageData* storage = t1 == t2 ? get_data(app, t1, &error) : nullptr;
    if (storage != nullptr)
        result = storage->fs_api->common.equivalent_path(kelo_string_get_cstr(p1), kelo_string_get_cstr(p2));
    kelo_string_free(p1);
    kelo_string_free(p2);
    return result;
}

void execute(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* ret = message->return_data;
    StorageType type = ST_MAX;
    FS_Error error = FSE_OK;
    StorageData* storage;
    // There is no default: a command not listed leaves the return data as it came, yet
    // storage_process_message still releases the caller.
    switch (message->command) {
        case StorageCommandFileOpen:
            ret->bool_value = open_object(app, data->fopen.file, data->fopen.path, data->fopen.thread_id, false,
                                          data->fopen.access_mode, data->fopen.open_mode);
            break;
        case StorageCommandFileClose:
            ret->bool_value = close_object(app, data->file.file, false);
            break;
        case StorageCommandFileRead:
            storage = find(app, data->fread.file);
            // An untracked file reads 0 bytes. find has already put the reason into its error_id,
            // which is how the client can tell this from the end of the file.
            ret->uint16_value = storage == nullptr ? 0
                                                   : static_cast<uint16_t>(storage->fs_api->file.read(
                                                         storage, data->fread.file, data->fread.buff, data->fread.bytes_to_read));
            break;
        case StorageCommandFileWrite:
            storage = find(app, data->fwrite.file);
            ret->uint16_value = 0;
            if (storage == nullptr || !writable(storage, data->fwrite.file)) break;
            storage_data_timestamp(storage);
            ret->uint16_value = static_cast<uint16_t>(
                storage->fs_api->file.write(storage, data->fwrite.file, data->fwrite.buff, data->fwrite.bytes_to_write));
            break;
        case StorageCommandFileSeek:
            storage = find(app, data->fseek.file);
            ret->bool_value = storage != nullptr &&
                              storage->fs_api->file.seek(storage, data->fseek.file, data->fseek.offset, data->fseek.from_start);
            break;
        case StorageCommandFileTell:
            storage = find(app, data->file.file);
            ret->uint64_value = storage == nullptr ? 0 : storage->fs_api->file.tell(storage, data->file.file);
            break;
        case StorageCommandFileSize:
            storage = find(app, data->file.file);
            ret->uint64_value = storage == nullptr ? 0 : storage->fs_api->file.size(storage, data->file.file);
            break;
        case StorageCommandFileEof:
            storage = find(app, data->file.file);
            ret->bool_value = storage != nullptr && storage->fs_api->file.eof(storage, data->file.file);
            break;
        case StorageCommandFileTruncate:
        case StorageCommandFileSync:
            storage = find(app, data->file.file);
            ret->bool_value = false;
            // Sync keeps the same rules as truncate: it is refused on a read-only storage and
            // moves the timestamp.
            if (storage == nullptr || !writable(storage, data->file.file)) break;
            storage_data_timestamp(storage);
            ret->bool_value = message->command == StorageCommandFileTruncate
                                  ? storage->fs_api->file.truncate(storage, data->file.file)
                                  : storage->fs_api->file.sync(storage, data->file.file);
            break;
        case StorageCommandDirOpen:
            ret->bool_value = open_object(app, data->dopen.file, data->dopen.path, data->dopen.thread_id, true,
                                          FSAM_READ, FSOM_OPEN_EXISTING);
            break;
        case StorageCommandDirClose:
            ret->bool_value = close_object(app, data->file.file, true);
            break;
        case StorageCommandDirRead:
            storage = find(app, data->dread.file);
            ret->bool_value = storage != nullptr && storage->fs_api->dir.read(storage, data->dread.file, data->dread.fileinfo,
                                                                               data->dread.name, data->dread.name_length);
            break;
        case StorageCommandDirRewind:
            storage = find(app, data->file.file);
            ret->bool_value = storage != nullptr && storage->fs_api->dir.rewind(storage, data->file.file);
            break;
        case StorageCommandCommonTimestamp:
            // A query shouldn't create the application's folder, so creation is off. On an error
            // *timestamp is left alone.
            storage = resolve(app, data->ctimestamp.path, data->ctimestamp.thread_id, false, &type, &error);
            if (storage != nullptr) *data->ctimestamp.timestamp = storage_data_get_timestamp(storage);
            ret->error_value = error;
            break;
        case StorageCommandCommonStat:
            storage = resolve(app, data->cstat.path, data->cstat.thread_id, false, &type, &error);
            ret->error_value = storage == nullptr ? error
                                                  : storage->fs_api->common.stat(storage, aliased_storage_path(app, type),
                                                                                 data->cstat.fileinfo);
            break;
        case StorageCommandCommonRemove:
            // The order of the checks decides the answer: an open path on a read-only storage
            // gives FSE_ALREADY_OPEN, not FSE_DENIED. Removing an open object would pull it from
            // under its handle.
            storage = resolve(app, data->path.path, data->path.thread_id, false, &type, &error);
            if (storage == nullptr) {
                ret->error_value = error;
            } else if (storage_path_already_open(app->path_aliased, storage)) {
                ret->error_value = FSE_ALREADY_OPEN;
            } else if (storage_is_read_only(storage)) {
                ret->error_value = FSE_DENIED;
            } else {
                storage_data_timestamp(storage);
                ret->error_value = storage->fs_api->common.remove(storage, aliased_storage_path(app, type));
            }
            break;
        case StorageCommandCommonMkDir:
            // Creation is on because mkdir makes a single level: "/data/logs" needs the
            // application's folder to be there first. mkdir_step then does its own storage and
            // read-only checks.
            alias(app, data->path.path, data->path.thread_id, true);
            ret->error_value = mkdir_step(app, kelo_string_get_cstr(app->path_aliased));
            break;
        case StorageCommandCommonFSInfo:
            alias(app, data->cfsinfo.fs_path, data->cfsinfo.thread_id, false);
            ret->error_value = fs_info_step(app, kelo_string_get_cstr(app->path_aliased), data->cfsinfo.total_space,
                                            data->cfsinfo.free_space, data->cfsinfo.is_read_only);
            break;
        case StorageCommandSDFormat:
        case StorageCommandSDUnmount:
        case StorageCommandSDMount:
            storage = resolve(app, data->path.path, data->path.thread_id, false, &type, &error);
            if (storage == nullptr) {
                ret->error_value = error;
            } else if (storage_is_read_only(storage)) {
                ret->error_value = FSE_DENIED;
            } else {
                ret->error_value = message->command == StorageCommandSDFormat    ? storage->fs_api->storage.format(storage)
                                   : message->command == StorageCommandSDUnmount ? storage->fs_api->storage.unmount(storage)
                                                                                 : storage->fs_api->storage.mount(storage);
                storage_data_timestamp(storage);
            }
            break;
        case StorageCommandSDMakePartitions:
            alias(app, data->path.path, data->path.thread_id, false);
            // Partitioning rewrites the whole card, so it is addressed by the root path instead of
            // one storage, and both volumes must be writable. Neither has to be ready.
            if (kelo_string_cmp_str(app->path_aliased, "/") != 0) {
                ret->error_value = FSE_INVALID_NAME;
            } else if (storage_is_read_only(&app->storage[ST_BKP]) || storage_is_read_only(&app->storage[ST_EXT])) {
                ret->error_value = FSE_DENIED;
            } else {
                ret->error_value = storage_ext_mk_partititons();
                storage_data_timestamp(&app->storage[ST_BKP]);
                storage_data_timestamp(&app->storage[ST_EXT]);
            }
            break;
        case StorageCommandSDInfo:
            storage = resolve(app, data->sdinfo.path, data->sdinfo.thread_id, false, &type, &error);
            if (storage == nullptr) {
                ret->error_value = error;
            } else {
                ret->error_value = storage->fs_api->storage.info(storage, data->sdinfo.info);
                storage_data_timestamp(storage);
            }
            break;
        case StorageCommandSDStatus:
            // No back-end call is made: the error from get_data is the whole answer, FSE_OK when
            // the storage is ready.
            resolve(app, data->path.path, data->path.thread_id, false, &type, &error);
            ret->error_value = error;
            break;
        case StorageCommandCommonResolvePath:
            // Rewrites the caller's own string in place. That is the whole answer; ret stays
            // untouched.
            process_alias(app, data->cresolvepath.path, data->cresolvepath.thread_id, true);
            break;
        case StorageCommandCommonEquivalentPath:
            ret->bool_value = equivalent_path(app, &data->cequivpath);
            break;
        case StorageCommandBackupReadOnly:
            // The one command that changes a read-only flag, and only the backup's. While the flag
            // is set, removing from or formatting the backup and partitioning the card are
            // refused.
            storage_set_read_only(&app->storage[ST_BKP], data->readonly.readonly);
            ret->bool_value = true;
            break;
    }
}

}  // namespace

extern "C" {

StorageType storage_get_type_by_path(const char* path) {
    // The length test makes sure that path[4] is a real character. It then rejects look-alikes:
    // "/external" has 'e' there and gets ST_MAX, while "/ext" and "/ext/a" go on to the
    // comparison. Matching is case-sensitive and expects expanded paths, as "/data" gives ST_MAX
    // too.
    if (strlen(path) > 4 && path[4] != '/') return ST_MAX;
    if (strncmp(path, "/ext", 4) == 0) return ST_EXT;
    if (strncmp(path, "/bkp", 4) == 0) return ST_BKP;
    return ST_MAX;
}

void storage_path_trim_trailing_slashes(KeloString* path) {
    while (kelo_string_end_with_str(path, "/")) kelo_string_left(path, kelo_string_size(path) - 1);
}

void storage_process_message(Storage* app, StorageMessage* message) {
    ++app->request_count;
    execute(app, message);
    // Empties the work strings, so no later request can pick up a path left by this one.
    kelo_string_set_str(app->path_aliased, "");
    kelo_string_set_str(app->path_storage, "");
    // Must stay last. The caller waits for this flag and owns data and return_data, so neither may
    // be touched once it is set.
    kelo_event_flag_set(message->lock, 1);
}

FS_Error storage_process_fs_info(Storage* app, const char* path, uint64_t* total, uint64_t* free, bool* read_only) {
    return fs_info_step(app, path, total, free, read_only);
}

}  // extern "C"
