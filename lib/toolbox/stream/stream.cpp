// Generic stream operations: the table's slots and the functions built on them.
#include "toolbox/stream/stream.h"

#include <string.h>

#include "kelo/core/check.h"
#include "kelo/core/memmgr.h"
#include "toolbox/stream/stream_i.h"

namespace {

// Line reads and character searches move 32 bytes at a time: small on the stack, and the buffered
// stream's cache absorbs the storage requests.
constexpr size_t kScanBlock = 32;
constexpr size_t kCopyBlock = 512;

// The table calls below all go through here, which is where a null stream or one without a table
// stops.
const StreamVTable* vt(Stream* stream) {
    kelo_check(stream != nullptr);
    kelo_check(stream->vtable != nullptr);
    return stream->vtable;
}

// Starts one byte on, so the current byte cannot match; at the end of the stream that step fails
// and the search with it. From position 2 with the match at 5, a full block covers 3 to 34, the
// match is at i = 2, and stepping back 32 - 2 = 30 from 35 lands on 5.
bool seek_to_char_forward(Stream* stream, char c) {
    if (!stream_seek(stream, 1, StreamOffsetFromCurrent)) return false;
    uint8_t block[kScanBlock];
    for (;;) {
        const size_t got = stream_read(stream, block, sizeof(block));
        for (size_t i = 0; i < got; ++i) {
            if (block[i] == static_cast<uint8_t>(c)) {
                // Step back over the match and what followed it.
                return stream_seek(stream, -static_cast<int32_t>(got - i), StreamOffsetFromCurrent);
            }
        }
        // A short block means there is nothing further to read, so the search ends without another
        // call.
        if (got < sizeof(block)) return false;
    }
}

// Walks towards 0 in blocks that end where the previous one began. From 77 with the match at 3,
// the blocks start at 45, 13 and 0, the last one 13 bytes long.
bool seek_to_char_backward(Stream* stream, char c) {
    uint8_t block[kScanBlock];
    size_t examined_start = stream_tell(stream);  // bytes from here on have been looked at
    while (examined_start > 0) {
        const size_t count = examined_start < sizeof(block) ? examined_start : sizeof(block);
        const size_t block_start = examined_start - count;
        kelo_check(stream_seek(stream, static_cast<int32_t>(block_start), StreamOffsetFromStart));
        if (stream_read(stream, block, count) != count) return false;
        // Highest index first, so the match nearest to the starting position wins; testing before
        // the decrement keeps the unsigned index from wrapping.
        for (size_t i = count; i-- > 0;) {
            if (block[i] == static_cast<uint8_t>(c)) {
                kelo_check(stream_seek(stream, static_cast<int32_t>(block_start + i), StreamOffsetFromStart));
                return true;
            }
        }
        examined_start = block_start;
    }
    return false;
}

}  // namespace

void stream_free(Stream* stream) { vt(stream)->free(stream); }
bool stream_eof(Stream* stream) { return vt(stream)->eof(stream); }
void stream_clean(Stream* stream) { vt(stream)->clean(stream); }
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return vt(stream)->seek(stream, offset, offset_type);
}
size_t stream_tell(Stream* stream) { return vt(stream)->tell(stream); }
size_t stream_size(Stream* stream) { return vt(stream)->size(stream); }
size_t stream_write(Stream* stream, const uint8_t* data, size_t size) { return vt(stream)->write(stream, data, size); }
size_t stream_read(Stream* stream, uint8_t* data, size_t size) { return vt(stream)->read(stream, data, size); }
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx) {
    return vt(stream)->delete_and_insert(stream, delete_size, write_callback, ctx);
}

bool stream_rewind(Stream* stream) { return stream_seek(stream, 0, StreamOffsetFromStart); }

// Reads beyond the line end, then seeks back over the surplus. For "a\r\nb" the first block holds
// 4 bytes with "\n" at i = 2, so 1 byte is given back and the next call begins at "b".
bool stream_read_line(Stream* stream, KeloString* line) {
    kelo_check(line != nullptr);
    kelo_string_left(line, 0);  // keeps the capacity for the next line
    uint8_t block[kScanBlock];
    for (;;) {
        const size_t got = stream_read(stream, block, sizeof(block));
        if (got == 0) return !kelo_string_empty(line);
        for (size_t i = 0; i < got; ++i) {
            if (block[i] == '\r') continue;
            if (block[i] == '\n') {
                const size_t beyond = got - i - 1;
                if (beyond > 0 && !stream_seek(stream, -static_cast<int32_t>(beyond), StreamOffsetFromCurrent)) {
                    return !kelo_string_empty(line);
                }
                kelo_string_push_back(line, '\n');
                return true;
            }
            kelo_string_push_back(line, static_cast<char>(block[i]));
        }
    }
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    const size_t start = stream_tell(stream);
    bool found = false;
    if (direction == StreamDirectionForward) {
        found = seek_to_char_forward(stream, c);
    } else if (direction == StreamDirectionBackward) {
        found = seek_to_char_backward(stream, c);
    }
    // Both helpers leave the position wherever the search stopped, and an unknown direction runs
    // neither, so a miss is undone here.
    if (!found) stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
    return found;
}

size_t stream_copy(Stream* from, Stream* to, size_t size) {
    kelo_check(from != nullptr && to != nullptr);
    uint8_t* block = static_cast<uint8_t*>(kelo_malloc(kCopyBlock));
    size_t copied = 0;
    while (copied < size) {
        const size_t chunk = size - copied < kCopyBlock ? size - copied : kCopyBlock;
        // A short block is read but not written: asked for 1200 bytes of 1000, the second read
        // gets 488, so `from` stands at 1000 while 512 is returned.
        if (stream_read(from, block, chunk) != chunk) break;
        if (stream_write(to, block, chunk) != chunk) break;
        copied += chunk;
    }
    kelo_free(block);
    return copied;
}
