// Buffered file stream: a 1024-byte cache in front of a file stream. The cache mirrors the block of the
// file that starts where the inner stream was when the cache was filled or first written; it is empty,
// holds read data, or holds pending writes (sync_pending).
#include "toolbox/stream/buffered_file_stream.h"

#include <string.h>

#include "kelo/core/check.h"
#include "kelo/core/memmgr.h"
#include "toolbox/stream/file_stream.h"
#include "toolbox/stream/stream_i.h"

namespace {

struct StreamCache {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size;  // valid bytes in data
    size_t position;   // read or write position inside data
};

struct BufferedFileStream {
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    bool sync_pending;
};

extern const StreamVTable buffered_file_stream_vtable;

BufferedFileStream* as_buffered(Stream* stream) {
    kelo_check(stream != nullptr);
    kelo_check(stream->vtable == &buffered_file_stream_vtable);
    BufferedFileStream* bs = reinterpret_cast<BufferedFileStream*>(stream);
    kelo_check(bs->cache->position <= bs->cache->data_size);
    kelo_check(bs->cache->data_size <= STREAM_CACHE_SIZE);
    return bs;
}

void cache_drop(StreamCache* cache) {
    cache->data_size = 0;
    cache->position = 0;
}

// Writes the pending bytes and leaves the inner stream at the logical position.
bool flush_pending(BufferedFileStream* bs) {
    StreamCache* cache = bs->cache;
    const size_t written = stream_write(bs->file_stream, cache->data, cache->data_size);
    if (written != cache->data_size) {
        // Keep the bytes pending and the inner stream where the block starts, so a later sync retries them.
        if (written > 0) stream_seek(bs->file_stream, -static_cast<int32_t>(written), StreamOffsetFromCurrent);
        return false;
    }
    bool ok = true;
    if (cache->position < cache->data_size) {
        ok = stream_seek(bs->file_stream, -static_cast<int32_t>(cache->data_size - cache->position),
                         StreamOffsetFromCurrent);
    }
    cache_drop(cache);
    bs->sync_pending = false;
    return ok;
}

// Drops read data, moving the inner stream back over the bytes not yet consumed.
bool give_back(BufferedFileStream* bs) {
    StreamCache* cache = bs->cache;
    bool ok = true;
    if (cache->data_size > 0 && cache->position < cache->data_size) {
        ok = stream_seek(bs->file_stream, -static_cast<int32_t>(cache->data_size - cache->position),
                         StreamOffsetFromCurrent);
    }
    cache_drop(cache);
    return ok;
}

bool settle(BufferedFileStream* bs) { return bs->sync_pending ? flush_pending(bs) : give_back(bs); }

void bfs_free(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    if (bs->sync_pending) flush_pending(bs);
    stream_free(bs->file_stream);
    kelo_free(bs->cache);
    kelo_free(bs);
}

size_t bfs_tell(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    const size_t inner = stream_tell(bs->file_stream);
    return inner + bs->cache->position - (bs->sync_pending ? 0 : bs->cache->data_size);
}

size_t bfs_size(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    const size_t inner_size = stream_size(bs->file_stream);
    if (!bs->sync_pending) return inner_size;
    const size_t end = stream_tell(bs->file_stream) + bs->cache->data_size;
    return end > inner_size ? end : inner_size;
}

bool bfs_eof(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    if (!bs->sync_pending) return stream_eof(bs->file_stream) && bs->cache->position == bs->cache->data_size;
    return bfs_tell(stream) >= bfs_size(stream);
}

void bfs_clean(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    cache_drop(bs->cache);
    bs->sync_pending = false;
    stream_clean(bs->file_stream);
}

bool bfs_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* bs = as_buffered(stream);
    StreamCache* cache = bs->cache;
    int64_t remainder = offset;
    if (offset_type == StreamOffsetFromCurrent) {
        if (remainder > 0) {
            const int64_t room = static_cast<int64_t>(cache->data_size - cache->position);
            const int64_t step = remainder < room ? remainder : room;
            cache->position += static_cast<size_t>(step);
            remainder -= step;
        } else if (remainder < 0) {
            const int64_t room = static_cast<int64_t>(cache->position);
            const int64_t step = -remainder < room ? -remainder : room;
            cache->position -= static_cast<size_t>(step);
            remainder += step;
        }
        if (remainder == 0) return true;
    }
    if (bs->sync_pending) {
        if (!flush_pending(bs)) return false;  // the inner stream is now at the logical position
    } else {
        // The inner stream is at the end of the cached block; a backward remainder starts at the cache's start.
        if (offset_type == StreamOffsetFromCurrent && remainder < 0) {
            remainder -= static_cast<int64_t>(cache->data_size);
        }
        cache_drop(cache);
    }
    if (remainder < INT32_MIN || remainder > INT32_MAX) return false;
    return stream_seek(bs->file_stream, static_cast<int32_t>(remainder), offset_type);
}

