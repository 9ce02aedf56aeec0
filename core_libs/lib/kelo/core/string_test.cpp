// KeloString on the virtual board: the in-place and heap forms, growth, the operations' edge cases and
// the crashes of broken preconditions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelo/core/memmgr_heap.h"
#include "kelo/core/string.h"
#include "kelo_test.h"

namespace {

// Fails the calling test when the body does not come back or returns non-zero. Bodies use EXPECT
// checks because the bare return inside an ASSERT would not compile in a lambda that returns a
// value.
void run_ok(const std::function<int32_t()>& body) {
    const auto run = kelo_test::run(body);
    ASSERT_TRUE(run.returned) << run.run.reason << "\n" << run.run.console;
    EXPECT_EQ(run.result, 0);
}

void expect_crash(const std::function<int32_t()>& body, const std::string& text) {
    const auto run = kelo_test::run(body);
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    const std::string report = kelo_test::crash_report(run.run.console);
    // The bracket before and the register dump after pin down both ends of the message, so a
    // longer or shorter crash text does not match.
    EXPECT_NE(report.find("] " + text + "\r\n\tr0 : "), std::string::npos) << report;
}

// Built from pointer and length rather than up to the zero, so a wrong stored length shows up as a
// different text.
std::string text_of(const KeloString* s) { return std::string(kelo_string_get_cstr(s), kelo_string_size(s)); }

KeloString* make(const char* text) { return kelo_string_alloc_set_str(text); }

}  // namespace

TEST(String, InPlaceUpToSixBytesThenHeapWithGrowth) {
    run_ok([] {
        static_assert(sizeof(KeloString) == 8 + sizeof(void*));
        KeloString* s = kelo_string_alloc();
        EXPECT_EQ(kelo_string_size(s), 0u);
        EXPECT_TRUE(kelo_string_empty(s));
        EXPECT_STREQ(kelo_string_get_cstr(s), "");

        const size_t free_before = xPortGetFreeHeapSize();
        kelo_string_set_str(s, "abcdef");
        EXPECT_EQ(s->ptr, nullptr);
        EXPECT_EQ(s->u.buffer[7], 6);
        EXPECT_EQ(kelo_string_get_cstr(s), s->u.buffer);
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);

        kelo_string_push_back(s, 'g');
        EXPECT_NE(s->ptr, nullptr);
        EXPECT_EQ(s->u.heap.alloc, 12u);  // 8 + 8/2
        EXPECT_EQ(s->u.heap.size, 7u);
        EXPECT_EQ(text_of(s), "abcdefg");

        // Growth by half again of what is needed; a heap string stays on the heap when it shrinks.
        kelo_string_cat_str(s, "hijklm");  // 14 bytes needed
        EXPECT_EQ(s->u.heap.alloc, 21u);
        kelo_string_set_str(s, "x");
        EXPECT_NE(s->ptr, nullptr);
        EXPECT_EQ(s->u.heap.alloc, 21u);
        EXPECT_EQ(text_of(s), "x");

        // Below the present capacity nothing happens; above it the block gets exactly the 40 bytes
        // asked for, without the extra half.
        kelo_string_reserve(s, 10);
        EXPECT_EQ(s->u.heap.alloc, 21u);
        kelo_string_reserve(s, 40);
        EXPECT_EQ(s->u.heap.alloc, 40u);
        EXPECT_EQ(text_of(s), "x");

        kelo_string_reset(s);
        EXPECT_EQ(s->ptr, nullptr);
        EXPECT_TRUE(kelo_string_empty(s));
        kelo_string_free(s);
        // The 40-byte block and the object are both back. The sum adds 8 bytes per block and
        // rounds up to 8: a 12-byte object gives 27 / 8 * 8 = 24, a 16-byte one 31 / 8 * 8 = 24 as
        // well.
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before + (sizeof(KeloString) + 8 + 7) / 8 * 8);  // the object
        return 0;
    });
}

