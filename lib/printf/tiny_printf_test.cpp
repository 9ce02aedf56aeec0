// The host's snprintf (glibc) is the reference for every conversion we support; the documented
// deviations (floating point, %n, wide characters, unknown conversions) are checked on their own.
#include "printf/tiny_printf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Formats with both implementations; returns a description of the difference, or "" when equal.
template <typename... Args>
std::string compare_with_libc(const char* format, Args... args) {
  // Both buffers have the same size, so a text too long for them would be cut at the same place
  // and still compare equal.
  char want[600];
  char got[600];
  // The same filler in both arrays lets the memcmp below cover all 600 bytes. It then also catches
  // a missing terminator or a stray write behind the text, not just wrong characters.
  std::memset(want, 0x5A, sizeof want);
  std::memset(got, 0x5A, sizeof got);
  const int want_length = std::snprintf(want, sizeof want, format, args...);
  const int got_length = tiny_snprintf(got, sizeof got, format, args...);
  if (want_length != got_length || std::memcmp(want, got, sizeof want) != 0) {
    // Builds the string from a length, so a zero byte printed by %c does not cut the message
    // short. A result of -1 shows as empty text, and 599 is the most that fits before the
    // terminator.
    const auto shown = [](const char* text, int length) {
      return std::string(text, length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(length), 599));
    };
    return std::string("\"") + format + "\": libc [" + shown(want, want_length) + "] " + std::to_string(want_length) +
           ", tiny [" + shown(got, got_length) + "] " + std::to_string(got_length);
  }
  // Mismatches::add() relies on the empty string meaning "equal".
  return "";
}

// Collects mismatches of a large grid and shows the first few.
struct Mismatches {
  std::vector<std::string> list;
  size_t checked = 0;
  // Counts every comparison but stores only the failures, so a passing grid keeps the list empty.
  void add(const std::string& difference) {
    ++checked;
    if (!difference.empty()) list.push_back(difference);
  }
  // Stops after 15 entries, because one broken rule can fail thousands of combinations of the
  // grid.
  std::string first() const {
    std::string text;
    for (size_t i = 0; i < list.size() && i < 15; ++i) text += list[i] + "\n";
    return text;
  }
};

// Passes the 64-bit pattern `bits` as the argument type that the length modifier reads.
std::string compare_integer(const std::string& format, const std::string& length, bool is_signed, uint64_t bits) {
  const char* f = format.c_str();
  // hh and h receive a full int: the conversion itself narrows it.
  if (length == "hh" || length == "h" || length.empty()) {
    // The cast keeps the low 32 bits. With hh and the value 128, both implementations receive the
    // int 128 and must narrow it to signed char themselves, printing -128.
    return is_signed ? compare_with_libc(f, static_cast<int>(bits)) : compare_with_libc(f, static_cast<unsigned>(bits));
  }
  if (length == "l") {
    return is_signed ? compare_with_libc(f, static_cast<long>(bits)) : compare_with_libc(f, static_cast<unsigned long>(bits));
  }
  if (length == "ll") {
    return is_signed ? compare_with_libc(f, static_cast<long long>(bits))
                     : compare_with_libc(f, static_cast<unsigned long long>(bits));
  }
  if (length == "j") {
    return is_signed ? compare_with_libc(f, static_cast<intmax_t>(bits)) : compare_with_libc(f, static_cast<uintmax_t>(bits));
  }
  if (length == "z") {
    return is_signed ? compare_with_libc(f, static_cast<std::make_signed_t<size_t>>(bits))
                     : compare_with_libc(f, static_cast<size_t>(bits));
  }
  // What remains is "t". The unsigned conversions get the unsigned counterpart of ptrdiff_t, which
  // has the same width as the ptrdiff_t that unsigned_arg() reads.
  return is_signed ? compare_with_libc(f, static_cast<ptrdiff_t>(bits))
                   : compare_with_libc(f, static_cast<std::make_unsigned_t<ptrdiff_t>>(bits));
}

