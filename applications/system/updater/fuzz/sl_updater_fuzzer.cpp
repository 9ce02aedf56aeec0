// libFuzzer target: the SiWx917 bootloader dialog fed arbitrary bytes from the far end of USART2, on the
// virtual board with the storage service and the serial driver over the USART model.
//
// An input is a script for the far end. Each time the board has sent something and the line has gone
// quiet, the far end plays the next step: a prompt or verdict text the dialog looks for, raw bytes, the
// 0x55 echo, a well-formed Kermit ACK to the last packet the board sent (with a 13-byte Send-Init answer
// taken from the input), any Kermit packet, a change of its own rate, or nothing. Well-formed steps let
// the fuzzer reach every state; the raw ones throw anything at the dialog. When the script is used up
// the far end stays silent and the dialog's watchdog ends the attempt.
//
// Whatever the input, the system must not stop, the attempt must end, the port must be released, the
// co-processor reset into normal operation, and the dialog must leave no heap block behind.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "chip.h"
#include "kelo/core/memmgr_heap.h"
#include "kelo_hal_serial.h"
#include "kermit_wire.h"
#include "sl_updater.h"
#include "sl_updater_test_support.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

// libFuzzer ends the process from inside the board run: the board's host frames are never unwound.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:sim::run_task\nleak:sim::boot\nleak:sl_test::\nleak:main\n";
}

namespace {

namespace kw = sim::kermit;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "sl_updater fuzzer: %s\n", what);
    std::abort();
}

const char* const kTexts[] = {
    "\r\nEnter 'U' to detect the baud rate\r\n",
    "\r\nb Change UART Baud Rate\r\n\r\nEnter Next Command\r\n",
    "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n",
    "\r\nBaud Rate was updated successfully!\r\n",
    "\r\nEnter Next Command\r\n",
    "\r\nEnter Wireless Image No(0-f)\r\n",
    "\r\nEnter M4 Image No(1-f)\r\n",
    "\r\nSend NWP firmware(*.rps) using Kermit\r\n",
    "\r\nSend MCU firmware(*.rps) using Kermit\r\n",
    "\r\nUpgradation Successful\r\n",
    "\r\nUpgradation Failed\r\n",
};
constexpr uint32_t kRates[] = {921600, 460800, 230400, 115200, 38400, 9600};

// The far end: a port on USART2's line that plays the script.
class FarEnd {
public:
    FarEnd()
        : port_(sim::chip().usart2.link(), sim::UartSide::Device, 115200,
                [this](const sim::UartByte& byte) { heard(byte); }) {}

    void start(const uint8_t* data, size_t size) {
        data_ = data;
        size_ = size;
        at_ = 0;
        parser_ = kw::Parser({94, 9024});
        last_seq_ = 0;
        last_type_ = 0;
        port_.forget();
        port_.set_bit_rate(115200);
        quiet_.forget();
    }

private:
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    Bytes bytes(size_t n) {
        n = std::min(n, size_ - std::min(at_, size_));
        Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

    void heard(const sim::UartByte& byte) {
        if (parser_.feed(byte.value) == kw::Parser::Event::Packet) {
            last_seq_ = parser_.packet().seq;
            last_type_ = parser_.packet().type;
        }
        // The next step once the board has been quiet for a while.
        quiet_.start_in(300 * sim::kMicro, [this] { step(); });
    }

    void send(const Bytes& b) {
        if (!b.empty()) port_.send(b.data(), b.size());
    }

    void step() {
        if (at_ >= size_) return;
        const uint8_t op = byte();
        switch (op % 8) {
            case 0: {
                const char* text = kTexts[byte() % std::size(kTexts)];
                port_.send(text);
                return;
            }
            case 1: send(bytes(byte())); return;
            case 2: send({0x55}); return;
            case 3: {  // a well-formed ACK to the last packet
                Bytes data;
                if (last_type_ == 'S') {
                    data = {0x7E, 0x48, 0x20, 0x40, 0x2D, 0x23, 0x4E, 0x31, 0x7E, 0x22, 0x21, 0x4B, 0x2B};
                    if (byte() % 4 == 0) data = bytes(13);
                }
                send(kw::build_packet('Y', last_seq_, data));
                return;
            }
            case 4: send(kw::build_packet(static_cast<char>(byte()), byte() % 64, bytes(byte() % 16))); return;
            case 5: port_.set_bit_rate(kRates[byte() % std::size(kRates)]); step(); return;
            case 6: {  // an ACK with a cancel or a NAK
                send(kw::build_packet(byte() % 2 ? 'N' : 'Y', last_seq_, Bytes{static_cast<uint8_t>(byte() % 2 ? 'X' : 'Z')}));
                return;
            }
            default: return;  // silence: the board's time-outs
        }
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
    sim::UartPort port_;
    sim::DeviceTimer quiet_;
    kw::Parser parser_{{94, 9024}};
    uint8_t last_seq_ = 0;
    char last_type_ = 0;
};

// A small image: a transfer takes a few packets' worth of answers.
constexpr const char* kImage = "/ext/update/fuzz.rps";
FarEnd* g_far_end = nullptr;
sl_test::CoProcessorLines* g_lines = nullptr;

int one_input(const uint8_t* data, size_t size) {
    const size_t free_before = xPortGetFreeHeapSize();
    const size_t resets_before = g_lines->resets().size();
    SlUpdater* sl = sl_updater_alloc();
    g_far_end->start(data, size);
    const uint8_t throttle = size > 0 ? data[0] % SL_UPDATER_BAUD_THROTTLE_COUNT : 0;
    const bool stack = size > 1 ? (data[1] & 1) != 0 : true;
    sl_updater_run(sl, kImage, stack, 2, throttle);
    if (kelo_hal_serial_control_is_busy(KeloHalSerialIdUsart2)) finding("USART2 still held after the attempt");
    if (g_lines->resets().size() != resets_before + 2 || g_lines->resets().back())
        finding("the co-processor not reset into normal operation at the end");
    sl_updater_free(sl);
    if (xPortGetFreeHeapSize() != free_before) finding("heap blocks left behind");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sim::SdCard* card = sl_test::image_card();
    std::vector<uint8_t> image(3000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 256);
    sl_test::put_file(card, kImage, image);
    FarEnd far_end;
    g_far_end = &far_end;
    sl_test::CoProcessorLines lines(nullptr);
    g_lines = &lines;
    sim::chip().usart2.set_traffic_limit(0);
    int rc = 0;
    bool finished = false;
    sl_test::RunOptions options;
    options.worker = [&] {
        rc = LLVMFuzzerRunDriver(&argc, &argv, one_input);
        finished = true;
    };
    std::string console;
    sl_test::run_attempts(card, {}, options, &console);
    if (!finished) {
        std::fprintf(stderr, "the board stopped\n%s\n", console.substr(console.size() > 8000 ? console.size() - 8000 : 0).c_str());
        std::abort();  // libFuzzer saves the input that was running
    }
    return rc;
}
