// The update manifest: a small JSON document naming the files of an update package.
//
//   {"version": 1, "target": 20, "updater_stage": "stage.bin", "updater_stage_crc32": 3735928559,
//    "updater_dfu": "firmware.dfu", "updater_resources": "resources.tar", "updater_sil_fw": "fw.rps",
//    "updater_sil_radio_fw": "nwp.rps", "update_name": "1.4.2"}
//
// Keys are matched without regard to case; absent keys and keys of another type read as 0 / empty.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kelo/core/string.h"
#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    KeloString* updater_stage;
    KeloString* updater_resources;
    KeloString* updater_sil_fw;
    KeloString* updater_sil_radio_fw;
    KeloString* updater_dfu;
    KeloString* update_name;
    uint8_t target;
} UpdateManifest;

typedef enum : uint8_t {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

#define UPDATE_MANIFEST_PATH_COUNT 5

UpdateManifest* updater_manifest_alloc(void);
// Null is ignored.
void updater_manifest_free(UpdateManifest* manifest);

// Reads the whole open file in one read and parses it; false for an empty, short or unparsable file.
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);
// Parses `json_size` bytes; a parse error leaves the manifest unchanged.
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json_data, size_t json_size);
// Puts the five file names under `prefix` (an absolute name is placed under it too).
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

// The manifest's own string for the path; null for an unknown selector.
KeloString* updater_manifest_get_path(UpdateManifest* manifest, UpdateManifestPath path);
uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);

#ifdef __cplusplus
}
#endif
