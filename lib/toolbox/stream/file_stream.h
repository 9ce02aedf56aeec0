// File stream: a Stream over one storage File, allocated with the stream and owned by it.
#pragma once

#include "storage.h"
#include "toolbox/stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

Stream* file_stream_alloc(Storage* storage);
// Opening or closing a stream of another kind stops the system.
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);
// The storage error of the last operation on the stream's file (tells a short read at the end from a failure).
FS_Error file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
