// Streams on the virtual card through the storage service: line reading, character search, the file
// stream's seek rules, the buffered stream's cache against a model, copy and delete-and-insert.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kelo/core/string.h"
#include "storage_i.h"
#include "toolbox/stream/buffered_file_stream.h"
#include "toolbox/stream/file_stream.h"
#include "toolbox/stream/stream.h"
#include "toolbox_test_support.h"

using namespace toolbox_test;

namespace {

// Exercises the streams on real files: each test takes a fresh card, writes its input with a
// helper, drives a stream over it and compares positions, return values and the bytes left in the
// file. open_stream hides which kind is behind the Stream pointer, so the same expectations can
// run on both. The buffered stream is also walked at random beside a byte vector that predicts
// every result. File contents are compared after the stream is freed, since pending bytes may
// reach the file only then.
enum class Kind { File, Buffered };

// A failed open is recorded against the path but the stream is still returned, so the caller has a
// stream to free in either case.
Stream* open_stream(Kind kind, const char* path, FS_AccessMode access = FSAM_READ,
                    FS_OpenMode mode = FSOM_OPEN_EXISTING) {
    Stream* stream = kind == Kind::File ? file_stream_alloc(storage()) : buffered_file_stream_alloc(storage());
    const bool ok = kind == Kind::File ? file_stream_open(stream, path, access, mode)
                                       : buffered_file_stream_open(stream, path, access, mode);
    EXPECT_TRUE(ok) << path;
    return stream;
}

// Collects from the current position until stream_read_line returns false. One line object serves
// all reads, so each text is copied into its own std::string before the next read overwrites it.
std::vector<std::string> all_lines(Stream* stream) {
    std::vector<std::string> lines;
    KeloString* line = kelo_string_alloc();
    while (stream_read_line(stream, line)) lines.emplace_back(kelo_string_get_cstr(line));
    kelo_string_free(line);
    return lines;
}

}  // namespace

TEST(Stream, ReadLineAndCharacterSearchOnBothKinds) {
    auto card = fresh_card();
    run_on_card(card.get(), [] {
        const std::string long_line(1500, 'x');  // crosses the cache and many 32-byte blocks
        EXPECT_TRUE(write_file("/ext/crlf.txt", std::string("a\r\nb")));
        EXPECT_TRUE(write_file("/ext/lines.txt", "\n" + long_line + "\r\nlast\n"));
        // Offsets used below: "\n" at 2 and 5, 'c' at 3, the first 'z' at 8, the last at 77, and a
        // size of 78.
        EXPECT_TRUE(write_file("/ext/search.txt", std::string("ab\ncd\nef") + std::string(70, 'z')));
        for (Kind kind : {Kind::File, Kind::Buffered}) {
            SCOPED_TRACE(kind == Kind::File ? "file stream" : "buffered stream");
            Stream* s = open_stream(kind, "/ext/crlf.txt");
            // The "\r" is gone, and the unterminated "b" still counts as a line.
            EXPECT_EQ(all_lines(s), (std::vector<std::string>{"a\n", "b"}));
            stream_free(s);

            s = open_stream(kind, "/ext/lines.txt");
            // The blank first line comes back as "\n", which is not empty, so the loop in
            // all_lines goes on past it.
            EXPECT_EQ(all_lines(s), (std::vector<std::string>{"\n", long_line + "\n", "last\n"}));
            stream_free(s);

            s = open_stream(kind, "/ext/search.txt");
            // Backward: never the byte at the start position; the byte before it first.
            EXPECT_FALSE(stream_seek_to_char(s, '\n', StreamDirectionBackward));
            EXPECT_EQ(stream_tell(s), 0u);
            EXPECT_TRUE(stream_seek(s, 3, StreamOffsetFromStart));
            EXPECT_TRUE(stream_seek_to_char(s, '\n', StreamDirectionBackward));
            EXPECT_EQ(stream_tell(s), 2u);
            EXPECT_TRUE(stream_seek(s, 5, StreamOffsetFromStart));  // on the second "\n"
            EXPECT_TRUE(stream_seek_to_char(s, '\n', StreamDirectionBackward));
            EXPECT_EQ(stream_tell(s), 2u);
            // From far beyond one 32-byte block.
            EXPECT_TRUE(stream_seek(s, 77, StreamOffsetFromStart));
            EXPECT_TRUE(stream_seek_to_char(s, 'c', StreamDirectionBackward));
            EXPECT_EQ(stream_tell(s), 3u);
            // There is no 'q', so the search runs down to 0 before the position is put back to 3.
            EXPECT_FALSE(stream_seek_to_char(s, 'q', StreamDirectionBackward));
            EXPECT_EQ(stream_tell(s), 3u);
            // Forward: the byte at the position is skipped; a miss restores the position.
            EXPECT_TRUE(stream_seek(s, 2, StreamOffsetFromStart));
            EXPECT_TRUE(stream_seek_to_char(s, '\n', StreamDirectionForward));
            EXPECT_EQ(stream_tell(s), 5u);
            // The search begins at 6 and meets 72 bytes without a "\n": two full blocks and one of
            // 8, whose short length ends it.
            EXPECT_FALSE(stream_seek_to_char(s, '\n', StreamDirectionForward));
            EXPECT_EQ(stream_tell(s), 5u);
            EXPECT_TRUE(stream_seek_to_char(s, 'z', StreamDirectionForward));
            EXPECT_EQ(stream_tell(s), 8u);
            EXPECT_TRUE(stream_seek(s, 0, StreamOffsetFromEnd));
            // At 78 there is no next byte to step onto, so the search fails at once although the
            // file ends in 'z'.
            EXPECT_FALSE(stream_seek_to_char(s, 'z', StreamDirectionForward));
            EXPECT_EQ(stream_tell(s), 78u);
            // 7 is neither direction: no search runs, and the call reports a miss.
            EXPECT_FALSE(stream_seek_to_char(s, 'z', static_cast<StreamDirection>(7)));
            EXPECT_EQ(stream_tell(s), 78u);
            stream_free(s);
        }
        return 0;
    });
}

