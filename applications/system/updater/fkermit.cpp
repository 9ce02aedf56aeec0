/*
 * Sends one file as two linked state machines held in kermit_t: rx assembles the peer's packets
 * byte by byte, and file_transfer_state records which packet is awaiting its answer. Bytes enter
 * through kermit_feed_serial_data; a packet with a good check passes to kermit_process_packet and
 * process_ack, which build and send the next packet before the feed call returns. The transfer is
 * thus pushed forward from within the feed, after kermit_start has sent the first packet. Building
 * a packet uses up a sequence number and the answer is matched against it, so a packet has to be
 * sent before another is built. A new transfer on the same engine needs kermit_reset_state first.
 */
#include "fkermit.h"

#include <string.h>

#include "kelo/core/check.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"

#define TAG "Kermit"

// These sizes go into the buffer size calculations below, and kermit_init_packet_t is copied to
// and from the wire as raw bytes, so any padding would shift the fields.
static_assert(sizeof(kermit_packet_header_t) == 4);
static_assert(sizeof(kermit_packet_ext_header_t) == 7);
static_assert(sizeof(kermit_packet_footer_t) == 2);
static_assert(sizeof(kermit_init_packet_t) == 13);

namespace {

constexpr uint8_t tochar(uint32_t x) { return static_cast<uint8_t>(x + 32); }
// Bytes below 32 wrap to 224..255, above kMaxDigit, so the range checks on the result also catch
// characters that are not printable. For example 0x0D gives 237.
constexpr uint8_t unchar(uint8_t c) { return static_cast<uint8_t>(c - 32); }
// Its own inverse, and it leaves bit 7 alone: 0x0D becomes 'M' (0x4D), 0x8D becomes 0xCD.
constexpr uint8_t ctl(uint8_t c) { return c ^ 64; }

constexpr uint8_t kSequenceModulo = 64;
// Printable characters that carry a number: tochar(0) .. tochar(94).
constexpr uint8_t kMaxDigit = 94;

// Bits 5 and 6 both clear (0x00..0x1F, 0x80..0x9F) or DEL: sent as a prefixed control character.
constexpr bool needs_control_prefix(uint8_t c) { return (c & 0x60) == 0 || c == 0x7F; }

// Returns the current number and steps the counter, with 63 followed by 0. The counter is
// therefore one ahead of the last packet built, which kermit_process_packet relies on.
uint8_t next_sequence(kermit_t* kermit) {
    const uint8_t seq = kermit->seq_counter;
    kermit->seq_counter = static_cast<uint8_t>((seq + 1) % kSequenceModulo);
    return seq;
}

// Folds bits 6 and 7 of the sum into the low six bits, so they still affect the check. For s = 197
// (0xC5) the top bits give 3, 197 + 3 = 200, 200 & 0x3F = 8, and the check character is 40, '('.
// The result lies in 32..95.
uint8_t check_of_sum(uint32_t s) { return tochar((s + ((s & 0xC0) / 64)) & 0x3F); }

// Does nothing when no packet is held. The pointer is cleared because the WAIT_LEN state takes a
// non-null one as a packet not yet processed.
void release_rx_packet(kermit_rx_t* rx) {
    if (rx->contents == nullptr) return;
    kelo_free(rx->contents->data);
    kelo_free(rx->contents);
    rx->contents = nullptr;
}

// The error state sticks: every later byte is refused with false until kermit_reset_state puts the
// receiver back to waiting for a mark.
bool rx_fail(kermit_t* kermit) {
    release_rx_packet(&kermit->rx);
    kermit->rx.state = KERMIT_PACKET_STATE_ERROR;
    return false;
}

// The peer's answer to the Send-Init: its limits become ours, unless they cannot be honoured.
bool kermit_parse_session_params(kermit_t* kermit, const kermit_packet_t* packet) {
    // The answer must carry exactly the 13 parameter bytes; a shorter or longer one ends the
    // transfer.
    if (packet->sz != static_cast<int32_t>(sizeof(kermit_init_packet_t))) {
        KELO_LOG_E(TAG, "Invalid ACK packet size: %ld", static_cast<long>(packet->sz));
        return false;
    }
    kermit_init_packet_t params;
    memcpy(&params, packet->data, sizeof params);
    const uint8_t maxl = unchar(params.maxl);
    const uint8_t x1 = unchar(params.maxlx1);
    const uint8_t x2 = unchar(params.maxlx2);
    const uint32_t max_len = maxl;
    // Two base-95 digits, high one first: '*' and '4' give 10 and 20, so 10 * 95 + 20 = 970.
    const uint32_t max_ext_len = static_cast<uint32_t>(x1) * 95 + x2;
    // A field that is not a printable number, a MAXL too small for the file header, or an extended
    // length that cannot carry one prefixed byte would break the packets we build.
    if (maxl > kMaxDigit || x1 > kMaxDigit || x2 > kMaxDigit || max_len < KERMIT_MIN_PEER_PACKET_LENGTH ||
        max_ext_len < KERMIT_MIN_PEER_EXT_PACKET_LENGTH) {
        KELO_LOG_E(TAG, "Refused session params: max len %ld, max ext len %ld", static_cast<long>(max_len),
                   static_cast<long>(max_ext_len));
        return false;
    }
    // Stored only once all fields have passed, so a refusal leaves the old limits in place. With
    // both digits at most 94 the extended limit is at most 9024, which kermit_create_ext_packet
    // checks for.
    kermit->max_packet_length = max_len;
    kermit->max_ext_packet_length = max_ext_len;
    KELO_LOG_I(TAG, "Established max len: %ld, max ext len: %ld", static_cast<long>(max_len),
               static_cast<long>(max_ext_len));
    return true;
}

bool send_data_packet(kermit_t* kermit) {
    kermit_packet_t packet;
    // On a read failure the packet is left unset, so it must not reach
    // kermit_tx_and_release_packet.
    if (!kermit_encode_file_data_packet(kermit, &packet)) return false;
    return kermit_tx_and_release_packet(kermit, &packet);
}

// Takes the length from the terminating NUL, so the data must be text; null gives a packet with no
// data.
bool send_plain_packet(kermit_t* kermit, kermit_packet_type_t type, const char* data) {
    const int32_t length = data == nullptr ? 0 : static_cast<int32_t>(strlen(data));
    kermit_packet_t packet =
        kermit_create_packet(kermit, type, reinterpret_cast<const uint8_t*>(data), length);
    return kermit_tx_and_release_packet(kermit, &packet);
}

// The receiver cancels with "X" (this file) or "Z" (the batch) in the data of its ACK to a data packet;
// the sender then ends the file with a "Z" packet carrying "D" (discard) and closes with "B".
bool ack_cancels(const kermit_packet_t* packet) {
    return packet->sz >= 1 && (packet->data[0] == 'X' || packet->data[0] == 'Z');
}

// Each acknowledgement releases exactly one step. The state names the packet being acknowledged,
// so it is moved on before or while the next one is built.
bool process_ack(kermit_t* kermit, const kermit_packet_t* packet) {
    switch (kermit->file_transfer_state) {
        case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS: {
            // The peer's limits must be in place before the file header is built, since
            // kermit_create_packet checks its length against them.
            if (!kermit_parse_session_params(kermit, packet)) return false;
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME;
            kermit_packet_t header = kermit_encode_file_header_packet(kermit);
            return kermit_tx_and_release_packet(kermit, &header);
        }
        case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME:
            // The answer to the header may carry the receiver's name for the file: not ours to use.
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
            // The state is already SEND_FILE_DATA here because the encoder checks for it. With an
            // empty image this first call sends the end-of-file packet straight away.
            return send_data_packet(kermit);
        case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA:
            if (ack_cancels(packet)) {
                KELO_LOG_E(TAG, "Transfer cancelled by receiver: '%c'", packet->data[0]);
                kermit->cancelled = true;
                kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
                return send_plain_packet(kermit, KERMIT_PACKET_TYPE_EOF, "D");
            }
            // When the image runs out, the encoder builds the end-of-file packet and moves the
            // state to SEND_FILE_EOF itself, so there is no transition here.
            return send_data_packet(kermit);
        case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
            return send_plain_packet(kermit, KERMIT_PACKET_TYPE_BREAK, nullptr);
        case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
            // A cancelled transfer also reaches DONE, so kermit_is_active turns false just as
            // after a success; only this return value tells the two apart.
            if (kermit->cancelled) {
                KELO_LOG_E(TAG, "File transfer cancelled");
                return false;
            }
            KELO_LOG_I(TAG, "File transfer done");
            return true;
        default:
            KELO_LOG_E(TAG, "Invalid state for ACK packet: %d", kermit->file_transfer_state);
            return false;
    }
}

bool kermit_process_packet(kermit_t* kermit, const kermit_packet_t* packet) {
    const kermit_rx_t* rx = &kermit->rx;
    // The answer must carry the number of the last packet sent: after packet 5 the counter is 6
    // and 5 + 1 matches; after packet 63 the counter is 0 and (63 + 1) % 64 matches.
    if ((rx->seq + 1) % kSequenceModulo != kermit->seq_counter) {
        KELO_LOG_E(TAG, "Broken sequencing");
        return false;
    }
    if (rx->type == KERMIT_PACKET_TYPE_NAK) {
        KELO_LOG_E(TAG, "NAK received");
        return false;
    }
    if (rx->type != KERMIT_PACKET_TYPE_ACK) {
        KELO_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)", rx->type, rx->type);
        return false;
    }
    return process_ack(kermit, packet);
}

