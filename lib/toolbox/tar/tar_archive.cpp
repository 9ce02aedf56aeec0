// Tar archives on the storage over microtar: a plain I/O table over the archive File and a heatshrink
// table over the stream decoder, unpacking with a per-entry filter and retried file creation.
#include "toolbox/tar/tar_archive.h"

#include <string.h>

#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "microtar/microtar.h"
#include "toolbox/path.h"

#define TAG "TarArch"

struct TarArchive {
    Storage* storage;
    File* stream;
    mtar_t tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

namespace {

constexpr int kOpenTries = 10;
constexpr uint32_t kOpenRetryMs = 25;

struct HeatshrinkStream {
    CompressConfigHeatshrink heatshrink_config;
    File* stream;
    CompressStreamDecoder* decoder;
};

struct TarArchiveDirectoryOpParams {
    TarArchive* archive;
    const char* work_dir;
    TarArchiveNameConverter converter;
};

// Plain table: the stream is the archive File.
int plain_read(void* stream, void* data, unsigned size) {
    return storage_file_read(static_cast<File*>(stream), data, size) == size ? static_cast<int>(size) : MTAR_EREADFAIL;
}

int plain_write(void* stream, const void* data, unsigned size) {
    return storage_file_write(static_cast<File*>(stream), data, size) == size ? static_cast<int>(size)
                                                                               : MTAR_EWRITEFAIL;
}

int plain_seek(void* stream, unsigned offset) {
    return storage_file_seek(static_cast<File*>(stream), offset, true) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int plain_close(void* stream) {
    storage_file_close(static_cast<File*>(stream));  // stays allocated: the archive frees it
    return MTAR_ESUCCESS;
}

const mtar_ops_t plain_ops = {plain_read, plain_write, plain_seek, plain_close};

// Heatshrink table: the stream is a HeatshrinkStream; offsets are in the decompressed data.
int32_t heatshrink_file_read(void* context, uint8_t* buffer, size_t size) {
    File* file = static_cast<File*>(context);
    const size_t got = storage_file_read(file, buffer, size);
    if (storage_file_get_error(file) != FSE_OK) return -1;
    return static_cast<int32_t>(got);
}

int heatshrink_read(void* stream, void* data, unsigned size) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(stream);
    return compress_stream_decoder_read(hs->decoder, static_cast<uint8_t*>(data), size) ? static_cast<int>(size)
                                                                                       : MTAR_EREADFAIL;
}

int heatshrink_seek(void* stream, unsigned offset) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(stream);
    if (offset == 0) {
        if (!storage_file_seek(hs->stream, TAR_HEATSHRINK_HEADER_SIZE, true)) return MTAR_ESEEKFAIL;
        return compress_stream_decoder_rewind(hs->decoder) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
    }
    // Compressed data only moves forward; anything else is a seek failure, not a stop.
    if (offset < compress_stream_decoder_tell(hs->decoder)) return MTAR_ESEEKFAIL;
    return compress_stream_decoder_seek(hs->decoder, offset) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int heatshrink_close(void* stream) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(stream);
    compress_stream_decoder_free(hs->decoder);
    storage_file_close(hs->stream);
    kelo_free(hs);
    return MTAR_ESUCCESS;
}

const mtar_ops_t heatshrink_ops = {heatshrink_read, nullptr, heatshrink_seek, heatshrink_close};

// An entry that would write outside the destination is refused, and the unpack fails.
bool check_entry_name(const char* name) {
    if (tar_archive_entry_name_is_safe(name)) return true;
    KELO_LOG_E(TAG, "Refusing entry \"%s\": a \"..\" in its name leads out of the destination", name);
    return false;
}

bool extract_file(TarArchive* archive, const mtar_header_t* header, const char* path) {
    File* out = storage_file_alloc(archive->storage);
    uint8_t* buffer = static_cast<uint8_t*>(kelo_malloc(TAR_EXTRACT_BUFFER_SIZE));
    bool opened = false;
    for (int tries_left = kOpenTries - 1; tries_left >= 0; --tries_left) {
        if (storage_file_open(out, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            opened = true;
            break;
        }
        KELO_LOG_W(TAG, "Failed to open '%s', reties: %d", path, tries_left);
        storage_file_close(out);
        kelo_delay_ms(kOpenRetryMs);
    }
    bool ok = opened;
    size_t remaining = header->size;
    while (ok && remaining > 0) {
        const size_t chunk = remaining < TAR_EXTRACT_BUFFER_SIZE ? remaining : TAR_EXTRACT_BUFFER_SIZE;
        if (mtar_read_data(&archive->tar, buffer, static_cast<unsigned>(chunk)) != MTAR_ESUCCESS) {
            ok = false;
            break;
        }
        // A short write (card full, card error) would leave a truncated file behind a successful unpack.
        if (storage_file_write(out, buffer, chunk) != chunk) ok = false;
        remaining -= chunk;
    }
    if (opened && !storage_file_close(out)) ok = false;
    storage_file_free(out);
    kelo_free(buffer);
    return ok;
}

int entry_step(mtar_t* tar, const mtar_header_t* header, void* context) {
    (void)tar;
    TarArchiveDirectoryOpParams* params = static_cast<TarArchiveDirectoryOpParams*>(context);
    TarArchive* archive = params->archive;
    const bool is_directory = header->type == MTAR_TDIR;
    if (archive->unpack_cb != nullptr && !archive->unpack_cb(header->name, is_directory, archive->unpack_cb_context)) {
        KELO_LOG_W(TAG, "filter: skipping entry \"%s\"", header->name);
        return 0;
    }

    if (is_directory) {
        if (strcmp(header->name, "/") == 0) return 0;
        if (!check_entry_name(header->name)) return -1;
        KeloString* path = kelo_string_alloc();
        path_concat(params->work_dir, header->name, path);
        const bool ok = storage_simply_mkdir(archive->storage, kelo_string_get_cstr(path));
        kelo_string_free(path);
        return ok ? 0 : -1;
    }

    if (header->type == MTAR_TREG || header->type == 0) {
        KELO_LOG_D(TAG, "Extracting %u bytes to '%s'", header->size, header->name);
        KeloString* name = kelo_string_alloc_set_str(header->name);
        if (params->converter != nullptr) params->converter(name);
        bool ok = check_entry_name(kelo_string_get_cstr(name));
        if (ok) {
            KeloString* path = kelo_string_alloc();
            path_concat(params->work_dir, kelo_string_get_cstr(name), path);
            ok = extract_file(archive, header, kelo_string_get_cstr(path));
            kelo_string_free(path);
        }
        kelo_string_free(name);
        return ok ? 0 : -1;
    }

    KELO_LOG_W(TAG, "not extracting unsupported type \"%s\"", header->name);
    return 0;
}

bool open_heatshrink(TarArchive* archive, const char* path) {
    if (!storage_file_open(archive->stream, path, FSAM_READ, FSOM_OPEN_EXISTING)) return false;
    uint8_t header[TAR_HEATSHRINK_HEADER_SIZE];
    CompressConfigHeatshrink config;
    if (storage_file_read(archive->stream, header, sizeof(header)) != sizeof(header) ||
        !tar_archive_parse_heatshrink_header(header, &config)) {
        storage_file_close(archive->stream);
        return false;
    }
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(kelo_malloc(sizeof(HeatshrinkStream)));
    hs->heatshrink_config = config;
    hs->stream = archive->stream;
    hs->decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &hs->heatshrink_config, heatshrink_file_read,
                                                archive->stream);
    if (hs->decoder == nullptr) {
        // Window or lookahead out of range: not an archive this decoder can read.
        kelo_free(hs);
        storage_file_close(archive->stream);
        return false;
    }
    return mtar_open(&archive->tar, &heatshrink_ops, hs, "r") == MTAR_ESUCCESS;
}

}  // namespace