TEST(String, SetCatAndCompare) {
    run_ok([] {
        KeloString* a = make("abc");
        KeloString* b = make("abd");
        EXPECT_LT(kelo_string_cmp(a, b), 0);
        EXPECT_GT(kelo_string_cmp(b, a), 0);
        EXPECT_EQ(kelo_string_cmp_str(a, "abc"), 0);
        KeloString* high = make("a\xff");
        EXPECT_GT(kelo_string_cmp_str(high, "ab"), 0);  // bytes compare unsigned, as strcmp
        kelo_string_free(high);

        kelo_string_set(a, b);
        EXPECT_EQ(text_of(a), "abd");
        // Appending a string to itself, in place and on the heap.
        kelo_string_cat(a, a);
        EXPECT_EQ(text_of(a), "abdabd");
        // Now 13 bytes are needed and the text moves into a block of 13 + 6 = 19, so the source
        // pointer has to follow it out of the object.
        kelo_string_cat(a, a);
        EXPECT_EQ(text_of(a), "abdabdabdabd");
        // Here the source is the tail "abd" of the heap text; 16 bytes fit in the 19, so nothing
        // is reallocated.
        kelo_string_cat_str(a, kelo_string_get_cstr(a) + 9);
        EXPECT_EQ(text_of(a), "abdabdabdabdabd");

        EXPECT_TRUE(kelo_string_start_with_str(a, "abda"));
        EXPECT_TRUE(kelo_string_start_with_str(a, ""));
        EXPECT_FALSE(kelo_string_start_with_str(b, "abdx"));
        EXPECT_TRUE(kelo_string_end_with_str(a, "dabd"));
        EXPECT_FALSE(kelo_string_end_with_str(b, "xabd"));
        kelo_string_free(a);
        kelo_string_free(b);
        return 0;
    });
}

TEST(String, Search) {
    run_ok([] {
        KeloString* s = make("/ext/apps/file.txt");
        EXPECT_EQ(kelo_string_search_char(s, '/', 0), 0u);
        EXPECT_EQ(kelo_string_search_char(s, '/', 1), 4u);
        EXPECT_EQ(kelo_string_search_char(s, 'z', 0), KELO_STRING_FAILURE);
        // On a host with a 64-bit size_t the failure value stays 0xFFFFFFFF and is not all ones.
        EXPECT_EQ(KELO_STRING_FAILURE, size_t{0xFFFFFFFFu});
        EXPECT_EQ(kelo_string_search_char(s, '/', kelo_string_size(s)), KELO_STRING_FAILURE);
        EXPECT_EQ(kelo_string_search_char(s, '\0', 0), KELO_STRING_FAILURE);  // the terminator is no text
        EXPECT_EQ(kelo_string_search_rchar(s, '/', 0), 9u);
        // The last slash is at 9: a start of 10 excludes it, a start of 9 does not.
        EXPECT_EQ(kelo_string_search_rchar(s, '/', 10), KELO_STRING_FAILURE);
        EXPECT_EQ(kelo_string_search_rchar(s, '/', 9), 9u);
        EXPECT_EQ(kelo_string_search_str(s, "apps", 0), 5u);
        EXPECT_EQ(kelo_string_search_str(s, "apps", 6), KELO_STRING_FAILURE);
        EXPECT_EQ(kelo_string_search_str(s, "", 3), 3u);
        kelo_string_free(s);
        return 0;
    });
}

TEST(String, LeftRightReplaceTrim) {
    run_ok([] {
        KeloString* s = make("abcd");
        kelo_string_left(s, 10);
        EXPECT_EQ(text_of(s), "abcd");
        kelo_string_left(s, 2);
        EXPECT_EQ(text_of(s), "ab");
        kelo_string_set_str(s, "abcd");
        kelo_string_right(s, 1);
        EXPECT_EQ(text_of(s), "bcd");
        kelo_string_right(s, 10);
        EXPECT_EQ(text_of(s), "");

        struct Case {
            const char* before;
            size_t pos, len;
            const char* text;
            const char* after;
        };
        // The rows cover equal length, insertion in front, insertion at the end, deletion in the
        // middle and deletion of everything. The first row leaves an 18-byte block, so the third,
        // needing 21 bytes, also grows it to 31.
        for (const Case c : {Case{"hello world", 6, 5, "there", "hello there"},
                             {"hello", 0, 0, ">> ", ">> hello"},
                             {"hello", 5, 0, " long tail text", "hello long tail text"},
                             {"hello", 1, 3, "", "ho"},
                             {"abc", 0, 3, "", ""}}) {
            kelo_string_set_str(s, c.before);
            kelo_string_replace_at(s, c.pos, c.len, c.text);
            EXPECT_EQ(text_of(s), c.after) << c.before;
        }
        // The replacement may come from the string itself.
        kelo_string_set_str(s, "abcdef");
        // The source is "def" at 3. Moving the tail "bcdef" from 1 to 3 first would turn it into
        // "bcd", which the private copy prevents.
        kelo_string_replace_at(s, 0, 1, kelo_string_get_cstr(s) + 3);
        EXPECT_EQ(text_of(s), "defbcdef");

        const char* kWhite = " \n\r\t";
        // A text of white space only and an empty one both end up empty; blanks inside the text
        // are kept.
        for (const auto& [before, after] : std::vector<std::pair<const char*, const char*>>{
                 {"   inner  text\r\n", "inner  text"}, {" \t\r\n", ""}, {"", ""}, {"x", "x"}}) {
            kelo_string_set_str(s, before);
            kelo_string_trim(s, kWhite);
            EXPECT_EQ(text_of(s), after) << before;
        }
        kelo_string_set_str(s, "//ext/apps//");
        kelo_string_trim(s, "/");
        EXPECT_EQ(text_of(s), "ext/apps");
        kelo_string_free(s);
        return 0;
    });
}