TEST(TinyPrintf, IntegersMatchLibcOverFlagsWidthsPrecisionsAndLengths) {
  // Some sets hold flags that override each other: '-' cancels '0', and '+' wins over the space.
  const char* flags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ ", "-+ #0"};
  // The longest 64-bit value takes 22 octal digits. Width 24 and the precisions 21 and 25 lie
  // around that, and 25 also asks for more digits than the 24-byte digit buffer holds, which works
  // because leading zeros go straight to the sink.
  const char* widths[] = {"", "1", "5", "24"};
  const char* precisions[] = {"", ".", ".0", ".1", ".3", ".21", ".25"};
  const char* lengths[] = {"hh", "h", "", "l", "ll", "j", "z", "t"};
  const char conversions[] = {'d', 'i', 'u', 'x', 'X', 'o'};
  // Mostly limits of the integer types and their neighbours, where narrowing changes the sign or
  // the value. 10000000000000000000 is above INT64_MAX, so it is negative for %d with a 64-bit
  // length, and for %u it takes ten 64-bit divisions before the rest fits 32 bits. Zero matters
  // for an explicit precision of 0, which prints no digits.
  const uint64_t values[] = {0,
                             1,
                             7,
                             8,
                             10,
                             15,
                             16,
                             127,
                             128,
                             255,
                             256,
                             32767,
                             32768,
                             65535,
                             INT32_MAX,
                             0x80000000u,
                             UINT32_MAX,
                             0x100000000ull,
                             10000000000000000000ull,
                             0x123456789ABCDEF0ull,
                             INT64_MAX,
                             static_cast<uint64_t>(INT64_MIN),
                             UINT64_MAX,
                             static_cast<uint64_t>(-2),
                             static_cast<uint64_t>(-128),
                             static_cast<uint64_t>(-1000000)};
  Mismatches mismatches;
  for (const char* flag : flags) {
    for (const char* width : widths) {
      for (const char* precision : precisions) {
        for (const char* length : lengths) {
          for (char conversion : conversions) {
            // The angle brackets make padding visible in a failure message and show that parsing
            // went on right after the conversion character.
            const std::string format =
                std::string("<%") + flag + width + precision + length + conversion + ">";
            const bool is_signed = conversion == 'd' || conversion == 'i';
            for (uint64_t value : values) mismatches.add(compare_integer(format, length, is_signed, value));
          }
        }
      }
    }
  }
  // The full grid is 13 * 4 * 7 * 8 * 6 * 26 = 454272 comparisons, so they are collected and
  // reported by one expectation.
  EXPECT_TRUE(mismatches.list.empty()) << mismatches.list.size() << " of " << mismatches.checked << " differ:\n"
                                       << mismatches.first();
}

