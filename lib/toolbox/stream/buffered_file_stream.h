// Buffered file stream: a 1024-byte cache in front of a file stream, so that small reads and writes do
// not each become a storage request. Freeing the stream writes pending bytes first. Telling the position
// costs no request, and read data stays cached across seeks that land in it or a little before it, so
// a line reader walking a file either way costs a few requests per KiB.
#pragma once

#include "storage.h"
#include "toolbox/stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STREAM_CACHE_SIZE 1024u

Stream* buffered_file_stream_alloc(Storage* storage);
// The functions below stop the system when given another kind of stream.
bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
// Writes pending bytes; true when nothing is pending afterwards.
bool buffered_file_stream_sync(Stream* stream);
// Writes pending bytes (or gives back unread cached ones), then closes the file; false without closing when
// that first step fails.
bool buffered_file_stream_close(Stream* stream);
FS_Error buffered_file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
