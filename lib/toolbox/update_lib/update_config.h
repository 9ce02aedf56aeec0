// The update configuration: the pointer file, the manifest it names and the package checks made
// before any stage touches the device.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo/core/string.h"
#include "storage.h"
#include "toolbox/update_lib/update_manifest.h"

#ifdef __cplusplus
extern "C" {
#endif

// Written by whatever stages an update: the manifest's full path, nothing else.
#define UPDATE_POINTER_FILE_PATH "/ext/.sys_update.txt"

typedef struct {
    Storage* storage;         // the "storage" record, open for the configuration's lifetime
    File* file;               // reused for the manifest and the stage file, closed between uses
    UpdateManifest* config;   // owned
} UpdateConfig;

typedef enum : uint8_t {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

// The only manifest format version this updater reads.
#define UPDATE_MANIFEST_VERSION 1

// Reads the pointer file (at most 255 bytes, taken verbatim) into `manifest_path_output`.
bool update_config_read_pointer_file(Storage* storage, KeloString* manifest_path_output);

UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* config);
// Loads the manifest at `update_manifest_path`, resolves its paths into the manifest's folder and
// checks version, hardware target and stage CRC, in this order; the first failure is the result.
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* update_manifest_path);
UpdateManifest* update_config_get_manifest(UpdateConfig* config);

#ifdef __cplusplus
}
#endif
