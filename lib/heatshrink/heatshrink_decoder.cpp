// heatshrink decoder. Bits are gathered in a 64-bit buffer so that one literal or back-reference (at most
// 1 + 15 + 14 bits) is decoded at once, whatever the size of the input buffer.
#include "heatshrink/heatshrink_decoder.h"

#include <string.h>

namespace {

constexpr uint8_t kLiteralBits = 1 + 8;
// Refill while at least one more byte fits in the bit buffer.
constexpr uint8_t kRefillLimit = 64 - 8;

// These limits keep a back-reference within 1 + 15 + 14 = 30 bits, which fits both the bit buffer
// and the 32-bit peek result. They also make the window size a divisor of 65536, so the 16-bit
// head_index can overflow without losing its place in the window.
bool params_valid(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    return input_buffer_size > 0 && window_sz2 >= HEATSHRINK_MIN_WINDOW_BITS &&
           window_sz2 <= HEATSHRINK_MAX_WINDOW_BITS && lookahead_sz2 >= HEATSHRINK_MIN_LOOKAHEAD_BITS &&
           lookahead_sz2 < window_sz2;
}

uint8_t backref_bits(const heatshrink_decoder* hsd) {
    return static_cast<uint8_t>(1 + hsd->window_sz2 + hsd->lookahead_sz2);
}

uint8_t* window_of(heatshrink_decoder* hsd) {
    return hsd->buffers + hsd->input_buffer_size;
}

// Afterwards either at least 57 bits are held or the input is used up. The poll relies on this:
// too few bits for a literal or back-reference can only mean that more input is needed.
void refill(heatshrink_decoder* hsd) {
    while (hsd->bit_count <= kRefillLimit && hsd->input_index < hsd->input_size) {
        hsd->bit_buffer = (hsd->bit_buffer << 8) | hsd->buffers[hsd->input_index++];
        hsd->bit_count = static_cast<uint8_t>(hsd->bit_count + 8);
    }
    if (hsd->input_index == hsd->input_size) {
        // Everything is in the bit buffer: the whole input buffer is free for the next sink.
        hsd->input_index = 0;
        hsd->input_size = 0;
    }
}

// Needs 1 <= count <= bit_count, or the shift goes wrong. Bits already taken stay above bit_count
// in the buffer, and the mask removes them. With 8 bits 0xA5 held, a count of 1 shifts by 7 and
// gives 1.
uint32_t peek_bits(const heatshrink_decoder* hsd, uint8_t count) {
    return static_cast<uint32_t>(hsd->bit_buffer >> (hsd->bit_count - count)) & ((1u << count) - 1u);
}

uint32_t take_bits(heatshrink_decoder* hsd, uint8_t count) {
    const uint32_t bits = peek_bits(hsd, count);
    hsd->bit_count = static_cast<uint8_t>(hsd->bit_count - count);
    return bits;
}

}  // namespace

extern "C" {

heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2,
                                             uint8_t lookahead_sz2) {
    if (!params_valid(input_buffer_size, window_sz2, lookahead_sz2)) {
        return nullptr;
    }
    // For example, a 16384-byte input buffer with window_sz2 13 needs 16384 + 8192 = 24576 bytes
    // after the struct. One block holds it all, so a single free releases everything.
    const size_t buffers_size = static_cast<size_t>(input_buffer_size) + (static_cast<size_t>(1) << window_sz2);
    void* block = heatshrink_malloc(sizeof(heatshrink_decoder) + buffers_size);
    if (block == nullptr) {
        return nullptr;
    }
    auto* hsd = static_cast<heatshrink_decoder*>(block);
    hsd->input_buffer_size = input_buffer_size;
    hsd->window_sz2 = window_sz2;
    hsd->lookahead_sz2 = lookahead_sz2;
    hsd->buffers = static_cast<uint8_t*>(block) + sizeof(heatshrink_decoder);
    // Must follow the assignments above, since reset uses the buffer pointer and both sizes.
    heatshrink_decoder_reset(hsd);
    return hsd;
}

void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    if (hsd != nullptr) {
        heatshrink_free(hsd);
    }
}

void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    if (hsd == nullptr) {
        return;
    }
    // Zeroing the window gives a reference to before the start of the output a defined value, and
    // keeps bytes of a previous stream out of the next.
    memset(hsd->buffers, 0, static_cast<size_t>(hsd->input_buffer_size) + (static_cast<size_t>(1) << hsd->window_sz2));
    hsd->input_size = 0;
    hsd->input_index = 0;
    hsd->head_index = 0;
    hsd->output_count = 0;
    hsd->output_index = 0;
    hsd->bit_count = 0;
    hsd->bit_buffer = 0;
}

HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, uint8_t* in_buf, size_t size, size_t* input_size) {
    if (hsd == nullptr || in_buf == nullptr || input_size == nullptr) {
        return HSDR_SINK_ERROR_NULL;
    }
    // Room is counted from the end of the stored input, not from what is unread: decoded bytes
    // free no space until refill has emptied the buffer and set both indexes back to 0.
    const size_t room = static_cast<size_t>(hsd->input_buffer_size) - hsd->input_size;
    if (room == 0) {
        *input_size = 0;
        return HSDR_SINK_FULL;
    }
    const size_t count = size < room ? size : room;
    memcpy(hsd->buffers + hsd->input_size, in_buf, count);
    hsd->input_size = static_cast<uint16_t>(hsd->input_size + count);
    *input_size = count;
    return HSDR_SINK_OK;
}

// Each pass first continues a pending back-reference, then refills the bits and decodes one
// literal or the header of one back-reference. All progress is kept in the decoder, so a call can
// stop at a full output buffer or in the middle of a code and the next one resumes there. On an
// error return *output_size is left untouched.
HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size) {
    if (hsd == nullptr || out_buf == nullptr || output_size == nullptr) {
        return HSDR_POLL_ERROR_NULL;
    }
    if (hsd->input_index > hsd->input_size || hsd->input_size > hsd->input_buffer_size ||
        hsd->bit_count > 64) {
        return HSDR_POLL_ERROR_UNKNOWN;
    }
    uint8_t* const window = window_of(hsd);
    const uint16_t mask = static_cast<uint16_t>((1u << hsd->window_sz2) - 1u);
    const uint8_t backref_size = backref_bits(hsd);
    size_t produced = 0;
    *output_size = 0;

    for (;;) {
        if (hsd->output_count > 0) {
            size_t count = out_buf_size - produced;
            if (count > hsd->output_count) {
                count = hsd->output_count;
            }
            uint16_t head = hsd->head_index;
            const uint16_t distance = hsd->output_index;
            for (size_t i = 0; i < count; i++) {
                // The index wraps twice, in 16 bits and by the mask: with a 13-bit window, head 2
                // and distance 5 give 65533, then slot 8189. Reading before writing matters at the
                // full distance of 8192, where both are the same slot, and going byte by byte lets
                // distance 1 repeat the last byte.
                const uint8_t c = window[static_cast<uint16_t>(head - distance) & mask];
                window[head & mask] = c;
                head++;
                out_buf[produced++] = c;
            }
            hsd->head_index = head;
            hsd->output_count = static_cast<uint16_t>(hsd->output_count - count);
            if (hsd->output_count > 0) {
                *output_size = produced;
                return HSDR_POLL_MORE;
            }
        }

        refill(hsd);
        if (hsd->bit_count == 0) {
            break;
        }
        // The marker is only peeked at, so an incomplete code stays whole in the bit buffer until
        // the next sink.
        if (peek_bits(hsd, 1) == HEATSHRINK_LITERAL_MARKER) {
            if (hsd->bit_count < kLiteralBits) {
                break;
            }
            // Checked before taking any bits, so the literal is still there for the next poll.
            if (produced == out_buf_size) {
                *output_size = produced;
                return HSDR_POLL_MORE;
            }
            // The nine bits include the marker, which the cast drops: 0x141 becomes 0x41.
            const uint8_t c = static_cast<uint8_t>(take_bits(hsd, kLiteralBits));
            window[hsd->head_index & mask] = c;
            hsd->head_index++;
            out_buf[produced++] = c;
        } else {
            if (hsd->bit_count < backref_size) {
                break;
            }
            take_bits(hsd, 1);
            // Stored values are one less than the real ones, so a raw 4 means distance 5 and zero
            // cannot occur. The copy itself happens at the top of the next pass, which returns
            // MORE if the output buffer is already full.
            hsd->output_index = static_cast<uint16_t>(take_bits(hsd, hsd->window_sz2) + 1u);
            hsd->output_count = static_cast<uint16_t>(take_bits(hsd, hsd->lookahead_sz2) + 1u);
        }
    }
    *output_size = produced;
    return HSDR_POLL_EMPTY;
}

HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if (hsd == nullptr) {
        return HSDR_FINISH_ERROR_NULL;
    }
    if (hsd->output_count > 0) {
        return HSDR_FINISH_MORE;
    }
    // Output is pending exactly when the bits not yet decoded hold one whole literal or back-reference.
    const size_t buffered_bits = static_cast<size_t>(hsd->input_size - hsd->input_index) * 8u;
    const size_t available = hsd->bit_count + buffered_bits;
    if (available == 0) {
        return HSDR_FINISH_DONE;
    }
    // With no bits gathered, the marker is the top bit of the next input byte.
    const bool literal = hsd->bit_count > 0 ? peek_bits(hsd, 1) == HEATSHRINK_LITERAL_MARKER
                                            : (hsd->buffers[hsd->input_index] & 0x80u) != 0;
    const size_t needed = literal ? kLiteralBits : backref_bits(hsd);
    // Zero padding looks like the start of a back-reference, but its at most 7 bits fall short of
    // even the smallest one, 1 + 4 + 3 = 8 bits, so it counts as done.
    return available >= needed ? HSDR_FINISH_MORE : HSDR_FINISH_DONE;
}

}  // extern "C"
