/*
 * Builds Kermit packets and reads them back one byte at a time. Parser::feed moves through the
 * fields, gathering the packet and, beside it, the bytes its block check covers. A packet with a
 * good header is reported only on the byte after its check, which shows whether a terminator
 * followed. A reported packet may still have failed its check, so callers look at check_ok, and
 * they must read packet() before the next packet's LEN byte clears it. Data stays encoded in both
 * directions until encode_data or decode_data is applied.
 */
#include "kermit_wire.h"

namespace sim::kermit {

uint8_t block_check(const uint8_t* data, size_t size) {
    uint32_t s = 0;
    for (size_t i = 0; i < size; ++i) s += data[i];
    // Adds bits 6 and 7 of the sum to its low six bits, so they count too. A sum of 0x1C5 gives 3,
    // then 0x1C8, then 8 after the mask, sent as '('.
    return tochar((s + ((s & 0xC0) >> 6)) & 0x3F);
}

std::vector<uint8_t> build_packet(char type, uint8_t seq, const std::vector<uint8_t>& data, bool extended) {
    std::vector<uint8_t> out{kSoh};
    if (extended) {
        // The length counts the final check as well: 200 data bytes give 201, sent as the base-95
        // digits 2 and 11. Two digits reach 9024, so data may hold at most 9023 bytes.
        const uint32_t length = static_cast<uint32_t>(data.size()) + 1;
        out.insert(out.end(), {tochar(0), tochar(seq), static_cast<uint8_t>(type), tochar(length / 95),
                               tochar(length % 95)});
        out.push_back(block_check(out.data() + 1, 5));
    } else {
        // LEN counts SEQ, TYPE and the check besides the data, so 10 data bytes give 13. A LEN of
        // at most 94 leaves room for 91.
        out.insert(out.end(), {tochar(static_cast<uint32_t>(data.size()) + 3), tochar(seq), static_cast<uint8_t>(type)});
    }
    out.insert(out.end(), data.begin(), data.end());
    // Covers everything after the SOH, which in an extended packet includes the header check.
    out.push_back(block_check(out.data() + 1, out.size() - 1));
    out.push_back(kCr);
    return out;
}

std::vector<uint8_t> encode_data(const std::vector<uint8_t>& raw, uint8_t qctl) {
    std::vector<uint8_t> out;
    out.reserve(raw.size() * 2);
    for (uint8_t c : raw) {
        // The mask matches control characters with and without the high bit. ctl then flips bit 6:
        // 0x0D becomes 'M', 0x8D becomes 0xCD and 0x7F becomes '?'.
        if ((c & 0x60) == 0 || c == 0x7F) {
            out.push_back(qctl);
            out.push_back(ctl(c));
        } else if (c == qctl) {
            out.push_back(qctl);
            out.push_back(qctl);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::vector<uint8_t>> decode_data(const std::vector<uint8_t>& data, uint8_t qctl) {
    std::vector<uint8_t> out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        uint8_t c = data[i];
        if (c == qctl) {
            if (++i == data.size()) return std::nullopt;
            c = data[i];
            // The range test ignores the high bit, so a prefixed 0xCD turns back into 0x8D, while
            // a prefixed '#' falls outside the range and stays.
            const uint8_t low = c & 0x7F;
            // A prefixed character in '?'..'_' is a control character; anything else stands for itself.
            if (low >= 0x3F && low <= 0x5F) c = ctl(c);
        }
        out.push_back(c);
    }
    return out;
}

SendInit parse_send_init(const std::vector<uint8_t>& data) {
    SendInit p;
    p.count = data.size();
    // Returns -1 past the end, which no byte can equal, so a short parameter list leaves the later
    // defaults untouched.
    auto at = [&](size_t i) -> int { return i < data.size() ? data[i] : -1; };
    if (at(0) >= 0) p.maxl = unchar(data[0]);
    if (at(1) >= 0) p.time = unchar(data[1]);
    if (at(2) >= 0) p.npad = unchar(data[2]);
    if (at(3) >= 0) p.padc = ctl(data[3]);
    if (at(4) >= 0) p.eol = static_cast<uint8_t>(unchar(data[4]));
    if (at(5) >= 0) p.qctl = data[5];
    if (at(6) >= 0) p.qbin = data[6];
    if (at(7) >= 0) p.chkt = data[7];
    if (at(8) >= 0) p.rept = data[8];
    if (at(9) >= 0) p.capas = unchar(data[9]);
    // One capability byte (no continuation bit): window size, then the extended length digits.
    if (at(10) >= 0) p.window = unchar(data[10]);
    // Needs both digits; with only the first one present maxlx stays 0. Digits '*' and '!' give 10
    // * 95 + 1 = 951.
    if (at(12) >= 0) p.maxlx = unchar(data[11]) * 95 + unchar(data[12]);
    return p;
}

Parser::Event Parser::feed(uint8_t c) {
    // Tested before any state, because SOH restarts the reader everywhere, even while it skips.
    // Skipping counts as inside a packet, so the first SOH after a dropped one also returns
    // Interrupted.
    if (c == kSoh) {
        const bool interrupted = in_packet();
        if (state_ == State::AfterCheck) {
            // No terminator: the packet is complete all the same; this SOH starts the next one.
            const Event event = complete(false);
            state_ = State::Len;
            return event;
        }
        state_ = State::Len;
        return interrupted ? Event::Interrupted : Event::None;
    }
    switch (state_) {
        case State::Idle:
            ++stray_;
            return Event::None;
        case State::Skip:
            return Event::None;
        case State::AfterCheck:
            if (c == kCr) return complete(true);
            // The byte belongs to no packet, so it counts as stray, yet it still delivers the
            // finished one.
            ++stray_;
            return complete(false);
        default:
            break;
    }
    // Cleared here and not at the SOH, since that SOH may just have delivered the previous packet.
    if (state_ == State::Len) {
        packet_ = Packet{};
        covered_.clear();
    }
    if (state_ != State::Check && (c < 0x20 || c == 0x7F)) ++packet_.raw_controls;
    switch (state_) {
        case State::Len: {
            covered_.push_back(c);
            const int len = unchar(c);
            if (len == 0) {
                packet_.extended = true;
            } else if (static_cast<uint32_t>(len) > limits_.max_len) {
                packet_.length_field = static_cast<uint32_t>(len);
                state_ = State::Skip;
                return Event::TooLong;
            } else if (len < 3) {
                state_ = State::Idle;
                return Event::Malformed;
            } else {
                packet_.length_field = static_cast<uint32_t>(len);
                remaining_ = static_cast<uint32_t>(len - 3);
            }
            state_ = State::Seq;
            return Event::None;
        }
        case State::Seq:
            covered_.push_back(c);
            packet_.seq = static_cast<uint8_t>(unchar(c) & 0xFF);
            state_ = State::Type;
            return Event::None;
        case State::Type:
            covered_.push_back(c);
            packet_.type = static_cast<char>(c);
            if (packet_.extended) {
                state_ = State::Lx1;
                return Event::None;
            }
            return begin_data();
        case State::Lx1:
            covered_.push_back(c);
            state_ = State::Lx2;
            return Event::None;
        case State::Lx2:
            covered_.push_back(c);
            state_ = State::HeaderCheck;
            return Event::None;
        case State::HeaderCheck: {
            const int lx1 = unchar(covered_[3]);
            const int lx2 = unchar(covered_[4]);
            // The header check does not cover itself, so it is compared before being appended; the
            // final check does cover it.
            const bool ok = c == block_check(covered_.data(), covered_.size());
            covered_.push_back(c);
            // With a bad header the length can't be relied on to find the packet's end. The
            // failure is reported at once and the rest is skipped up to the next SOH.
            if (!ok) {
                packet_.header_check_ok = false;
                packet_.check_ok = false;
                state_ = State::Skip;
                return Event::Packet;
            }
            const int length = lx1 * 95 + lx2;
            packet_.length_field = static_cast<uint32_t>(length < 0 ? 0 : length);
            if (lx1 < 0 || lx2 < 0 || lx1 > 94 || lx2 > 94 || length > static_cast<int>(limits_.max_ext_len)) {
                state_ = State::Skip;
                return Event::TooLong;
            }
            if (length < 1) {
                state_ = State::Idle;
                return Event::Malformed;
            }
            // The length includes the final check, so 201 leaves 200 data bytes.
            remaining_ = static_cast<uint32_t>(length - 1);
            return begin_data();
        }
        case State::Data:
            covered_.push_back(c);
            packet_.data.push_back(c);
            // remaining_ is at least 1 here, because begin_data sends an empty packet straight to
            // Check; from 0 the decrement would wrap around.
            if (--remaining_ == 0) state_ = State::Check;
            return Event::None;
        case State::Check:
            packet_.check = c;
            packet_.check_ok = c == block_check(covered_.data(), covered_.size());
            state_ = State::AfterCheck;
            return Event::None;
        default:
            return Event::None;
    }
}

Parser::Event Parser::begin_data() {
    packet_.data.reserve(remaining_);
    state_ = remaining_ == 0 ? State::Check : State::Data;
    return Event::None;
}

Parser::Event Parser::complete(bool eol_ok) {
    packet_.eol_ok = eol_ok;
    state_ = State::Idle;
    return Event::Packet;
}

}  // namespace sim::kermit