TEST(TinyPrintf, TextCharactersAndPointersMatchLibc) {
  Mismatches mismatches;
  const char* flags[] = {"", "-", "0", "-0"};
  const char* widths[] = {"", "1", "3", "10"};
  // "(null)" has six characters: with .5 a null text prints nothing, with .6 it prints whole. A
  // lone "." means precision 0.
  const char* precisions[] = {"", ".", ".0", ".2", ".5", ".6", ".10"};
  const char* texts[] = {"", "a", "hello", "hello world!", nullptr};
  for (const char* flag : flags) {
    for (const char* width : widths) {
      for (const char* precision : precisions) {
        const std::string format = std::string("<%") + flag + width + precision + "s>";
        for (const char* text : texts) mismatches.add(compare_with_libc(format.c_str(), text));
      }
      const std::string format = std::string("<%") + flag + width + "c>";
      // The 0 must come out as a real zero byte that counts towards the length, and 0x141 must be
      // narrowed to 0x41, 'A'.
      for (int c : {int{'a'}, int{' '}, 0, 0xFF, 0x141}) mismatches.add(compare_with_libc(format.c_str(), c));
    }
  }
  // '+' and the space are left out here; their effect on %p is checked against fixed text in
  // UnsupportedConversionsArePrintedAsWritten.
  const char* pointer_flags[] = {"", "-", "0", "#"};
  const char* pointer_precisions[] = {"", ".0", ".12"};
  const void* pointers[] = {nullptr, reinterpret_cast<void*>(1), reinterpret_cast<void*>(0x1234),
                            reinterpret_cast<void*>(0xDEADBEEFu), reinterpret_cast<void*>(UINTPTR_MAX)};
  for (const char* flag : pointer_flags) {
    for (const char* width : {"", "5", "20"}) {
      for (const char* precision : pointer_precisions) {
        const std::string format = std::string("<%") + flag + width + precision + "p>";
        for (const void* pointer : pointers) {
          // glibc applies precision and zero padding to "(nil)" differently; null is checked below.
          if (pointer == nullptr && (*precision != '\0' || std::strchr(flag, '0') != nullptr)) continue;
          mismatches.add(compare_with_libc(format.c_str(), pointer));
        }
      }
    }
  }
  EXPECT_TRUE(mismatches.list.empty()) << mismatches.first();
}

TEST(TinyPrintf, StarWidthAndPrecisionMatchLibc) {
  Mismatches mismatches;
  // A negative star width means left alignment with its absolute value, so -10 gives ten columns
  // with the text first, and it also cancels the 0 flag in "%0*o".
  for (int width : {-10, -1, 0, 1, 10}) {
    for (int precision : {-5, -1, 0, 3, 12}) {
      for (const char* format : {"<%*d>", "<%-*x>", "<%0*o>", "<%*s>"}) {
        // The argument type has to follow the format, since reading an int as the pointer for %s
        // would be undefined.
        if (std::strchr(format, 's') != nullptr) {
          mismatches.add(compare_with_libc(format, width, "text"));
        } else {
          mismatches.add(compare_with_libc(format, width, 42));
        }
      }
      mismatches.add(compare_with_libc("<%.*d>", precision, 42));
      mismatches.add(compare_with_libc("<%.*s>", precision, "abcdef"));
      // The trailing %d prints 99 only if width, precision and value were each taken once and in
      // that order. Width 10 and precision 3 turn -7 into six spaces and -007.
      mismatches.add(compare_with_libc("<%*.*d|%d>", width, precision, -7, 99));
      // Zero padding depends on the precision: with width 10, precision -1 counts as none and
      // gives 000000beef, while precision 3 disables the 0 flag and pads with spaces.
      mismatches.add(compare_with_libc("<%0*.*x|%s>", width, precision, 0xBEEF, "tail"));
    }
  }
  EXPECT_TRUE(mismatches.list.empty()) << mismatches.first();
}

TEST(TinyPrintf, LogFormatsOfTheFirmwareMatchLibc) {
  Mismatches mismatches;
  mismatches.add(compare_with_libc("%lu %s[%s][%s] \x1b[0m", 123456ul, "\x1b[0;32m", "I", "SvcStartup"));
  mismatches.add(compare_with_libc("Stage %s CRC mismatch: expected %08lX, got %08lX", "firmware", 0xDEADBEEFul, 0x1ul));
  // The h after %02x is plain text, because the conversion already ended at the x: the result is
  // 5ah.
  mismatches.add(compare_with_libc("Unsupported packet type: '%c' (%02xh)", 'Z', 0x5A));
  mismatches.add(compare_with_libc("Backup partition is too big, size: %lluMiB", 123456789012ull));
  mismatches.add(compare_with_libc("Incorrect file size: %zu. Expected size: %zu", size_t{0}, SIZE_MAX));
  mismatches.add(compare_with_libc("DMA operation error 0x%08x for %lu blocks at 0x%08lx", 0x20u, 8ul, 0x1000ul));
  mismatches.add(compare_with_libc("Extracting %u bytes to '%s' (%u%%)", 4096u, "/ext/a b", 100u));
  // Width and '-' have no effect on a percent sign, so the whole text is %|%|%7%.
  mismatches.add(compare_with_libc("%5%|%-5%|%%%d%%", 7));
  EXPECT_TRUE(mismatches.list.empty()) << mismatches.first();
}

