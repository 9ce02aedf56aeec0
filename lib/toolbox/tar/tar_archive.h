// Tar archives on the storage: open plain or heatshrink-compressed, unpack into a folder with a per-entry
// filter, retrying file creation. The tar format itself is read by microtar.
//
// Compressed archive file: "HSDS" (0x53445348 little-endian), a version byte (not examined), window_sz2,
// lookahead_sz2, then the heatshrink-encoded bytes of a plain tar archive.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kelo/core/string.h"
#include "storage.h"
#include "toolbox/compress.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAR_HEATSHRINK_MAGIC 0x53445348u
#define TAR_HEATSHRINK_HEADER_SIZE 7u
#define TAR_HEATSHRINK_INPUT_BUFFER_SIZE 16384u
#define TAR_EXTRACT_BUFFER_SIZE 16384u

typedef struct TarArchive TarArchive;

typedef enum : uint8_t {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
} TarOpenMode;

// Per-entry filter: false skips the entry.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);
// May rewrite a regular file's name before it is joined to the destination.
typedef void (*TarArchiveNameConverter)(KeloString* name);

TarArchive* tar_archive_alloc(Storage* storage);
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);
// False for an archive in write access. Otherwise the archive file's position (for a compressed archive,
// compressed bytes consumed) and its size, each where the pointer is not null.
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total);
// Extracts every entry under `destination`. Refuses (and fails on) an entry whose name has a ".." part.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);
// Closes the archive if it is open, frees the File and the archive.
void tar_archive_free(TarArchive* archive);

// Host-usable pieces of the same rules (package tools check archives the way the unpacker does).

// Parses the 7-byte header of a compressed archive into `config` (input buffer: 16384). False when the
// magic is wrong.
bool tar_archive_parse_heatshrink_header(const uint8_t header[TAR_HEATSHRINK_HEADER_SIZE],
                                         CompressConfigHeatshrink* config);
// True when an entry name can be unpacked under a folder without leaving it: no ".." part (with "/" or
// "\" as the separator). A leading "/" is dropped by the join, so absolute names stay inside.
bool tar_archive_entry_name_is_safe(const char* name);

#ifdef __cplusplus
}
#endif
