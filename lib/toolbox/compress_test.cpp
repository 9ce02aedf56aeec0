// Stream decoder over heatshrink on a bare kernel (firmware heap): pieces of any size, forward seeks,
// rewind, truncated and failing input, and sizes the decoder refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kelo_test.h"
#include "toolbox/compress.h"
#include "toolbox_test_support.h"

using namespace toolbox_test;

namespace {

// Compressed input held in memory. The tests fill it by position, so the order of the fields
// matters, and data must outlive the decoder that reads through it.
struct Source {
    const Bytes* data = nullptr;
    size_t pos = 0;
    size_t max_chunk = SIZE_MAX;  // the source may deliver less than asked
    size_t fail_at = SIZE_MAX;    // a read starting at or beyond this offset fails
};

int32_t source_read(void* context, uint8_t* buffer, size_t size) {
    Source* s = static_cast<Source*>(context);
    if (s->pos >= s->fail_at) return -1;
    // Delivers the smallest of what was asked, max_chunk and what is left. At the end of the data
    // that is 0, which the decoder takes as end of input.
    const size_t n = std::min({size, s->max_chunk, s->data->size() - s->pos});
    // An empty vector may return a null data(), which memcpy must not get even for zero bytes.
    if (n > 0) memcpy(buffer, s->data->data() + s->pos, n);
    s->pos += n;
    return static_cast<int32_t>(n);
}

CompressStreamDecoder* make_decoder(Source* source, uint16_t w, uint16_t l, uint16_t input) {
    // A local is enough here: the alloc copies the sizes out and keeps no pointer to the config.
    const CompressConfigHeatshrink config = {w, l, input};
    return compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, source);
}