bool tar_archive_parse_heatshrink_header(const uint8_t header[TAR_HEATSHRINK_HEADER_SIZE],
                                         CompressConfigHeatshrink* config) {
    kelo_check(header != nullptr && config != nullptr);
    const uint32_t magic = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                           static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
    if (magic != TAR_HEATSHRINK_MAGIC) return false;
    config->window_sz2 = header[5];
    config->lookahead_sz2 = header[6];
    config->input_buffer_sz = TAR_HEATSHRINK_INPUT_BUFFER_SIZE;
    return true;
}

bool tar_archive_entry_name_is_safe(const char* name) {
    kelo_check(name != nullptr);
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            // Surrounding blanks are trimmed by the join, so " .." counts as well.
            const char* start = part;
            const char* end = p;
            while (start < end && (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n')) ++start;
            while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
            if (end - start == 2 && start[0] == '.' && start[1] == '.') return false;
            if (*p == '\0') return true;
            part = p + 1;
        }
    }
}

TarArchive* tar_archive_alloc(Storage* storage) {
    kelo_check(storage != nullptr);
    TarArchive* archive = static_cast<TarArchive*>(kelo_malloc(sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    kelo_check(archive != nullptr);
    kelo_check(path != nullptr);
    kelo_check(archive->tar.access == 0);  // opened once
    switch (mode) {
        case TarOpenModeRead:
            if (!storage_file_open(archive->stream, path, FSAM_READ, FSOM_OPEN_EXISTING)) return false;
            return mtar_open(&archive->tar, &plain_ops, archive->stream, "r") == MTAR_ESUCCESS;
        case TarOpenModeWrite:
            if (!storage_file_open(archive->stream, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) return false;
            return mtar_open(&archive->tar, &plain_ops, archive->stream, "w") == MTAR_ESUCCESS;
        case TarOpenModeReadHeatshrink:
            return open_heatshrink(archive, path);
    }
    return false;
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    kelo_check(archive != nullptr);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total) {
    kelo_check(archive != nullptr);
    if (archive->tar.access == 'w') return false;
    if (processed != nullptr) *processed = static_cast<int32_t>(storage_file_tell(archive->stream));
    if (total != nullptr) *total = static_cast<int32_t>(storage_file_size(archive->stream));
    return true;
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    kelo_check(archive != nullptr);
    kelo_check(destination != nullptr);
    KELO_LOG_I(TAG, "Restoring '%s'", destination);
    TarArchiveDirectoryOpParams params = {archive, destination, converter};
    return mtar_foreach(&archive->tar, entry_step, &params) == MTAR_ESUCCESS;
}

void tar_archive_free(TarArchive* archive) {
    kelo_check(archive != nullptr);
    if (archive->tar.access != 0) mtar_close(&archive->tar);
    storage_file_free(archive->stream);
    kelo_free(archive);
}
