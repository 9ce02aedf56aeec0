// StorageData and its tracking list of open files and directories.
#include <string.h>

#include "kelo/core/check.h"
#include "kelo/core/memmgr.h"
#include "kelo_hal_rtc.h"
#include "storage_i.h"

namespace {

// Where pointers are wider than 32 bits the id is cut and cannot be turned back into an entry, so
// lookups walk the list and compare ids.
uint32_t entry_id(const StorageFile* entry) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry)); }

}  // namespace

extern "C" {

// The list is dropped without freeing its entries, so this is for a storage that tracks no open
// files.
void storage_data_init(StorageData* storage) {
    storage->data = nullptr;
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
}

StorageStatus storage_data_status(StorageData* storage) { return storage->status; }

const char* storage_data_status_text(StorageData* storage) {
    switch (storage->status) {
        case StorageStatusOK: return "ok";
        case StorageStatusNotReady: return "not ready";
        case StorageStatusNotMounted: return "not mounted";
        case StorageStatusNoFS: return "no filesystem";
        case StorageStatusNotAccessible: return "not accessible";
        case StorageStatusErrorInternal: return "internal";
    }
    return "unknown";
}

void storage_data_timestamp(StorageData* storage) { storage->timestamp = kelo_hal_rtc_get_timestamp(); }

uint32_t storage_data_get_timestamp(StorageData* storage) { return storage->timestamp; }

void storage_set_read_only(StorageData* storage, bool read_only) { storage->read_only = read_only; }

bool storage_is_read_only(StorageData* storage) { return storage->read_only; }

// The path is copied, so the caller keeps its own string. The File is not: lookups read
// entry->file->file_id, so it must outlive its entry. file_data is left for
// storage_set_storage_file_data to fill.
void storage_push_storage_file(File* file, KeloString* path, StorageData* storage) {
    StorageFile* entry = static_cast<StorageFile*>(kelo_malloc(sizeof(StorageFile)));
    entry->file = file;
    entry->path = kelo_string_alloc();
    kelo_string_set(entry->path, path);
    entry->next = storage->files;
    storage->files = entry;
    file->file_id = entry_id(entry);
}

// Walks the links rather than the entries, so removing the head needs no special case. With
// entries A, B and C, popping B finds link at A's next and points it to C. False means that no
// entry carries the id.
bool storage_pop_storage_file(File* file, StorageData* storage) {
    for (StorageFile** link = &storage->files; *link != nullptr; link = &(*link)->next) {
        StorageFile* entry = *link;
        if (entry->file->file_id != file->file_id) continue;
        *link = entry->next;
        // The entry's address may serve the next open: a stale id would reach another client's file.
        entry->file->file_id = 0;
        // The match is by id, so file may be another object than the one pushed; both ids have to
        // be cleared.
        file->file_id = 0;
        kelo_string_free(entry->path);
        kelo_free(entry);
        return true;
    }
    return false;
}

// Finds an entry by id and not by File address. Null is a normal answer for a file this storage
// does not track.
StorageFile* storage_get_file(File* file, StorageData* storage) {
    for (StorageFile* entry = storage->files; entry != nullptr; entry = entry->next)
        if (entry->file->file_id == file->file_id) return entry;
    return nullptr;
}

bool storage_has_file(const File* file, StorageData* storage) {
    return storage_get_file(const_cast<File*>(file), storage) != nullptr;
}

// Compares whole strings, so paths must arrive here in the same form in which they were pushed.
bool storage_path_already_open(KeloString* path, StorageData* storage) {
    for (StorageFile* entry = storage->files; entry != nullptr; entry = entry->next)
        if (kelo_string_cmp(entry->path, path) == 0) return true;
    return false;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = storage_get_file(const_cast<File*>(file), storage);
    // The file must have been pushed first: here a missing entry is a programming error, not an
    // answer.
    kelo_check(entry != nullptr);
    entry->file_data = file_data;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = storage_get_file(const_cast<File*>(file), storage);
    kelo_check(entry != nullptr);
    return entry->file_data;
}

}  // extern "C"
