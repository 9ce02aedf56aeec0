// The host's Kermit packet reader and writer.
#include "kermit_wire.h"

#include <gtest/gtest.h>

namespace {

namespace kw = sim::kermit;
using Bytes = std::vector<uint8_t>;
using Event = kw::Parser::Event;

// Feeds the bytes one at a time and keeps the events other than None in order. A finished packet
// is copied as soon as its event arrives, before the next byte goes in, so several packets from
// one stream can be compared afterwards.
std::vector<Event> feed_all(kw::Parser& parser, const Bytes& bytes, std::vector<kw::Packet>* packets) {
    std::vector<Event> events;
    for (uint8_t c : bytes) {
        const Event e = parser.feed(c);
        if (e == Event::None) continue;
        events.push_back(e);
        if (e == Event::Packet) packets->push_back(parser.packet());
    }
    return events;
}

// A prefixed byte travels as '#' and the value with bit 6 flipped: 'M' (0x4D) reads as 0x0D and
// 0xBF as 0xFF, while a second '#' stands for itself.
TEST(KermitWire, PrefixingRoundTripsEveryByte) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    const Bytes encoded = kw::encode_data(all);
    EXPECT_EQ(encoded.size(), 256u + 66u) << "66 of the 256 values need a prefix";
    EXPECT_EQ(kw::decode_data(encoded), all);
    // C-Kermit prefixes 0xFF as "#" + 0xBF; the reader takes both forms. A lone prefix is malformed.
    EXPECT_EQ(kw::decode_data({'#', 0xBF, 0xFF, '#', '#', '#', 'M'}), (Bytes{0xFF, 0xFF, '#', 0x0D}));
    EXPECT_EQ(kw::decode_data({'a', '#'}), std::nullopt);
}

TEST(KermitWire, BlockCheck) {
    // The check folds bits 7 and 6 of the sum into its low six bits and drops the rest: 0x1C0 + 3
    // = 0x1C3, whose low six bits are 3.
    const Bytes sum_0x1c0 = {0xE0, 0xE0};
    EXPECT_EQ(kw::block_check(sum_0x1c0.data(), 2), kw::tochar(3));
    // The example Send-Init answer of a small receiver, checked as it travels.
    const Bytes answer = {0x01, 0x30, 0x20, 0x59, 0x7E, 0x48, 0x20, 0x40, 0x2D, 0x23,
                          0x4E, 0x31, 0x7E, 0x22, 0x21, 0x4B, 0x2B, 0x38, 0x0D};
    // The check covers LEN up to the last data byte, without SOH or the check itself. Here the sum
    // is 0x3D5; adding 3 gives 0x3D8, the low six bits are 0x18, and they travel as 0x38.
    EXPECT_EQ(kw::block_check(answer.data() + 1, 16), 0x38);
    EXPECT_EQ(kw::build_packet('Y', 0, Bytes(answer.begin() + 4, answer.begin() + 17)), answer);
    const kw::SendInit p = kw::parse_send_init(Bytes(answer.begin() + 4, answer.begin() + 17));
    EXPECT_EQ(p.count, 13u);
    // Numbers travel with 32 added, so 126 ('~') means 94; qctl, qbin, chkt and rept are plain
    // characters.
    EXPECT_EQ(p.maxl, 94);
    EXPECT_EQ(p.time, 40);
    EXPECT_EQ(p.eol, 13);
    EXPECT_EQ(p.qctl, '#');
    EXPECT_EQ(p.qbin, 'N');
    EXPECT_EQ(p.chkt, '1');
    EXPECT_EQ(p.rept, '~');
    EXPECT_EQ(p.capas, 2);
    EXPECT_EQ(p.window, 1);
    // The extended length is two digits in base 95: 'K' is 43 and '+' is 11, so 43 * 95 + 11 =
    // 4096.
    EXPECT_EQ(p.maxlx, 4096);
}

