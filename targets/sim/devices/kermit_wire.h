// Kermit packets on the wire, for the host side of the virtual board: the SiWx917 bootloader model's
// receiver, the test shims in front of real Kermit programs and the checks of tests and fuzzers.
//
// Written from the protocol's public description, independently of the firmware's sender, so that each
// can check the other: normal packets (SOH LEN SEQ TYPE data CHECK), extended packets (LEN = tochar(0),
// two length digits counting data and check, a header check), type-1 block checks, control prefixing
// with QCTL and no 8th-bit or repeat prefixing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::kermit {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t tochar(uint32_t x) { return static_cast<uint8_t>(x + 32); }
constexpr int unchar(uint8_t c) { return static_cast<int>(c) - 32; }
constexpr uint8_t ctl(uint8_t c) { return c ^ 64; }

// Type-1 block check of the covered bytes.
uint8_t block_check(const uint8_t* data, size_t size);

struct Packet {
    char type = 0;
    uint8_t seq = 0;
    std::vector<uint8_t> data;  // as on the wire (still encoded)
    bool extended = false;
    uint32_t length_field = 0;  // LEN (data + 3) of a normal packet, data + 1 of an extended one
    uint8_t check = 0;          // the block check received
    bool check_ok = true;
    bool header_check_ok = true;  // extended packets: the header check; when false no data was taken
    bool eol_ok = true;           // a carriage return followed the check
    size_t raw_controls = 0;      // bytes below 0x20 or 0x7F between LEN and the check
};

// A packet's bytes as a sender puts them on the wire (terminated with a carriage return).
std::vector<uint8_t> build_packet(char type, uint8_t seq, const std::vector<uint8_t>& data, bool extended = false);
inline std::vector<uint8_t> build_packet(char type, uint8_t seq, const std::string& data, bool extended = false) {
    return build_packet(type, seq, std::vector<uint8_t>(data.begin(), data.end()), extended);
}

// File data with control prefixing: "#" + ctl(c) for 0x00..0x1F, 0x7F and 0x80..0x9F, "##" for "#", every
// other byte (0xFF too) as itself.
std::vector<uint8_t> encode_data(const std::vector<uint8_t>& raw, uint8_t qctl = '#');
// The reverse; nullopt for data that ends in a lone prefix.
std::optional<std::vector<uint8_t>> decode_data(const std::vector<uint8_t>& data, uint8_t qctl = '#');

// Send-Init parameters (absent fields keep the protocol's defaults).
struct SendInit {
    size_t count = 0;  // parameter bytes present
    int maxl = 80;
    int time = 5;
    int npad = 0;
    uint8_t padc = 0;
    uint8_t eol = kCr;
    uint8_t qctl = '#';
    uint8_t qbin = ' ';
    uint8_t chkt = '1';
    uint8_t rept = ' ';
    int capas = 0;
    int window = 0;
    int maxlx = 0;  // extended length (data + 1); 0 when not given
};
SendInit parse_send_init(const std::vector<uint8_t>& data);

struct Limits {
    uint32_t max_len = 94;       // largest LEN of a normal packet
    uint32_t max_ext_len = 9024;  // largest length field of an extended packet
};

// Byte-wise packet reader. An SOH inside a packet abandons it and starts a new one; bytes between packets
// are ignored (a carriage return right after a packet is its terminator).
class Parser {
public:
    enum class Event {
        None,
        Packet,       // packet() holds a whole packet
        TooLong,      // a length field beyond the limits: the packet is dropped, its rest ignored
        Malformed,    // a LEN below 3 (other than the extended mark), or an extended length of 0: dropped
        Interrupted,  // an SOH arrived inside a packet: the partial one is dropped, a new one begins
    };

    explicit Parser(Limits limits = {}) : limits_(limits) {}
    Event feed(uint8_t c);
    const Packet& packet() const { return packet_; }
    // Drops a packet in progress.
    void reset() { state_ = State::Idle; }
    bool in_packet() const { return state_ != State::Idle && state_ != State::AfterCheck; }
    void set_limits(Limits limits) { limits_ = limits; }
    const Limits& limits() const { return limits_; }
    // Bytes outside packets other than a packet's terminator.
    uint64_t stray_bytes() const { return stray_; }

private:
    enum class State { Idle, Len, Seq, Type, Lx1, Lx2, HeaderCheck, Data, Check, AfterCheck, Skip };
    Event begin_data();
    Event complete(bool eol_ok);

    Limits limits_;
    State state_ = State::Idle;
    Packet packet_;
    std::vector<uint8_t> covered_;  // the bytes the check covers
    uint32_t remaining_ = 0;
    uint64_t stray_ = 0;
};

}  // namespace sim::kermit