bool kermit_feed_byte(kermit_t* kermit, uint8_t c) {
    kermit_rx_t* rx = &kermit->rx;
    switch (rx->state) {
        case KERMIT_PACKET_STATE_WAIT_MARK:
            // Bytes before a mark are dropped without an error, so line noise between packets does
            // no harm.
            if (c == KERMIT_SOH) rx->state = KERMIT_PACKET_STATE_WAIT_LEN;
            return true;
        case KERMIT_PACKET_STATE_WAIT_LEN: {
            // The peer's packets are bounded by what we announced, not by its own MAXL.
            const uint8_t length = unchar(c);
            // A control character in this place is caught too: a carriage return decodes to 237.
            if (length > KERMIT_MAX_PACKET_LENGTH) {
                KELO_LOG_E(TAG, "Invalid packet length: %u > %lu", length,
                           static_cast<unsigned long>(KERMIT_MAX_PACKET_LENGTH));
                return rx_fail(kermit);
            }
            if (rx->contents != nullptr) {
                KELO_LOG_E(TAG, "Packet already allocated but not processed");
                return rx_fail(kermit);
            }
            // LEN counts the sequence, type and check characters as well as the data, so 3 means
            // an empty packet.
            if (length < 3) {
                KELO_LOG_E(TAG, "Invalid packet length: %u < 3", length);
                return rx_fail(kermit);
            }
            rx->contents = static_cast<kermit_packet_t*>(kelo_malloc(sizeof(kermit_packet_t)));
            rx->contents->sz = length - 3;
            if (rx->contents->sz > 0) rx->contents->data = static_cast<uint8_t*>(kelo_malloc(rx->contents->sz));
            // len counts down as data arrives while contents->sz keeps the total; their difference
            // is the write position.
            rx->len = static_cast<uint8_t>(length - 3);
            // The sum starts with the LEN character, leaving out the mark. At most 94 bytes are
            // added up, no more than 23970, so 16 bits are enough.
            rx->checksum = c;
            rx->state = KERMIT_PACKET_STATE_WAIT_SEQ;
            return true;
        }
        case KERMIT_PACKET_STATE_WAIT_SEQ:
            rx->seq = unchar(c);
            rx->checksum += c;
            rx->state = KERMIT_PACKET_STATE_WAIT_TYPE;
            return true;
        case KERMIT_PACKET_STATE_WAIT_TYPE:
            rx->type = static_cast<kermit_packet_type_t>(c);
            rx->checksum += c;
            // An empty packet has to skip the contents state, which would otherwise store a byte
            // and count len down from 0.
            rx->state = rx->len > 0 ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
            return true;
        case KERMIT_PACKET_STATE_WAIT_CONTENTS:
            if (c == KERMIT_EOL) {
                // The packet ended early: the next byte reports the broken receiver.
                release_rx_packet(rx);
                rx->state = KERMIT_PACKET_STATE_ERROR;
                return true;
            }
            // With three data bytes len runs 3, 2, 1, giving positions 0, 1, 2.
            rx->contents->data[rx->contents->sz - rx->len] = c;
            rx->checksum += c;
            if (--rx->len == 0) rx->state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
            return true;
        case KERMIT_PACKET_STATE_WAIT_CHECKSUM: {
            const uint8_t expected = check_of_sum(rx->checksum);
            if (c != expected) {
                KELO_LOG_E(TAG, "Invalid packet check: %02xh, expected %02xh", c, expected);
                return rx_fail(kermit);
            }
            rx->state = KERMIT_PACKET_STATE_WAIT_END;
            return true;
        }
        case KERMIT_PACKET_STATE_WAIT_END: {
            if (c != KERMIT_EOL) {
                KELO_LOG_E(TAG, "Invalid end of packet");
                return rx_fail(kermit);
            }
            // The packet is still owned by rx during this call, which may send the next packet; it
            // is freed afterwards whatever the result. A refused answer leaves the receiver
            // waiting for a mark, not in the error state.
            const bool result = kermit_process_packet(kermit, rx->contents);
            release_rx_packet(rx);
            rx->state = KERMIT_PACKET_STATE_WAIT_MARK;
            return result;
        }
        default:
            KELO_LOG_E(TAG, "Error state");
            KELO_LOG_E(TAG, "Invalid state: %d", rx->state);
            return false;
    }
}

}  // namespace

