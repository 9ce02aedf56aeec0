// heatshrink decoder: turns the LZSS bit stream (see heatshrink_common.h) back into bytes in bounded
// memory: one input buffer and one window of 2^window_sz2 bytes, allocated together.
//
// Use: sink compressed bytes, poll decompressed bytes until the poll says EMPTY, repeat; at the end of the
// input call finish, and poll again while it says MORE.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "heatshrink/heatshrink_common.h"
#include "heatshrink/heatshrink_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HSDR_SINK_OK = 0,           // bytes taken (possibly fewer than offered), ready to poll
    HSDR_SINK_FULL = 1,         // the input buffer is full: poll first; nothing was taken
    HSDR_SINK_ERROR_NULL = -1,  // null argument
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY = 0,           // everything decodable from the input so far has been output
    HSDR_POLL_MORE = 1,            // the output buffer is full and more output is ready: poll again
    HSDR_POLL_ERROR_NULL = -1,     // null argument
    HSDR_POLL_ERROR_UNKNOWN = -2,  // internal state broken
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE = 0,         // no more output can come from the input given so far
    HSDR_FINISH_MORE = 1,         // output is still pending: poll
    HSDR_FINISH_ERROR_NULL = -1,  // null argument
} HSD_finish_res;

// Fields are private to the decoder; they are visible only so the size and the macros below work.
typedef struct heatshrink_decoder {
    uint16_t input_size;         // compressed bytes held in the input buffer
    uint16_t input_index;        // next of them to decode
    uint16_t input_buffer_size;  // capacity of the input buffer
    uint16_t head_index;         // next window slot to write (wraps with the window mask)
    uint16_t output_count;       // bytes of the current back-reference still to copy
    uint16_t output_index;       // distance of the current back-reference
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    uint8_t bit_count;           // bits held in bit_buffer (the low ones)
    uint64_t bit_buffer;
    uint8_t* buffers;            // input buffer, then the window
} heatshrink_decoder;

#define HEATSHRINK_DECODER_INPUT_BUFFER_SIZE(hsd) ((hsd)->input_buffer_size)
#define HEATSHRINK_DECODER_WINDOW_BITS(hsd) ((hsd)->window_sz2)
#define HEATSHRINK_DECODER_LOOKAHEAD_BITS(hsd) ((hsd)->lookahead_sz2)

// A decoder for a window of 2^window_sz2 bytes (4..15) and back-references of up to 2^lookahead_sz2 bytes
// (3..window_sz2-1), buffering up to input_buffer_size (>= 1) compressed bytes. Null when a parameter is
// out of range or the allocator hook returns null. The memory is one block of about
// sizeof(heatshrink_decoder) + input_buffer_size + 2^window_sz2 bytes.
heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2,
                                             uint8_t lookahead_sz2);
void heatshrink_decoder_free(heatshrink_decoder* hsd);

// Back to the state after alloc: no input, empty (zeroed) window.
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

// Copies up to `size` bytes of compressed input; *input_size says how many were taken.
HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, uint8_t* in_buf, size_t size, size_t* input_size);

// Decodes into out_buf (up to out_buf_size bytes); *output_size says how many were written.
HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size);

// The input has ended. Leftover bits that do not form a whole literal or back-reference (the zero padding
// of the last byte, or a truncated stream) are ignored.
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

#ifdef __cplusplus
}
#endif
