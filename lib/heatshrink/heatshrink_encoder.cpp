// heatshrink encoder. The buffer holds one window of history followed by one window of input; matches are
// found through hash chains over two-byte prefixes (one byte when a single-byte match already pays off).
#include "heatshrink/heatshrink_encoder.h"

#include <string.h>

namespace {

constexpr unsigned kMaxChainSteps = 256;
constexpr unsigned kMaxHashBits = 12;

size_t window_size(const heatshrink_encoder* hse) {
    return static_cast<size_t>(1) << hse->window_sz2;
}

// Shortest match that takes fewer bits than the same bytes as literals.
unsigned min_match(const heatshrink_encoder* hse) {
    // A reference costs one tag bit plus both fields, a literal 9 bits. With sizes 8 and 4 that is
    // 13 bits, so 13 / 9 + 1 = 2 bytes are needed; with 4 and 3 it is 8 bits and a single byte
    // already gains.
    return (1u + hse->window_sz2 + hse->lookahead_sz2) / 9u + 1u;
}

// Never wider than the shortest match, or matches of one byte could land in different buckets and
// be missed.
unsigned hash_width(const heatshrink_encoder* hse) {
    return min_match(hse) == 1 ? 1u : 2u;
}

// For two-byte hashing the byte after `pos` must lie in the filled part of the buffer. Unequal
// prefixes can share a bucket, so encode_step compares the bytes themselves.
unsigned hash_at(const heatshrink_encoder* hse, size_t pos) {
    const uint8_t* b = hse->buffer;
    const unsigned mask = (1u << hse->hash_bits) - 1u;
    if (hash_width(hse) == 1) {
        return b[pos] & mask;
    }
    return ((static_cast<unsigned>(b[pos]) << 4) ^ b[pos + 1]) & mask;
}

void clear_index(heatshrink_encoder* hse) {
    for (size_t i = 0; i < (static_cast<size_t>(1) << hse->hash_bits); i++) {
        hse->heads[i] = -1;
    }
}

// Enters buffer positions up to (excluding) `end` into the index.
void index_up_to(heatshrink_encoder* hse, size_t end) {
    // Continues where the last call stopped, so bytes covered by a back-reference are entered at
    // the next search. `end` is the scan position, which keeps the byte after each entered
    // position readable.
    for (size_t pos = hse->insert_index; pos < end; pos++) {
        const unsigned h = hash_at(hse, pos);
        const int32_t previous = hse->heads[h];
        // Stores a distance rather than a position: a previous entry is at least 1 back, which
        // frees 0 as the end mark, and at most 65535 back in the largest buffer.
        hse->chain[pos] = previous >= 0 ? static_cast<uint16_t>(pos - static_cast<size_t>(previous)) : 0;
        hse->heads[h] = static_cast<int32_t>(pos);
    }
    if (end > hse->insert_index) {
        hse->insert_index = static_cast<uint32_t>(end);
    }
}

void push_bits(heatshrink_encoder* hse, uint32_t bits, uint8_t count) {
    // `bits` must fit in `count` bits. The poll leaves fewer than 8 bits before each step and the
    // longest item has 1 + 15 + 14 = 30, so 64 bits suffice; bytes already output stay above
    // bit_count and are cut off on writing.
    hse->bit_buffer = (hse->bit_buffer << count) | bits;
    hse->bit_count = static_cast<uint8_t>(hse->bit_count + count);
}

// Encodes one literal or back-reference at the scan position.
void encode_step(heatshrink_encoder* hse) {
    const size_t window = window_size(hse);
    const size_t pos = window + hse->scan_index;
    const size_t end = window + hse->input_size;
    const uint8_t* b = hse->buffer;

    size_t max_length = static_cast<size_t>(1) << hse->lookahead_sz2;
    if (max_length > end - pos) {
        max_length = end - pos;
    }
    size_t best_length = 0;
    size_t best_distance = 0;
    if (max_length >= min_match(hse) && pos + hash_width(hse) <= end) {
        // Only earlier positions are entered, so the scan position can't match itself and each
        // distance is at least 1.
        index_up_to(hse, pos);
        int32_t candidate = hse->heads[hash_at(hse, pos)];
        for (unsigned steps = 0; candidate >= 0 && steps < kMaxChainSteps; steps++) {
            const size_t cand = static_cast<size_t>(candidate);
            const size_t distance = pos - cand;
            // Chains lead only further back, so all later candidates would be too far as well. A
            // distance of exactly one window still fits, being stored less 1.
            if (distance > window) {
                break;
            }
            size_t length = 0;
            // The source may run into the bytes being encoded: for "aaaaa" the candidate one back
            // matches 4 bytes, each of which the decoder has produced by the time it copies it.
            while (length < max_length && b[cand + length] == b[pos + length]) {
                length++;
            }
            if (length > best_length) {
                best_length = length;
                best_distance = distance;
                if (length == max_length) {
                    break;
                }
            }
            const uint16_t step = hse->chain[cand];
            if (step == 0) {
                break;
            }
            candidate -= step;
        }
    }

    if (best_length >= min_match(hse)) {
        push_bits(hse, HEATSHRINK_BACKREF_MARKER, 1);
        push_bits(hse, static_cast<uint32_t>(best_distance - 1), hse->window_sz2);
        push_bits(hse, static_cast<uint32_t>(best_length - 1), hse->lookahead_sz2);
        hse->scan_index = static_cast<uint16_t>(hse->scan_index + best_length);
    } else {
        push_bits(hse, (HEATSHRINK_LITERAL_MARKER << 8) | b[pos], 9);
        hse->scan_index++;
    }
}

// The input half is fully encoded: it becomes the history for the next input.
void shift_window(heatshrink_encoder* hse) {
    // Needs a full input half, since a whole window is copied. The chain can stay as it is: only
    // positions reached from heads are read, and those are rewritten on entry.
    const size_t window = window_size(hse);
    memcpy(hse->buffer, hse->buffer + window, window);
    hse->input_size = 0;
    hse->scan_index = 0;
    clear_index(hse);
    // History is entered again by the next search, not here: the two-byte hash of its last byte
    // needs the first byte of the coming input.
    hse->insert_index = 0;
}

}  // namespace

