// Decoder fuzzing. Byte 0 picks window and lookahead, byte 1 the input buffer and chunk sizes.
// The rest is decoded as a compressed stream; it is also compressed and decoded again, which must give it
// back exactly.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "heatshrink/heatshrink_decoder.h"
#include "heatshrink/heatshrink_encoder.h"

namespace {

// Enough for every decoder state; more would only slow the search down.
constexpr size_t kMaxOutput = 1u << 16;

struct Params {
    uint8_t window, lookahead;
    uint16_t input_buffer;
    size_t sink_chunk, poll_chunk;
};

// Decodes `data`; false if more than kMaxOutput bytes would come out.
bool decode(const Params& p, const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(p.input_buffer, p.window, p.lookahead);
    if (hsd == nullptr) abort();
    uint8_t buf[97];
    size_t offset = 0, n = 0;
    bool ok = true;
    // Checks the poll contract on each call: no error, never more bytes than asked for, and MORE
    // only with a full chunk. Output past the cap ends the run through `ok`, since the return
    // alone wouldn't stop the outer loops.
    auto drain = [&] {
        HSD_poll_res pres;
        do {
            pres = heatshrink_decoder_poll(hsd, buf, p.poll_chunk, &n);
            if (pres < 0 || n > p.poll_chunk) abort();
            if (pres == HSDR_POLL_MORE && n != p.poll_chunk) abort();
            out.insert(out.end(), buf, buf + n);
            if (out.size() > kMaxOutput) {
                ok = false;
                return;
            }
        } while (pres == HSDR_POLL_MORE);
    };
    while (ok && offset < size) {
        const size_t want = size - offset < p.sink_chunk ? size - offset : p.sink_chunk;
        if (heatshrink_decoder_sink(hsd, const_cast<uint8_t*>(data) + offset, want, &n) < 0) abort();
        // Must come before the drain, which overwrites `n`. A sink may take less than offered, and
        // draining makes room for the rest.
        offset += n;
        drain();
    }
    while (ok && heatshrink_decoder_finish(hsd) == HSDR_FINISH_MORE) {
        drain();
    }
    // Reached when finish no longer says MORE, which could also be an error; asking again must
    // still give DONE.
    if (ok && heatshrink_decoder_finish(hsd) != HSDR_FINISH_DONE) abort();
    heatshrink_decoder_free(hsd);
    return ok;
}

std::vector<uint8_t> encode(const Params& p, const uint8_t* data, size_t size) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(p.window, p.lookahead);
    if (hse == nullptr) abort();
    std::vector<uint8_t> out;
    uint8_t buf[61];
    size_t offset = 0, n = 0;
    auto drain = [&] {
        HSE_poll_res pres;
        do {
            pres = heatshrink_encoder_poll(hse, buf, sizeof buf, &n);
            if (pres < 0) abort();
            out.insert(out.end(), buf, buf + n);
        } while (pres == HSER_POLL_MORE);
    };
    while (offset < size) {
        if (heatshrink_encoder_sink(hse, const_cast<uint8_t*>(data) + offset, size - offset, &n) != HSER_SINK_OK) abort();
        offset += n;
        drain();
    }
    int rounds = 0;
    while (heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) {
        // A third MORE aborts, so an encoder that never finishes ends in a crash rather than an
        // endless loop.
        if (++rounds > 2) abort();
        drain();
    }
    heatshrink_encoder_free(hse);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Params p;
    // Windows run from 4 to 15, with nibbles 12 to 15 folding back to 4 to 7. First byte 0x5a
    // gives window 14 and lookahead 3 + 5 % 11 = 8.
    p.window = static_cast<uint8_t>(HEATSHRINK_MIN_WINDOW_BITS + (data[0] & 0x0f) % 12);
    // Depends on the window just set and stays below it, as both allocators require.
    p.lookahead = static_cast<uint8_t>(HEATSHRINK_MIN_LOOKAHEAD_BITS + (data[0] >> 4) % (p.window - 3));
    p.input_buffer = static_cast<uint16_t>(1 + (data[1] & 0x0f) * 17);
    p.sink_chunk = 1 + (data[1] >> 4) * 13;
    // At most 97, the size of the buffer in decode, and never 0.
    p.poll_chunk = 1 + (data[1] ^ data[0]) % 97;
    data += 2;
    size -= 2;

    std::vector<uint8_t> out;
    // The result is dropped: an arbitrary stream may hit the output cap, and only the aborts
    // inside matter here.
    decode(p, data, size, out);

    std::vector<uint8_t> packed = encode(p, data, size);
    std::vector<uint8_t> back;
    if (!decode(p, packed.data(), packed.size(), back) || back.size() != size ||
        (size > 0 && std::memcmp(back.data(), data, size) != 0)) {
        abort();
    }
    return 0;
}
