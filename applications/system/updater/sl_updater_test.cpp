// The SiWx917 bootloader dialog on the virtual board: a worker thread with the storage service, images
// on a card, and the bootloader model on USART2 and the co-processor's reset lines.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "chip.h"
#include "kermit_test_support.h"
#include "siwx917_bootloader.h"
#include "sl_updater_test_support.h"

namespace {

using sim::Si917Image;
using sl_test::Attempt;
using sl_test::AttemptSpec;
using sl_test::Images;
using Lines = std::vector<std::string>;

bool has_line(const Attempt& a, const std::string& line) {
    return std::find(a.lines.begin(), a.lines.end(), line) != a.lines.end();
}

std::string joined(const Lines& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// The lines with repeats in a row shown once: a leader goes out for every chunk while the bootloader
// confirms the new rate, and how the text is cut into chunks is the line's business.
Lines collapsed(const Lines& lines) {
    Lines out;
    for (const std::string& l : lines) {
        if (out.empty() || out.back() != l) out.push_back(l);
    }
    return out;
}

class SlUpdaterTest : public ::testing::Test {
protected:
    sim::SdCard* card() { return sl_test::image_card(&images_); }

    Attempt attempt(const AttemptSpec& spec = {}, sl_test::RunOptions options = {}) {
        return sl_test::run_attempt(card(), spec, std::move(options));
    }
    std::vector<Attempt> attempts(const std::vector<AttemptSpec>& specs) { return sl_test::run_attempts(card(), specs); }

    // Every attempt ends with the co-processor running its firmware and the port released.
    void expect_clean_end(const Attempt& a) {
        EXPECT_TRUE(a.returned) << a.log;
        EXPECT_FALSE(a.port_held_after);
        EXPECT_FALSE(sim::chip().usart2.enabled());
        ASSERT_FALSE(lines_.resets().empty());
        EXPECT_FALSE(lines_.resets().back()) << "the last reset must be into normal operation";
        EXPECT_EQ(model_.state(), sim::Si917State::Firmware);
        EXPECT_EQ(a.heap_leaked, 0u);
        EXPECT_EQ(sim::chip().usart2.stats().ignored_writes, 0u);
        EXPECT_TRUE(model_.violations().empty()) << model_.violations().front();
    }

    Images images_;
    sim::Si917Bootloader model_{sim::chip().usart2.link()};
    sl_test::CoProcessorLines lines_{&model_};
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
    EXPECT_EQ(joined(collapsed(a.lines)), joined(expected));
    const auto* installed = model_.installed(Si917Image::Wireless, 0);
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(*installed, images_.radio);
    // Into the bootloader boot-select stays low for 170 ms (20 ms of reset and 150 ms after it); at the
    // end the reset rises with boot-select high: the co-processor runs its firmware.
    const std::vector<sim::Si917PinEvent>& pins = model_.pin_events();
    ASSERT_GE(pins.size(), 6u);
    std::optional<sim::Nanos> select_low, select_high, reset_low, reset_high;
    for (const sim::Si917PinEvent& e : pins) {
        if (e.pin == sim::Si917Pin::BootSelect && !e.high && !select_low) select_low = e.time;
        if (e.pin == sim::Si917Pin::BootSelect && e.high && select_low && !select_high) select_high = e.time;
        if (e.pin == sim::Si917Pin::Reset && !e.high && !reset_low) reset_low = e.time;
        if (e.pin == sim::Si917Pin::Reset && e.high && reset_low && !reset_high) reset_high = e.time;
    }
    ASSERT_TRUE(select_low && select_high && reset_low && reset_high);
    EXPECT_GE(*select_high - *select_low, 170 * sim::kMilli);
    EXPECT_LT(*select_high - *select_low, 172 * sim::kMilli);
    EXPECT_GE(*reset_high - *reset_low, 20 * sim::kMilli);
    EXPECT_LT(*reset_high - *reset_low, 21 * sim::kMilli);
    EXPECT_EQ(model_.stats().bootloader_starts, 1u);
    EXPECT_EQ(model_.stats().firmware_starts, 1u);
}

// Every row of the rate table, for both images, one attempt after the other with one dialog: the menu
// character, the local rate, the bootloader's rate, the slot, and the image installed whole.
TEST_F(SlUpdaterTest, EveryBaudRowForBothImages) {
    struct Row {
        const char* choice;
        uint32_t nominal;
    };
    const Row rows[] = {{"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600}};
    std::vector<AttemptSpec> specs;
    for (uint8_t throttle = 0; throttle < 6; ++throttle) {
        specs.push_back({.path = Images::kRadio, .stack = true, .throttle = throttle});
        specs.push_back({.path = Images::kFirmware, .stack = false, .throttle = throttle});
    }
    const std::vector<Attempt> attempts = this->attempts(specs);
    ASSERT_EQ(attempts.size(), specs.size());
    for (size_t i = 0; i < attempts.size(); ++i) {
        const Attempt& a = attempts[i];
        const Row& row = rows[specs[i].throttle];
        const uint32_t actual = sl_test::actual_rate(row.nominal);
        SCOPED_TRACE(std::to_string(row.nominal) + (specs[i].stack ? " stack" : " firmware"));
        EXPECT_TRUE(a.result) << joined(a.lines);
        EXPECT_TRUE(has_line(a, std::string("I UART Baud Rate speed request sent: ") + row.choice));
        EXPECT_TRUE(has_line(a, "I Reference baud set " + std::to_string(actual)));
        EXPECT_TRUE(has_line(a, "I Baud rate auto set " + std::to_string(actual)));
        EXPECT_TRUE(has_line(a, "I BL baud rate set to " + std::to_string(row.nominal)));
        EXPECT_TRUE(has_line(a, specs[i].stack ? "I Image type set to: B" : "I Image type set to: 4"));
        EXPECT_TRUE(has_line(a, specs[i].stack ? "I Image slot set to: 0" : "I Image slot set to: 1"));
    }
    // The rate choice (the byte after the leader and the "b" of the menu) left the line whole at 115200
    // before the local rate changed.
    std::vector<sim::Si917TranscriptEntry> sent;
    for (const sim::Si917TranscriptEntry& e : model_.transcript()) {
        if (e.from_board) sent.push_back(e);
    }
    std::string choices;
    for (size_t i = 2; i < sent.size(); ++i) {
        if (sent[i - 2].value != 'U' || sent[i - 1].value != 'b' || sent[i - 1].rate > 115192) continue;
        choices.push_back(static_cast<char>(sent[i].value));
        EXPECT_EQ(sent[i].errors, 0);
        EXPECT_NEAR(sent[i].rate, 115191, 1);
    }
    EXPECT_EQ(choices, "443322551100");
    ASSERT_EQ(model_.images().size(), specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        EXPECT_TRUE(model_.images()[i].complete);
        EXPECT_EQ(model_.images()[i].slot, specs[i].stack ? 0 : 1);
        EXPECT_EQ(model_.images()[i].data, specs[i].stack ? images_.radio : images_.firmware);
    }
    expect_clean_end(attempts.back());
    EXPECT_EQ(lines_.resets().size(), 2 * specs.size());
}

// A transfer of more than 64 packets (the sequence wraps) and an empty image, which the bootloader
// refuses.
TEST_F(SlUpdaterTest, LargeAndEmptyImages) {
    const Attempt large = attempt({.path = Images::kLarge, .stack = false});
    EXPECT_TRUE(large.result) << joined(large.lines);
    ASSERT_NE(model_.installed(Si917Image::M4, 1), nullptr);
    EXPECT_EQ(*model_.installed(Si917Image::M4, 1), images_.large);
    // Upload progress rises to just below 100, then the install wait starts at 0.
    ASSERT_FALSE(large.progress.empty());
    uint8_t last = 0;
    size_t uploading = 0;
    for (const sl_test::Progress& p : large.progress) {
        if (p.phase != SL_UPDATER_PROGRESS_PHASE_UPLOADING) break;
        EXPECT_GE(p.percent, last);
        last = p.percent;
        ++uploading;
    }
    EXPECT_GT(uploading, 64u);
    EXPECT_EQ(last, 99);

    const Attempt empty = attempt({.path = Images::kEmpty});
    EXPECT_FALSE(empty.result);
    EXPECT_TRUE(has_line(empty, "E Install failed")) << joined(empty.lines);
    EXPECT_TRUE(has_line(empty, "I Stopping event loop, state: 11"));
    expect_clean_end(empty);
}

// At 9600 a packet of prefixed bytes takes 4.3 s on the line, longer than the watchdog: the silence is
// counted from the end of the sending.
TEST_F(SlUpdaterTest, PacketsLongerThanTheWatchdogAtTheLowestRate) {
    const Attempt a = attempt({.path = Images::kControl, .stack = false, .throttle = 5});
    EXPECT_TRUE(a.result) << joined(a.lines);
    EXPECT_FALSE(has_line(a, "W Watchdog expired"));
    ASSERT_NE(model_.installed(Si917Image::M4, 1), nullptr);
    EXPECT_EQ(*model_.installed(Si917Image::M4, 1), images_.control);
    expect_clean_end(a);
}

// A card read failure during the upload fails the transfer: the image is not ended early and nothing is
// installed.
TEST_F(SlUpdaterTest, CardReadFailureDuringTheUpload) {
    sim::SdCard* sd = card();
    const Attempt a = attempt({.path = Images::kLarge, .before = [sd] {
                                   sd->config().fail_read_at = static_cast<int64_t>(sd->stats().read_commands) + 40;
                               }});
    sd->config().fail_read_at = -1;
    EXPECT_FALSE(a.result);
    EXPECT_NE(a.log.find("File read failed"), std::string::npos) << a.log;
    EXPECT_TRUE(has_line(a, "E Kermit error"));
    ASSERT_FALSE(model_.images().empty());
    EXPECT_FALSE(model_.images().back().complete);
    EXPECT_EQ(model_.installed(Si917Image::Wireless, 0), nullptr);
    expect_clean_end(a);
}

TEST_F(SlUpdaterTest, MissingImageTouchesNeitherPortNorCoProcessor) {
    const Attempt a = attempt({.path = "/ext/update/none.rps"});
    EXPECT_FALSE(a.result);
    EXPECT_TRUE(has_line(a, "E Failed to open firmware file"));
    EXPECT_EQ(sim::chip().usart2.stats().frames_sent, 0u);
    EXPECT_TRUE(lines_.resets().empty());
    EXPECT_EQ(model_.stats().resets, 0u);
}

// Each scripted fault of the bootloader ends the attempt as the dialog says, within a bounded simulated
// time, and leaves the co-processor in normal operation and the port released.
struct FaultCase {
    const char* name;
    std::function<void(sim::Si917BootloaderConfig&)> script;
    bool result;
    Lines lines;           // lines the attempt must log (others may come between)
    double max_seconds;    // the attempt's simulated duration stays below this
};

std::string describe(const FaultCase& c) { return c.name; }
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SlUpdaterFaultTest : public SlUpdaterTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SlUpdaterFaultTest, EndsAsScripted) {
    const FaultCase& c = GetParam();
    c.script(model_.config());
    const Attempt a = attempt({.path = Images::kRadio, .stack = true, .install_timeout = 30, .throttle = 0});
    EXPECT_EQ(a.result, c.result) << joined(a.lines);
    size_t at = 0;
    for (const std::string& line : c.lines) {
        const auto found = std::find(a.lines.begin() + static_cast<ptrdiff_t>(at), a.lines.end(), line);
        EXPECT_NE(found, a.lines.end()) << "missing in order: " << line << "\n" << joined(a.lines);
        if (found != a.lines.end()) at = static_cast<size_t>(found - a.lines.begin());
    }
    EXPECT_LT(static_cast<double>(a.end - a.start) / sim::kSecond, c.max_seconds);
    expect_clean_end(a);
}

using sim::Si917PacketFault;
using sim::Si917State;
using sim::Si917Verdict;
constexpr sim::Nanos kS = sim::kSecond;

const FaultCase kFaults[] = {
    {"SilentAfterReset", [](auto& c) { c.silent_from = Si917State::Booting; }, false,
     {"W Watchdog expired"}, 3.3},
    {"SilentInMenu", [](auto& c) { c.silent_from = Si917State::Menu; }, false,
     {"I Leader sent: U", "W Watchdog expired"}, 3.5},
    {"SilentAtRateList", [](auto& c) { c.silent_from = Si917State::BaudList; }, false,
     {"I UART Baud Rate change request sent: b", "W Watchdog expired"}, 3.5},
    // No echo and no confirmation: leaders for 13 s, then silence.
    {"SilentAtRateSwitch", [](auto& c) { c.silent_from = Si917State::BaudSwitch; }, false,
     {"E Baud rate auto set failed", "W Watchdog expired"}, 16.5},
    {"SilentAtSlot", [](auto& c) { c.silent_from = Si917State::ImageSlot; }, false,
     {"I Image type set to: B", "W Watchdog expired"}, 3.5},
    {"SilentInKermit", [](auto& c) { c.silent_from = Si917State::Kermit; }, false,
     {"W Kermit init", "W Watchdog expired"}, 3.5},
    {"SilentInstall", [](auto& c) { c.silent_from = Si917State::Installing; }, false,
     {"I Kermit upload complete", "I Setting install timeout to 30 seconds", "W Watchdog expired"}, 34},
    {"SlowBootWithinTheWatchdog", [](auto& c) { c.boot_time = 2 * kS; }, true, {"W Install success"}, 5},
    {"SlowBootBeyondTheWatchdog", [](auto& c) { c.boot_time = 4 * kS; }, false, {"W Watchdog expired"}, 3.5},
    // Leaders go out until the late switch has happened and the echo comes.
    {"LateRateSwitch", [](auto& c) { c.baud_switch_delay = 1 * kS; }, true,
     {"I Baud rate auto set 919540", "W Install success"}, 4},
    {"RateSwitchBeyondTheLimit", [](auto& c) { c.baud_switch_delay = 20 * kS; }, false,
     {"E Baud rate auto set failed", "W Watchdog expired"}, 16.5},
    // The detection follows the bootloader's rate.
    {"BootloaderClock3PercentFast", [](auto& c) { c.clock_error = 0.03; }, true,
     {"I Reference baud set 919540", "I Baud rate auto set 946745", "W Install success"}, 3},
    {"BootloaderClock10PercentFast", [](auto& c) { c.clock_error = 0.10; }, false,
     {"E Baud rate auto set failed", "W Watchdog expired"}, 16.5},
    // Without the echo the confirmation still moves the dialog on, after the detection's limit.
    {"NoEcho", [](auto& c) { c.echo_0x55 = false; }, true,
     {"E Baud rate auto set failed", "I BL baud rate set to 921600", "W Install success"}, 16},
    {"NakAtFirstData", [](auto& c) { c.packet_faults = {{3, Si917PacketFault::Nak}}; }, false,
     {"W Kermit init", "E Kermit error"}, 1},
    {"NakToSendInit", [](auto& c) { c.packet_faults = {{1, Si917PacketFault::Nak}}; }, false, {"E Kermit error"}, 1},
    {"DuplicateAck", [](auto& c) { c.packet_faults = {{3, Si917PacketFault::DuplicateAck}}; }, false,
     {"E Kermit error"}, 1},
    {"WrongSequence", [](auto& c) { c.packet_faults = {{4, Si917PacketFault::WrongSequence}}; }, false,
     {"E Kermit error"}, 1},
    {"BadCheck", [](auto& c) { c.packet_faults = {{2, Si917PacketFault::BadCheck}}; }, false, {"E Kermit error"}, 1},
    {"ErrorPacket", [](auto& c) { c.packet_faults = {{5, Si917PacketFault::ErrorPacket}}; }, false,
     {"E Kermit error"}, 1},
    {"CancelFile", [](auto& c) { c.packet_faults = {{3, Si917PacketFault::CancelFile}}; }, false,
     {"E Kermit error"}, 1},
    {"CancelBatch", [](auto& c) { c.packet_faults = {{4, Si917PacketFault::CancelBatch}}; }, false,
     {"E Kermit error"}, 1},
    {"SendInitAnswerTooShort",
     [](auto& c) { c.send_init_answer.resize(9); }, false, {"E Kermit error"}, 1},
    {"SendInitAnswerOutOfRange",
     [](auto& c) { c.send_init_answer[0] = 0x20 + 5; }, false, {"E Kermit error"}, 1},
    // "Enter 'U'" loses its "t": the prompt never arrives.
    {"PromptByteDropped", [](auto& c) { c.byte_faults = {{.from_board = false, .index = 24, .drop = true}}; }, false,
     {"W Watchdog expired"}, 3.5},
    // A byte of the first data packet arrives changed: the bootloader's NAK ends the transfer.
    {"DataByteCorrupted", [](auto& c) { c.byte_faults = {{.from_board = true, .index = 300, .corrupt = 0x04}}; },
     false, {"E Kermit error"}, 1},
    {"InstallFails", [](auto& c) { c.verdict = Si917Verdict::Failed; }, false,
     {"I Kermit upload complete", "E Install failed", "I Stopping event loop, state: 11"}, 3},
    // The install wait starts with the end of the upload: a verdict after 10 s of silence is taken.
    {"LateVerdict", [](auto& c) { c.install_time = 10 * kS; }, true,
     {"I Kermit upload complete", "I Setting install timeout to 30 seconds", "W Install success"}, 11},
    {"MissingVerdict", [](auto& c) { c.verdict = Si917Verdict::Missing; }, false,
     {"I Setting install timeout to 30 seconds", "W Watchdog expired"}, 34},
    {"InstallLongerThanTheTimeout", [](auto& c) { c.install_time = 40 * kS; }, false,
     {"I Setting install timeout to 30 seconds", "W Watchdog expired"}, 34},
};
INSTANTIATE_TEST_SUITE_P(Faults, SlUpdaterFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return describe(info.param); });

// The install wait reports the share of the install time-out that has passed, every 100 ms.
TEST_F(SlUpdaterTest, InstallWaitProgress) {
    model_.config().install_time = 9 * sim::kSecond;
    const Attempt a = attempt({.install_timeout = 10});
    EXPECT_TRUE(a.result);
    std::vector<uint8_t> waiting;
    for (const sl_test::Progress& p : a.progress) {
        if (p.phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL) waiting.push_back(p.percent);
    }
    // 0 at the end of the upload, then from the start of the install time-out (3 s later) 1..60 %.
    ASSERT_GE(waiting.size(), 50u);
    EXPECT_EQ(waiting.front(), 0);
    EXPECT_TRUE(std::is_sorted(waiting.begin(), waiting.end()));
    EXPECT_GE(waiting.back(), 55);
    EXPECT_LE(waiting.back(), 61);
}

// A failed attempt leaves the dialog ready for the next one, as the worker retries.
TEST_F(SlUpdaterTest, SecondAttemptAfterFailure) {
    const std::vector<Attempt> attempts = this->attempts(
        {{.throttle = 0, .before = [this] { model_.config().packet_faults = {{3, sim::Si917PacketFault::Nak}}; }},
         {.throttle = 1, .before = [this] { model_.config().packet_faults.clear(); }}});
    EXPECT_FALSE(attempts[0].result);
    EXPECT_TRUE(has_line(attempts[0], "E Kermit error"));
    EXPECT_TRUE(attempts[1].result) << joined(attempts[1].lines);
    EXPECT_TRUE(has_line(attempts[1], "I UART Baud Rate speed request sent: 3"));
    EXPECT_EQ(lines_.resets(), (std::vector<bool>{true, false, true, false}));
    ASSERT_NE(model_.installed(Si917Image::Wireless, 0), nullptr);
    EXPECT_EQ(*model_.installed(Si917Image::Wireless, 0), images_.radio);
    expect_clean_end(attempts[1]);
}

// Bursts: with the processor busy elsewhere, the dialog takes many bytes at a time. A prompt split over
// two chunks is found once its second part arrives; the prompt that follows a matched text in the same
// chunk is kept (the bootloader says nothing more until it gets a command).
TEST_F(SlUpdaterTest, BurstsSplitPromptsAndCarryTextAfterAMatch) {
    const char* prompts[] = {"Enter 'U'", "Change UART Baud Rate\r\n", "5 115200\r\n",
                             "Baud Rate was updated successfully!", "Enter Next Command", "Enter Wireless Image No(0-f)",
                             "Send NWP firmware(*.rps) "};
    bool split = false, carried = false;
    size_t largest = 0;
    // A bootloader that takes 2 ms to answer: its answers come while the processor is busy.
    model_.config().response_time = 2 * sim::kMilli;
    for (sim::Nanos busy : {1 * sim::kMilli, 3 * sim::kMilli, 6 * sim::kMilli, 9 * sim::kMilli}) {
        SCOPED_TRACE(busy);
        sl_test::Hog hog{.busy = busy, .period_ms = 1};
        const Attempt a = attempt({}, {.hog = &hog});
        EXPECT_TRUE(a.result) << joined(a.lines);
        expect_clean_end(a);
        // Where the chunks of this attempt begin, in the text they make together.
        std::string text;
        std::vector<size_t> starts;
        for (const std::string& chunk : sl_test::chunks(sim::chip().usart2, hog)) {
            starts.push_back(text.size());
            text += chunk;
            largest = std::max(largest, chunk.size());
            const size_t done = chunk.find("Baud Rate was updated successfully!");
            if (done != std::string::npos && chunk.find("Enter Next Command", done) != std::string::npos) carried = true;
        }
        for (const char* prompt : prompts) {
            for (size_t at = text.find(prompt); at != std::string::npos; at = text.find(prompt, at + 1)) {
                // Split: a chunk of more than one byte ends inside the prompt.
                for (size_t k = 1; k < starts.size(); ++k) {
                    const bool inside = starts[k] > at && starts[k] < at + strlen(prompt);
                    split = split || (inside && starts[k] - starts[k - 1] > 1);
                }
            }
        }
    }
    EXPECT_GT(largest, 50u);
    EXPECT_TRUE(split) << "no prompt was split over two chunks";
    EXPECT_TRUE(carried) << "no chunk held the confirmation and the next prompt together";
}

// A far end that floods the receive buffer while the processor is busy elsewhere: the attempt ends at
// once with the loss logged, and nothing stops the system.
TEST_F(SlUpdaterTest, ReceiveBufferFullEndsTheAttempt) {
    sim::UartLink& link = sim::chip().usart2.link();
    sim::UartPort* far_end = nullptr;
    sim::UartPort port(link, sim::UartSide::Device, 115200, [&](const sim::UartByte& byte) {
        if (byte.value == 0x00) far_end->send("Enter 'U'\r\n");
        if (byte.value == 'U') far_end->send(std::string(2000, 'x'));
    });
    far_end = &port;
    port.forget();
    sl_test::Hog hog{.busy = 60 * sim::kMilli, .period_ms = 1};
    const Attempt a = attempt({}, {.hog = &hog});
    EXPECT_FALSE(a.result);
    ASSERT_GE(a.lines.size(), 3u) << a.log;
    EXPECT_EQ(a.lines[1], "I Leader sent: U");
    EXPECT_EQ(a.lines[2].rfind("E Receive buffer full, ", 0), 0u) << a.lines[2];
    EXPECT_LT(a.end - a.start, sim::kSecond);
    EXPECT_FALSE(a.port_held_after);
    EXPECT_EQ(lines_.resets(), (std::vector<bool>{true, false}));
}

// Broken preconditions stop the system: a row outside the table.
TEST_F(SlUpdaterTest, RowOutsideTheTableStopsTheSystem) {
    std::string console;
    sl_test::RunOptions options;
    options.worker = [] {
        SlUpdater* sl = sl_updater_alloc();
        sl_updater_run(sl, Images::kRadio, true, 30, SL_UPDATER_BAUD_THROTTLE_COUNT);
    };
    sl_test::run_attempts(card(), {}, options, &console);
    EXPECT_NE(console.find("[CRASH]"), std::string::npos) << console;
    EXPECT_TRUE(lines_.resets().empty());
}

}  // namespace
