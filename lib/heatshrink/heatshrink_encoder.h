// heatshrink encoder: compresses bytes into the LZSS bit stream of heatshrink_common.h.
//
// Use: sink input, poll output until the poll says EMPTY, repeat (a sink into a full input buffer is a
// misuse: poll first); at the end call finish, and while it says MORE poll until EMPTY and call it again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "heatshrink/heatshrink_common.h"
#include "heatshrink/heatshrink_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HSER_SINK_OK = 0,              // bytes taken (possibly fewer than offered)
    HSER_SINK_ERROR_NULL = -1,     // null argument
    HSER_SINK_ERROR_MISUSE = -2,   // input buffer full (poll first) or already finishing
} HSE_sink_res;

typedef enum {
    HSER_POLL_EMPTY = 0,           // all input so far is compressed and output: sink more or finish
    HSER_POLL_MORE = 1,            // the output buffer is full: poll again
    HSER_POLL_ERROR_NULL = -1,     // null argument
    HSER_POLL_ERROR_MISUSE = -2,   // zero-sized output buffer
} HSE_poll_res;

typedef enum {
    HSER_FINISH_DONE = 0,          // everything is output, including the padded last byte
    HSER_FINISH_MORE = 1,          // output is pending: poll
    HSER_FINISH_ERROR_NULL = -1,   // null argument
} HSE_finish_res;

// Fields are private to the encoder.
typedef struct heatshrink_encoder {
    uint16_t input_size;      // bytes in the input half of `buffer`
    uint16_t scan_index;      // next input byte to encode (offset in the input half)
    uint32_t insert_index;    // next buffer position to enter into the match index
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    uint8_t hash_bits;
    uint8_t finishing;
    uint8_t bit_count;        // output bits held in bit_buffer (the low ones)
    uint64_t bit_buffer;
    int32_t* heads;           // per hash bucket: latest buffer position, -1 for none
    uint16_t* chain;          // per buffer position: distance to the previous one in its bucket, 0 for none
    uint8_t* buffer;          // 2^window_sz2 bytes of history, then 2^window_sz2 bytes of input
} heatshrink_encoder;

#define HEATSHRINK_ENCODER_WINDOW_BITS(hse) ((hse)->window_sz2)
#define HEATSHRINK_ENCODER_LOOKAHEAD_BITS(hse) ((hse)->lookahead_sz2)

// Null when a size is out of range (as for the decoder) or the allocator hook returns null.
heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_encoder_free(heatshrink_encoder* hse);
void heatshrink_encoder_reset(heatshrink_encoder* hse);

HSE_sink_res heatshrink_encoder_sink(heatshrink_encoder* hse, uint8_t* in_buf, size_t size, size_t* input_size);
HSE_poll_res heatshrink_encoder_poll(heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size);
HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse);

#ifdef __cplusplus
}
#endif
