// libFuzzer target: the Kermit sender fed arbitrary bytes from the far end, as a task on the virtual
// board (firmware heap, log, checks).
//
// An input is a script. Its first two bytes pick the image (length and content); then each step is an
// opcode and its operands: a well-formed answer to the last packet sent (an ACK, with the Send-Init
// parameters or data taken from the input, a NAK, a wrong sequence, a cancel, any packet type), a packet
// cut short or with a broken check, or raw bytes. Well-formed answers let the fuzzer reach every state;
// the raw steps throw anything at the receiver.
//
// Whatever the input, the sender must not crash, must send only well-formed packets within the limits it
// negotiated, in order, with the image's bytes, and must leave no heap block behind.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fkermit.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr_heap.h"
#include "kelo_test.h"
#include "kermit_wire.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

// libFuzzer ends the process from inside the board run: the board's host frames are never unwound.
extern "C" const char* __lsan_default_suppressions() { return "leak:sim::run_task\nleak:sim::boot\n"; }

namespace {

namespace kw = sim::kermit;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "fkermit fuzzer: %s\n", what);
    std::abort();
}

// The last 16 KiB of log output, shown when the board stops.
std::string g_log_tail;
void log_tail(const uint8_t* data, size_t size, void*) {
    g_log_tail.append(reinterpret_cast<const char*>(data), size);
    if (g_log_tail.size() > 32768) g_log_tail.erase(0, g_log_tail.size() - 16384);
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    Bytes bytes(size_t n) {
        n = std::min(n, size_ - std::min(at_, size_));
        Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Session {
    kermit_t* kermit = nullptr;
    Bytes image;
    size_t read_at = 0;
    kw::Parser parser{{94, 9024}};
    std::vector<kw::Packet> sent;
    Bytes delivered;  // the decoded data of the data packets
    bool eof = false;
};

int32_t session_read(void* context, uint8_t* buffer, size_t size) {
    auto* s = static_cast<Session*>(context);
    const size_t n = std::min(size, s->image.size() - s->read_at);
    if (n != 0) std::memcpy(buffer, s->image.data() + s->read_at, n);
    s->read_at += n;
    return static_cast<int32_t>(n);
}

// Every packet the sender sends is checked as it leaves.
int32_t session_send(void* context, const uint8_t* data, size_t size) {
    auto* s = static_cast<Session*>(context);
    for (size_t i = 0; i < size; ++i) {
        const kw::Parser::Event event = s->parser.feed(data[i]);
        if (event == kw::Parser::Event::None) continue;
        if (event != kw::Parser::Event::Packet) finding("a malformed packet was sent");
        const kw::Packet& p = s->parser.packet();
        if (!p.check_ok || !p.header_check_ok || p.raw_controls != 0) finding("a packet with a bad check or raw controls");
        if (p.seq != s->sent.size() % 64) finding("packets out of sequence");
        const char previous = s->sent.empty() ? 0 : s->sent.back().type;
        const bool in_order = (p.type == 'S' && previous == 0) || (p.type == 'F' && previous == 'S') ||
                              (p.type == 'D' && (previous == 'F' || previous == 'D')) ||
                              (p.type == 'Z' && (previous == 'F' || previous == 'D')) || (p.type == 'B' && previous == 'Z');
        if (!in_order) finding("a packet out of the S F D.. Z B order");
        const kermit_t* k = s->kermit;
        if (p.extended ? p.length_field > k->max_ext_packet_length : p.length_field > k->max_packet_length)
            finding("a packet beyond the negotiated limit");
        if (p.type == 'D') {
            if (s->eof) finding("data after the end of file");
            const auto raw = kw::decode_data(p.data);
            if (!raw || raw->empty()) finding("data that does not decode");
            s->delivered.insert(s->delivered.end(), raw->begin(), raw->end());
            if (s->delivered.size() > s->image.size() ||
                !std::equal(s->delivered.begin(), s->delivered.end(), s->image.begin()))
                finding("data that is not the image");
        }
        if (p.type == 'Z') {
            s->eof = true;
            if (p.data.empty() && s->delivered != s->image) finding("an end of file before the whole image");
        }
        s->sent.push_back(p);
    }
    return static_cast<int32_t>(size);
}

const kermit_io_t kIo = {session_read, session_send};

Bytes answer(const Session& s, Input& in) {
    const uint8_t seq = s.sent.empty() ? 0 : s.sent.back().seq;
    const uint8_t op = in.byte();
    switch (op % 9) {
        case 0: {  // an ACK; to the Send-Init with limits from the input
            if (!s.sent.empty() && s.sent.back().type == 'S') {
                const uint32_t maxl = in.byte() % 95;
                const uint32_t maxlx = (in.byte() * 256u + in.byte()) % 9100;
                const uint8_t x1 = maxlx / 95 > 94 ? 0x7F : kw::tochar(maxlx / 95);
                return kw::build_packet('Y', seq, Bytes{kw::tochar(maxl), 'H', ' ', '@', '-', '#', 'N', '1', '~', '"',
                                                        '!', x1, kw::tochar(maxlx % 95)});
            }
            return kw::build_packet('Y', seq, Bytes{});
        }
        case 1:  // an ACK with data from the input
            return kw::build_packet('Y', seq, in.bytes(in.byte() % 92));
        case 2:
            return kw::build_packet('N', seq, Bytes{});
        case 3:  // raw bytes
            return in.bytes(in.byte());
        case 4:
            return kw::build_packet('Y', in.byte() % 64, Bytes{});
        case 5:
            return kw::build_packet('Y', seq, Bytes{in.byte() % 2 ? uint8_t('X') : uint8_t('Z')});
        case 6:
            return kw::build_packet(static_cast<char>(in.byte()), seq, in.bytes(in.byte() % 8));
        case 7: {  // a packet cut short, or with a byte changed
            Bytes p = kw::build_packet('Y', seq, in.bytes(in.byte() % 20));
            const size_t at = in.byte() % p.size();
            if (in.byte() % 2) {
                p.resize(at);
            } else {
                p[at] ^= static_cast<uint8_t>(in.byte() | 1);
            }
            return p;
        }
        default:  // an ACK to the Send-Init with 13 bytes from the input
            return kw::build_packet('Y', seq, in.bytes(13));
    }
}

int one_input(const uint8_t* data, size_t size) {
    Input in(data, size);
    Session s;
    const size_t length = (in.byte() * 131u) % 20000;
    uint32_t x = in.byte() + 1u;
    s.image.resize(length);
    for (uint8_t& b : s.image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    const size_t free_before = xPortGetFreeHeapSize();
    s.kermit = kermit_alloc(&kIo, &s);
    bool ok = kermit_start(s.kermit, 2);
    while (ok && kermit_is_active(s.kermit) && !in.empty()) {
        const Bytes bytes = answer(s, in);
        if (!bytes.empty()) ok = kermit_feed_serial_data(s.kermit, bytes.data(), bytes.size());
    }
    if (ok && !kermit_is_active(s.kermit) && !s.kermit->cancelled && s.delivered != s.image)
        finding("success without the whole image");
    kermit_free(s.kermit);
    if (xPortGetFreeHeapSize() != free_before) finding("heap blocks left behind");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rc = 0;
    const sim::TaskRun run = kelo_test::run(
        [&] {
            kelo_log_add_handler({log_tail, nullptr});
            rc = LLVMFuzzerRunDriver(&argc, &argv, one_input);
            return 0;
        },
        {.log_to_console = false});
    if (!run.returned) {
        std::fprintf(stderr, "the board stopped: %s\n%s\n", run.run.reason.c_str(), g_log_tail.c_str());
        std::abort();  // libFuzzer saves the input that was running
    }
    return rc;
}
