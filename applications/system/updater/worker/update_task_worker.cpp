// The worker: runs the planned stage groups in their fixed order and stops at the first failure.
#include <algorithm>

#include "kelo/core/check.h"
#include "kelo/core/log.h"
#include "toolbox/path.h"
#include "toolbox/update_lib/dfu_file.h"
#include "toolbox/update_lib/resources/manifest.h"
#include "worker/update_board.h"
#include "worker/update_task_i.h"

#define TAG "UpdateTask"

namespace {

constexpr const char* kResourcesRoot = "/ext";
constexpr const char* kResourcesManifest = "/ext/Manifest";
// Stage-2 percentages of a DfuSe file whose checksum pass failed: one that was read whole has a wrong
// checksum; one that could not be read is reported inside the read-error row (2..97; at 1 the open row
// matches first).
constexpr uint8_t kDfuCrcMismatch = 100;
constexpr uint8_t kDfuReadErrorLowest = 2;
constexpr uint8_t kDfuReadErrorHighest = 97;

uint32_t page_address(uint8_t page_index) {
    return update_board_flash_base() + static_cast<uint32_t>(page_index) * update_board_flash_page_size();
}

// The whole-file checksum, with its stage percentage settled once the pass is over: 100 when the file was
// read whole (so a mismatch reads as one whatever the file's size), else where the reading stopped.
bool validate_dfu_crc(UpdateTask* task) {
    File* file = task->file;
    const bool valid = dfu_file_validate_crc(file, update_task_file_progress, task);
    if (valid || storage_file_get_error(file) == FSE_OK) {
        update_task_file_progress(kDfuCrcMismatch, task);
        return valid;
    }
    const uint64_t size = storage_file_size(file);
    const uint64_t read = storage_file_tell(file);
    const uint64_t percent = size == 0 ? 0 : read * 100 / size;
    update_task_file_progress(static_cast<uint8_t>(std::clamp<uint64_t>(percent, kDfuReadErrorLowest, kDfuReadErrorHighest)),
                              task);
    KELO_LOG_E(TAG, "DFU file read failed at %lu of %lu bytes", static_cast<unsigned long>(read),
               static_cast<unsigned long>(size));
    return false;
}

// Removes "/ext/<name>" for one entry of the old resources manifest; failures are logged, never fatal.
void remove_resource(UpdateTask* task, const char* name, bool folder, KeloString* path) {
    // The manifest comes from an earlier archive: a name must not lead out of the resources folder.
    if (!tar_archive_entry_name_is_safe(name)) {
        KELO_LOG_E(TAG, "Refusing to remove \"%s\": a \"..\" in its name leads out of %s", name, kResourcesRoot);
        return;
    }
    path_concat(kResourcesRoot, name, path);
    const char* full = kelo_string_get_cstr(path);
    if (folder) KELO_LOG_D(TAG, "Removing folder %s", full);
    else KELO_LOG_D(TAG, "Removing %s", full);
    const FS_Error error = storage_common_remove(task->storage, full);
    if (error != FSE_OK && error != FSE_EXIST)
        KELO_LOG_E(TAG, "%s remove failed, cause %s", full, storage_error_get_desc(error));
}

bool unpack_resources(UpdateTask* task, TarArchive* archive) {
    const char* path = update_task_get_manifest_path(task, UpdateManifestPathResources);
    if (!tar_archive_open(archive, path, TarOpenModeRead)) {
        // Nothing on the card has been touched; the failure belongs to the unpack stage.
        KELO_LOG_E(TAG, "Failed to open resources archive %s", path);
        update_task_set_progress(task, UpdateTaskStageResourcesFileUnpack, 0);
        return false;
    }
    update_task_cleanup_resources(task);
    update_task_set_progress(task, UpdateTaskStageResourcesFileUnpack, 0);
    TarUnpackProgress progress = {task, archive};
    tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &progress);
    if (!tar_archive_unpack_to(archive, kResourcesRoot, nullptr)) return false;
    // Each entry is reported before it is extracted; the finished unpack completes the stage.
    update_task_set_progress(task, UpdateTaskStageProgress, 100);
    return true;
}

}  // namespace

