// The Kermit sender on in-memory hooks, on the virtual board: what it sends is read back with the host's
// own packet reader, and the answers are built by the test.
#include <gtest/gtest.h>

#include <functional>

#include "fkermit.h"
#include "kelo/core/memmgr_heap.h"
#include "kelo_test.h"
#include "kermit_test_support.h"
#include "kermit_wire.h"

namespace {

namespace kw = sim::kermit;
using kermit_test::log_lines;
using Bytes = std::vector<uint8_t>;

// Send-Init answers: the SiWx917's 13 bytes (MAXL 94, extended length 4096), with fields replaced.
Bytes answer_with(std::initializer_list<std::pair<size_t, uint8_t>> fields) {
    // Index 0 is MAXL: 0x7E - 0x20 = 94. Indices 11 and 12 hold the extended length as two base-95
    // digits: 0x4B and 0x2B give 43 and 11, and 43 * 95 + 11 = 4096.
    Bytes params = {0x7E, 0x48, 0x20, 0x40, 0x2D, 0x23, 0x4E, 0x31, 0x7E, 0x22, 0x21, 0x4B, 0x2B};
    // The index is not range-checked, so callers must stay within the 13 parameters.
    for (auto [index, value] : fields) params[index] = value;
    return params;
}
// Splits the extended length into two printable digits. 4096 becomes 43 and 11; 9024 becomes 94
// and 94, the largest pair the field can carry.
Bytes answer_limits(uint32_t maxl, uint32_t maxlx) {
    return answer_with({{0, kw::tochar(maxl)}, {11, kw::tochar(maxlx / 95)}, {12, kw::tochar(maxlx % 95)}});
}
const Bytes kSiwx917Answer = answer_with({});
// One byte of the extended length is the block check, and each raw byte may grow to two when
// prefixed, so 4095 / 2 = 2047 raw bytes fit whatever their values.
constexpr uint32_t kSiwx917DataPerPacket = (4096 - 1) / 2;  // raw bytes per data packet at 4096

// The hooks: sent bytes are parsed as they go out; the heap in use is sampled inside each hook.
struct Wire {
    kermit_test::MemoryImage image;
    kw::Parser parser{{94, 9024}};
    std::vector<kw::Packet> packets;
    int sends = 0;
    // The default of -1 matches no send, because sends counts up from 0.
    int short_send_at = -1;  // this send (from 0) reports one byte fewer
    // Set by on_board right after kermit_alloc; heap_in_use means nothing before that.
    size_t heap_base = 0;    // free heap with only the engine allocated
    size_t heap_in_read = 0;
    size_t heap_in_send = 0;

    // Bytes taken since the engine was allocated, so the engine itself does not count. The
    // subtraction is unsigned: do not call this after kermit_free, when the free heap exceeds the
    // base.
    size_t heap_in_use() const { return heap_base - xPortGetFreeHeapSize(); }
};

// Samples the heap on entry, while the engine holds whatever buffers it needs for reading. The
// peak is kept for the bounds in WholeTransfers.
int32_t wire_read(void* context, uint8_t* buffer, size_t size) {
    auto* wire = static_cast<Wire*>(context);
    wire->heap_in_read = std::max(wire->heap_in_read, wire->heap_in_use());
    return kermit_test::memory_image_read(&wire->image, buffer, size);
}

// Sending is synchronous: by the time kermit_start or a feed returns, the packets it produced are
// already in wire->packets. Receiver::run relies on this to find the next packet to answer.
int32_t wire_send(void* context, const uint8_t* data, size_t size) {
    auto* wire = static_cast<Wire*>(context);
    wire->heap_in_send = std::max(wire->heap_in_send, wire->heap_in_use());
    for (size_t i = 0; i < size; ++i) {
        if (wire->parser.feed(data[i]) == kw::Parser::Event::Packet) wire->packets.push_back(wire->parser.packet());
    }
    // The post-increment compares the number of this send, counted from 0. A short send has still
    // been parsed above, so its packet appears in packets although the engine is told it failed.
    return static_cast<int32_t>(wire->sends++ == wire->short_send_at ? size - 1 : size);
}

const kermit_io_t kWireIo = {wire_read, wire_send};

bool feed(kermit_t* kermit, const Bytes& bytes) { return kermit_feed_serial_data(kermit, bytes.data(), bytes.size()); }
Bytes ack(uint8_t seq, const Bytes& data = {}) { return kw::build_packet('Y', seq, data); }

// A receiver that acknowledges every packet in turn (the Send-Init with `params`) and keeps the file.
struct Receiver {
    Bytes params = kSiwx917Answer;
    Bytes file;
    // An empty result means "use the ordinary ACK", so a test can override one packet type and
    // leave the others to run().
    std::function<Bytes(const kw::Packet&)> answer;  // replaces the ACK when it returns bytes