struct Printed {
  std::string text;
  int result;
};

// The text is taken from the buffer up to its first zero byte, so the returned length is kept
// beside it. Formats used here must give fewer than 128 characters to be seen whole.
template <typename... Args>
Printed tiny(const char* format, Args... args) {
  char buffer[128];
  const int result = tiny_snprintf(buffer, sizeof buffer, format, args...);
  return {buffer, result};
}

TEST(TinyPrintf, FloatingPointIsConsumedAndShownAsWritten) {
  EXPECT_EQ(tiny("%d %f %d", 1, 2.5, 3).text, "1 %f 3");
  EXPECT_EQ(tiny("USB PD Mode: %.3fV %.3fA", 5.0, 3.0).text, "USB PD Mode: %.3fV %.3fA");
  EXPECT_EQ(tiny("error: %.2f%%", 0.5).text, "error: %.2f%");
  EXPECT_EQ(tiny("%e|%E|%g|%G|%a|%A|%F|%s", 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, "end").text,
            "%e|%E|%g|%G|%a|%A|%F|end");
  // With L the argument must be read as a long double; taking a plain double could leave the
  // following %d reading the wrong place.
  EXPECT_EQ(tiny("%Lf|%d", 1.25L, 9).text, "%Lf|9");
  // The star arguments are used up before the double.
  const Printed star = tiny("%-*.*f|%d", 8, 2, 1.5, 7);
  // The conversion is copied from the format, so the stars stay stars instead of becoming 8 and 2.
  EXPECT_EQ(star.text, "%-*.*f|7");
  EXPECT_EQ(star.result, 8);
}

TEST(TinyPrintf, PercentNNeverWritesThroughItsPointer) {
  int count = 1234;
  signed char small = 11;
  long long wide = 55;
  // Each %n uses up one pointer whatever its length modifier, so the final %d still reads the 5.
  const Printed printed = tiny("ab%ncd%hhn%lln%d", &count, &small, &wide, 5);
  EXPECT_EQ(printed.text, "abcd5");
  EXPECT_EQ(printed.result, 5);
  EXPECT_EQ(count, 1234);
  EXPECT_EQ(small, 11);
  EXPECT_EQ(wide, 55);
}

TEST(TinyPrintf, UnsupportedConversionsArePrintedAsWritten) {
  EXPECT_EQ(tiny("%lc|%ls|%d", static_cast<wint_t>(L'x'), L"wide", 4).text, "%lc|%ls|4");
  // Unknown conversions take no argument, so the next one still reads its own.
  EXPECT_EQ(tiny("%y|%-5k|%d", 3).text, "%y|%-5k|3");
  // The format ends inside a conversion here and in the next check, so everything from the percent
  // sign on is copied out.
  EXPECT_EQ(tiny("tail%", 0).text, "tail%");
  EXPECT_EQ(tiny("tail%-08.3l", 0).text, "tail%-08.3l");
  // Sign flags mean nothing for a pointer; null is "(nil)" with width only.
  EXPECT_EQ(tiny("%+p|% p|%p", reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0xab), nullptr).text,
            "0x1234|0xab|(nil)");
  // "(nil)" has five characters: width 8 puts three spaces in front, despite the 0 flag and the
  // precision, and "-7" puts two behind.
  EXPECT_EQ(tiny("[%08.3p][%-7p]", static_cast<void*>(nullptr), static_cast<void*>(nullptr)).text, "[   (nil)][(nil)  ]");
  char buffer[4];
  const char* no_format = nullptr;
  // A null format returns before anything is written, not even a terminator, so this calls the
  // function directly instead of building a string through tiny().
  EXPECT_EQ(tiny_snprintf(buffer, sizeof buffer, no_format, 0), -1);
}