TEST(String, Printf) {
    run_ok([] {
        KeloString* s = kelo_string_alloc();
        const std::string hundred(100, 'q');
        EXPECT_EQ(kelo_string_printf(s, "%s", hundred.c_str()), 100);
        EXPECT_EQ(kelo_string_size(s), 100u);
        EXPECT_EQ(text_of(s), hundred);
        EXPECT_EQ(s->u.heap.alloc, 151u);  // 101 + 101/2

        EXPECT_EQ(kelo_string_printf(s, "%d-%s", 42, "x"), 4);
        EXPECT_EQ(text_of(s), "42-x");
        EXPECT_EQ(kelo_string_cat_printf(s, "/%llu", 18446744073709551615ull), 21);
        EXPECT_EQ(text_of(s), "42-x/18446744073709551615");
        // Arguments may point into the string for the appending form.
        EXPECT_EQ(kelo_string_cat_printf(s, "|%s", kelo_string_get_cstr(s)), 26);
        EXPECT_EQ(text_of(s), "42-x/18446744073709551615|42-x/18446744073709551615");

        KeloString* small = kelo_string_alloc_printf("%c%c", 'o', 'k');
        EXPECT_EQ(small->ptr, nullptr);
        EXPECT_EQ(text_of(small), "ok");
        kelo_string_free(small);
        // Seven characters are one too many for the in-place form, so the text is formatted twice:
        // 8 bytes needed, 12 allocated.
        KeloString* seven = kelo_string_alloc_printf("%07d", 5);
        EXPECT_EQ(text_of(seven), "0000005");
        EXPECT_EQ(seven->u.heap.alloc, 12u);
        kelo_string_free(seven);
        kelo_string_free(s);
        return 0;
    });
}

TEST(String, BrokenPreconditionsCrashWithTheirCondition) {
    struct Case {
        const char* name;
        std::function<int32_t()> body;
        const char* text;
    };
    // The bodies end in the crash, so strings they made are not freed and returned values go
    // unused.
    const std::vector<Case> cases = {
        {"get_char at the length", [] {
             // Index 4 is where the terminator sits: readable memory, yet not part of the text.
             KeloString* s = make("abcd");
             return static_cast<int32_t>(kelo_string_get_char(s, 4));
         }, "index < size"},
        {"search start past the end", [] {
             KeloString* s = make("ab");
             return static_cast<int32_t>(kelo_string_search_char(s, 'a', 3));
         }, "start <= size"},
        {"replace past the end", [] {
             KeloString* s = make("abc");
             // Only one byte follows from position 2, so a length of 2 is refused although the
             // position itself is fine.
             kelo_string_replace_at(s, 2, 2, "x");
             return 0;
         }, "pos <= size && len <= size - pos"},
        {"null string", [] { return static_cast<int32_t>(kelo_string_size(nullptr)); }, "string != nullptr"},
        {"broken terminator", [] {
             KeloString* s = make("abc");
             // Overwrites the zero behind "abc"; the recorded length of 3 is still below the
             // capacity, so only the terminator check fails.
             s->u.buffer[3] = 'x';
             return static_cast<int32_t>(kelo_string_size(s));
         }, "data_of(string)[size] == 0"},
        {"capacity overflow", [] {
             KeloString* s = make("abc");
             // More than 32 bits can hold, which needs a host with a wider size_t; cut to 32 bits
             // it would equal the largest capacity and not exceed it.
             kelo_string_reserve(s, static_cast<size_t>(0x1FFFFFFFFull));
             return 0;
         }, "AbortHandler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_crash(c.body, c.text);
    }
}
