// heatshrink encoder and decoder: documented bit stream, round trips for every window and lookahead size,
// chunked feeding, error results and the memory the decoder takes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "heatshrink/heatshrink_decoder.h"
#include "heatshrink/heatshrink_encoder.h"

using Bytes = std::vector<uint8_t>;

// Allocator hooks with accounting and a failure switch.
namespace {
// Bytes requested and not yet freed, without the size header, so tests can compare it with exact
// sizes.
size_t g_live_bytes = 0;
size_t g_largest_block = 0;
bool g_fail_alloc = false;
}  // namespace

extern "C" void* heatshrink_malloc(size_t size) {
    if (g_fail_alloc) {
        return nullptr;
    }
    // A size_t in front of each block keeps the requested size, which heatshrink_free needs to
    // lower the live count; callers get the address just behind it.
    auto* block = static_cast<size_t*>(std::malloc(size + sizeof(size_t)));
    block[0] = size;
    g_live_bytes += size;
    g_largest_block = std::max(g_largest_block, size);
    return block + 1;
}

extern "C" void heatshrink_free(void* ptr) {
    // `ptr` must be non-null and come from heatshrink_malloc, as the header is read from just
    // before it.
    auto* block = static_cast<size_t*>(ptr) - 1;
    g_live_bytes -= block[0];
    std::free(block);
}

namespace {

// Irregular chunk sizes in 1..limit, the same sequence every run.
class Chunks {
public:
    // The lower bound is 1 since a poll with a zero-sized buffer is a misuse for the encoder, and
    // a sink of zero bytes would make no progress.
    Chunks(unsigned seed, size_t limit) : rng_(seed), dist_(1, limit) {}
    size_t next() { return dist_(rng_); }

private:
    std::mt19937 rng_;
    std::uniform_int_distribution<size_t> dist_;
};

// Sinks up to 700 bytes and polls up to 300 at a time, so small windows take only part of an offer
// while large ones need several. Consecutive seeds keep both sequences different.
Bytes compress(const Bytes& input, uint8_t window, uint8_t lookahead, unsigned seed = 1) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(window, lookahead);
    EXPECT_NE(hse, nullptr);
    Bytes out;
    Chunks in_chunks(seed, 700), out_chunks(seed + 1, 300);
    uint8_t buf[300];
    size_t offset = 0;
    auto drain = [&] {
        HSE_poll_res pres;
        do {
            size_t n = 0;
            pres = heatshrink_encoder_poll(hse, buf, out_chunks.next(), &n);
            EXPECT_GE(pres, 0);
            out.insert(out.end(), buf, buf + n);
        } while (pres == HSER_POLL_MORE);
    };
    while (offset < input.size()) {
        size_t taken = 0;
        const size_t want = std::min(in_chunks.next(), input.size() - offset);
        EXPECT_EQ(heatshrink_encoder_sink(hse, const_cast<uint8_t*>(input.data()) + offset, want, &taken),
                  HSER_SINK_OK);
        // Advances by what was taken, not offered: a 4-bit window accepts at most 16 bytes per
        // sink.
        offset += taken;
        drain();
    }
    int rounds = 0;
    while (heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) {
        drain();
        EXPECT_LT(++rounds, 3) << "finish does not converge";
        // EXPECT_LT doesn't end the function, so the break keeps a faulty encoder from looping
        // forever.
        if (rounds >= 3) break;
    }
    heatshrink_encoder_free(hse);
    return out;
}

// Decodes in irregular sink and poll sizes, following the documented protocol.
Bytes decompress(const Bytes& input, uint8_t window, uint8_t lookahead, uint16_t input_buffer_size,
                 unsigned seed = 7) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(input_buffer_size, window, lookahead);
    EXPECT_NE(hsd, nullptr);
    Bytes out;
    Chunks in_chunks(seed, 37), out_chunks(seed + 1, 53);
    uint8_t buf[53];
    size_t offset = 0;
    auto drain = [&] {
        HSD_poll_res pres;
        do {
            size_t n = 0;
            const size_t room = out_chunks.next();
            pres = heatshrink_decoder_poll(hsd, buf, room, &n);
            EXPECT_GE(pres, 0);
            // MORE means the buffer was filled; EMPTY may leave room.
            if (pres == HSDR_POLL_MORE) {
                EXPECT_EQ(n, room);
            }
            out.insert(out.end(), buf, buf + n);
        } while (pres == HSDR_POLL_MORE);
    };
    while (offset < input.size()) {
        size_t taken = 0;
        const size_t want = std::min(in_chunks.next(), input.size() - offset);
        const HSD_sink_res sres = heatshrink_decoder_sink(hsd, const_cast<uint8_t*>(input.data()) + offset, want, &taken);
        EXPECT_GE(sres, 0);
        offset += taken;
        drain();
    }
    while (heatshrink_decoder_finish(hsd) == HSDR_FINISH_MORE) {
        drain();
    }
    heatshrink_decoder_free(hsd);
    return out;
}

