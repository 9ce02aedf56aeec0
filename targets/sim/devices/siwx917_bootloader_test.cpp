// The SiWx917 bootloader model, driven from the board's side of the link with scripted frames.
#include "siwx917_bootloader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "FreeRTOS.h"
#include "sim_harness.h"
#include "task.h"

namespace {

namespace kw = sim::kermit;
using Bytes = std::vector<uint8_t>;
using sim::Si917Image;
using sim::Si917State;

// The board's end: what the bootloader sends is kept as text and read as Kermit packets.
struct Host {
    sim::UartLink link;
    sim::Si917Bootloader model;
    std::string got;
    std::vector<sim::UartByte> bytes;
    kw::Parser parser;
    std::vector<kw::Packet> replies;
    sim::UartPort port;

    explicit Host(sim::Si917BootloaderConfig config = {})
        : model(link, std::move(config)), port(link, sim::UartSide::Board, 115200, [this](const sim::UartByte& b) {
              bytes.push_back(b);
              got.push_back(static_cast<char>(b.value));
              if (parser.feed(b.value) == kw::Parser::Event::Packet) replies.push_back(parser.packet());
          }) {}

    void send(std::string_view text) { port.send(text); }
    void send(const Bytes& data) { port.send(data.data(), data.size()); }
    // Waits until `text` arrives after what has been read so far; false after `limit` ticks.
    bool until(std::string_view text, TickType_t limit = 1000) {
        const size_t from = mark;
        for (TickType_t t = 0; t <= limit; ++t) {
            const size_t at = got.find(text, from);
            if (at != std::string::npos) {
                mark = at + text.size();
                return true;
            }
            vTaskDelay(1);
        }
        return false;
    }
    // Sends a packet and returns the bootloader's next one (type 0 when none comes within `limit`).
    kw::Packet exchange(const Bytes& packet, TickType_t limit = 100) {
        const size_t before = replies.size();
        send(packet);
        for (TickType_t t = 0; t <= limit && replies.size() == before; ++t) vTaskDelay(1);
        return replies.size() > before ? replies[before] : kw::Packet{};
    }
    size_t mark = 0;
};

void on_board(const std::function<void()>& body) {
    auto run = sim::run_task([&] {
        body();
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
}

void reset_into_bootloader(sim::Si917Bootloader& model) {
    model.play_board_reset(true);
    vTaskDelay(sim::Si917Bootloader::kBoardResetTime / sim::kMilli + 1);
}

bool to_menu(Host& h) {
    reset_into_bootloader(h.model);
    if (!h.until("Enter 'U'")) return false;
    h.send("U");
    return h.until("Enter Next Command");
}

// From reset to the rate list, picks `choice`, waits `settle` ticks and moves the host to `host_rate`.
bool pick_rate(Host& h, char choice, uint32_t host_rate, TickType_t settle = 2) {
    if (!to_menu(h)) return false;
    h.send("b");
    if (!h.until("5 115200\r\n")) return false;
    h.send(std::string_view(&choice, 1));
    vTaskDelay(settle);
    h.port.set_bit_rate(host_rate);
    return true;
}

bool to_upload(Host& h, Si917Image kind = Si917Image::Wireless) {
    if (!to_menu(h)) return false;
    const bool stack = kind == Si917Image::Wireless;
    h.send(stack ? "B" : "4");
    if (!h.until(stack ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)")) return false;
    h.send(stack ? "0" : "1");
    return h.until(stack ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)");
}

// Our side of a transfer: the Send-Init as the updater's sender makes it (time-out 2 s).
const Bytes kSendInit = kw::build_packet('S', 0, std::string("~\" @-#N1 \" ~~"));
Bytes data_packet(uint8_t seq, const Bytes& raw) { return kw::build_packet('D', seq, kw::encode_data(raw), true); }

TEST(Si917Bootloader, BootSelectIsSampledWhenResetRises) {
    struct Case {
        const char* name;
        bool boot_low_at_rise;
        bool boot_low_after;
        Si917State state;
    };
    const Case cases[] = {
        {"low at the rise", true, false, Si917State::AutoBaud},
        {"high at the rise", false, false, Si917State::Firmware},
        {"low only after the rise", false, true, Si917State::Firmware},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        on_board([&] {
            Host h;
            h.model.set_boot_select_line(!c.boot_low_at_rise);
            h.model.set_reset_line(false);
            vTaskDelay(20);
            EXPECT_EQ(h.model.state(), Si917State::Off);
            h.model.set_reset_line(true);
            h.model.set_boot_select_line(!c.boot_low_after);
            vTaskDelay(500);
            EXPECT_EQ(h.model.state(), c.state);
            h.send("U");
            vTaskDelay(100);
            if (c.state == Si917State::Firmware) {
                EXPECT_TRUE(h.got.empty()) << "the firmware says nothing on the UART";
            } else {
                EXPECT_NE(h.got.find("Enter 'U'"), std::string::npos);
                EXPECT_NE(h.got.find("Change UART Baud Rate\r\n"), std::string::npos);
            }
        });
    }
    // The pins as the board's reset into the bootloader drives them: boot-select low for 170 ms.
    on_board([] {
        Host h;
        reset_into_bootloader(h.model);
        const auto& pins = h.model.pin_events();
        ASSERT_EQ(pins.size(), 4u);
        EXPECT_EQ(pins[0].pin, sim::Si917Pin::BootSelect);
        EXPECT_FALSE(pins[0].high);
        EXPECT_EQ(pins[3].pin, sim::Si917Pin::BootSelect);
        EXPECT_EQ(pins[3].time - pins[0].time, 170 * sim::kMilli);
        EXPECT_EQ(pins[2].time - pins[1].time, 20 * sim::kMilli);
        EXPECT_EQ(h.model.stats().bootloader_starts, 1u);
        // The prompt comes boot_time after the rise, at 115200.
        ASSERT_TRUE(h.until("Enter 'U'"));
        EXPECT_GE(h.bytes.front().time, pins[2].time + h.model.config().boot_time);
        EXPECT_EQ(h.bytes.front().sender_rate, 115200u);
    });
}

TEST(Si917Bootloader, SlowBoot) {
    sim::Si917BootloaderConfig config;
    config.boot_time = 4 * sim::kSecond;
    on_board([&] {
        Host h(config);
        reset_into_bootloader(h.model);
        EXPECT_FALSE(h.until("Enter 'U'", 3700));
        EXPECT_EQ(h.model.state(), Si917State::Booting);
        EXPECT_TRUE(h.until("Enter 'U'", 300));
    });
}

TEST(Si917Bootloader, EveryRateOfTheList) {
    struct Row {
        char choice;
        uint32_t rate;
    };
    const Row rows[] = {{'4', 921600}, {'3', 460800}, {'2', 230400}, {'5', 115200}, {'1', 38400}, {'0', 9600}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        on_board([&] {
            Host h;
            ASSERT_TRUE(pick_rate(h, row.choice, row.rate));
            EXPECT_EQ(h.model.bit_rate(), row.rate);
            const size_t before = h.bytes.size();
            h.send("U");
            ASSERT_TRUE(h.until("Baud Rate was updated successfully!"));
            EXPECT_TRUE(h.until("Enter Next Command"));
            EXPECT_EQ(h.bytes[before].value, 0x55) << "the leader is echoed first";
            EXPECT_EQ(h.bytes[before].sender_rate, row.rate);
            EXPECT_EQ(h.model.state(), Si917State::Menu);
            // Further leaders in the menu are ignored; the menu goes on at the new rate.
            h.send("UU");
            h.send("B");
            EXPECT_TRUE(h.until("Enter Wireless Image No(0-f)"));
        });
    }
}

TEST(Si917Bootloader, BaudChangeFaults) {
    // Auto-baud at the start adopts the host's rate, even a few percent off.
    on_board([] {
        Host h;
        h.port.set_bit_rate(111000);
        reset_into_bootloader(h.model);
        vTaskDelay(100);
        h.send("U");
        EXPECT_TRUE(h.until("Enter Next Command"));
        EXPECT_EQ(h.model.bit_rate(), 111000u);
    });
    // A clock error beyond the tolerance garbles what it says at the new rate.
    for (const double error : {0.01, 0.07}) {
        SCOPED_TRACE(error);
        sim::Si917BootloaderConfig config;
        config.clock_error = error;
        on_board([&] {
            Host h(config);
            ASSERT_TRUE(pick_rate(h, '4', 919540));
            h.send("U");
            EXPECT_EQ(h.until("Baud Rate was updated successfully!"), error < 0.03);
            EXPECT_EQ(h.model.bit_rate(), static_cast<uint32_t>(std::lround(921600 * (1 + error))));
        });
    }
    // No echo: the confirmation comes alone.
    on_board([] {
        sim::Si917BootloaderConfig config;
        config.echo_0x55 = false;
        Host h(config);
        ASSERT_TRUE(pick_rate(h, '2', 230400));
        const size_t before = h.bytes.size();
        h.send("U");
        ASSERT_TRUE(h.until("Baud Rate was updated successfully!"));
        EXPECT_EQ(h.bytes[before].value, '\r');
    });
    // A late switch: a leader at the new rate before it is not understood, a later one is.
    on_board([] {
        sim::Si917BootloaderConfig config;
        config.baud_switch_delay = 50 * sim::kMilli;
        Host h(config);
        ASSERT_TRUE(pick_rate(h, '4', 921600, 1));
        h.send("U");
        EXPECT_FALSE(h.until("Baud Rate was updated", 40));
        vTaskDelay(20);
        h.send("U");
        EXPECT_TRUE(h.until("Baud Rate was updated successfully!"));
    });
}

// A whole upload and its verdict, scripted: every step goes out after a fixed pause whatever the
// bootloader says, so that silence does not stop the script.
void scripted_upload(Host& h, const Bytes& image) {
    reset_into_bootloader(h.model);
    vTaskDelay(100);
    for (const char* step : {"U", "b", "5", "U", "B", "0"}) {
        h.send(step);
        vTaskDelay(30);
    }
    for (const Bytes& packet : {kSendInit, kw::build_packet('F', 1, std::string("FIRMWA.RPS")), data_packet(2, image),
                                kw::build_packet('Z', 3, Bytes{}), kw::build_packet('B', 4, Bytes{})}) {
        h.send(packet);
        vTaskDelay(30);
    }
    vTaskDelay(2500);
}

TEST(Si917Bootloader, SilenceFromAState) {
    struct Case {
        Si917State state;
        const char* last_text;  // the last text it still says
        const char* never;      // text it no longer says
    };
    const Case cases[] = {
        {Si917State::AutoBaud, "", "Enter 'U'"},
        {Si917State::Menu, "Enter 'U'", "Change UART Baud Rate"},
        {Si917State::BaudList, "Enter Next Command", "5 115200"},
        {Si917State::BaudSwitch, "5 115200\r\n", "Baud Rate was updated"},
        {Si917State::ImageSlot, "Baud Rate was updated successfully!", "Enter Wireless Image No(0-f)"},
        {Si917State::Kermit, "Send NWP firmware(*.rps) ", "\x01"},
        {Si917State::Installing, "\x01", "Upgradation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sim::si917_state_name(c.state));
        sim::Si917BootloaderConfig config;
        config.silent_from = c.state;
        on_board([&] {
            Host h(config);
            scripted_upload(h, Bytes(100, 7));
            EXPECT_NE(h.got.find(c.last_text), std::string::npos);
            EXPECT_EQ(h.got.find(c.never), std::string::npos);
        });
    }
    // Without silence the script gets the whole dialog and the image is installed.
    on_board([] {
        Host h;
        scripted_upload(h, Bytes(100, 7));
        EXPECT_NE(h.got.find("Upgradation Successful"), std::string::npos);
        ASSERT_NE(h.model.installed(Si917Image::Wireless, 0), nullptr);
        EXPECT_EQ(*h.model.installed(Si917Image::Wireless, 0), Bytes(100, 7));
        EXPECT_TRUE(h.model.violations().empty());
    });
}

TEST(Si917Bootloader, KermitReceiver) {
    on_board([] {
        Host h;
        ASSERT_TRUE(to_upload(h));
        // The Send-Init answer: exactly the 13 parameter bytes.
        kw::Packet reply = h.exchange(kSendInit);
        EXPECT_EQ(reply.type, 'Y');
        EXPECT_EQ(reply.seq, 0);
        EXPECT_EQ(reply.data, sim::kSi917SendInitAnswer);
        EXPECT_EQ(h.model.sender_params().time, 2);
        // A bad check: a NAK for the packet expected.
        Bytes bad = kw::build_packet('F', 1, std::string("FIRMWA.RPS"));
        bad[bad.size() - 2] ^= 1;
        reply = h.exchange(bad);
        EXPECT_EQ(reply.type, 'N');
        EXPECT_EQ(reply.seq, 1);
        reply = h.exchange(kw::build_packet('F', 1, std::string("FIRMWA.RPS")));
        EXPECT_EQ(reply.type, 'Y');
        // A duplicate: the same answer again.
        const Bytes first = data_packet(2, Bytes(10, 1));
        EXPECT_EQ(h.exchange(first).seq, 2);
        reply = h.exchange(first);
        EXPECT_EQ(reply.type, 'Y');
        EXPECT_EQ(reply.seq, 2);
        // A wrong sequence: a NAK, and a violation.
        reply = h.exchange(data_packet(9, Bytes(10, 2)));
        EXPECT_EQ(reply.type, 'N');
        EXPECT_EQ(reply.seq, 3);
        ASSERT_EQ(h.model.violations().size(), 1u);
        // Its time-out is the sender's: a NAK after 2 s of silence.
        const size_t naks = h.model.stats().naks_sent;
        vTaskDelay(1990);
        EXPECT_EQ(h.model.stats().naks_sent, naks);
        vTaskDelay(20);
        EXPECT_EQ(h.model.stats().naks_sent, naks + 1);
        // Longer than it announced (4096): an error packet, and the transfer is over.
        reply = h.exchange(kw::build_packet('D', 3, Bytes(4096, 'a'), true));
        EXPECT_EQ(reply.type, 'E');
        EXPECT_EQ(std::string(reply.data.begin(), reply.data.end()), "Packet too long");
        EXPECT_TRUE(h.until("Enter Next Command"));
        EXPECT_EQ(h.model.state(), Si917State::Menu);
        EXPECT_EQ(h.model.violations().size(), 2u);
        ASSERT_EQ(h.model.images().size(), 1u);
        EXPECT_FALSE(h.model.images()[0].complete);
        EXPECT_EQ(h.model.images()[0].data, Bytes(10, 1));
        // Every packet was recorded with its type, sequence, length and check.
        const sim::Si917PacketRecord& s = h.model.packets().front();
        EXPECT_TRUE(s.from_board);
        EXPECT_EQ(s.type, 'S');
        EXPECT_EQ(s.length, 13u);
        EXPECT_EQ(s.check, kSendInit[kSendInit.size() - 2]);
    });
    // Silence through every retry: an error packet.
    on_board([] {
        Host h;
        ASSERT_TRUE(to_upload(h));
        h.exchange(kSendInit);
        vTaskDelay(2000 * 7);
        EXPECT_EQ(h.model.stats().timeouts, 6u);
        ASSERT_FALSE(h.replies.empty());
        EXPECT_EQ(h.replies.back().type, 'E');
        EXPECT_EQ(h.model.state(), Si917State::Menu);
    });
}

TEST(Si917Bootloader, PacketFaults) {
    using sim::Si917PacketFault;
    struct Case {
        Si917PacketFault fault;
        char type;
        uint8_t seq;
        Bytes data;
        bool check_ok;
        size_t replies;  // to the faulty packet
    };
    const Case cases[] = {
        {Si917PacketFault::Nak, 'N', 1, {}, true, 1},
        {Si917PacketFault::DuplicateAck, 'Y', 1, {}, true, 2},
        {Si917PacketFault::WrongSequence, 'Y', 6, {}, true, 1},
        {Si917PacketFault::BadCheck, 'Y', 1, {}, false, 1},
        {Si917PacketFault::ErrorPacket, 'E', 1, Bytes{'S', 'c', 'r', 'i', 'p', 't', 'e', 'd', ' ', 'e', 'r', 'r', 'o', 'r'}, true, 1},
        {Si917PacketFault::CancelFile, 'Y', 1, {'X'}, true, 1},
        {Si917PacketFault::CancelBatch, 'Y', 1, {'Z'}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        sim::Si917BootloaderConfig config;
        config.packet_faults = {{2, c.fault}};
        on_board([&] {
            Host h(config);
            ASSERT_TRUE(to_upload(h));
            h.exchange(kSendInit);
            const size_t before = h.replies.size();
            const kw::Packet reply = h.exchange(kw::build_packet('F', 1, std::string("FIRMWA.RPS")));
            vTaskDelay(5);
            EXPECT_EQ(h.replies.size() - before, c.replies);
            EXPECT_EQ(reply.type, c.type);
            EXPECT_EQ(reply.seq, c.seq);
            EXPECT_EQ(reply.data, c.data);
            EXPECT_EQ(reply.check_ok, c.check_ok);
        });
    }
}

TEST(Si917Bootloader, ByteFaultsAndResets) {
    // A byte lost on its way in: the packet never completes; a NAK after the time-out (the bootloader's
    // own before the Send-Init).
    sim::Si917BootloaderConfig config;
    config.byte_faults = {{true, 3 + 5, true, 0}};  // 'U' 'B' '0', then the S packet's sixth byte
    on_board([&] {
        Host h(config);
        ASSERT_TRUE(to_upload(h));
        const kw::Packet reply = h.exchange(kSendInit, 11000);
        EXPECT_EQ(reply.type, 'N');
        EXPECT_EQ(reply.seq, 0);
    });
    // A byte corrupted on its way out.
    config.byte_faults = {{false, 0, false, 0x20}};
    on_board([&] {
        Host h(config);
        reset_into_bootloader(h.model);
        vTaskDelay(100);
        EXPECT_EQ(h.got.substr(0, 2), "-\n");
    });
    // A reset in the middle of an upload: silence, the partial image recorded, installed images kept.
    on_board([] {
        Host h;
        ASSERT_TRUE(to_upload(h));
        h.exchange(kSendInit);
        h.exchange(kw::build_packet('F', 1, std::string("FIRMWA.RPS")));
        h.exchange(data_packet(2, Bytes(50, 3)));
        h.model.set_reset_line(false);
        const size_t heard = h.got.size();
        h.send(data_packet(3, Bytes(50, 4)));
        vTaskDelay(5000);
        EXPECT_EQ(h.got.size(), heard);
        EXPECT_EQ(h.model.state(), Si917State::Off);
        ASSERT_EQ(h.model.images().size(), 1u);
        EXPECT_FALSE(h.model.images()[0].complete);
        EXPECT_EQ(h.model.stats().resets, 2u);
    });
}

TEST(Si917Bootloader, InstallVerdicts) {
    struct Case {
        sim::Si917Verdict verdict;
        const char* text;
        bool installed;
    };
    const Case cases[] = {
        {sim::Si917Verdict::Success, "Upgradation Successful", true},
        {sim::Si917Verdict::Failed, "Upgradation Failed", false},
        {sim::Si917Verdict::Missing, nullptr, false},
    };
    for (const Case& c : cases) {
        sim::Si917BootloaderConfig config;
        config.verdict = c.verdict;
        config.install_time = 8 * sim::kSecond;  // longer than the dialog's 3 s watchdog: silent all along
        on_board([&] {
            Host h(config);
            ASSERT_TRUE(to_upload(h, Si917Image::M4));
            h.exchange(kSendInit);
            h.exchange(kw::build_packet('F', 1, std::string("FIRMWA.RPS")));
            h.exchange(data_packet(2, Bytes(300, 9)));
            h.exchange(kw::build_packet('Z', 3, Bytes{}));
            h.exchange(kw::build_packet('B', 4, Bytes{}));
            EXPECT_EQ(h.model.state(), Si917State::Installing);
            const size_t heard = h.got.size();
            vTaskDelay(7900);
            EXPECT_EQ(h.got.size(), heard);
            vTaskDelay(200);
            if (c.text != nullptr) {
                EXPECT_NE(h.got.find(c.text, heard), std::string::npos);
            } else {
                EXPECT_EQ(h.got.size(), heard);
            }
            EXPECT_EQ(h.model.installed(Si917Image::M4, 1) != nullptr, c.installed);
            EXPECT_EQ(h.model.state(), Si917State::Menu);
        });
    }
}

}  // namespace
