// The wrappers format with our printf: no floating point, 64-bit integers, C's size rules.
#include <gtest/gtest.h>

#include <cstdint>

#include "print/print.h"

namespace {

int call_vsnprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = __wrap_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

}  // namespace

TEST(PrintWrappers, FormatThroughTheFirmwarePrintf) {
    char buffer[64];
    EXPECT_EQ(__wrap_sprintf(buffer, "%s=%llu", "size", 1ULL << 40), 18);
    EXPECT_STREQ(buffer, "size=1099511627776");
    // Truncated to the size, terminated, and the full length returned.
    EXPECT_EQ(__wrap_snprintf(buffer, 6, "%08lX", 0xBEEFUL), 8);
    EXPECT_STREQ(buffer, "0000B");
    EXPECT_EQ(call_vsnprintf(buffer, sizeof buffer, "%d%%", -5), 3);
    EXPECT_STREQ(buffer, "-5%");
    // Floating point is not built in: the conversion stays as written.
    EXPECT_EQ(__wrap_snprintf(buffer, sizeof buffer, "%.3f", 1.5), 4);
    EXPECT_STREQ(buffer, "%.3f");
}
