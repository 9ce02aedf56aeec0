// Compressed data read as a stream of decompressed bytes, pulled in pieces of any size, with forward
// seeks and a rewind, in memory bounded by the configuration (heatshrink: window, lookahead, input buffer).
//
// The firmware links toolbox_heatshrink_alloc (heatshrink's allocator hooks over the firmware heap); host
// tools link lib/heatshrink's heatshrink_host_alloc instead. Never both.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    CompressTypeHeatshrink = 0,
} CompressType;

typedef struct {
    uint16_t window_sz2;       // log2 of the window size
    uint16_t lookahead_sz2;    // log2 of the lookahead size
    uint16_t input_buffer_sz;  // bytes of compressed input staged at a time
} CompressConfigHeatshrink;

// Fills `buffer` with up to `size` compressed bytes; returns how many, 0 at the end of the input.
// A negative count is a read failure.
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

// `config` points to a CompressConfigHeatshrink. Null when heatshrink refuses the sizes (window 4..15,
// lookahead 3..window-1, input buffer at least 1), so a bad header cannot stop the system.
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb, void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);
// Exactly `data_out_size` decompressed bytes, or false (corrupt or truncated input, source failure).
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* data_out, size_t data_out_size);
// Forward to a decompressed position by decoding and discarding; a position behind is a programming error.
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
// Back to decompressed position 0. The caller moves the compressed source to its first byte.
bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder);
// Decompressed bytes delivered since the last rewind.
size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
