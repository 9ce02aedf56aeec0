/*
 * Turns the JSON text of a manifest into an UpdateManifest and hands its fields out through
 * getters. A caller allocates the manifest, fills it from an open file or from memory, may then
 * prefix its paths, and frees it at the end. The file route loads the text into a temporary heap
 * buffer and passes it to the memory route, which does the parsing. Parsing and prefixing change
 * the contents of the manifest's strings, while the string objects stay the same from allocation
 * to free.
 */
#include "toolbox/update_lib/update_manifest.h"

#include <cjson/cJSON.h>
#include <math.h>

#include "kelo/core/check.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/memmgr_heap.h"
#include "toolbox/path.h"

namespace {

// cJSON allocates: its blocks come from the firmware heap like every other firmware allocation.
void* json_malloc(size_t size) { return kelo_malloc(size == 0 ? 1 : size); }

// Both hooks are set together because a block from json_malloc must go back through kelo_free.
// cJSON keeps them in global state, so they also apply to later cJSON calls elsewhere in the
// program.
void use_firmware_heap() {
    static cJSON_Hooks hooks = {json_malloc, kelo_free};
    cJSON_InitHooks(&hooks);
}

// The number's value as an unsigned 32-bit integer, the fraction dropped. Values the cast cannot
// represent wrap modulo 2^32 instead of being undefined; non-finite ones read as 0.
uint32_t number_to_u32(double value) {
    // The bound lies just under 2^63 (about 9.223e18), which keeps the cast to int64_t defined;
    // larger magnitudes read as 0. The second cast keeps the low 32 bits: 4294967298.7 becomes 2,
    // and -1 becomes 4294967295.
    if (!isfinite(value) || fabs(value) >= 9.2e18) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

uint32_t read_u32(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    // valuedouble is used because cJSON clamps valueint to the int range: a CRC of 3735928559
    // would read as 2147483647. cJSON_IsNumber is false for a null item, which covers an absent
    // key.
    return cJSON_IsNumber(item) ? number_to_u32(item->valuedouble) : 0;
}

// Writes `out` on every path, so parsing into a used manifest leaves no name behind from the
// earlier document.
void read_string(const cJSON* root, const char* key, KeloString* out) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    kelo_string_set_str(out, cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "");
}

}  // namespace

extern "C" {

// The strings must exist before a parse, which writes into them. A string field added here needs
// its release in updater_manifest_free.
UpdateManifest* updater_manifest_alloc(void) {
    auto* manifest = static_cast<UpdateManifest*>(kelo_malloc(sizeof(UpdateManifest)));
    manifest->updater_stage = kelo_string_alloc();
    manifest->updater_resources = kelo_string_alloc();
    manifest->updater_sil_fw = kelo_string_alloc();
    manifest->updater_sil_radio_fw = kelo_string_alloc();
    manifest->updater_dfu = kelo_string_alloc();
    manifest->update_name = kelo_string_alloc();
    return manifest;
}

// Pointers obtained from updater_manifest_get_path die with the manifest.
void updater_manifest_free(UpdateManifest* manifest) {
    if (manifest == nullptr) return;
    kelo_string_free(manifest->updater_stage);
    kelo_string_free(manifest->updater_resources);
    kelo_string_free(manifest->updater_sil_fw);
    kelo_string_free(manifest->updater_sil_radio_fw);
    kelo_string_free(manifest->updater_dfu);
    kelo_string_free(manifest->update_name);
    kelo_free(manifest);
}

bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    kelo_check(manifest != nullptr && file != nullptr);
    const uint64_t size = storage_file_size(file);
    // The document and its parsed tree must fit the heap, whose exhaustion would crash: a file that
    // takes more than half of the free heap (a wrong file named by the pointer) is refused instead.
    if (size == 0 || size >= xPortGetFreeHeapSize() / 2) return false;
    // The size check keeps `size` below half the free heap, so neither the narrowing nor the extra
    // byte for the terminator can overflow.
    char* buffer = static_cast<char*>(kelo_malloc(static_cast<size_t>(size) + 1));
    // A short read fails here, before the manifest is touched.
    bool ok = storage_file_read(file, buffer, static_cast<size_t>(size)) == size;
    if (ok) {
        buffer[size] = '\0';
        ok = updater_manifest_init_from_memory(manifest, buffer, static_cast<size_t>(size));
    }
    // cJSON copies text out of its input and the tree is already deleted, so the parser holds no
    // pointer into the buffer.
    kelo_free(buffer);
    return ok;
}

// True means that the text parsed, not that a key was found: `{}` succeeds and leaves numbers at 0
// and strings empty.
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json_data, size_t json_size) {
    kelo_check(manifest != nullptr && json_data != nullptr);
    use_firmware_heap();
    cJSON* root = cJSON_ParseWithLength(json_data, json_size);
    if (root == nullptr) return false;
    manifest->version = read_u32(root, "version");
    const cJSON* target = cJSON_GetObjectItem(root, "target");
    // Only the low byte is kept: 276 (0x114) is stored as 20.
    manifest->target = cJSON_IsNumber(target) ? static_cast<uint8_t>(target->valueint & 0xFF) : 0;
    manifest->updater_stage_crc32 = read_u32(root, "updater_stage_crc32");
    read_string(root, "updater_stage", manifest->updater_stage);
    read_string(root, "updater_resources", manifest->updater_resources);
    read_string(root, "updater_sil_fw", manifest->updater_sil_fw);
    read_string(root, "updater_sil_radio_fw", manifest->updater_sil_radio_fw);
    read_string(root, "updater_dfu", manifest->updater_dfu);
    read_string(root, "update_name", manifest->update_name);
    cJSON_Delete(root);
    return true;
}

// Prefixes whatever the paths hold now, so a second call nests them under the prefix again. Empty
// paths stay empty, which keeps an absent file recognisable; update_name is not a path and is left
// alone.
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    kelo_check(manifest != nullptr && prefix != nullptr);
    KeloString* scratch = kelo_string_alloc();
    // Relies on the selectors running from 0 without gaps; a new one must also raise
    // UPDATE_MANIFEST_PATH_COUNT.
    for (uint8_t i = 0; i < UPDATE_MANIFEST_PATH_COUNT; ++i) {
        KeloString* path = updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(i));
        if (kelo_string_empty(path)) continue;
        // The result is built in `scratch` because the old name is still needed for the append.
        kelo_string_set_str(scratch, prefix);
        path_append(scratch, kelo_string_get_cstr(path));
        kelo_string_set(path, scratch);
    }
    kelo_string_free(scratch);
}

KeloString* updater_manifest_get_path(UpdateManifest* manifest, UpdateManifestPath path) {
    kelo_check(manifest != nullptr);
    switch (path) {
        case UpdateManifestPathStage: return manifest->updater_stage;
        case UpdateManifestPathResources: return manifest->updater_resources;
        case UpdateManifestPath917: return manifest->updater_sil_fw;
        case UpdateManifestPath917Radio: return manifest->updater_sil_radio_fw;
        case UpdateManifestPathDfu: return manifest->updater_dfu;
    }
    // Reached only by a value outside the enumerators, such as 5 cast to the type.
    return nullptr;
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    kelo_check(manifest != nullptr);
    return manifest->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    kelo_check(manifest != nullptr);
    return manifest->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    kelo_check(manifest != nullptr);
    return manifest->updater_stage_crc32;
}

}  // extern "C"
