// The SiWx917 bootloader dialog on the virtual board: a worker thread with the storage service, images
// on a card, and the bootloader model on USART2 and the co-processor's reset lines.
#include <gtest/gtest.h>

#include "kermit_test_support.h"
#include "siwx917_bootloader.h"
#include "sl_updater_test_support.h"

namespace {

using sim::Si917Image;
using sl_test::Attempt;
using sl_test::AttemptSpec;
using sl_test::Images;
using Lines = std::vector<std::string>;

[[maybe_unused]] bool has_line(const Attempt& a, const std::string& line) {
    return std::find(a.lines.begin(), a.lines.end(), line) != a.lines.end();
}

std::string joined(const Lines& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

class SlUpdaterTest : public ::testing::Test {
protected:
    sim::SdCard* card() { return sl_test::image_card(&images_); }

    Attempt attempt(const AttemptSpec& spec = {}) { return sl_test::run_attempt(card(), board_, &model_, spec); }

    // Every attempt ends with the co-processor running its firmware and the port released.
    void expect_clean_end(const Attempt& a) {
        EXPECT_TRUE(a.returned) << a.log;
        EXPECT_FALSE(board_.in_use());
        EXPECT_FALSE(board_.initialised());
        ASSERT_FALSE(board_.resets().empty());
        EXPECT_FALSE(board_.resets().back()) << "the last reset must be into normal operation";
        EXPECT_EQ(model_.state(), sim::Si917State::Firmware);
        EXPECT_EQ(a.heap_leaked, 0u);
        EXPECT_TRUE(board_.violations().empty()) << board_.violations().front();
        EXPECT_TRUE(model_.violations().empty()) << model_.violations().front();
    }

    Images images_;
    sim::UartLink link_;
    sim::Si917Bootloader model_{link_};
    sl_test::Usart2Board board_{link_, &model_};
};

TEST_F(SlUpdaterTest, InstallsTheRadioStackAt921600) {
    const Attempt a = attempt();
    EXPECT_TRUE(a.result) << a.log;
    expect_clean_end(a);
    const Lines expected = {
        "I Starting",
        "I Leader sent: U",
        "I UART Baud Rate change request sent: b",
        "I UART Baud Rate speed request sent: 4",
        "I Reference baud set 919540",
        "I Baud rate auto set 919540",
        "I New Leader sent: U",
        "I BL baud rate set to 921600",
        "I Image type set to: B",
        "I Image slot set to: 0",
        "W Kermit init",
        "I Kermit upload complete",
        "W Install success",
        "I Stopping event loop, state: 10",
        "I Stopped",
    };
    EXPECT_EQ(joined(a.lines), joined(expected));
    const auto* installed = model_.installed(Si917Image::Wireless, 0);
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(*installed, images_.radio);
}

}  // namespace