Bytes random_bytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Text-like data with repeats near and far apart.
Bytes repetitive_bytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    const char* words[] = {"storage ", "update ", "manifest ", "resource ", "\n", "aaaaaaaaaaaaaaaa", "0123"};
    Bytes out;
    while (out.size() < size) {
        // The modulus must equal the number of words. The run of 16 'a' yields matches that
        // overlap themselves.
        const char* w = words[rng() % 7];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(size);
    return out;
}

Bytes from_hex(const char* hex) {
    Bytes out;
    // Reads digit pairs, so "b0800c" gives b0, 80, 0c. Testing hex[i] first keeps hex[i + 1]
    // within the string, and an odd last digit is dropped.
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    }
    return out;
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST(Heatshrink, DocumentedBitStream) {
    // Streams packed by hand: tag bit, literal byte or (distance-1, length-1), MSB first, zero padding.
    struct Case {
        uint8_t window, lookahead;
        const char* hex;
        Bytes plain;
    } cases[] = {
        {8, 4, "b0800c", text("aaaaa")},                     // 'a', then distance 1 length 4
        {10, 5, "b0d8ac6008a0", text("abcabcabc")},          // index wider than a byte
        {4, 3, "02", Bytes(3, 0)},                           // reference before the start: zero window
    };
    // The third stream is the byte 00000010: tag 0, index 0000 for distance 1, count 010 for
    // length 3. It is only decoded, since the encoder enters no position before its first input
    // byte and so can't produce it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(decompress(from_hex(c.hex), c.window, c.lookahead, 16), c.plain);
    }
    // Our encoder takes the obvious matches, so it produces the first two streams exactly.
    EXPECT_EQ(compress(text("aaaaa"), 8, 4), from_hex("b0800c"));
    // Three literals take 27 bits, then tag 0, distance 3 as 2 in ten bits and length 6 as 5 in
    // five bits add 16; the 43 bits fill six bytes with five zero bits of padding.
    EXPECT_EQ(compress(text("abcabcabc"), 10, 5), from_hex("b0d8ac6008a0"));
}

TEST(Heatshrink, RoundTripEveryWindowAndLookahead) {
    const uint16_t input_buffers[] = {1, 3, 64, 16384};
    unsigned combo = 0;
    for (uint8_t w = HEATSHRINK_MIN_WINDOW_BITS; w <= HEATSHRINK_MAX_WINDOW_BITS; w++) {
        const size_t window = size_t{1} << w;
        // The odd lengths leave a partly filled window for finish, while the longer ones also
        // cross window shifts, so matches into history are covered.
        const Bytes kinds[] = {
            {},
            {0x5a},
            repetitive_bytes(3 * window + 77, w),
            random_bytes(2 * window + 33, w),
            Bytes(window * 2 + 5, 0x00),
        };
        for (uint8_t l = HEATSHRINK_MIN_LOOKAHEAD_BITS; l < w; l++, combo++) {
            for (size_t k = 0; k < std::size(kinds); k++) {
                SCOPED_TRACE("window " + std::to_string(w) + " lookahead " + std::to_string(l) + " kind " +
                             std::to_string(k));
                const Bytes packed = compress(kinds[k], w, l, combo);
                if (k == 0) {
                    EXPECT_TRUE(packed.empty());
                }
                // Kinds 2 and 4, repeated words and zeros, must shrink by over a quarter; the
                // single byte and random data aren't expected to.
                if (k >= 2 && k != 3) {
                    EXPECT_LT(packed.size(), kinds[k].size() * 3 / 4);
                }
                // Random data costs at most the literal tag bit per byte.
                EXPECT_LE(packed.size(), kinds[k].size() * 9 / 8 + 1);
                // Rotates through the four decoder input sizes, including one byte, where items
                // span several sinks.
                ASSERT_EQ(decompress(packed, w, l, input_buffers[combo % 4], combo), kinds[k]);
            }
        }
    }
    // Window w allows w - 3 lookaheads, so windows 4 to 15 give 1 + 2 + ... + 12 = 78 pairs;
    // changed limits show up here.
    EXPECT_EQ(combo, 78u);
    EXPECT_EQ(g_live_bytes, 0u);
}

