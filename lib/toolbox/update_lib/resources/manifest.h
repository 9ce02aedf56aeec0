// The resources manifest: a text file listing the folders and files of an installed resource set, one
// entry per line ("V:text", "T:text", "D:path", "F:<32 hex digits>:<size>:path"), read forwards and
// backwards.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo/core/string.h"
#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    KeloString* name;  // path, or the text of a version or timestamp line
    uint32_t size;     // files only
    uint8_t hash[16];  // files only
} ResourceManifestEntry;

typedef struct ResourceManifestReader ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
// Read-only, existing file.
bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename);
// The next entry, or null at the end of the file (or at a file line whose size does not parse).
// The entry is the reader's own record, valid until the next call on the reader.
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader);
// The entry before the one returned last (after the end: the last entry), or null (reader unchanged).
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader);
// Back to the first line.
bool resource_manifest_rewind(ResourceManifestReader* reader);
void resource_manifest_reader_free(ResourceManifestReader* reader);

#ifdef __cplusplus
}
#endif
