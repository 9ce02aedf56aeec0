// The library's log lines and its assertion: line format, levels, length, "LVGL Assert".
#include <gtest/gtest.h>

#include "kelo/core/kernel.h"
#include "lvgl_test.h"

namespace {

// Global because the print callback takes no user pointer; each test clears it first, as the tests
// share it.
std::vector<std::pair<lv_log_level_t, std::string>> g_lines;

// Stores a std::string copy, since the logger's buffer is gone after the call.
void print(lv_log_level_t level, const char* buf) { g_lines.push_back({level, buf}); }

TEST(LvLog, LinesCarryLevelTimeFunctionAndPlace) {
    g_lines.clear();
    int warn_line = 0;
    const auto run = lvgl_test::run([&] {
        lv_log_register_print_cb(print);
        // Moves the clock to a known value, from which the expected "1.234" and "+1234" follow.
        kelo_delay_tick(1234);
        // The warning must stay on the very next line, or the expected line number no longer
        // matches.
        warn_line = __LINE__ + 1;
        LV_LOG_WARN("value %d", 7);
        LV_LOG_INFO("below the compiled level");
        LV_LOG_TRACE("below the compiled level");
        kelo_delay_tick(66);
        LV_LOG_ERROR("second");
        LV_LOG_USER("user");
        LV_LOG("plain %s\n", "text");
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    // Six log calls give four lines, because the info and trace calls lie below the compiled
    // level.
    ASSERT_EQ(g_lines.size(), 4u);
    EXPECT_EQ(g_lines[0].first, LV_LOG_LEVEL_WARN);
    // The function name is "operator()" because the call sits in a lambda, and the path is reduced
    // to its file name.
    EXPECT_EQ(g_lines[0].second, "[Warn]\t(1.234, +1234)\t operator(): value 7 \t(in lv_log_test.cpp line #" +
                                     std::to_string(warn_line) + ")\n");
    EXPECT_EQ(g_lines[1].first, LV_LOG_LEVEL_ERROR);
    // 1234 + 66 = 1300 ticks, and 66 since the warning: the two calls in between left the time
    // mark alone.
    EXPECT_EQ(g_lines[1].second.substr(0, 25), "[Error]\t(1.300, +66)\t ope");
    EXPECT_EQ(g_lines[2].first, LV_LOG_LEVEL_USER);
    EXPECT_EQ(g_lines[2].second.substr(0, 7), "[User]\t");
    EXPECT_EQ(g_lines[3].first, LV_LOG_LEVEL_USER);
    EXPECT_EQ(g_lines[3].second, "plain text\n");  // no header, one line feed
}

TEST(LvLog, LongLinesAreCutAndStillEndInALineFeed) {
    g_lines.clear();
    const auto run = lvgl_test::run([] {
        lv_log_register_print_cb(print);
        LV_LOG_WARN("%s", std::string(400, 'x').c_str());
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    ASSERT_EQ(g_lines.size(), 1u);
    // 254 characters of header and text plus the line feed; the 400 characters and the place that
    // would follow them are cut.
    EXPECT_EQ(g_lines[0].second.size(), 255u);
    EXPECT_EQ(g_lines[0].second.back(), '\n');
}

TEST(LvLog, AFailedAssertionLogsAndStopsTheSystem) {
    g_lines.clear();
    const auto run = lvgl_test::run([] {
        lv_log_register_print_cb(print);
        const void* missing = nullptr;
        LV_ASSERT_NULL(missing);
        return 0;
    });
    // The assertion does not come back to the lambda, so its return is never reached, yet the log
    // line has already gone out by then.
    EXPECT_FALSE(run.returned);
    EXPECT_NE(kelo_test::crash_report(run.run.console).find("[Body] LVGL Assert"), std::string::npos)
        << run.run.console;
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(g_lines[0].second.find("Asserted at expression: (missing) != NULL (NULL pointer)"), std::string::npos)
        << g_lines[0].second;
}

}  // namespace