TEST(Heatshrink, DecoderMemoryIsOneBoundedBlock) {
    g_largest_block = 0;
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(16384, 15, 14);
    ASSERT_NE(hsd, nullptr);
    // The struct, the input buffer and a window of 2^15 bytes make up the whole amount. The
    // counter is global, so blocks left by earlier tests would make this fail.
    EXPECT_EQ(g_live_bytes, sizeof(heatshrink_decoder) + 16384 + 32768);
    EXPECT_EQ(HEATSHRINK_DECODER_INPUT_BUFFER_SIZE(hsd), 16384);
    EXPECT_EQ(HEATSHRINK_DECODER_WINDOW_BITS(hsd), 15);
    EXPECT_EQ(HEATSHRINK_DECODER_LOOKAHEAD_BITS(hsd), 14);
    heatshrink_decoder_free(hsd);
    EXPECT_EQ(g_live_bytes, 0u);

    // The sizes below are valid, so null can come only from the allocator. The switch is global
    // and must be off again before other tests allocate.
    g_fail_alloc = true;
    EXPECT_EQ(heatshrink_decoder_alloc(64, 8, 4), nullptr);
    EXPECT_EQ(heatshrink_encoder_alloc(8, 4), nullptr);
    g_fail_alloc = false;
}

TEST(Heatshrink, BadParametersAndNullArguments) {
    // Covers an empty input buffer, windows of 3 and 16 bits, a lookahead of 2, and lookaheads
    // equal to and above the window.
    struct { uint16_t input; uint8_t w, l; } bad[] = {{0, 8, 4}, {64, 3, 2}, {64, 16, 4}, {64, 8, 2}, {64, 8, 8}, {64, 8, 9}};
    for (const auto& b : bad) {
        EXPECT_EQ(heatshrink_decoder_alloc(b.input, b.w, b.l), nullptr);
        // The encoder has no input size parameter, so the first entry, with valid sizes 8 and 4,
        // would be accepted by it.
        if (b.input) {
            EXPECT_EQ(heatshrink_encoder_alloc(b.w, b.l), nullptr);
        }
    }
    uint8_t buf[4] = {};
    size_t n = 0;
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(4, 8, 4);
    EXPECT_EQ(heatshrink_decoder_sink(nullptr, buf, 1, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, nullptr, 1, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, buf, 1, nullptr), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(nullptr, buf, 4, &n), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, nullptr, 4, &n), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, buf, 4, nullptr), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_finish(nullptr), HSDR_FINISH_ERROR_NULL);
    heatshrink_decoder_reset(nullptr);
    heatshrink_decoder_free(nullptr);
    heatshrink_decoder_free(hsd);

    heatshrink_encoder* hse = heatshrink_encoder_alloc(8, 4);
    EXPECT_EQ(heatshrink_encoder_sink(nullptr, buf, 1, &n), HSER_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_sink(hse, nullptr, 1, &n), HSER_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_poll(hse, buf, 4, nullptr), HSER_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_poll(hse, buf, 0, &n), HSER_POLL_ERROR_MISUSE);
    EXPECT_EQ(heatshrink_encoder_finish(nullptr), HSER_FINISH_ERROR_NULL);
    heatshrink_encoder_free(hse);
}

