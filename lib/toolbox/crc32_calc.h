// CRC-32 (the zlib / Ethernet / PNG checksum, CRC-32/ISO-HDLC) over buffers and whole files.
// A 16-entry nibble table keeps the constant data at 64 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

// Progress of a file CRC in percent of the file read.
typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

// Continues a CRC over `size` bytes: start with 0 and pass the previous result for the next piece.
// Zero bytes return `crc` unchanged.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

// CRC-32 of a whole open file (read from its start in 512-byte pieces); `progress_cb` may be null.
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
