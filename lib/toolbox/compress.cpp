// Stream decoder over heatshrink: decompressed bytes straight into the caller's buffer, compressed input
// staged in one buffer of the configured size.
#include "toolbox/compress.h"

#include <string.h>

#include "heatshrink/heatshrink_decoder.h"
#include "kelo/core/check.h"
#include "kelo/core/memmgr.h"

// Compressed bytes flow from read_cb into decode_buffer, from there into heatshrink's own input
// buffer, and come out of its poll. Staged bytes sit at the front of decode_buffer, so
// decode_buffer_position is both their count and the place where the next read appends. The struct
// owns decoder and decode_buffer; read_context stays the caller's.
struct CompressStreamDecoder {
    heatshrink_decoder* decoder;
    size_t stream_position;         // decompressed bytes delivered since the last rewind
    size_t decode_buffer_size;
    size_t decode_buffer_position;  // compressed bytes staged, not yet given to the decoder
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

namespace {

// Produces exactly `size` bytes into `out`, pulling and sinking input as the decoder runs dry.
bool compress_decode_stream_chunk(CompressStreamDecoder* d, uint8_t* out, size_t size) {
    size_t remaining = size;
    // Cleared when the source returns 0, so the callback is not asked again within this call. The
    // next call starts with it set and asks once more.
    bool may_read = true;
    for (;;) {
        size_t produced = 0;
        // Poll comes before input because the decoder may still hold output from an earlier call.
        // A small read can then finish without touching the source, and a read of 0 bytes succeeds
        // even on empty input.
        const HSD_poll_res poll = heatshrink_decoder_poll(d->decoder, out, remaining, &produced);
        if (poll < 0 || produced > remaining) return false;
        remaining -= produced;
        out += produced;
        if (remaining == 0) return true;
        // More output is waiting, so drain it before offering the decoder new input.
        if (poll == HSDR_POLL_MORE) continue;

        int32_t read = 0;
        if (may_read && d->decode_buffer_position < d->decode_buffer_size) {
            const size_t room = d->decode_buffer_size - d->decode_buffer_position;
            read = d->read_cb(d->read_context, d->decode_buffer + d->decode_buffer_position, room);
            if (read < 0 || static_cast<size_t>(read) > room) return false;
            d->decode_buffer_position += static_cast<size_t>(read);
            if (read == 0) may_read = false;
        }

        // A full decoder ends this round of sinking only; the next poll makes room again.
        size_t sunk_total = 0;
        bool may_sink = true;
        while (d->decode_buffer_position > 0 && may_sink) {
            size_t sunk = 0;
            const HSD_sink_res sink =
                heatshrink_decoder_sink(d->decoder, d->decode_buffer, d->decode_buffer_position, &sunk);
            if (sink < 0 || sunk > d->decode_buffer_position) return false;
            may_sink = sink == HSDR_SINK_OK && sunk > 0;
            // Moving the unsunk tail to the front keeps the next read appending behind it, with
            // the compressed bytes in order.
            memmove(d->decode_buffer, d->decode_buffer + sunk, d->decode_buffer_position - sunk);
            d->decode_buffer_position -= sunk;
            sunk_total += sunk;
        }

        // Input exhausted while bytes are still owed: truncated or corrupt data.
        if (read == 0 && sunk_total == 0 && produced == 0) return false;
    }
}

}  // namespace

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config, CompressIoCallback read_cb,
                                                     void* read_context) {
    kelo_check(type == CompressTypeHeatshrink);
    kelo_check(config != nullptr);
    kelo_check(read_cb != nullptr);
    const CompressConfigHeatshrink* hs = static_cast<const CompressConfigHeatshrink*>(config);
    // The sizes come from a file header: out-of-range values are refused here, not stopped.
    if (hs->window_sz2 > 0xFF || hs->lookahead_sz2 > 0xFF || hs->input_buffer_sz == 0) return nullptr;
    // The casts rely on the 0xFF test above: a lookahead of 259 would narrow to 3, which
    // heatshrink accepts with window 8.
    heatshrink_decoder* decoder = heatshrink_decoder_alloc(hs->input_buffer_sz, static_cast<uint8_t>(hs->window_sz2),
                                                           static_cast<uint8_t>(hs->lookahead_sz2));
    if (decoder == nullptr) return nullptr;
    // Allocated only once heatshrink has accepted the sizes, so the null returns have nothing to
    // release. kelo_malloc zero-fills, which is what starts stream_position and
    // decode_buffer_position at 0.
    CompressStreamDecoder* d = static_cast<CompressStreamDecoder*>(kelo_malloc(sizeof(CompressStreamDecoder)));
    d->decoder = decoder;
    d->decode_buffer_size = hs->input_buffer_sz;
    d->decode_buffer = static_cast<uint8_t*>(kelo_malloc(d->decode_buffer_size));
    d->read_cb = read_cb;
    d->read_context = read_context;
    return d;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    kelo_check(decoder != nullptr);
    heatshrink_decoder_free(decoder->decoder);
    kelo_free(decoder->decode_buffer);
    kelo_free(decoder);
}

bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* data_out, size_t data_out_size) {
    kelo_check(decoder != nullptr);
    kelo_check(data_out != nullptr);
    if (!compress_decode_stream_chunk(decoder, data_out, data_out_size)) return false;
    // Advances only after the full size was delivered. A failed read may already have written part
    // of data_out and used up decoder output; a rewind brings position and decoder back in step.
    decoder->stream_position += data_out_size;
    return true;
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    kelo_check(decoder != nullptr);
    kelo_check(position >= decoder->stream_position);
    if (position == decoder->stream_position) return true;
    uint8_t* scratch = static_cast<uint8_t*>(kelo_malloc(decoder->decode_buffer_size));
    bool ok = true;
    while (ok && decoder->stream_position < position) {
        size_t chunk = position - decoder->stream_position;
        // Each step is capped by the scratch size. Going from 513 to 1024 skips 511 bytes: one
        // step with a 512-byte buffer, 171 steps with a 3-byte one, the last of a single byte.
        if (chunk > decoder->decode_buffer_size) chunk = decoder->decode_buffer_size;
        // The read itself advances stream_position, which is what ends the loop. On failure the
        // position stays after the last whole chunk.
        ok = compress_stream_decoder_read(decoder, scratch, chunk);
    }
    kelo_free(scratch);
    return ok;
}

bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    kelo_check(decoder != nullptr);
    heatshrink_decoder_reset(decoder->decoder);
    decoder->stream_position = 0;
    // Staged bytes belong to the old place in the source and would corrupt the restarted stream.
    // Nothing is read here, so the caller can move the source before or after this call, as long
    // as it is before the next read.
    decoder->decode_buffer_position = 0;
    return true;
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    kelo_check(decoder != nullptr);
    return decoder->stream_position;
}