kermit_t* kermit_alloc(const kermit_io_t* io, void* context) {
    kelo_check(io != nullptr);
    kermit_t* kermit = static_cast<kermit_t*>(kelo_malloc(sizeof(kermit_t)));
    // Only the pointer is kept, so the hook table has to outlive the engine. The context is handed
    // unchanged to both hooks.
    kermit->io = io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(kermit_t* kermit) {
    kelo_check(kermit != nullptr);
    // Frees a packet still in reception; the hooks and their context belong to the caller and are
    // left alone.
    kermit_reset_state(kermit);
    kelo_free(kermit);
}

void kermit_reset_state(kermit_t* kermit) {
    kelo_check(kermit != nullptr);
    kermit->seq_counter = 0;
    // An earlier session may have lowered the limits to its peer's, and kermit_start announces
    // whatever stands here.
    kermit->max_packet_length = KERMIT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_MAX_EXT_PACKET_LENGTH;
    // Must come before rx is cleared, or the pointer to a half-received packet would be lost and
    // its memory leaked.
    release_rx_packet(&kermit->rx);
    kermit->rx = {};
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
    kermit->cancelled = false;
}

bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    kelo_check(kermit != nullptr);
    kelo_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_IDLE);
    // A larger value would not fit in one printable character: tochar(94) is 126, the last of
    // them.
    kelo_check(timeout_seconds <= kMaxDigit);
    // The state stays here even when the send fails, so another kermit_start trips the idle check
    // until the engine is reset.
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    const kermit_init_packet_t init = {
        .maxl = tochar(kermit->max_packet_length & 0xFF),
        .timo = tochar(timeout_seconds),
        .npad = tochar(0),
        .padc = ctl(0),
        .eol = tochar(KERMIT_EOL),
        .qctl = KERMIT_CONTROL_PREFIX,
        .ebq = 'N',
        .bct = '1',
        .rpt = ' ',
        .capas = tochar(2),
        .wslots = tochar(0),
        .maxlx1 = tochar(kermit->max_ext_packet_length / 95),
        .maxlx2 = tochar(kermit->max_ext_packet_length % 95),
    };
    kermit_packet_t packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_INIT,
                                                  reinterpret_cast<const uint8_t*>(&init), sizeof init);
    return kermit_tx_and_release_packet(kermit, &packet);
}

bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length) {
    kelo_check(kermit != nullptr && data != nullptr && length > 0);
    for (size_t i = 0; i < length; ++i) {
        // Bytes after the failing one are not looked at. One call may complete a packet partway
        // through and carry on with the bytes that follow.
        if (!kermit_feed_byte(kermit, data[i])) return false;
    }
    return true;
}

bool kermit_is_active(const kermit_t* kermit) {
    kelo_check(kermit != nullptr);
    // Also true while idle and after most failures, so a loop must stop on a false result from the
    // feed as well.
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}

uint8_t kermit_checksum(const uint8_t* data, size_t length) {
    uint32_t s = 0;
    for (size_t i = 0; i < length; ++i) s += data[i];
    // The same folding as for received packets, where the sum is kept running instead.
    return check_of_sum(s);
}

kermit_packet_t kermit_create_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data,
                                     int32_t length) {
    kelo_check(kermit != nullptr && length >= 0);
    // The 3 stands for the sequence, type and check characters, which LEN counts along with the
    // data.
    kelo_check(static_cast<uint32_t>(length) + 3 <= kermit->max_packet_length);
    kelo_check(length == 0 || data != nullptr);
    const int32_t size = static_cast<int32_t>(sizeof(kermit_packet_header_t) + sizeof(kermit_packet_footer_t)) + length;
    kermit_packet_t packet = {static_cast<uint8_t*>(kelo_malloc(size)), size};
    uint8_t* p = packet.data;
    *p++ = KERMIT_SOH;
    *p++ = tochar(length + 3);
    *p++ = tochar(next_sequence(kermit));
    *p++ = type;
    if (length > 0) memcpy(p, data, length);
    // p now points at the check position, so the check below covers LEN up to the last data byte.
    // For the 10-byte file name that is 13 bytes, in a buffer of 16.
    p += length;
    *p = kermit_checksum(packet.data + 1, p - packet.data - 1);
    p[1] = KERMIT_EOL;
    return packet;
}