TEST(Stream, FileStreamSeekClampsAndCopyCountsWholeBlocks) {
    auto card = fresh_card();
    run_on_card(card.get(), [] {
        const Bytes data = pattern(1000, 1);
        EXPECT_TRUE(write_file("/ext/src.bin", data));
        Stream* s = open_stream(Kind::File, "/ext/src.bin");
        // Moves off 0 first, so that the 0 expected after the next, failing seek shows that it
        // moved the position.
        EXPECT_TRUE(stream_seek(s, 10, StreamOffsetFromStart));
        EXPECT_FALSE(stream_seek(s, -1, StreamOffsetFromStart));
        EXPECT_EQ(stream_tell(s), 0u);
        // One past the end of 1000 bytes is already out of range; 1000 itself would be accepted.
        EXPECT_FALSE(stream_seek(s, 1001, StreamOffsetFromStart));
        EXPECT_EQ(stream_tell(s), 1000u);
        EXPECT_TRUE(stream_eof(s));
        EXPECT_TRUE(stream_seek(s, -3, StreamOffsetFromEnd));
        EXPECT_EQ(stream_tell(s), 997u);
        // 997 - 998 is -1, a target before the start.
        EXPECT_FALSE(stream_seek(s, -998, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_tell(s), 0u);
        EXPECT_FALSE(stream_seek(s, 5, static_cast<StreamOffset>(9)));
        EXPECT_EQ(stream_tell(s), 0u);

        // 1200 asked, 1000 there: the first 512-byte block is whole, the second is not.
        Stream* out = open_stream(Kind::Buffered, "/ext/copy.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
        EXPECT_EQ(stream_copy(s, out, 1200), 512u);
        // Both sides need rewinding: the short copy left `s` at 1000, having read the partial
        // block, and `out` at 512. The full copy then overwrites those 512 bytes.
        EXPECT_TRUE(stream_rewind(s));
        EXPECT_TRUE(stream_rewind(out));
        EXPECT_EQ(stream_copy(s, out, 1000), 1000u);
        stream_free(out);
        EXPECT_EQ(read_file("/ext/copy.bin"), data);

        stream_clean(s);  // read-only: the truncate is refused, nothing else changes
        stream_free(s);
        Stream* w = open_stream(Kind::Buffered, "/ext/copy.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        // Leaves 10 written bytes for the clean to discard; were they written out on freeing, the
        // file would not be empty at the end.
        EXPECT_EQ(stream_write(w, data.data(), 10), 10u);
        stream_clean(w);
        EXPECT_EQ(stream_size(w), 0u);
        EXPECT_EQ(stream_tell(w), 0u);
        stream_free(w);
        EXPECT_TRUE(read_file("/ext/copy.bin").empty());
        return 0;
    });
}

// Random reads, writes and seeks through the buffered stream against a byte model of the file; the file
// must end up as the model says and every read must see the model's bytes.
namespace {
// Returns void because the ASSERT macros leave the enclosing function with a plain return. They
// are used inside the loop since, after one mismatch, `pos` and `model` no longer predict
// anything.
void random_walk(uint32_t seed) {
        // 3000 bytes are nearly three times the 1024-byte cache, so the walk cannot stay within
        // one filling.
        Bytes model = pattern(3000, 7);
        EXPECT_TRUE(write_file("/ext/model.bin", model));
        Stream* s = open_stream(Kind::Buffered, "/ext/model.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        // Read 10, back 5, read 5: the same bytes, from the cache; so are a tell and an absolute seek into it.
        uint8_t a[10], b[5];
        EXPECT_EQ(stream_read(s, a, 10), 10u);
        // Counted after the first read has filled the cache. The same count after the seeks, the
        // tell and the two reads shows that none of them went to the storage.
        const uint32_t requests = storage()->request_count;
        EXPECT_TRUE(stream_seek(s, -5, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_read(s, b, 5), 5u);
        EXPECT_EQ(Bytes(a + 5, a + 10), Bytes(b, b + 5));
        EXPECT_EQ(stream_tell(s), 10u);
        EXPECT_TRUE(stream_seek(s, 2, StreamOffsetFromStart));
        EXPECT_EQ(stream_read(s, b, 5), 5u);
        EXPECT_EQ(Bytes(a + 2, a + 7), Bytes(b, b + 5));
        EXPECT_EQ(storage()->request_count, requests);
        // The last read ended at 7; this brings the stream to the 10 that `pos` starts with.
        EXPECT_TRUE(stream_seek(s, 10, StreamOffsetFromStart));

        // The engine's sequence is fixed by the standard, so a failing seed and operation number
        // can be reproduced.
        std::mt19937 rng(seed);
        size_t pos = 10;
        // Large enough for the biggest request, which is 2499 bytes.
        std::vector<uint8_t> buf(3000);
        for (int op = 0; op < 400; ++op) {
            SCOPED_TRACE("op " + std::to_string(op));
            // Of the six values, two read, one writes and three seek, so the position jumps often
            // between transfers.
            const int what = static_cast<int>(rng() % 6);
            // About a third of the sizes range up to 2499, beyond the whole cache; the others stay
            // below 40 and mostly fit in it. Zero is possible in both ranges.
            const size_t n = rng() % 3 == 0 ? rng() % 2500 : rng() % 40;
            if (what == 0 || what == 1) {
                const size_t got = stream_read(s, buf.data(), n);
                const size_t expect = pos >= model.size() ? 0 : std::min(n, model.size() - pos);
                ASSERT_EQ(got, expect);
                ASSERT_EQ(Bytes(buf.begin(), buf.begin() + got), Bytes(model.begin() + pos, model.begin() + pos + got));
                pos += got;
            } else if (what == 2) {
                for (size_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(rng());
                ASSERT_EQ(stream_write(s, buf.data(), n), n);
                // The model grows before the copy, which needs the room. `pos` is never beyond the
                // size, so a write leaves no gap: at 2990 of 3000, writing 30 bytes makes the size
                // 3020.
                if (pos + n > model.size()) model.resize(pos + n);
                std::copy(buf.begin(), buf.begin() + n, model.begin() + pos);
                pos += n;
            } else {
                // From -1100 to 1099, so a seek can leave the 1024-byte cache on either side as
                // well as land in it.
                const int32_t delta = static_cast<int32_t>(rng() % 2200) - 1100;
                // The three remainders are exactly the three StreamOffset values.
                const StreamOffset type = static_cast<StreamOffset>(rng() % 3);
                const int64_t base = type == StreamOffsetFromStart ? 0
                                     : type == StreamOffsetFromCurrent ? static_cast<int64_t>(pos)
                                                                       : static_cast<int64_t>(model.size());
                const int64_t target = base + delta;
                const bool ok = stream_seek(s, delta, type);
                // The buffered stream has to follow the file stream's rule: a target out of range
                // returns false but still moves to the nearer end. From 500, a delta of -700 gives
                // -200, so the model goes to 0.
                if (target < 0) {
                    ASSERT_FALSE(ok);
                    pos = 0;
                } else if (static_cast<size_t>(target) > model.size()) {
                    ASSERT_FALSE(ok);
                    pos = model.size();
                } else {
                    ASSERT_TRUE(ok);
                    pos = static_cast<size_t>(target);
                }
            }
            ASSERT_EQ(stream_tell(s), pos);
            ASSERT_EQ(stream_size(s), model.size());
            // The end is a matter of position alone: a seek to the size must report it without a
            // read having come up short.
            ASSERT_EQ(stream_eof(s), pos == model.size());
        }
        EXPECT_TRUE(buffered_file_stream_close(s));
        stream_free(s);
        EXPECT_EQ(read_file("/ext/model.bin"), model);
}
}  // namespace

TEST(Stream, BufferedStreamFollowsTheLogicalPositionAndSize) {
    auto card = fresh_card();
    run_on_card(card.get(), [] {
        // Each seed gives another order of operations, and each run first writes the 3000-byte
        // file again, so the runs do not build on one another.
        for (uint32_t seed : {1234u, 7u, 4242u}) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            random_walk(seed);
        }
        return 0;
    });
}

TEST(Stream, DeleteAndInsertRewritesThroughAScratchFileAndRemovesIt) {
    auto card = fresh_card();
    run_on_card(card.get(), [] {
        // Passed through `ctx`: the text to insert and the answer the callback gives after writing
        // it.
        struct Insert {
            const char* text;
            bool ok;
        };
        // Captures nothing, so it converts to the plain function pointer StreamWriteCB. `ok` is
        // tested last, so the failing case has already put its text into the scratch file when it
        // returns false.
        auto writer = [](Stream* stream, const void* ctx) -> bool {
            const Insert* insert = static_cast<const Insert*>(ctx);
            const size_t n = strlen(insert->text);
            return stream_write(stream, reinterpret_cast<const uint8_t*>(insert->text), n) == n && insert->ok;
        };
        // Somebody else's scratch file with the first name is left alone.
        EXPECT_TRUE(write_file("/ext/.scratch.pad", std::string("theirs")));
        struct Case {
            Kind kind;
            size_t position;
            size_t delete_size;
            Insert insert;
            bool result;
            std::string expect;
            // Compared only when the call is expected to succeed; the 0 in the failing row is not
            // used.
            size_t expect_position;
        };
        // In the first row "01" is the head, "234" is dropped and "56789" is the tail; the
        // position ends at 2 + 4 = 6. The row at position 10 has neither a tail nor anything to
        // delete, which makes it a plain append.
        const Case cases[] = {
            {Kind::File, 2, 3, {"WXYZ", true}, true, "01WXYZ56789", 6},
            {Kind::Buffered, 2, 3, {"WXYZ", true}, true, "01WXYZ56789", 6},
            {Kind::File, 8, 100, {"", true}, true, "01234567", 8},       // delete runs into the end
            {Kind::Buffered, 0, 0, {"ab", true}, true, "ab0123456789", 2},
            {Kind::File, 10, 0, {"!", true}, true, "0123456789!", 11},
            {Kind::File, 2, 3, {"WXYZ", false}, false, "0123456789", 0},  // the callback fails
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.position) + "/" + std::to_string(c.delete_size) + "/" + c.insert.text);
            EXPECT_TRUE(write_file("/ext/d.txt", std::string("0123456789")));
            Stream* s = open_stream(c.kind, "/ext/d.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
            EXPECT_TRUE(stream_seek(s, static_cast<int32_t>(c.position), StreamOffsetFromStart));
            EXPECT_EQ(stream_delete_and_insert(s, c.delete_size, writer, &c.insert), c.result);
            if (c.result) {
                EXPECT_EQ(stream_tell(s), c.expect_position);
            }
            stream_free(s);
            // Holds for the failing row too: its file must still read "0123456789".
            EXPECT_EQ(read_text("/ext/d.txt"), c.expect);
            // Checked after success and failure alike: the call's own scratch file is gone, and
            // the one that was there before remains.
            EXPECT_EQ(list_dir("/ext"), (std::vector<std::string>{".scratch.pad", "d.txt"}));
        }
        // Pending writes of a buffered stream are in the file before it is rewritten.
        EXPECT_TRUE(write_file("/ext/d.txt", std::string("0123456789")));
        Stream* s = open_stream(Kind::Buffered, "/ext/d.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        // Overwrites "01", giving "ab23456789" with the position at 2. Deleting one byte there,
        // with no callback, removes the "2"; a rewrite that missed the pending bytes would bring
        // "01" back.
        EXPECT_EQ(stream_write(s, reinterpret_cast<const uint8_t*>("ab"), 2), 2u);
        EXPECT_TRUE(stream_delete_and_insert(s, 1, nullptr, nullptr));
        EXPECT_EQ(stream_tell(s), 2u);
        stream_free(s);
        EXPECT_EQ(read_text("/ext/d.txt"), "ab3456789");
        EXPECT_EQ(read_text("/ext/.scratch.pad"), "theirs");
        return 0;
    });
}