TEST(KermitWire, ParserReadsWhatTheWriterWrites) {
    kw::Parser parser;
    std::vector<kw::Packet> packets;
    Bytes stream = {'n', 'o', 'i', 's', 'e'};
    const Bytes normal = kw::build_packet('Y', 63, std::string("name"));
    const Bytes extended = kw::build_packet('D', 5, Bytes(1000, 'x'), true);
    const Bytes empty = kw::build_packet('B', 6, Bytes{});
    // The packets follow each other directly, so the parser must take up the next SOH without a
    // reset.
    for (const Bytes* b : {&normal, &extended, &empty}) stream.insert(stream.end(), b->begin(), b->end());
    EXPECT_EQ(feed_all(parser, stream, &packets), (std::vector<Event>{Event::Packet, Event::Packet, Event::Packet}));
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].type, 'Y');
    EXPECT_EQ(packets[0].seq, 63);
    // SEQ, TYPE, four data bytes and the check make 7. The extended length below leaves out SEQ
    // and TYPE: 1000 data bytes and the check.
    EXPECT_EQ(packets[0].length_field, 7u);
    EXPECT_FALSE(packets[0].extended);
    EXPECT_EQ(packets[1].data, Bytes(1000, 'x'));
    EXPECT_EQ(packets[1].length_field, 1001u);
    EXPECT_TRUE(packets[1].extended);
    EXPECT_TRUE(packets[2].data.empty());
    for (const kw::Packet& p : packets) EXPECT_TRUE(p.check_ok && p.header_check_ok && p.eol_ok && p.raw_controls == 0);
    EXPECT_EQ(parser.stray_bytes(), 5u);
}

TEST(KermitWire, ParserFlagsBrokenPackets) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<Event> events;
        kw::Limits limits;
    };
    Bytes bad_check = kw::build_packet('Y', 1, std::string("ab"));
    // The last byte is the carriage return, so the check is the one before it. A wrong check still
    // yields a Packet event; only the flag tells.
    bad_check[bad_check.size() - 2] ^= 1;
    Bytes bad_header = kw::build_packet('D', 1, Bytes(10, 'a'), true);
    // Byte 6 is the header check, after SOH, LEN, SEQ, TYPE and two length characters. The length
    // itself stays intact, so the packet can still be read to its end.
    bad_header[6] ^= 1;
    Bytes no_cr = kw::build_packet('Y', 1, Bytes{});
    no_cr.pop_back();
    const Bytes next = kw::build_packet('Y', 2, Bytes{});
    no_cr.insert(no_cr.end(), next.begin(), next.end());
    // LEN promises ten characters, but the next SOH comes after three: the parser must drop the
    // first packet and begin the second with that same SOH.
    Bytes interrupted = {kw::kSoh, kw::tochar(10), '!', 'D', 'a'};
    interrupted.insert(interrupted.end(), next.begin(), next.end());
    const Case cases[] = {
        {"bad check", bad_check, {Event::Packet}, {}},
        {"bad header check", bad_header, {Event::Packet}, {}},
        {"normal packet over MAXL", kw::build_packet('D', 1, Bytes(60, 'a')), {Event::TooLong}, {50, 9024}},
        {"extended packet over the limit", kw::build_packet('D', 1, Bytes(4096, 'a'), true), {Event::TooLong}, {94, 4096}},
        {"LEN 2", {kw::kSoh, kw::tochar(2), '!', 'Y'}, {Event::Malformed}, {}},
        {"no carriage return", no_cr, {Event::Packet, Event::Packet}, {}},
        {"SOH inside a packet", interrupted, {Event::Interrupted, Event::Packet}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kw::Parser parser(c.limits);
        std::vector<kw::Packet> packets;
        EXPECT_EQ(feed_all(parser, c.bytes, &packets), c.events);
        if (std::string(c.name) == "bad check") {
            EXPECT_FALSE(packets.at(0).check_ok);
        }
        if (std::string(c.name) == "bad header check") {
            EXPECT_FALSE(packets.at(0).header_check_ok);
        }
        if (std::string(c.name) == "no carriage return") {
            EXPECT_FALSE(packets.at(0).eol_ok);
            EXPECT_EQ(packets.at(1).seq, 2);
            EXPECT_TRUE(packets.at(1).eol_ok);
        }
    }
    // Control characters inside a packet are counted.
    kw::Parser parser;
    std::vector<kw::Packet> packets;
    // The data goes in without encode_data, so 0x0A and 0x7F stay raw; DEL counts as a control
    // character too.
    feed_all(parser, kw::build_packet('D', 1, Bytes{'a', 0x0A, 0x7F, 'b'}, true), &packets);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].raw_controls, 2u);
}

}  // namespace