kermit_packet_t kermit_create_ext_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data,
                                         int32_t length) {
    kelo_check(kermit != nullptr && data != nullptr && length > 0);
    kelo_check(kermit->max_ext_packet_length <= KERMIT_MAX_EXT_PACKET_LENGTH);
    // The extended length counts the data and the final check, but not the header.
    kelo_check(static_cast<uint32_t>(length) + 1 <= kermit->max_ext_packet_length);
    const int32_t size =
        static_cast<int32_t>(sizeof(kermit_packet_ext_header_t) + sizeof(kermit_packet_footer_t)) + length;
    kermit_packet_t packet = {static_cast<uint8_t*>(kelo_malloc(size)), size};
    uint8_t* p = packet.data;
    *p++ = KERMIT_SOH;
    *p++ = tochar(0);
    *p++ = tochar(next_sequence(kermit));
    *p++ = type;
    *p++ = tochar((length + 1) / 95);
    *p++ = tochar((length + 1) % 95);
    *p = kermit_checksum(packet.data + 1, 5);
    // The header has its own check over the five characters from LEN to the second length digit.
    // The final check covers all of those, the header check and the data. For 969 data bytes the
    // length is 970, sent as the digits 10 and 20, '*' and '4'.
    ++p;
    memcpy(p, data, length);
    p += length;
    *p = kermit_checksum(packet.data + 1, p - packet.data - 1);
    p[1] = KERMIT_EOL;
    return packet;
}

