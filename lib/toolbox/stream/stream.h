// Streams: a positioned byte sequence behind a small operations table, so that text readers can read
// lines, search for characters and move backwards without knowing where the bytes live.
//
//   Stream* stream = buffered_file_stream_alloc(storage);
//   if (buffered_file_stream_open(stream, "/ext/Manifest", FSAM_READ, FSOM_OPEN_EXISTING))
//       while (stream_read_line(stream, line)) ...
//   stream_free(stream);  // closes the file
//
// Positions and sizes are 32-bit here: the storage's 64-bit values are cut. A null stream stops the system.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kelo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum : uint8_t {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum : uint8_t {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

// Writes the bytes to insert into `stream` at its current position; false fails the delete-and-insert.
typedef bool (*StreamWriteCB)(Stream* stream, const void* ctx);

// The operations table, one call each.
void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
// Empties the stream: position 0, length 0.
void stream_clean(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
// Replaces `delete_size` bytes at the current position with what `write_callback` writes (may be null:
// delete only). The position ends after the inserted bytes.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx);

// Seek to 0 from the start.
bool stream_rewind(Stream* stream);
// One line into `line`, its "\n" included and every "\r" dropped; the stream ends just after the "\n".
// True when `line` is not empty (the last line of a file may come without "\n").
bool stream_read_line(Stream* stream, KeloString* line);
// Moves onto the next `c` in `direction`; the byte at the current position is never a match. On failure
// the position is restored and false returned.
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);
// Copies `size` bytes from the position of `from` to the position of `to` in blocks of at most 512 bytes;
// stops at the first block not read or written whole. Returns the bytes copied in whole blocks.
size_t stream_copy(Stream* from, Stream* to, size_t size);

#ifdef __cplusplus
}
#endif
