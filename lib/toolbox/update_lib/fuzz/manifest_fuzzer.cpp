// libFuzzer target: the update manifest parser and path resolution on arbitrary bytes. Any result is
// fine; a crash, a sanitizer report or a heap block left behind is not.
#include <cstring>

#include "board_fuzz.h"
#include "kelo/core/memmgr_heap.h"
#include "toolbox/update_lib/update_manifest.h"

namespace {

int one_input(const uint8_t* data, size_t size) {
    const size_t free_before = xPortGetFreeHeapSize();
    UpdateManifest* manifest = updater_manifest_alloc();
    if (updater_manifest_init_from_memory(manifest, reinterpret_cast<const char*>(data), size)) {
        updater_manifest_prefix_paths(manifest, "/ext/update/pkg");
        for (int i = 0; i < UPDATE_MANIFEST_PATH_COUNT; ++i) {
            const KeloString* path = updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(i));
            // Every resolved name lies below the folder.
            if (!kelo_string_empty(path) && std::strncmp(kelo_string_get_cstr(path), "/ext/update/pkg/", 16) != 0)
                __builtin_trap();
        }
    }
    updater_manifest_free(manifest);
    if (xPortGetFreeHeapSize() != free_before) __builtin_trap();
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return update_fuzz::run(argc, argv, one_input); }
