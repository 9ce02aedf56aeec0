// A small send-only Kermit engine: it negotiates a session with a Send-Init packet, sends one file under
// the fixed name "FIRMWA.RPS", then the end-of-file and break packets, driven purely by the
// acknowledgements that come back. It knows nothing of the line or of files: the caller gives it a hook
// that reads the next piece of the image and one that sends bytes, and feeds it every byte received.
//
//   kermit_t* kermit = kermit_alloc(&io, context);
//   bool ok = kermit_start(kermit, 2);
//   while (ok && kermit_is_active(kermit)) ok = kermit_feed_serial_data(kermit, rx, rx_size);
//   kermit_free(kermit);
//
// Stop-and-wait with one peer that answers every packet in turn: no retransmission, no time-outs, no
// window. Any unexpected answer ends the transfer with false and an error line (tag "Kermit").
//
// Encodings: tochar(x) = x + 32, unchar(c) = c - 32, ctl(c) = c XOR 64; type-1 block checks; the bytes
// 0x00..0x1F, 0x7F and 0x80..0x9F go as "#" + ctl(c), "#" as "##", every other byte as itself; data
// always travels in extended packets. Limits follow the protocol: a normal packet's LEN (data + 3) stays within the peer's
// MAXL, an extended packet's length field (data + 1) within the peer's maximum extended length.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KERMIT_SOH 0x01
#define KERMIT_EOL 0x0D
#define KERMIT_CONTROL_PREFIX '#'
// The file name every transfer uses.
#define KERMIT_FILE_NAME "FIRMWA.RPS"
// Limits after a reset: what the engine announces in its Send-Init and accepts from the peer.
#define KERMIT_MAX_PACKET_LENGTH 94u
#define KERMIT_MAX_EXT_PACKET_LENGTH 9024u  // 94 * 95 + 94: the largest two-digit length
// The smallest peer limits the engine can honour: the file header needs LEN 13, and a data packet must
// carry one byte even when it needs a prefix (2 data bytes + check).
#define KERMIT_MIN_PEER_PACKET_LENGTH 13u
#define KERMIT_MIN_PEER_EXT_PACKET_LENGTH 3u

typedef enum : uint8_t {
    KERMIT_PACKET_TYPE_INIT = 83,   // "S" sent: Send-Init
    KERMIT_PACKET_TYPE_FILE = 70,   // "F" sent: file header
    KERMIT_PACKET_TYPE_DATA = 68,   // "D" sent: file data
    KERMIT_PACKET_TYPE_EOF = 90,    // "Z" sent: end of file
    KERMIT_PACKET_TYPE_BREAK = 66,  // "B" sent: end of transaction
    KERMIT_PACKET_TYPE_ACK = 89,    // "Y" received
    KERMIT_PACKET_TYPE_NAK = 78,    // "N" received
} kermit_packet_type_t;

// Normal packet: header, n data bytes, footer. LEN = tochar(n + 3).
typedef struct __attribute__((packed)) {
    uint8_t mark;    // SOH
    uint8_t length;  // tochar(n + 3)
    uint8_t seq;     // tochar(0..63)
    uint8_t type;
} kermit_packet_header_t;

// Extended packet: LEN is tochar(0); the length n + 1 (data and check) is given in two base-95 digits.
typedef struct __attribute__((packed)) {
    uint8_t mark;
    uint8_t blank;  // tochar(0)
    uint8_t seq;
    uint8_t type;
    uint8_t length1;          // tochar((n + 1) / 95)
    uint8_t length2;          // tochar((n + 1) % 95)
    uint8_t header_checksum;  // block check over blank .. length2
} kermit_packet_ext_header_t;

typedef struct __attribute__((packed)) {
    uint8_t checksum;  // block check over everything after the mark
    uint8_t end;       // carriage return
} kermit_packet_footer_t;

// Send-Init parameters, in the order they travel.
typedef struct __attribute__((packed)) {
    uint8_t maxl;    // tochar(longest normal packet accepted)
    uint8_t timo;    // tochar(time-out the peer should use, seconds)
    uint8_t npad;    // tochar(0): no padding
    uint8_t padc;    // ctl(0)
    uint8_t eol;     // tochar(13)
    uint8_t qctl;    // "#"
    uint8_t ebq;     // "N": no 8th-bit prefixing
    uint8_t bct;     // "1": single-character block check
    uint8_t rpt;     // " ": no repeat counts
    uint8_t capas;   // tochar(2): long packets
    uint8_t wslots;  // tochar(0): no sliding windows
    uint8_t maxlx1;  // tochar(longest extended packet / 95)
    uint8_t maxlx2;  // tochar(longest extended packet % 95)
} kermit_init_packet_t;

// Bytes of one packet (owned). A packet of size 0 has no buffer.
typedef struct {
    uint8_t* data;
    int32_t sz;
} kermit_packet_t;

typedef struct {
    // Copies up to `size` bytes of the image into `buffer`; returns the count, 0 at the end of the image,
    // a negative value when the image cannot be read.
    int32_t (*src_file_read)(void* context, uint8_t* buffer, size_t size);
    // Sends the bytes; returns the count sent.
    int32_t (*comms_send)(void* context, const uint8_t* data, size_t size);
} kermit_io_t;

typedef enum : uint8_t {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

typedef enum : uint8_t {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

// The receiver of the peer's (normal) packets.
typedef struct {
    kermit_packet_t* contents;  // the packet being received, or null
    kermit_packet_type_t type;
    kermit_packet_state_t state;
    uint8_t seq;
    uint8_t len;        // data bytes still expected
    uint16_t checksum;  // running sum of the bytes the block check covers
} kermit_rx_t;

typedef struct {
    uint32_t max_packet_length;      // peer's MAXL: a packet's LEN (data + 3) stays within it
    uint32_t max_ext_packet_length;  // peer's extended length: data + 1 stays within it
    uint8_t seq_counter;             // number of the next packet to send
    const kermit_io_t* io;           // not owned
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
    bool cancelled;  // the receiver cancelled the file: the transfer winds down and then fails
} kermit_t;

kermit_t* kermit_alloc(const kermit_io_t* io, void* context);
void kermit_free(kermit_t* kermit);
// Sequence 0, default limits, receiver waiting for a mark, transfer idle; a packet in reception is freed.
void kermit_reset_state(kermit_t* kermit);
// Sends the Send-Init packet (the engine must be idle); true when all its bytes were sent.
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);
// Feeds received bytes in order; stops and returns false at the first byte that fails the transfer.
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length);
// The transfer state is not done.
bool kermit_is_active(const kermit_t* kermit);

// Packet builders (used inside; each packet built is sent at once and released). Every builder takes the
// current sequence number and advances it modulo 64.
kermit_packet_t kermit_create_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, int32_t length);
kermit_packet_t kermit_create_ext_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data,
                                         int32_t length);
kermit_packet_t kermit_encode_file_header_packet(kermit_t* kermit);
// The next data packet, or the "Z" packet once the image is exhausted; false when the image cannot be read.
bool kermit_encode_file_data_packet(kermit_t* kermit, kermit_packet_t* packet);
// Type-1 block check over the covered bytes.
uint8_t kermit_checksum(const uint8_t* data, size_t length);
// Sends the packet and frees it; true when every byte was sent.
bool kermit_tx_and_release_packet(kermit_t* kermit, kermit_packet_t* packet);

#ifdef __cplusplus
}
#endif