extern "C" {

heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2) {
    if (window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || window_sz2 > HEATSHRINK_MAX_WINDOW_BITS ||
        lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= window_sz2) {
        return nullptr;
    }
    const uint8_t hash_bits = static_cast<uint8_t>(window_sz2 + 1u < kMaxHashBits ? window_sz2 + 1u : kMaxHashBits);
    const size_t buffer_size = static_cast<size_t>(2) << window_sz2;
    const size_t heads_size = (static_cast<size_t>(1) << hash_bits) * sizeof(int32_t);
    const size_t chain_size = buffer_size * sizeof(uint16_t);
    // One block holds the struct, heads, chain and buffer, with the wider elements first, so one
    // free releases all. Sizes 8 and 4 give 9 hash bits: 2048 + 1024 + 512 bytes after the struct.
    void* block = heatshrink_malloc(sizeof(heatshrink_encoder) + heads_size + chain_size + buffer_size);
    if (block == nullptr) {
        return nullptr;
    }
    auto* hse = static_cast<heatshrink_encoder*>(block);
    uint8_t* bytes = static_cast<uint8_t*>(block) + sizeof(heatshrink_encoder);
    hse->window_sz2 = window_sz2;
    hse->lookahead_sz2 = lookahead_sz2;
    hse->hash_bits = hash_bits;
    hse->heads = reinterpret_cast<int32_t*>(bytes);
    hse->chain = reinterpret_cast<uint16_t*>(bytes + heads_size);
    hse->buffer = bytes + heads_size + chain_size;
    heatshrink_encoder_reset(hse);
    return hse;
}

void heatshrink_encoder_free(heatshrink_encoder* hse) {
    if (hse != nullptr) {
        heatshrink_free(hse);
    }
}

void heatshrink_encoder_reset(heatshrink_encoder* hse) {
    if (hse == nullptr) {
        return;
    }
    const size_t window = window_size(hse);
    memset(hse->buffer, 0, 2 * window);
    memset(hse->chain, 0, 2 * window * sizeof(uint16_t));
    clear_index(hse);
    hse->input_size = 0;
    hse->scan_index = 0;
    // No history yet: matches may only start inside the input.
    hse->insert_index = static_cast<uint32_t>(window);
    hse->finishing = 0;
    hse->bit_count = 0;
    hse->bit_buffer = 0;
}

HSE_sink_res heatshrink_encoder_sink(heatshrink_encoder* hse, uint8_t* in_buf, size_t size, size_t* input_size) {
    if (hse == nullptr || in_buf == nullptr || input_size == nullptr) {
        return HSER_SINK_ERROR_NULL;
    }
    const size_t window = window_size(hse);
    if (hse->finishing || hse->input_size == window) {
        return HSER_SINK_ERROR_MISUSE;
    }
    const size_t room = window - hse->input_size;
    const size_t count = size < room ? size : room;
    memcpy(hse->buffer + window + hse->input_size, in_buf, count);
    hse->input_size = static_cast<uint16_t>(hse->input_size + count);
    *input_size = count;
    return HSER_SINK_OK;
}

HSE_poll_res heatshrink_encoder_poll(heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size) {
    if (hse == nullptr || out_buf == nullptr || output_size == nullptr) {
        return HSER_POLL_ERROR_NULL;
    }
    if (out_buf_size == 0) {
        return HSER_POLL_ERROR_MISUSE;
    }
    const size_t window = window_size(hse);
    size_t produced = 0;
    *output_size = 0;
    for (;;) {
        while (hse->bit_count >= 8 && produced < out_buf_size) {
            hse->bit_count = static_cast<uint8_t>(hse->bit_count - 8);
            out_buf[produced++] = static_cast<uint8_t>(hse->bit_buffer >> hse->bit_count);
        }
        if (hse->bit_count >= 8) {
            *output_size = produced;
            return HSER_POLL_MORE;
        }
        const bool input_full = hse->input_size == window;
        // A partly filled input half waits for more bytes, so matches aren't cut short at sink
        // borders; finishing releases it.
        if ((input_full || hse->finishing) && hse->scan_index < hse->input_size) {
            encode_step(hse);
            continue;
        }
        if (hse->finishing) {
            if (hse->bit_count > 0) {
                // The padded byte needs room too; without it the bits stay held for the next call.
                if (produced == out_buf_size) {
                    *output_size = produced;
                    return HSER_POLL_MORE;
                }
                // Zero padding never forms a whole item, so the decoder ignores it.
                out_buf[produced++] = static_cast<uint8_t>(hse->bit_buffer << (8 - hse->bit_count));
                // With no bits left, finish can report DONE and a further poll adds no second
                // padding byte.
                hse->bit_count = 0;
            }
        } else if (input_full) {
            shift_window(hse);
        }
        *output_size = produced;
        return HSER_POLL_EMPTY;
    }
}

HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse) {
    if (hse == nullptr) {
        return HSER_FINISH_ERROR_NULL;
    }
    // Stays set until reset, so sink refuses further input. With nothing sunk the answer is DONE
    // at once.
    hse->finishing = 1;
    return hse->scan_index == hse->input_size && hse->bit_count == 0 ? HSER_FINISH_DONE : HSER_FINISH_MORE;
}

}  // extern "C"