TEST(TinyPrintf, TruncatesLikeLibcAndNeverWritesPastSize) {
  const char* format = "hello %d world %s";
  char full[64];
  const int length = std::snprintf(full, sizeof full, format, 12345, "x");
  // The text has 19 characters, so the sizes run from 0 to 21: nothing written, terminator only,
  // truncated, the exact fit at 20 and one byte to spare.
  for (size_t size = 0; size <= static_cast<size_t>(length) + 2; ++size) {
    char want[64];
    char got[64];
    std::memset(want, '#', sizeof want);
    std::memset(got, '#', sizeof got);
    EXPECT_EQ(tiny_snprintf(got, size, format, 12345, "x"), std::snprintf(want, size, format, 12345, "x"));
    // Comparing the whole array shows that the '#' bytes from `size` onwards are untouched.
    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << "size " << size;
  }
  // Padding longer than the buffer, and size 0 with no buffer at all.
  char small[6];
  // 100 columns plus the bar make 101, although only five spaces and the terminator fit.
  EXPECT_EQ(tiny_snprintf(small, sizeof small, "%100d|", 7), 101);
  EXPECT_STREQ(small, "     ");
  EXPECT_EQ(tiny_snprintf(nullptr, 0, "%s=%llu", "key", 18446744073709551615ull), 24);
}

// Keeps the format out of the compiler's sight: it rejects these lengths itself.
template <typename... Args>
int unchecked_snprintf(char* buffer, size_t size, const std::string& format, Args... args) {
  return tiny_snprintf(buffer, size, format.c_str(), args...);
}

TEST(TinyPrintf, TooLongTextReturnsMinusOne) {
  char buffer[16];
  // The padded number is exactly INT_MAX long and the bar makes it one more, which an int cannot
  // hold. The buffer is still filled and terminated.
  EXPECT_EQ(unchecked_snprintf(buffer, sizeof buffer, "%2147483647d|", 1), -1);
  EXPECT_STREQ(buffer, "               ");
  EXPECT_EQ(unchecked_snprintf(buffer, sizeof buffer, "%2147483647d", 1), INT_MAX);
  // INT_MIN + 1 becomes a left-aligned width of INT_MAX, and the 6 behind it goes over the limit.
  EXPECT_EQ(unchecked_snprintf(buffer, sizeof buffer, "%*d%d", INT_MIN + 1, 5, 6), -1);
  EXPECT_EQ(unchecked_snprintf(buffer, sizeof buffer, "%.99999999999d", 1), -1);
  // This width does not even fit 64 bits; parse_number() holds it at INT_MAX + 1 instead of
  // letting it wrap to a small one.
  EXPECT_EQ(unchecked_snprintf(buffer, sizeof buffer, "%99999999999999999999s", "x"), -1);
}

void append_to_string(char c, void* arg) { static_cast<std::string*>(arg)->push_back(c); }

TEST(TinyPrintf, SprintfAndCallbackFormsGiveTheSameText) {
  const char* format = "%s: %08llx, %-6d|%c";
  // The value has ten hex digits, more than the width of 8, and must be printed in full.
  const long long value = 0xABCDEF0123ll;
  char want[64];
  const int length = std::snprintf(want, sizeof want, format, "id", value, -42, '!');

  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(tiny_sprintf(buffer, format, "id", value, -42, '!'), length);
  EXPECT_STREQ(buffer, want);
  // The terminator belongs at buffer[length], so the byte after it must keep its filler.
  EXPECT_EQ(buffer[length + 1], '#');

  std::string collected;
  EXPECT_EQ(tiny_fctprintf(append_to_string, &collected, format, "id", value, -42, '!'), length);
  // Comparing whole strings also proves that the callback received no terminating zero, which
  // would have been an extra character.
  EXPECT_EQ(collected, want);
}

}  // namespace
