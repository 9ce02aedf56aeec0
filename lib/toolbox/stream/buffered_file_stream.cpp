// Buffered file stream: a 1024-byte cache in front of a file stream. The cache mirrors the block of the
// file that starts where the inner stream was when the cache was filled or first written; it is empty,
// holds read data, or holds pending writes (sync_pending).
//
// Text readers move in small steps both ways (32-byte reads, seeks back over what they read beyond a line
// end, a backward character search), so the cache is kept across their seeks:
// - the stream remembers where the inner stream stands: telling the position costs no storage request,
//   and a seek whose target lies in the cached read data stays in the cache, absolute or relative;
// - a refill keeps the last 64 bytes read, so stepping back a little after a refill stays in the cache;
// - a seek to just before the cached read data reads the KiB that ends 256 bytes after the target, so a
//   backward scan costs a refill per 768 bytes, and a line read forward from there stays inside it.
#include "toolbox/stream/buffered_file_stream.h"

#include <string.h>

#include "kelo/core/check.h"
#include "kelo/core/memmgr.h"
#include "toolbox/stream/file_stream.h"
#include "toolbox/stream/stream_i.h"

namespace {

// A refill keeps the last bytes read: a line reader steps back at most a 32-byte block over them.
constexpr size_t kKeptOnRefill = 64;
// Reading backwards, the new block reaches this far past the target: a line read forward from a line
// start found there stays in the block unless it is longer than about 220 bytes.
constexpr size_t kAheadOnFillBehind = 256;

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
    bool inner_known;       // inner_position is the inner stream's position
    size_t inner_position;  //   (unknown after an append open, a failed seek, a clean, a delete-and-insert)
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

// The inner stream, with its position followed.
size_t inner_tell(BufferedFileStream* bs) {
    if (!bs->inner_known) {
        bs->inner_position = stream_tell(bs->file_stream);
        bs->inner_known = true;
    }
    return bs->inner_position;
}

bool inner_seek(BufferedFileStream* bs, int32_t offset, StreamOffset offset_type) {
    const bool ok = stream_seek(bs->file_stream, offset, offset_type);
    if (ok && offset_type == StreamOffsetFromStart) {
        bs->inner_position = static_cast<size_t>(offset);
        bs->inner_known = true;
    } else if (ok && offset_type == StreamOffsetFromCurrent && bs->inner_known) {
        bs->inner_position += static_cast<size_t>(static_cast<int64_t>(offset));
    } else {
        bs->inner_known = false;  // moved to a clamp, or from the end
    }
    return ok;
}

size_t inner_read(BufferedFileStream* bs, uint8_t* data, size_t size) {
    const size_t got = stream_read(bs->file_stream, data, size);
    bs->inner_position += got;
    return got;
}

size_t inner_write(BufferedFileStream* bs, const uint8_t* data, size_t size) {
    const size_t written = stream_write(bs->file_stream, data, size);
    bs->inner_position += written;
    return written;
}

// Writes the pending bytes and leaves the inner stream at the logical position.
bool flush_pending(BufferedFileStream* bs) {
    StreamCache* cache = bs->cache;
    const size_t written = inner_write(bs, cache->data, cache->data_size);
    if (written != cache->data_size) {
        // Keep the bytes pending and the inner stream where the block starts, so a later sync retries them.
        if (written > 0) inner_seek(bs, -static_cast<int32_t>(written), StreamOffsetFromCurrent);
        return false;
    }
    bool ok = true;
    if (cache->position < cache->data_size) {
        ok = inner_seek(bs, -static_cast<int32_t>(cache->data_size - cache->position), StreamOffsetFromCurrent);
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
        ok = inner_seek(bs, -static_cast<int32_t>(cache->data_size - cache->position), StreamOffsetFromCurrent);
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
    return inner_tell(bs) + bs->cache->position - (bs->sync_pending ? 0 : bs->cache->data_size);
}

size_t bfs_size(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    const size_t inner_size = stream_size(bs->file_stream);
    if (!bs->sync_pending) return inner_size;
    const size_t end = inner_tell(bs) + bs->cache->data_size;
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
    bs->inner_known = false;
}

// A seek to `target`, a little before the cached read data: the KiB that ends kAheadOnFillBehind bytes after
// the target becomes the cache. Falls back to a plain seek when that block cannot be read.
bool fill_behind(BufferedFileStream* bs, size_t target) {
    StreamCache* cache = bs->cache;
    const size_t end = target + kAheadOnFillBehind;
    const size_t start = end > STREAM_CACHE_SIZE ? end - STREAM_CACHE_SIZE : 0;
    cache_drop(cache);
    if (inner_seek(bs, static_cast<int32_t>(start), StreamOffsetFromStart)) {
        cache->data_size = inner_read(bs, cache->data, STREAM_CACHE_SIZE);
        if (cache->data_size > target - start) {
            cache->position = target - start;
            return true;
        }
        cache_drop(cache);
    }
    return inner_seek(bs, static_cast<int32_t>(target), StreamOffsetFromStart);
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
    if (!bs->sync_pending && offset_type != StreamOffsetFromEnd) {
        // Read data: the cached block is [start, start + data_size), the inner stream at its end.
        const int64_t start = static_cast<int64_t>(inner_tell(bs) - cache->data_size);
        const int64_t target =
            offset_type == StreamOffsetFromStart ? remainder : start + static_cast<int64_t>(cache->position) + remainder;
        if (target >= start && target <= start + static_cast<int64_t>(cache->data_size)) {
            cache->position = static_cast<size_t>(target - start);
            return true;
        }
        if (target >= 0 && target < start && start - target <= STREAM_CACHE_SIZE && start <= INT32_MAX) {
            return fill_behind(bs, static_cast<size_t>(target));
        }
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
    return inner_seek(bs, static_cast<int32_t>(remainder), offset_type);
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
        // The last bytes read stay at the front: a reader that steps back over them needs no request.
        const size_t kept = cache->data_size < kKeptOnRefill ? cache->data_size : kKeptOnRefill;
        memmove(cache->data, cache->data + cache->data_size - kept, kept);
        cache->data_size = kept + inner_read(bs, cache->data + kept, STREAM_CACHE_SIZE - kept);
        cache->position = kept;
        if (cache->data_size == kept) break;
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
    bs->inner_known = false;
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
    bs->inner_known = false;
    return &bs->stream_base;
}

bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BufferedFileStream* bs = as_buffered(stream);
    cache_drop(bs->cache);
    // A file opens at its start, except for appending.
    bs->inner_known = open_mode != FSOM_OPEN_APPEND;
    bs->inner_position = 0;
    return file_stream_open(bs->file_stream, path, access_mode, open_mode);
}

bool buffered_file_stream_sync(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    return bs->sync_pending ? flush_pending(bs) : true;
}

bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    if (!settle(bs)) return false;
    bs->inner_known = false;
    return file_stream_close(bs->file_stream);
}

FS_Error buffered_file_stream_get_error(Stream* stream) {
    return file_stream_get_error(as_buffered(stream)->file_stream);
}