    // Plays the whole dialogue: kermit_start puts the Send-Init on the wire, then each reply fed
    // in makes the engine send its next packet, until it goes inactive. Returns false if the start
    // or a feed fails, if the engine stalls, if data does not decode or if a buffer is left
    // allocated.
    bool run(kermit_t* kermit, Wire& wire) {
        bool ok = kermit_start(kermit, 2);
        size_t next = 0;
        // Both conditions are needed: a refused answer leaves the engine active, so the loop has
        // to end on ok.
        while (ok && kermit_is_active(kermit)) {
            // The engine is active but has sent nothing new. Without this test the next line would
            // index past the end of the vector.
            if (next == wire.packets.size()) return false;
            // This reference points into a vector that feed() can grow through wire_send. Do not
            // use p after the feed below; the reply is built before it for that reason.
            const kw::Packet& p = wire.packets[next++];
            if (p.type == 'D') {
                const auto data = kw::decode_data(p.data);
                if (!data) return false;
                file.insert(file.end(), data->begin(), data->end());
            }
            Bytes reply = answer ? answer(p) : Bytes{};
            if (reply.empty()) reply = ack(p.seq, p.type == 'S' ? params : Bytes{});
            ok = feed(kermit, reply);
            // No buffer survives from one packet to the next.
            if (wire.heap_in_use() != 0) return false;
        }
        return ok;
    }
};

// Runs `body` with an engine on the wire, on the board; returns the Kermit log lines.
std::vector<std::string> on_board(Wire& wire, const std::function<void(kermit_t*)>& body) {
    // The body receives an engine that is allocated but not started. An ASSERT that fails inside
    // the body leaves just the body, so kermit_free still runs and the leak check stays
    // meaningful.
    auto run = kelo_test::run([&] {
        const size_t free_before = xPortGetFreeHeapSize();
        kermit_t* kermit = kermit_alloc(&kWireIo, &wire);
        // Taken after kermit_alloc so that later samples show the packet buffers alone.
        wire.heap_base = xPortGetFreeHeapSize();
        body(kermit);
        kermit_free(kermit);
        // Zero when everything allocated since free_before was returned, even if the body stopped
        // in the middle of a transfer.
        return static_cast<int32_t>(free_before - xPortGetFreeHeapSize());
    });
    EXPECT_TRUE(run.returned) << run.run.console;
    EXPECT_EQ(run.result, 0) << "heap bytes not returned";
    return log_lines(run.run.console, "Kermit");
}

TEST(KermitSender, SendInitPacketByteForByte) {
    Wire wire;
    on_board(wire, [](kermit_t* kermit) { EXPECT_TRUE(kermit_start(kermit, 2)); });
    ASSERT_EQ(wire.packets.size(), 1u);
    const kw::Packet& s = wire.packets[0];
    EXPECT_EQ(s.type, 'S');
    EXPECT_EQ(s.seq, 0);
    // LEN counts what follows it up to the check: sequence, type, 13 data bytes and the check
    // itself, 3 + 13 = 16, and 16 + 0x20 is the character "0".
    EXPECT_EQ(s.length_field, 16u);  // LEN "0"
    EXPECT_TRUE(s.check_ok);
    EXPECT_TRUE(s.eol_ok);
    // Read as Kermit parameters: "~" is MAXL 94, "-" is 13 for the carriage return, "#" is the
    // control prefix, "1" is the one-character check, and the closing "~~" offers an extended
    // length of 94 * 95 + 94 = 9024.
    EXPECT_EQ(std::string(s.data.begin(), s.data.end()), "~\" @-#N1 \" ~~");
    const Bytes wire_bytes = kw::build_packet('S', 0, s.data);
    // 13 data bytes plus SOH, LEN, sequence, type, check and carriage return make 19.
    EXPECT_EQ(wire_bytes.size(), 19u);
}

TEST(KermitSender, BlockCheck) {
    // The sum is 0x1C0. Bits 6 and 7 give 3, which is added and masked to six bits: 0x1C3 & 0x3F =
    // 3. Folding in bit 8 as well would give 7, so this pair catches a missing mask.
    const uint8_t sum_0x1c0[] = {0xE0, 0xE0};
    EXPECT_EQ(kermit_checksum(sum_0x1c0, 2), kw::tochar(3));
    for (const Bytes& covered : {Bytes{'#', 'Y'}, Bytes{0x30, 0x20, 'S', 0xFF, 0x80}, Bytes(90, 0xFE)}) {
        EXPECT_EQ(kermit_checksum(covered.data(), covered.size()), kw::block_check(covered.data(), covered.size()));
    }
}

TEST(KermitSender, ControlPrefixing) {
    Wire wire;
    wire.image.bytes = {0x0D, 0x7F, 0x8D, '#', 0xFF, 'A', 0x00, 0x9F, 0xA0, 0x20};
    Receiver receiver;
    on_board(wire, [&](kermit_t* kermit) { EXPECT_TRUE(receiver.run(kermit, wire)); });
    ASSERT_GE(wire.packets.size(), 3u);
    // Packet 2 is the first data packet, after S and F. A prefixed control byte is XORed with
    // 0x40: 0x0D becomes "M", 0x7F becomes "?", 0x8D becomes 0xCD. "#" is doubled without the XOR.
    // 0xFF goes out as it is, although 0x7F is prefixed.
    EXPECT_EQ(wire.packets[2].data,
              (Bytes{'#', 'M', '#', '?', '#', 0xCD, '#', '#', 0xFF, 'A', '#', '@', '#', 0xDF, 0xA0, 0x20}));
    EXPECT_EQ(receiver.file, wire.image.bytes);
}

struct TransferCase {
    const char* name;
    Bytes image;
    Bytes params;
    // Must agree with the extended length encoded in params: it bounds the packet lengths and
    // appears in the expected log line.
    uint32_t max_ext;       // negotiated extended length
    size_t data_packets;    // expected "D" packets
    // 0 skips the check, for images whose encoded size depends on the random bytes.
    size_t longest_data;    // expected longest data field of a "D" packet
};

TEST(KermitSender, WholeTransfers) {
    using kermit_test::all_prefixed_bytes;
    using kermit_test::random_bytes;
    const uint32_t r = kSiwx917DataPerPacket;
    // Packet counts follow from (extended length - 1) / 2 raw bytes per packet. At 9024 that is
    // 4511, so 2 * 4511 bytes take two packets of 9022 encoded bytes. At 3 it is one raw byte, so
    // five bytes take five packets. MAXL 13 is the least that carries the file header: 10 name
    // bytes plus 3.
    const TransferCase cases[] = {
        {"empty image", {}, kSiwx917Answer, 4096, 0, 0},
        {"one byte", {0x42}, kSiwx917Answer, 4096, 1, 1},
        {"exactly one packet", random_bytes(r, 1), kSiwx917Answer, 4096, 1, 0},
        {"one packet and a byte", random_bytes(r + 1, 2), kSiwx917Answer, 4096, 2, 0},
        {"seventy packets (sequence wraps)", random_bytes(70 * r, 3), kSiwx917Answer, 4096, 70, 0},
        {"every byte prefixed, at the limit", all_prefixed_bytes(3 * r + 5), kSiwx917Answer, 4096, 4, 2 * r},
        {"largest limits, every byte prefixed", all_prefixed_bytes(2 * 4511), answer_limits(94, 9024), 9024, 2, 9022},
        {"smallest limits", all_prefixed_bytes(5), answer_limits(13, 3), 3, 5, 2},
    };
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        wire.image.bytes = c.image;
        Receiver receiver;
        receiver.params = c.params;
        bool ok = false;
        const auto lines = on_board(wire, [&](kermit_t* kermit) {
            ok = receiver.run(kermit, wire);
            EXPECT_FALSE(kermit_is_active(kermit));
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(receiver.file, c.image);
        // The four others are S, F, Z and B. This has to be an ASSERT, since packets[1] is read
        // below.
        ASSERT_EQ(wire.packets.size(), c.data_packets + 4);
        std::string types;
        size_t longest = 0;
        for (size_t i = 0; i < wire.packets.size(); ++i) {
            const kw::Packet& p = wire.packets[i];
            types += p.type;
            // Sequence numbers run on across packet types and wrap at 64: with seventy data
            // packets there are 74 in all, and the one at index 64 carries 0 again.
            EXPECT_EQ(p.seq, i % 64);
            EXPECT_TRUE(p.check_ok && p.eol_ok && p.raw_controls == 0);
            EXPECT_EQ(p.extended, p.type == 'D');
            if (p.type == 'D') {
                // The extended length counts the data and the check: 2 * 2047 + 1 = 4095 for a
                // fully prefixed packet at the 4096 limit.
                EXPECT_LE(p.length_field, c.max_ext);
                longest = std::max(longest, p.data.size());
            } else {
                EXPECT_LE(p.length_field, 94u);
            }
        }
        EXPECT_EQ(types, "SF" + std::string(c.data_packets, 'D') + "ZB");
        EXPECT_EQ(std::string(wire.packets[1].data.begin(), wire.packets[1].data.end()), "FIRMWA.RPS");
        if (c.longest_data != 0) {
            EXPECT_EQ(longest, c.longest_data);
        }
        const std::vector<std::string> expected = {
            "I Established max len: " + std::to_string(kw::unchar(c.params[0])) +
                ", max ext len: " + std::to_string(c.max_ext),
            "I EOF packet",
            "I File transfer done",
        };
        EXPECT_EQ(lines, expected);
        // Heap per packet: the raw and the encoded buffer while reading, the packet alone while sending
        // (with the answer being processed), nothing between packets.
        const size_t data_limit = c.max_ext - 1;
        // At 4096 this allows 4095 + 2047 + 80 = 6222 bytes. The send bound below is 4095 + 9 + 80
        // = 4184, so a raw buffer of 2047 bytes still held beside a full packet would break it.
        EXPECT_LE(wire.heap_in_read, data_limit + data_limit / 2 + 80);
        EXPECT_LE(wire.heap_in_send, data_limit + 9 + 80);
    }
}

struct RefusalCase {
    const char* name;
    Bytes answer;  // fed after the Send-Init went out
    // The complete expected log, compared for equality, so an additional line fails the case too.
    std::vector<std::string> lines;
};

TEST(KermitSender, RefusedAnswersToTheSendInit) {
    auto s_ack = [](const Bytes& params) { return ack(0, params); };
    Bytes bad_check = s_ack(kSiwx917Answer);
    const uint8_t good = bad_check[bad_check.size() - 2];
    // Moves the check to a neighbouring character but keeps it within the valid range: "_" stands
    // for 63, the highest check value, so it wraps to a space. The packet is then wrong in its
    // check alone.
    bad_check[bad_check.size() - 2] = good == '_' ? ' ' : good + 1;
    char bad_check_line[64];
    std::snprintf(bad_check_line, sizeof bad_check_line, "E Invalid packet check: %02xh, expected %02xh",
                  bad_check[bad_check.size() - 2], good);
    Bytes no_cr = s_ack(kSiwx917Answer);
    no_cr.back() = 'X';
    Bytes cr_inside = s_ack(kSiwx917Answer);
    // SOH, LEN, sequence and type take indices 0 to 3, so index 6 is the third parameter. LEN is
    // unchanged, so the carriage return comes while data is still expected.
    cr_inside[6] = 0x0D;  // a data byte: the next byte finds the receiver broken
    // Refused numbers are logged as decoded: 0x7F - 0x20 = 95, 0x10 - 0x20 wraps in eight bits to
    // 240, and a last digit of 95 gives 43 * 95 + 95 = 4180. An extended length of 2 leaves (2 -
    // 1) / 2 = 0 raw bytes per packet. The two bad LEN cases feed just SOH and LEN, so the refusal
    // must come before the rest of the packet.
    const RefusalCase cases[] = {
        {"nine parameter bytes", s_ack(Bytes(kSiwx917Answer.begin(), kSiwx917Answer.begin() + 9)),
         {"E Invalid ACK packet size: 9"}},
        {"22 parameter bytes (gkermit, C-Kermit)", s_ack(Bytes(22, '~')), {"E Invalid ACK packet size: 22"}},
        {"MAXL too small for the file header", s_ack(answer_limits(12, 4096)),
         {"E Refused session params: max len 12, max ext len 4096"}},
        {"MAXL 0", s_ack(answer_limits(0, 4096)), {"E Refused session params: max len 0, max ext len 4096"}},
        {"MAXL not a number", s_ack(answer_with({{0, 0x7F}})), {"E Refused session params: max len 95, max ext len 4096"}},
        {"MAXL a control character", s_ack(answer_with({{0, 0x10}})),
         {"E Refused session params: max len 240, max ext len 4096"}},
        {"extended length 0", s_ack(answer_limits(94, 0)), {"E Refused session params: max len 94, max ext len 0"}},
        {"extended length 2", s_ack(answer_limits(94, 2)), {"E Refused session params: max len 94, max ext len 2"}},
        {"extended digit not a number", s_ack(answer_with({{12, 0x7F}})),
         {"E Refused session params: max len 94, max ext len 4180"}},
        {"bad block check", bad_check, {bad_check_line}},
        {"NAK", kw::build_packet('N', 0, Bytes{}), {"E NAK received"}},
        {"wrong sequence", ack(5, kSiwx917Answer), {"E Broken sequencing"}},
        {"error packet", kw::build_packet('E', 0, std::string("No space")), {"E Unsupported packet type: 'E' (45h)"}},
        {"LEN beyond 94", {kw::kSoh, 0x7F}, {"E Invalid packet length: 95 > 94"}},
        {"LEN below 3", {kw::kSoh, kw::tochar(2)}, {"E Invalid packet length: 2 < 3"}},
        {"an extended packet", kw::build_packet('Y', 0, kSiwx917Answer, true), {"E Invalid packet length: 0 < 3"}},
        {"no carriage return", no_cr, {"E Invalid end of packet"}},
        {"carriage return inside", cr_inside, {"E Error state", "E Invalid state: 0"}},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        wire.image.bytes = {1, 2, 3};
        const auto lines = on_board(wire, [&](kermit_t* kermit) {
            ASSERT_TRUE(kermit_start(kermit, 2));
            EXPECT_FALSE(feed(kermit, c.answer));
            // A refusal does not move the state or end the session: the false result of the feed
            // is the caller's signal to give up or to reset the engine.
            EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS);
            EXPECT_TRUE(kermit_is_active(kermit));
        });
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(wire.packets.size(), 1u) << "nothing is sent after a refused answer";
    }
}

TEST(KermitSender, AnswersItTakes) {
    Wire wire;
    wire.image.bytes = kermit_test::random_bytes(100, 4);
    Receiver receiver;
    receiver.answer = [](const kw::Packet& p) -> Bytes {
        Bytes reply;
        if (p.type == 'S') {
            // Menu text before the answer is not a packet.
            const std::string text = "Send NWP firmware(*.rps) \r\n";
            // The text and the packet go in as one feed, so the engine has to skip to the SOH
            // within a single call.
            reply.assign(text.begin(), text.end());
            const Bytes packet = ack(p.seq, kSiwx917Answer);
            reply.insert(reply.end(), packet.begin(), packet.end());
        }
        // The file header's answer may carry the receiver's name for the file, even one that reads like
        // a cancel, and a second SOH inside a packet is data.
        if (p.type == 'F') reply = ack(p.seq, Bytes{'X'});
        if (p.type == 'D') reply = ack(p.seq, Bytes{kw::kSoh, 'a'});
        return reply;
    };
    bool ok = false;
    const auto lines = on_board(wire, [&](kermit_t* kermit) { ok = receiver.run(kermit, wire); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(receiver.file, wire.image.bytes);
    EXPECT_EQ(lines.back(), "I File transfer done");
}

TEST(KermitSender, ReceiverCancelsInAnAck) {
    // Both marks must lead to the same sequence of packets; just the logged character differs.
    for (const uint8_t mark : {'X', 'Z'}) {
        Wire wire;
        wire.image.bytes = kermit_test::random_bytes(5 * kSiwx917DataPerPacket, 5);
        Receiver receiver;
        int data_packets = 0;
        receiver.answer = [&](const kw::Packet& p) -> Bytes {
            // The image needs five data packets, so stopping after two shows that the cancel took
            // effect.
            if (p.type == 'D' && ++data_packets == 2) return ack(p.seq, Bytes{mark});
            return {};
        };
        // Starts as true so that the false expected below must come from the run itself.
        bool ok = true;
        const auto lines = on_board(wire, [&](kermit_t* kermit) {
            ok = receiver.run(kermit, wire);
            EXPECT_FALSE(kermit_is_active(kermit));
        });
        EXPECT_FALSE(ok);
        std::string types;
        for (const kw::Packet& p : wire.packets) types += p.type;
        // The feed that carries the cancel must still succeed. If it returned false, run() would
        // stop there, the Z would go unanswered and no B would follow. The failure is reported
        // once the closing packets are out.
        EXPECT_EQ(types, "SFDDZB");
        EXPECT_EQ(wire.packets[4].data, Bytes{'D'}) << "the end of file tells the receiver to discard it";
        const std::vector<std::string> expected = {
            "I Established max len: 94, max ext len: 4096",
            std::string("E Transfer cancelled by receiver: '") + static_cast<char>(mark) + "'",
            "E File transfer cancelled",
        };
        EXPECT_EQ(lines, expected);
    }
}

TEST(KermitSender, HookFailuresFailTheStep) {
    {
        Wire wire;
        // The very first send is the Send-Init, so the failure comes back from kermit_start.
        wire.short_send_at = 0;
        on_board(wire, [](kermit_t* kermit) { EXPECT_FALSE(kermit_start(kermit, 2)); });
    }
    {
        Wire wire;
        // Send 1 happens inside the feed of the Send-Init answer, so here it is the feed that
        // fails.
        wire.short_send_at = 1;  // the file header
        on_board(wire, [&](kermit_t* kermit) {
            ASSERT_TRUE(kermit_start(kermit, 2));
            EXPECT_FALSE(feed(kermit, ack(0, kSiwx917Answer)));
        });
    }
    {
        Wire wire;
        wire.image.bytes = kermit_test::random_bytes(5000, 6);
        // 5000 bytes need three reads of up to 2047. The first succeeds and becomes a data packet;
        // the second fails while its ACK is being processed, which leaves S, F and one D on the
        // wire.
        wire.image.fail_at_read = 1;
        Receiver receiver;
        std::vector<std::string> lines = on_board(wire, [&](kermit_t* kermit) { EXPECT_FALSE(receiver.run(kermit, wire)); });
        EXPECT_EQ(lines.back(), "E File read failed: -1");
        EXPECT_EQ(wire.packets.size(), 3u) << "S, F and the first data packet";
    }
    {
        // Short reads only make shorter packets.
        Wire wire;
        wire.image.bytes = kermit_test::random_bytes(1000, 7);
        // Reads return 300, 300, 300 and 100 bytes, each sent as its own data packet: four D plus
        // S, F, Z and B. A read shorter than the buffer must not be taken for the end of the file.
        wire.image.max_piece = 300;
        Receiver receiver;
        on_board(wire, [&](kermit_t* kermit) { EXPECT_TRUE(receiver.run(kermit, wire)); });
        EXPECT_EQ(receiver.file, wire.image.bytes);
        EXPECT_EQ(wire.packets.size(), 4u + 4u);
    }
}

TEST(KermitSender, ResetStateAfterAFailure) {
    Wire wire;
    wire.image.bytes = kermit_test::random_bytes(3000, 8);
    Receiver receiver;
    const auto lines = on_board(wire, [&](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        ASSERT_TRUE(feed(kermit, ack(0, kSiwx917Answer)));
        // The file header went out with sequence 1, so this NAK answers it and fails the session
        // after the limits were negotiated.
        EXPECT_FALSE(feed(kermit, kw::build_packet('N', 1, Bytes{})));
        kermit_reset_state(kermit);
        // The first answer had lowered the limit to 4096; the reset must bring back the 9024 that
        // the Send-Init offers.
        EXPECT_EQ(kermit->max_ext_packet_length, 9024u);
        // Receiver::run answers from index 0, so the S and F of the failed session would otherwise
        // be answered again.
        wire.packets.clear();
        wire.image.position = 0;
        EXPECT_TRUE(receiver.run(kermit, wire));
    });
    EXPECT_EQ(receiver.file, wire.image.bytes);
    EXPECT_EQ(wire.packets.front().type, 'S');
    EXPECT_EQ(wire.packets.front().seq, 0);
    EXPECT_EQ(lines.back(), "I File transfer done");
}

TEST(KermitSender, AckAfterTheEndIsRefused) {
    Wire wire;
    Receiver receiver;
    const auto lines = on_board(wire, [&](kermit_t* kermit) {
        ASSERT_TRUE(receiver.run(kermit, wire));
        // With an empty image the packets are S, F, Z and B, numbered 0 to 3, so this repeats the
        // ACK of the final B. It is refused because of the state, as the log line shows.
        EXPECT_FALSE(feed(kermit, ack(3)));
    });
    EXPECT_EQ(lines.back(), "E Invalid state for ACK packet: 6");
}

TEST(KermitSender, ContractViolationsStopTheSystem) {
    // A crash abandons the frames of the body: nothing in them may own host memory.
    static Wire wire;
    static const uint8_t kPayload[9024] = {};
    // Each entry breaks one precondition of the engine. The lambdas capture nothing and use static
    // data, as the crash requires.
    const std::function<void()> violations[] = {
        [] { kermit_alloc(nullptr, nullptr); },
        [] {
            kermit_t* kermit = kermit_alloc(&kWireIo, &wire);
            kermit_start(kermit, 2);
            // Starting again while a session is active.
            kermit_start(kermit, 2);
        },
        [] {
            kermit_t* kermit = kermit_alloc(&kWireIo, &wire);
            const uint8_t byte = 0;
            // The pointer is valid; the size of zero is the violation.
            kermit_feed_serial_data(kermit, &byte, 0);
        },
        [] {
            kermit_t* kermit = kermit_alloc(&kWireIo, &wire);
            // 92 data bytes plus sequence, type and check make 95, one more than the 94 that LEN
            // can carry.
            kermit_create_packet(kermit, KERMIT_PACKET_TYPE_DATA, kPayload, 92);
        },
        [] {
            kermit_t* kermit = kermit_alloc(&kWireIo, &wire);
            // 9024 data bytes plus the check make 9025, one over the largest extended length.
            kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, kPayload, 9024);
        },
        [] {
            kermit_t* kermit = kermit_alloc(&kWireIo, &wire);
            kermit_packet_t packet;
            // No session was started, so there is no file transfer for a data packet to belong to.
            kermit_encode_file_data_packet(kermit, &packet);
        },
        [] {
            kermit_t* kermit = kermit_alloc(&kWireIo, &wire);
            // 95 is one past 94, the largest number Kermit carries in one printable character.
            kermit_start(kermit, 95);
        },
    };
    for (size_t i = 0; i < std::size(violations); ++i) {
        SCOPED_TRACE(i);
        // The wire is static and the previous crash ran no cleanup, so its packets, parser state
        // and counters are cleared by hand.
        wire = Wire{};
        auto run = kelo_test::run([&] {
            violations[i]();
            return 0;
        });
        // A halt alone could have another cause, so the crash report must also name the failed
        // check.
        EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
        EXPECT_NE(kelo_test::crash_report(run.run.console).find("kelo_check failed"), std::string::npos);
    }
}

}  // namespace