TEST(Heatshrink, DecoderFullInputAndSmallOutput) {
    const Bytes plain = repetitive_bytes(5000, 3);
    Bytes packed = compress(plain, 10, 6);
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(8, 10, 6);
    size_t taken = 0;
    // The stream is longer than the 8-byte input buffer, so the sink takes part of it and still
    // says OK; FULL is expected once nothing more fits.
    ASSERT_EQ(heatshrink_decoder_sink(hsd, packed.data(), packed.size(), &taken), HSDR_SINK_OK);
    EXPECT_EQ(taken, 8u);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, packed.data() + 8, packed.size() - 8, &taken), HSDR_SINK_FULL);
    EXPECT_EQ(taken, 0u);

    // One byte of room at a time: MORE while output is ready, EMPTY once the input is used up.
    size_t offset = 8, n = 0;
    Bytes out;
    uint8_t byte = 0;
    for (;;) {
        const HSD_poll_res pres = heatshrink_decoder_poll(hsd, &byte, 1, &n);
        ASSERT_GE(pres, 0);
        out.insert(out.end(), &byte, &byte + n);
        if (pres == HSDR_POLL_MORE) {
            ASSERT_EQ(n, 1u);
            // Asking finish while output is pending must not close the decoder: the sinks further
            // down still have to succeed, unlike with the encoder.
            EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_MORE);
            continue;
        }
        if (offset == packed.size()) break;
        ASSERT_EQ(heatshrink_decoder_sink(hsd, packed.data() + offset, packed.size() - offset, &taken), HSDR_SINK_OK);
        offset += taken;
    }
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_DONE);
    EXPECT_EQ(out, plain);

    // A zero-sized output buffer reports MORE when output is waiting, EMPTY when nothing is.
    heatshrink_decoder_reset(hsd);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, &byte, 0, &n), HSDR_POLL_EMPTY);
    // Two bytes are enough for output: the stream starts with a literal, as the encoder has no
    // history to refer to, and that takes 9 of the 16 bits.
    ASSERT_EQ(heatshrink_decoder_sink(hsd, packed.data(), 2, &taken), HSDR_SINK_OK);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, &byte, 0, &n), HSDR_POLL_MORE);
    EXPECT_EQ(n, 0u);
    heatshrink_decoder_free(hsd);
}

TEST(Heatshrink, TruncatedStreamAndReset) {
    const Bytes plain = random_bytes(3000, 9);
    const Bytes packed = compress(plain, 11, 4);
    // A cut stream yields a prefix of the data and nothing invented; finish says DONE.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, packed.size() / 2, packed.size() - 1}) {
        const Bytes part(packed.begin(), packed.begin() + static_cast<long>(cut));
        const Bytes out = decompress(part, 11, 4, 100);
        ASSERT_LE(out.size(), plain.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin())) << "cut " << cut;
        // A literal costs 9 bits, so a cut after 2 bytes holds 2 * 8 / 9 = 1 whole literal. The 8
        // bytes of slack allow for an incomplete last item.
        EXPECT_GE(out.size() + 8, cut * 8 / 9) << "cut " << cut;
    }
    // Reset mid-stream forgets input, pending output and window.
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(256, 11, 4);
    size_t n = 0;
    uint8_t out[16];
    Bytes copy = packed;
    // Loads 200 bytes but reads out at most 16, leaving data pending for the reset to drop.
    heatshrink_decoder_sink(hsd, copy.data(), 200, &n);
    heatshrink_decoder_poll(hsd, out, sizeof out, &n);
    heatshrink_decoder_reset(hsd);
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_DONE);
    heatshrink_decoder_free(hsd);
    EXPECT_EQ(decompress(packed, 11, 4, 256), plain);
}

TEST(Heatshrink, EncoderMisuse) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(4, 3);
    Bytes data(40, 'x');
    uint8_t out[64];
    size_t n = 0;
    ASSERT_EQ(heatshrink_encoder_sink(hse, data.data(), data.size(), &n), HSER_SINK_OK);
    EXPECT_EQ(n, 16u);  // one window of input
    EXPECT_EQ(heatshrink_encoder_sink(hse, data.data(), 1, &n), HSER_SINK_ERROR_MISUSE);
    // Encodes the full window as a literal and two references, 9 + 8 + 8 = 25 bits, and shifts it
    // into history. One bit stays held, and the input half is free again.
    EXPECT_EQ(heatshrink_encoder_poll(hse, out, sizeof out, &n), HSER_POLL_EMPTY);
    EXPECT_EQ(heatshrink_encoder_sink(hse, data.data(), 1, &n), HSER_SINK_OK);
    EXPECT_EQ(heatshrink_encoder_finish(hse), HSER_FINISH_MORE);
    // Refused because of finish, not for lack of room: only one byte of 16 is used.
    EXPECT_EQ(heatshrink_encoder_sink(hse, data.data(), 1, &n), HSER_SINK_ERROR_MISUSE);
    EXPECT_EQ(heatshrink_encoder_poll(hse, out, sizeof out, &n), HSER_POLL_EMPTY);
    EXPECT_EQ(heatshrink_encoder_finish(hse), HSER_FINISH_DONE);
    // Reset allows a new stream.
    heatshrink_encoder_reset(hse);
    EXPECT_EQ(heatshrink_encoder_sink(hse, data.data(), 1, &n), HSER_SINK_OK);
    heatshrink_encoder_free(hse);
}

}  // namespace