// Runs the body through kelo_test::run and prints the reason and console output if it did not
// return. The body is a separate void function because gtest's ASSERT macros leave with a plain
// return; the failure is then recorded by gtest while the task still returns 0.
void run(const std::function<void()>& body) {
    const sim::TaskRun run = kelo_test::run([&body] {
        body();
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.reason << "\n" << run.run.console;
}

}  // namespace

TEST(CompressStreamDecoder, PiecesSeeksAndRewindGiveTheOriginalBytes) {
    run([] {
        // Longer than the largest window used below (2^15 = 32768 bytes), so each window wraps at
        // least twice.
        const Bytes plain = pattern(70000, 3);
        struct Config {
            uint8_t w, l;
            uint16_t input;
            size_t max_chunk;
        };
        // Covers the extremes heatshrink accepts, 4/3 and 15/14, and different ways of being fed:
        // whole buffers, 100 bytes at a time into a large buffer, a one-byte buffer, and single
        // bytes into a three-byte buffer.
        for (const Config c : {Config{8, 4, 16384, SIZE_MAX}, Config{13, 6, 16384, 100}, Config{15, 14, 512, SIZE_MAX},
                               Config{4, 3, 1, 7}, Config{10, 5, 3, 1}}) {
            SCOPED_TRACE(std::to_string(c.w) + "/" + std::to_string(c.l) + " input " + std::to_string(c.input));
            const Bytes packed = heatshrink_encode(plain, c.w, c.l);
            Source source{&packed, 0, c.max_chunk};
            CompressStreamDecoder* d = make_decoder(&source, c.w, c.l, c.input);
            ASSERT_NE(d, nullptr);
            Bytes a(512), b(1), e(512);
            EXPECT_TRUE(compress_stream_decoder_read(d, a.data(), 512));
            EXPECT_TRUE(compress_stream_decoder_read(d, b.data(), 1));
            EXPECT_TRUE(compress_stream_decoder_seek(d, 513));  // where it is: nothing to do
            // The two reads delivered 513 bytes, so this discards 511 and the next read must start
            // at plain[1024].
            EXPECT_TRUE(compress_stream_decoder_seek(d, 1024));
            EXPECT_TRUE(compress_stream_decoder_read(d, e.data(), 512));
            EXPECT_EQ(a, Bytes(plain.begin(), plain.begin() + 512));
            EXPECT_EQ(b[0], plain[512]);
            EXPECT_EQ(e, Bytes(plain.begin() + 1024, plain.begin() + 1536));
            EXPECT_EQ(compress_stream_decoder_tell(d), 1536u);
            // The rest in odd pieces, then nothing more.
            Bytes rest(plain.size() - 1536);
            for (size_t off = 0; off < rest.size();) {
                // Piece sizes run from 1 to 4099: offsets 0, 1, 3, 7 give 1, 2, 4, 8, and after
                // 4096 bytes at offset 4095 the next piece is 4093. The min trims the last one to
                // what is left.
                const size_t n = std::min<size_t>(rest.size() - off, 1 + off % 4099);
                ASSERT_TRUE(compress_stream_decoder_read(d, rest.data() + off, n));
                off += n;
            }
            EXPECT_EQ(rest, Bytes(plain.begin() + 1536, plain.end()));
            // The end of the data has no result of its own: asking for one byte beyond it fails
            // just as truncated input does.
            EXPECT_FALSE(compress_stream_decoder_read(d, b.data(), 1));
            // Rewind with the source back at its start.
            EXPECT_TRUE(compress_stream_decoder_rewind(d));
            source.pos = 0;
            // The read before the rewind failed, so this also shows that a rewind makes the
            // decoder usable again.
            EXPECT_TRUE(compress_stream_decoder_read(d, a.data(), 512));
            EXPECT_EQ(a, Bytes(plain.begin(), plain.begin() + 512));
            compress_stream_decoder_free(d);
        }
    });
}

TEST(CompressStreamDecoder, TruncatedOrFailingInputFailsTheReadThatNeedsIt) {
    run([] {
        const Bytes plain = pattern(20000, 5);
        const Bytes packed = heatshrink_encode(plain, 11, 4);
        Bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
        Bytes out(plain.size());
        // Find how much the first half yields, then check the read reaching past it fails at once.
        Source probe{&cut};
        CompressStreamDecoder* d = make_decoder(&probe, 11, 4, 16384);
        // One-byte reads make the count exact: each success is one byte, and the first failure
        // marks where the cut input runs out.
        size_t good = 0;
        while (compress_stream_decoder_read(d, out.data(), 1)) ++good;
        EXPECT_GT(good, 1000u);
        EXPECT_LT(good, plain.size());
        EXPECT_EQ(compress_stream_decoder_tell(d), good);  // a failed read moves nothing
        compress_stream_decoder_free(d);

        // A fresh decoder must deliver the same count in one large read, so the yield does not
        // depend on piece size. The seek by one more byte then fails because seeking decodes like
        // a read.
        Source again{&cut};
        d = make_decoder(&again, 11, 4, 16384);
        EXPECT_TRUE(compress_stream_decoder_read(d, out.data(), good));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + good), Bytes(plain.begin(), plain.begin() + good));
        EXPECT_FALSE(compress_stream_decoder_seek(d, good + 1));
        compress_stream_decoder_free(d);

        // Reads of 1000 bytes start at 0, 1000 and 2000; the one starting at 3000 returns -1, and
        // the decoder must turn that into false.
        Source failing{&packed, 0, 1000, 3000};
        d = make_decoder(&failing, 11, 4, 16384);
        EXPECT_FALSE(compress_stream_decoder_read(d, out.data(), out.size()));
        compress_stream_decoder_free(d);
    });
}

TEST(CompressStreamDecoder, SizesTheDecoderRefusesGiveNoDecoder) {
    run([] {
        const Bytes empty;
        Source source{&empty};
        struct Sizes {
            uint16_t w, l, input;
        };
        // In order: window below 4, window above 15, lookahead equal to the window, lookahead
        // below 3, two values that do not fit in 8 bits, and an empty input buffer. The 259 would
        // pass as 3 if it were merely narrowed.
        for (const Sizes s : {Sizes{3, 2, 64}, Sizes{16, 4, 64}, Sizes{8, 8, 64}, Sizes{8, 2, 64}, Sizes{260, 4, 64},
                              Sizes{8, 259, 64}, Sizes{8, 4, 0}}) {
            SCOPED_TRACE(std::to_string(s.w) + "/" + std::to_string(s.l) + "/" + std::to_string(s.input));
            EXPECT_EQ(make_decoder(&source, s.w, s.l, s.input), nullptr);
        }
        // The smallest accepted sizes, so the refusals above are not simply a decoder that never
        // allocates.
        CompressStreamDecoder* d = make_decoder(&source, 4, 3, 1);
        ASSERT_NE(d, nullptr);
        uint8_t byte;
        // Nothing is owed, so the read succeeds before the source is consulted.
        EXPECT_TRUE(compress_stream_decoder_read(d, &byte, 0));
        EXPECT_FALSE(compress_stream_decoder_read(d, &byte, 1));  // empty input
        compress_stream_decoder_free(d);
    });
}
