// File stream: the operations table over one storage File.
#include "toolbox/stream/file_stream.h"

#include "kelo/core/check.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/string.h"
#include "toolbox/stream/stream_i.h"

namespace {

// Passes each table operation to one storage File, with no cache in between. A stream comes from
// file_stream_alloc, gets its file through file_stream_open and ends in fs_free; the generic
// stream functions reach the code here through file_stream_vtable. The File's position is the
// stream's only position, so seeks, reads, writes and truncation act on shared state and their
// order matters. stream_base has to stay the first field, because as_file_stream casts the Stream
// pointer to the whole object.
struct FileStream {
    Stream stream_base;
    Storage* storage;
    File* file;
};

extern const StreamVTable file_stream_vtable;

// The table's address serves as the type tag: a stream with another table stops the system before
// the cast can misread its memory.
FileStream* as_file_stream(Stream* stream) {
    kelo_check(stream != nullptr);
    kelo_check(stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

void fs_free(Stream* stream) {
    FileStream* fs = as_file_stream(stream);
    storage_file_free(fs->file);  // closes it
    kelo_free(fs);
}

bool fs_eof(Stream* stream) { return storage_file_eof(as_file_stream(stream)->file); }

size_t fs_tell(Stream* stream) {
    return static_cast<uint32_t>(storage_file_tell(as_file_stream(stream)->file));
}

size_t fs_size(Stream* stream) {
    return static_cast<uint32_t>(storage_file_size(as_file_stream(stream)->file));
}

void fs_clean(Stream* stream) {
    FileStream* fs = as_file_stream(stream);
    // Truncation cuts at the current position, so this seek must come first.
    storage_file_seek(fs->file, 0, true);
    storage_file_truncate(fs->file);
}

bool fs_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    FileStream* fs = as_file_stream(stream);
    // 64 bits wide, so that position plus offset cannot wrap and a result below zero stays
    // negative for the range test.
    int64_t target = 0;
    bool valid = true;
    switch (offset_type) {
        case StreamOffsetFromStart:
            target = offset;
            break;
        case StreamOffsetFromCurrent:
            target = static_cast<int64_t>(fs_tell(stream)) + offset;
            break;
        case StreamOffsetFromEnd:
            target = static_cast<int64_t>(fs_size(stream)) + offset;
            break;
        default:
            valid = false;
            break;
    }
    // A failed seek still moves: to 0 here, to the end when the target lies past it. At 997, an
    // offset of -998 gives -1, so the position becomes 0.
    if (!valid || target < 0) {
        storage_file_seek(fs->file, 0, true);
        return false;
    }
    const size_t size = fs_size(stream);
    if (static_cast<uint64_t>(target) > size) {
        storage_file_seek(fs->file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(fs->file, static_cast<uint32_t>(target), true);
}

size_t fs_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(as_file_stream(stream)->file, data, size);
}

size_t fs_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(as_file_stream(stream)->file, data, size);
}

// Rewrites the file through a scratch file: head, inserted bytes, tail, then everything back.
bool fs_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx) {
    // The file's own bytes stay untouched until the scratch file holds the complete new content,
    // so a callback returning false leaves them as they were.
    FileStream* fs = as_file_stream(stream);
    KeloString* name = kelo_string_alloc();
    storage_get_next_filename(fs->storage, "/ext", ".scratch", ".pad", name, 255);
    KeloString* scratch_path = kelo_string_alloc_printf("/ext/%s.pad", kelo_string_get_cstr(name));
    kelo_string_free(name);

    Stream* scratch = file_stream_alloc(fs->storage);
    bool result = false;
    // Only a scratch file this call created is removed afterwards: a failed exclusive create means the name
    // belongs to someone else.
    const bool created = file_stream_open(scratch, kelo_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW);
    do {
        if (!created) break;
        const size_t position = fs_tell(stream);
        const size_t size = fs_size(stream);
        if (!stream_rewind(stream)) break;
        if (stream_copy(stream, scratch, position) != position) break;
        // Compared by subtraction, as position + delete_size could overflow. With 10 bytes,
        // position 8 and delete_size 100, this gives 2 and a tail of 0.
        const size_t to_delete = delete_size < size - position ? delete_size : size - position;
        const size_t tail = size - position - to_delete;
        if (write_callback != nullptr && !write_callback(scratch, ctx)) break;
        // Asked of the scratch file because the callback may write any number of bytes.
        const size_t new_position = stream_tell(scratch);
        if (to_delete > 0 && !stream_seek(stream, static_cast<int32_t>(to_delete), StreamOffsetFromCurrent)) break;
        if (stream_copy(stream, scratch, tail) != tail) break;
        if (!stream_rewind(stream) || !stream_rewind(scratch)) break;
        const size_t total = stream_size(scratch);
        if (stream_copy(scratch, stream, total) != total) break;
        // The copy back stopped at `total`, so the cut falls there; without it a shorter result
        // would keep old bytes behind it.
        if (!storage_file_truncate(fs->file)) break;
        result = stream_seek(stream, static_cast<int32_t>(new_position), StreamOffsetFromStart);
    } while (false);

    // Freeing closes the scratch file before it is removed by name.
    stream_free(scratch);
    if (created) storage_common_remove(fs->storage, kelo_string_get_cstr(scratch_path));
    kelo_string_free(scratch_path);
    return result;
}

// C++ wants designators in the order of StreamVTable's members, so a new slot goes at the matching
// place here.
const StreamVTable file_stream_vtable = {
    .free = fs_free,
    .eof = fs_eof,
    .clean = fs_clean,
    .seek = fs_seek,
    .tell = fs_tell,
    .size = fs_size,
    .write = fs_write,
    .read = fs_read,
    .delete_and_insert = fs_delete_and_insert,
};

}  // namespace

Stream* file_stream_alloc(Storage* storage) {
    kelo_check(storage != nullptr);
    FileStream* fs = static_cast<FileStream*>(kelo_malloc(sizeof(FileStream)));
    fs->stream_base.vtable = &file_stream_vtable;
    fs->storage = storage;
    fs->file = storage_file_alloc(storage);
    return &fs->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_file_open(as_file_stream(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) { return storage_file_close(as_file_stream(stream)->file); }

FS_Error file_stream_get_error(Stream* stream) { return storage_file_get_error(as_file_stream(stream)->file); }