size_t bfs_read(Stream* stream, uint8_t* data, size_t size) {
    BufferedFileStream* bs = as_buffered(stream);
    StreamCache* cache = bs->cache;
    size_t done = 0;
    while (done < size) {
        if (cache->position < cache->data_size) {
            size_t n = cache->data_size - cache->position;
            if (n > size - done) n = size - done;
            memcpy(data + done, cache->data + cache->position, n);
            cache->position += n;
            done += n;
            continue;
        }
        if (bs->sync_pending && !flush_pending(bs)) break;
        cache->data_size = stream_read(bs->file_stream, cache->data, STREAM_CACHE_SIZE);
        cache->position = 0;
        if (cache->data_size == 0) break;
    }
    return done;
}

size_t bfs_write(Stream* stream, const uint8_t* data, size_t size) {
    BufferedFileStream* bs = as_buffered(stream);
    StreamCache* cache = bs->cache;
    if (!bs->sync_pending && !give_back(bs)) return 0;
    size_t done = 0;
    while (done < size) {
        // A full cache left by a failed write-out is retried before more bytes go in.
        if (cache->position == STREAM_CACHE_SIZE && !flush_pending(bs)) break;
        size_t n = STREAM_CACHE_SIZE - cache->position;
        if (n > size - done) n = size - done;
        memcpy(cache->data + cache->position, data + done, n);
        cache->position += n;
        if (cache->position > cache->data_size) cache->data_size = cache->position;
        bs->sync_pending = true;
        done += n;
        if (cache->position == STREAM_CACHE_SIZE && !flush_pending(bs)) break;
    }
    return done;
}

bool bfs_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx) {
    BufferedFileStream* bs = as_buffered(stream);
    if (!settle(bs)) return false;
    return stream_delete_and_insert(bs->file_stream, delete_size, write_callback, ctx);
}

const StreamVTable buffered_file_stream_vtable = {
    .free = bfs_free,
    .eof = bfs_eof,
    .clean = bfs_clean,
    .seek = bfs_seek,
    .tell = bfs_tell,
    .size = bfs_size,
    .write = bfs_write,
    .read = bfs_read,
    .delete_and_insert = bfs_delete_and_insert,
};

}  // namespace

Stream* buffered_file_stream_alloc(Storage* storage) {
    BufferedFileStream* bs = static_cast<BufferedFileStream*>(kelo_malloc(sizeof(BufferedFileStream)));
    bs->stream_base.vtable = &buffered_file_stream_vtable;
    bs->file_stream = file_stream_alloc(storage);
    bs->cache = static_cast<StreamCache*>(kelo_malloc(sizeof(StreamCache)));
    bs->sync_pending = false;
    return &bs->stream_base;
}

bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BufferedFileStream* bs = as_buffered(stream);
    return file_stream_open(bs->file_stream, path, access_mode, open_mode);
}

bool buffered_file_stream_sync(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    return bs->sync_pending ? flush_pending(bs) : true;
}

bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    if (!settle(bs)) return false;
    return file_stream_close(bs->file_stream);
}

FS_Error buffered_file_stream_get_error(Stream* stream) {
    return file_stream_get_error(as_buffered(stream)->file_stream);
}
