/*
 * Turns a stored path into a loaded and checked update manifest. Reading the pointer file yields
 * the manifest path as a string, which a caller can hand to the load function of an allocated
 * configuration; the two steps share no state. Loading stops at the first failed check and maps it
 * to a result code, with a CRC over the stage file as the last step. One File object serves both
 * the manifest and the stage file, so each branch closes it before the next open.
 */
#include "toolbox/update_lib/update_config.h"

#include "kelo/core/check.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/record.h"
#include "kelo_hal_version.h"
#include "toolbox/crc32_calc.h"
#include "toolbox/path.h"

#define TAG "Updater"

namespace {

// Longest pointer content in bytes; the read buffer is one byte larger to leave room for the
// terminator.
constexpr size_t kPointerMax = 255;

// Runs after the paths were prefixed, so it opens the stage by its full path. It reuses
// config->file, which must be closed on entry and is closed again on every return.
UpdateConfigValidation check_stage(UpdateConfig* config) {
    KeloString* stage = config->config->updater_stage;
    if (kelo_string_empty(stage)) {
        KELO_LOG_E(TAG, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    const char* path = kelo_string_get_cstr(stage);
    if (!storage_file_open(config->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KELO_LOG_E(TAG, "Failed to open stage file %s", path);
        storage_file_close(config->file);
        return UpdateConfigValidationStageMissing;
    }
    const uint32_t crc = crc32_calc_file(config->file, nullptr, nullptr);
    storage_file_close(config->file);
    const uint32_t expected = config->config->updater_stage_crc32;
    if (crc != expected) {
        KELO_LOG_E(TAG, "Stage %s CRC mismatch: expected %08lX, got %08lX", path, static_cast<unsigned long>(expected),
                   static_cast<unsigned long>(crc));
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

}  // namespace

extern "C" {

bool update_config_read_pointer_file(Storage* storage, KeloString* manifest_path_output) {
    kelo_check(storage != nullptr && manifest_path_output != nullptr);
    File* file = storage_file_alloc(storage);
    // Cleared before the open, so a failed call leaves an empty string and not the caller's old
    // content.
    kelo_string_reset(manifest_path_output);
    KELO_LOG_D(TAG, "Reading ptr: %s", UPDATE_POINTER_FILE_PATH);
    bool ok = false;
    if (!storage_file_open(file, UPDATE_POINTER_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KELO_LOG_E(TAG, "Ptr open failed: %s, Err: %s", UPDATE_POINTER_FILE_PATH,
                   storage_error_get_desc(storage_file_get_error(file)));
    } else {
        char buffer[kPointerMax + 1];
        const size_t got = storage_file_read(file, buffer, kPointerMax);
        const FS_Error error = storage_file_get_error(file);
        // An empty file reads without an error, so the byte count has to be tested as well; that
        // case logs "OK, Bytes: 0".
        if (error != FSE_OK || got == 0) {
            KELO_LOG_E(TAG, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(error), static_cast<int>(got));
        } else {
            buffer[got] = '\0';
            kelo_string_set_str(manifest_path_output, buffer);
            KELO_LOG_D(TAG, "Update path read: '%s'", buffer);
            ok = true;
        }
    }
    // A failed open leaves the object marked open: freeing it closes it either way.
    storage_file_free(file);
    return ok;
}

UpdateConfig* update_config_alloc(void) {
    auto* config = static_cast<UpdateConfig*>(kelo_malloc(sizeof(UpdateConfig)));
    config->storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
    config->file = storage_file_alloc(config->storage);
    config->config = updater_manifest_alloc();
    return config;
}

void update_config_free(UpdateConfig* config) {
    kelo_check(config != nullptr);
    // The file was allocated from the storage record, so it is freed before the record is closed.
    updater_manifest_free(config->config);
    storage_file_free(config->file);
    kelo_record_close(RECORD_STORAGE);
    kelo_free(config);
}

// The manifest stays owned by the configuration: the pointer is good until update_config_free, and
// a later load changes what it shows.
UpdateManifest* update_config_get_manifest(UpdateConfig* config) {
    kelo_check(config != nullptr);
    return config->config;
}

UpdateConfigValidation update_config_load(UpdateConfig* config, const char* update_manifest_path) {
    kelo_check(config != nullptr && update_manifest_path != nullptr);
    KeloString* folder = kelo_string_alloc();
    // The folder of "/ext/pkg/manifest.json" is "/ext/pkg", so a stage named "stage.bin" becomes
    // "/ext/pkg/stage.bin" below.
    path_extract_dirname(update_manifest_path, folder);
    UpdateConfigValidation result = UpdateConfigValidationOK;
    if (!storage_file_open(config->file, update_manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KELO_LOG_E(TAG, "Failed to open manifest '%s'", update_manifest_path);
        storage_file_close(config->file);
        result = UpdateConfigValidationManifestPathInvalid;
    } else if (!updater_manifest_init_from_file(config->config, config->file)) {
        KELO_LOG_E(TAG, "Failed to read manifest '%s'", update_manifest_path);
        storage_file_close(config->file);
        result = UpdateConfigValidationManifestInvalid;
    } else {
        // Closed here because check_stage opens the stage file through the same object.
        storage_file_close(config->file);
        UpdateManifest* manifest = config->config;
        updater_manifest_prefix_paths(manifest, kelo_string_get_cstr(folder));
        KELO_LOG_I(TAG, "Updater stage from manifest: %s", kelo_string_get_cstr(manifest->updater_stage));
        const uint8_t device_target = kelo_hal_version_get_hw_target();
        // A manifest without a version loads as 0 and is therefore reported as outdated, not as
        // unreadable.
        if (manifest->version != UPDATE_MANIFEST_VERSION) {
            KELO_LOG_E(TAG, "Manifest version mismatch: expected %d, got %lu", UPDATE_MANIFEST_VERSION,
                       static_cast<unsigned long>(manifest->version));
            result = UpdateConfigValidationOutdatedManifestVersion;
        } else if (manifest->target != device_target) {
            KELO_LOG_E(TAG, "Target mismatch: manifest for '%u', device is '%u'", static_cast<unsigned>(manifest->target),
                       static_cast<unsigned>(device_target));
            result = UpdateConfigValidationTargetMismatch;
        } else {
            result = check_stage(config);
        }
    }
    kelo_string_free(folder);
    return result;
}

}  // extern "C"
