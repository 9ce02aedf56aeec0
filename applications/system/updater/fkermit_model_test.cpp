// The Kermit sender against the SiWx917 bootloader model, over a UART link on the virtual board: the
// sender runs in a task, its bytes leave as frames at the board's actual rate, the model's answers come
// back through an interrupt, and the model checks what a correct sender must do.
#include <gtest/gtest.h>

#include "fkermit.h"
#include "kelo_test.h"
#include "kermit_test_support.h"
#include "siwx917_bootloader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kermit_test::all_prefixed_bytes;
using kermit_test::log_lines;
using kermit_test::random_bytes;
using sim::Si917Image;

constexpr uint32_t kDataPerPacket = (4096 - 1) / 2;  // at the model's extended length
constexpr uint32_t kActual921600 = 919540;          // BRR 174 from 160 MHz

struct Outcome {
    kermit_test::Transfer transfer;
    std::vector<std::string> lines;  // the sender's log lines
    sim::Nanos time = 0;             // simulated time at the end
    bool reached_upload = false;
    std::string after;  // what the bootloader said after the transfer
};

// Walks the model's menu, sends `image`, then listens for what the bootloader says next (until 3 s of
// silence).
Outcome send_to_model(sim::Si917Bootloader& model, sim::UartLink& link, const Bytes& image,
                      Si917Image kind = Si917Image::Wireless, char rate_choice = 0, uint32_t actual_rate = 0) {
    kermit_test::BoardPort port(link, 115200);
    Outcome out;
    auto run = kelo_test::run([&] {
        link.forget();
        port.attach();
        model.forget_events();
        out.reached_upload = kermit_test::walk_to_upload(port, model, kind, rate_choice, actual_rate);
        if (!out.reached_upload) return 1;
        kermit_test::MemoryImage source{image};
        out.transfer = kermit_test::send_over(port, source);
        kermit_test::wait_for(port, "\x01\x01 never", &out.after, 3000);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.reason << run.run.console;
    out.lines = log_lines(run.run.console, "Kermit");
    out.time = run.run.time;
    return out;
}

void expect_clean_packets(const sim::Si917Bootloader& model) {
    EXPECT_TRUE(model.violations().empty()) << model.violations().front();
    for (const sim::Si917PacketRecord& p : model.packets()) {
        if (!p.from_board) continue;
        EXPECT_TRUE(p.check_ok);
        EXPECT_EQ(p.extended, p.type == 'D');
        if (p.type == 'D') {
            EXPECT_LE(p.length + 1, 4096u);
        }
    }
}

struct ImageCase {
    const char* name;
    Bytes image;
    char rate_choice;
    uint32_t actual_rate;
};

TEST(KermitSenderOnModel, ImagesArriveWhole) {
    const ImageCase cases[] = {
        {"empty", {}, 0, 115200},
        {"one byte", {0x5A}, 0, 115200},
        {"one packet", random_bytes(kDataPerPacket, 11), '4', kActual921600},
        {"one packet and a byte", random_bytes(kDataPerPacket + 1, 12), '3', 461095},
        {"seventy packets", random_bytes(70 * kDataPerPacket, 13), '4', kActual921600},
        {"every byte prefixed", all_prefixed_bytes(3 * kDataPerPacket + 7), '2', 230548},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::UartLink link;
        sim::Si917Bootloader model(link);
        const Outcome out = send_to_model(model, link, c.image, Si917Image::Wireless, c.rate_choice, c.actual_rate);
        ASSERT_TRUE(out.reached_upload);
        EXPECT_TRUE(out.transfer.ok);
        EXPECT_EQ(out.transfer.heap_leaked, 0u);
        ASSERT_EQ(model.images().size(), 1u);
        EXPECT_EQ(model.images()[0].name, "FIRMWA.RPS");
        EXPECT_TRUE(model.images()[0].complete);
        EXPECT_EQ(model.images()[0].data, c.image);
        expect_clean_packets(model);
        EXPECT_EQ(out.lines.back(), "I File transfer done");
        // The bootloader's verdict: an empty image is refused, the others are installed in slot 0.
        if (c.image.empty()) {
            EXPECT_NE(out.after.find("Upgradation Failed"), std::string::npos);
            EXPECT_EQ(model.installed(Si917Image::Wireless, 0), nullptr);
        } else {
            EXPECT_NE(out.after.find("Upgradation Successful"), std::string::npos);
            ASSERT_NE(model.installed(Si917Image::Wireless, 0), nullptr);
            EXPECT_EQ(*model.installed(Si917Image::Wireless, 0), c.image);
        }
    }
}

TEST(KermitSenderOnModel, ImagesKeptPerSlotAcrossResets) {
    sim::UartLink link;
    sim::Si917Bootloader model(link);
    const Bytes stack = random_bytes(5000, 21);
    const Bytes firmware = random_bytes(3000, 22);
    EXPECT_TRUE(send_to_model(model, link, stack, Si917Image::Wireless).transfer.ok);
    EXPECT_TRUE(send_to_model(model, link, firmware, Si917Image::M4).transfer.ok);
    ASSERT_NE(model.installed(Si917Image::Wireless, 0), nullptr);
    ASSERT_NE(model.installed(Si917Image::M4, 1), nullptr);
    EXPECT_EQ(*model.installed(Si917Image::Wireless, 0), stack);
    EXPECT_EQ(*model.installed(Si917Image::M4, 1), firmware);
    EXPECT_EQ(model.stats().bootloader_starts, 2u);
}

struct FaultCase {
    const char* name;
    std::function<void(sim::Si917BootloaderConfig&)> configure;
    std::string last_line;  // the sender's last log line (a prefix)
    bool silent = false;    // the sender met silence
};

TEST(KermitSenderOnModel, ScriptedFaultsEndTheTransfer) {
    using sim::Si917PacketFault;
    auto at = [](uint64_t packet, Si917PacketFault fault) {
        return [=](sim::Si917BootloaderConfig& c) { c.packet_faults = {{packet, fault}}; };
    };
    // Bytes the bootloader receives, counted from its start: the menu answers, then the packets.
    const uint64_t first_data_byte = 3 + 19 + 16 + 100;  // 'U' 'B' '0', S, F, into the first D
    const FaultCase cases[] = {
        {"NAK of a data packet", at(3, Si917PacketFault::Nak), "E NAK received"},
        {"duplicate ACK", at(3, Si917PacketFault::DuplicateAck), "E Broken sequencing"},
        {"wrong sequence", at(2, Si917PacketFault::WrongSequence), "E Broken sequencing"},
        {"bad check", at(1, Si917PacketFault::BadCheck), "E Invalid packet check: "},
        {"error packet", at(4, Si917PacketFault::ErrorPacket), "E Unsupported packet type: 'E' (45h)"},
        {"cancel the file", at(3, Si917PacketFault::CancelFile), "E File transfer cancelled"},
        {"cancel the batch", at(4, Si917PacketFault::CancelBatch), "E File transfer cancelled"},
        {"Send-Init answer of 12 bytes",
         [](sim::Si917BootloaderConfig& c) { c.send_init_answer.pop_back(); }, "E Invalid ACK packet size: 12"},
        {"Send-Init answer out of range",
         [](sim::Si917BootloaderConfig& c) { c.send_init_answer[11] = ' ', c.send_init_answer[12] = '"'; },
         "E Refused session params: max len 94, max ext len 2"},
        {"a dropped byte in a data packet",
         [=](sim::Si917BootloaderConfig& c) { c.byte_faults = {{true, first_data_byte, true, 0}}; },
         "E NAK received"},
        {"a corrupted byte in a data packet",
         [=](sim::Si917BootloaderConfig& c) { c.byte_faults = {{true, first_data_byte, false, 0x04}}; },
         "E NAK received"},
        {"silence from the upload on",
         [](sim::Si917BootloaderConfig& c) { c.silent_from = sim::Si917State::Kermit; }, "", true},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::UartLink link;
        sim::Si917Bootloader model(link);
        c.configure(model.config());
        const Outcome out = send_to_model(model, link, random_bytes(4 * kDataPerPacket, 31));
        ASSERT_TRUE(out.reached_upload);
        EXPECT_FALSE(out.transfer.ok);
        EXPECT_EQ(out.transfer.silent, c.silent);
        EXPECT_EQ(out.transfer.heap_leaked, 0u);
        if (!c.silent) {
            ASSERT_FALSE(out.lines.empty());
            EXPECT_EQ(out.lines.back().rfind(c.last_line, 0), 0u) << out.lines.back();
        }
        EXPECT_EQ(model.installed(Si917Image::Wireless, 0), nullptr);
        EXPECT_LT(out.time, 30 * sim::kSecond);
    }
}

TEST(KermitSenderOnModel, CorruptedAnswerFailsTheTransfer) {
    // Every byte of the ACK to the file header in turn: whichever it is, the sender stops.
    const std::string menu_text_probe = "Send NWP firmware(*.rps) using Kermit\r\n";
    for (uint64_t offset = 0; offset < 6; ++offset) {
        SCOPED_TRACE(offset);
        sim::UartLink link;
        sim::Si917Bootloader probe(link);
        // Count the bytes the bootloader sends up to the ACK of the file header with a clean run.
        send_to_model(probe, link, random_bytes(10, 41));
        const std::string sent = probe.text(false);
        const size_t s_ack = sent.find("\x01", sent.find(menu_text_probe));
        const size_t f_ack = sent.find("\x01", s_ack + 1);
        ASSERT_NE(f_ack, std::string::npos);

        sim::UartLink link2;
        sim::Si917Bootloader model(link2);
        model.config().byte_faults = {{false, f_ack + offset, false, 0x02}};
        const Outcome out = send_to_model(model, link2, random_bytes(10, 41));
        EXPECT_FALSE(out.transfer.ok);
        EXPECT_EQ(model.installed(Si917Image::Wireless, 0), nullptr);
    }
}

}  // namespace