kermit_packet_t kermit_encode_file_header_packet(kermit_t* kermit) {
    static const char kName[] = KERMIT_FILE_NAME;
    // The terminating NUL is left out, so 10 bytes travel and LEN is 13, the smallest limit
    // accepted from a peer.
    return kermit_create_packet(kermit, KERMIT_PACKET_TYPE_FILE, reinterpret_cast<const uint8_t*>(kName),
                                sizeof kName - 1);
}

bool kermit_encode_file_data_packet(kermit_t* kermit, kermit_packet_t* packet) {
    kelo_check(kermit != nullptr && packet != nullptr);
    kelo_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
    // A limit below 3 would make raw_size 0, and a read of 0 bytes would pass for the end of the
    // image.
    kelo_check(kermit->max_ext_packet_length >= KERMIT_MIN_PEER_EXT_PACKET_LENGTH);
    // Read half of what a packet may carry, so that the data fits even when every byte needs a prefix.
    const size_t encoded_limit = kermit->max_ext_packet_length - 1;
    // With the limit at 9024, encoded_limit is 9023 and raw_size 4511, so the worst case of 9022
    // bytes fits. At the smallest limit, 3, one byte is read and up to two are sent.
    const size_t raw_size = encoded_limit / 2;
    uint8_t* raw = static_cast<uint8_t*>(kelo_malloc(raw_size));
    uint8_t* encoded = static_cast<uint8_t*>(kelo_malloc(encoded_limit));
    const int32_t count = kermit->io->src_file_read(kermit->io_context, raw, raw_size);
    // A hook that reports more than it was given room for would make the loop below read past raw.
    kelo_check(count <= static_cast<int32_t>(raw_size));
    bool ok = true;
    // No packet is built and no sequence number is used up. A short but positive count is not an
    // end: it just makes a smaller packet.
    if (count < 0) {
        KELO_LOG_E(TAG, "File read failed: %ld", static_cast<long>(count));
        ok = false;
    } else if (count == 0) {
        KELO_LOG_I(TAG, "EOF packet");
        *packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_EOF, nullptr, 0);
        // Changed here because this is where the end of the image is discovered; process_ack will
        // then answer the next acknowledgement with the break packet.
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
    } else {
        size_t n = 0;
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t c = raw[i];
            // A raw mark or carriage return therefore never appears in the data: 0x0D goes out as
            // '#' and 'M'.
            if (needs_control_prefix(c)) {
                encoded[n++] = KERMIT_CONTROL_PREFIX;
                encoded[n++] = ctl(c);
            } else if (c == KERMIT_CONTROL_PREFIX) {
                encoded[n++] = KERMIT_CONTROL_PREFIX;
                encoded[n++] = KERMIT_CONTROL_PREFIX;
            } else {
                encoded[n++] = c;
            }
        }
        *packet = kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, encoded, static_cast<int32_t>(n));
    }
    kelo_free(encoded);
    kelo_free(raw);
    return ok;
}

// Takes over the packet's buffer and frees it whether or not the send worked, so the hook must not
// keep the pointer after it returns. A partial send counts as a failure and the rest is not sent
// again.
bool kermit_tx_and_release_packet(kermit_t* kermit, kermit_packet_t* packet) {
    kelo_check(kermit != nullptr && packet != nullptr && packet->sz > 0);
    const int32_t sent = kermit->io->comms_send(kermit->io_context, packet->data, packet->sz);
    const bool ok = sent == packet->sz;
    kelo_free(packet->data);
    *packet = {nullptr, 0};
    return ok;
}