extern "C" {

int32_t update_task_worker_general(void* context) {
    auto* task = static_cast<UpdateTask*>(context);
    kelo_check(task != nullptr);
    update_task_set_progress(task, UpdateTaskStageReadManifest, 0);
    bool ok = update_task_parse_manifest(task);
    if (ok && update_task_is_planned(task, UpdateTaskStageGroupFirmware)) ok = update_task_write_dfu(task);
    if (ok && update_task_is_planned(task, UpdateTaskStageGroup917Radio)) ok = update_task_write_917(task, true);
    if (ok && update_task_is_planned(task, UpdateTaskStageGroup917)) ok = update_task_write_917(task, false);
    if (ok && update_task_is_planned(task, UpdateTaskStageGroupResources)) ok = update_task_handle_resources(task);
    if (ok) update_task_set_progress(task, UpdateTaskStageCompleted, 100);

    // Whatever happened, the co-processor goes back to normal operation.
    update_board_reset_917(false);
    if (ok) return 0;
    update_task_set_progress(task, UpdateTaskStageError, 0);
    return -1;
}

bool update_task_write_dfu(UpdateTask* task) {
    kelo_check(task != nullptr);
    update_task_set_progress(task, UpdateTaskStageValidateDFUImage, 0);
    if (!update_task_open_file(task, update_task_get_manifest_path(task, UpdateManifestPathDfu))) return false;
    if (!validate_dfu_crc(task)) return false;
    const uint8_t targets = dfu_file_validate_headers(task->file, &pqv_dfu_params);
    KELO_LOG_I(TAG, "DFU targets: %u", static_cast<unsigned>(targets));
    if (targets == 0) return false;

    update_task_set_progress(task, UpdateTaskStageFlashWrite, 0);
    // Every element is checked before the first page is erased: a file that cannot be written whole
    // leaves the flash as it was.
    if (!dfu_file_check_targets(task->file, targets, check_address_boundaries)) return false;
    DfuUpdateTask page_task = {update_task_flash_program_page, update_task_file_progress, check_address_boundaries, task};
    if (!dfu_file_process_targets(&page_task, task->file, targets)) return false;

    update_task_set_progress(task, UpdateTaskStageFlashValidate, 0);
    page_task.task_cb = update_task_compare_flash;
    return dfu_file_process_targets(&page_task, task->file, targets);
}

bool update_task_handle_resources(UpdateTask* task) {
    kelo_check(task != nullptr);
    TarArchive* archive = tar_archive_alloc(task->storage);
    const bool ok = !update_task_is_planned(task, UpdateTaskStageGroupResources) || unpack_resources(task, archive);
    tar_archive_free(archive);
    return ok;
}

void update_task_cleanup_resources(UpdateTask* task) {
    kelo_check(task != nullptr);
    KELO_LOG_D(TAG, "Cleaning up old manifest");
    ResourceManifestReader* reader = resource_manifest_reader_alloc(task->storage);
    if (!resource_manifest_reader_open(reader, kResourcesManifest)) {
        KELO_LOG_W(TAG, "No existing manifest");
        resource_manifest_reader_free(reader);
        return;
    }
    // Both counts start at 1, so no pass ever reports 100 before it is over.
    uint32_t file_count = 1;
    uint32_t folder_count = 1;
    for (const ResourceManifestEntry* entry; (entry = resource_manifest_reader_next(reader)) != nullptr;) {
        if (entry->type == ResourceManifestEntryTypeFile) ++file_count;
        if (entry->type == ResourceManifestEntryTypeDirectory) ++folder_count;
    }
    resource_manifest_rewind(reader);
    KeloString* path = kelo_string_alloc();

    update_task_set_progress(task, UpdateTaskStageResourcesFileCleanup, 0);
    uint32_t done = 0;
    for (const ResourceManifestEntry* entry; (entry = resource_manifest_reader_next(reader)) != nullptr;) {
        if (entry->type != ResourceManifestEntryTypeFile) continue;
        update_task_set_progress(task, UpdateTaskStageProgress, static_cast<uint8_t>(done * 100 / file_count));
        remove_resource(task, kelo_string_get_cstr(entry->name), false, path);
        ++done;
    }

    // Backwards: the innermost folders go first, after their files.
    update_task_set_progress(task, UpdateTaskStageResourcesDirCleanup, 0);
    done = 0;
    for (const ResourceManifestEntry* entry; (entry = resource_manifest_reader_previous(reader)) != nullptr;) {
        if (entry->type != ResourceManifestEntryTypeDirectory) continue;
        update_task_set_progress(task, UpdateTaskStageProgress, static_cast<uint8_t>(done * 100 / folder_count));
        remove_resource(task, kelo_string_get_cstr(entry->name), true, path);
        ++done;
    }
    kelo_string_free(path);
    resource_manifest_reader_free(reader);
}

void update_task_file_progress(uint8_t progress, void* context) {
    update_task_set_progress(static_cast<UpdateTask*>(context), UpdateTaskStageProgress, progress);
}

bool update_task_flash_program_page(uint8_t page_index, const uint8_t* data, uint16_t length) {
    KELO_LOG_D(TAG, "Programming flash page %u at address 0x%08X with update block of length %u",
               static_cast<unsigned>(page_index), static_cast<unsigned>(page_address(page_index)),
               static_cast<unsigned>(length));
    return update_board_flash_program_page(page_index, data, length);
}

bool update_task_compare_flash(uint8_t page_index, const uint8_t* data, uint16_t length) {
    KELO_LOG_D(TAG, "Comparing flash page %u at address 0x%08X with update block of length %u",
               static_cast<unsigned>(page_index), static_cast<unsigned>(page_address(page_index)),
               static_cast<unsigned>(length));
    return update_board_flash_compare_page(page_index, data, length);
}

bool check_address_boundaries(size_t address) {
    const uint32_t base = update_board_flash_base();
    const uint32_t end = update_board_flash_end();
    KELO_LOG_D(TAG, "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X", static_cast<unsigned>(address),
               static_cast<unsigned>(base), static_cast<unsigned>(end));
    return address >= base && address <= end;
}

bool update_task_resource_unpack_cb(const char*, bool, void* context) {
    auto* progress = static_cast<TarUnpackProgress*>(context);
    int32_t processed = 0;
    int32_t total = 0;
    tar_archive_get_read_progress(progress->archive, &processed, &total);
    update_task_set_progress(progress->update_task, UpdateTaskStageProgress,
                             update_task_unpack_percent(static_cast<uint32_t>(processed), static_cast<uint32_t>(total)));
    return true;
}

uint8_t update_task_unpack_percent(uint32_t position, uint32_t size) {
    // In 64 bits: position × 100 overflows 32 bits for archives above about 21 MB.
    return static_cast<uint8_t>(static_cast<uint64_t>(position) * 100 / (static_cast<uint64_t>(size) + 1));
}

}  // extern "C"
