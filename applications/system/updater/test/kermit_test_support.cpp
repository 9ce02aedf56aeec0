/*
 * Gives a task on the simulated board a UART port, a walk through the bootloader's menu and a
 * complete Kermit transfer, plus log parsing and test images. Received bytes go from the link's
 * callback into a pending list, then through the interrupt handler into a stream buffer, from
 * which both the menu walk and the transfer read. The port has to be attached before either of
 * them runs, and the walk has to reach the upload prompt before the transfer starts.
 */
#include "kermit_test_support.h"

#include "kelo/core/memmgr_heap.h"
#include "portmacro.h"
#include "task.h"

namespace kermit_test {

namespace {

constexpr int kIrq = 62;  // USART2's line
constexpr size_t kRxBuffer = 8192;
BoardPort* g_port = nullptr;

}  // namespace

BoardPort::BoardPort(sim::UartLink& link, uint32_t bit_rate)
    : port_(link, sim::UartSide::Board, bit_rate, [this](const sim::UartByte& byte) {
          // A byte with line errors is counted but still delivered, so the reader sees the damaged
          // value.
          if (byte.errors != 0) ++line_errors_;
          pending_.push_back(byte.value);
          sim::nvic::set_pending(kIrq);
      }),
      storage_(kRxBuffer + 1) {}

BoardPort::~BoardPort() {
    // Destroying an older port must not unhook a newer one that has attached since.
    if (g_port == this) g_port = nullptr;
}

void BoardPort::attach() {
    g_port = this;
    pending_.clear();
    port_.forget();
    rx_ = xStreamBufferCreateStatic(kRxBuffer, 1, storage_.data(), &stream_);
    sim::nvic::set_handler(kIrq, irq_handler);
    // The handler calls a FromISR function, so its priority must not be more urgent than the
    // kernel's limit for such calls.
    sim::nvic::set_priority(kIrq, 6);
    sim::nvic::enable(kIrq);
}

void BoardPort::irq_handler() {
    BoardPort* self = g_port;
    BaseType_t woken = pdFALSE;
    // Only what fits is taken; the rest stays pending in its order and is offered again at the
    // next interrupt.
    const size_t taken = xStreamBufferSendFromISR(self->rx_, self->pending_.data(), self->pending_.size(), &woken);
    self->pending_.erase(self->pending_.begin(), self->pending_.begin() + static_cast<ptrdiff_t>(taken));
    portYIELD_FROM_ISR(woken);
}

int32_t BoardPort::send(const uint8_t* data, size_t size) {
    port_.send(data, size);
    return static_cast<int32_t>(size);
}

size_t BoardPort::receive(uint8_t* buffer, size_t size, TickType_t timeout) {
    return xStreamBufferReceive(rx_, buffer, size, timeout);
}

void BoardPort::drain() {
    while (port_.transmitter().busy()) vTaskDelay(1);
}

void reset_into_bootloader(sim::Si917Bootloader& model) {
    model.play_board_reset(true);
    // The quotient is in milliseconds but is used as ticks, so this relies on a 1 ms tick. The
    // extra tick covers the first one, which may already be partly over.
    vTaskDelay(sim::Si917Bootloader::kBoardResetTime / sim::kMilli + 1);
}

bool wait_for(BoardPort& port, std::string_view text, std::string* seen, TickType_t silence) {
    // Only text read by this call can match, so an earlier "Enter Next Command" does not satisfy a
    // later wait. Searching from here each time also finds a prompt split over two chunks.
    const size_t from = seen->size();
    char chunk[256];
    while (seen->find(text, from) == std::string::npos) {
        const size_t n = port.receive(reinterpret_cast<uint8_t*>(chunk), sizeof chunk, silence);
        if (n == 0) return false;
        seen->append(chunk, n);
    }
    return true;
}

bool walk_to_upload(BoardPort& port, sim::Si917Bootloader& model, sim::Si917Image kind, char rate_choice,
                    uint32_t actual_rate) {
    std::string seen;
    port.port().set_bit_rate(115200);
    reset_into_bootloader(model);
    if (!wait_for(port, "Enter 'U'", &seen)) return false;
    port.send("U");
    if (!wait_for(port, "Enter Next Command", &seen)) return false;
    // The value 0 means no change; the character '0' is a menu choice and does enter this branch.
    if (rate_choice != 0) {
        port.send("b");
        if (!wait_for(port, "5 115200\r\n", &seen)) return false;
        port.send(std::string_view(&rate_choice, 1));
        // The digit must leave at the old rate, or the bootloader could not read it.
        port.drain();
        port.port().set_bit_rate(actual_rate);
        // Leaders until the bootloader has switched too and confirms.
        bool confirmed = false;
        for (int i = 0; i < 100 && !confirmed; ++i) {
            port.send("U");
            confirmed = wait_for(port, "Baud Rate was updated successfully!", &seen, 5);
        }
        if (!confirmed || !wait_for(port, "Enter Next Command", &seen)) return false;
    }
    const bool stack = kind == sim::Si917Image::Wireless;
    port.send(stack ? "B" : "4");
    if (!wait_for(port, stack ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)", &seen)) return false;
    port.send(stack ? "0" : "1");
    return wait_for(port, stack ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)", &seen);
}

int32_t memory_image_read(void* context, uint8_t* buffer, size_t size) {
    auto* image = static_cast<MemoryImage*>(context);
    // Reads are counted only when a failure is set: with 2, the first two calls deliver data and
    // the third returns -1.
    if (image->fail_at_read >= 0 && image->reads++ == static_cast<size_t>(image->fail_at_read)) return -1;
    // At the end of the image this gives 0, which is returned as the read count.
    size_t n = std::min(size, image->bytes.size() - image->position);
    if (image->max_piece != 0) n = std::min(n, image->max_piece);
    std::copy_n(image->bytes.begin() + static_cast<ptrdiff_t>(image->position), n, buffer);
    image->position += n;
    return static_cast<int32_t>(n);
}

Transfer send_over(BoardPort& port, MemoryImage& image, TickType_t silence_ticks) {
    struct Hooks {
        BoardPort* port;
        MemoryImage* image;
    };
    static const kermit_io_t io = {
        [](void* c, uint8_t* buffer, size_t size) { return memory_image_read(static_cast<Hooks*>(c)->image, buffer, size); },
        [](void* c, const uint8_t* data, size_t size) { return static_cast<Hooks*>(c)->port->send(data, size); },
    };
    // The sender's hooks use this object through their context pointer, so it has to outlive
    // kermit_free.
    Hooks hooks{&port, &image};
    Transfer result;
    const size_t free_before = xPortGetFreeHeapSize();
    kermit_t* kermit = kermit_alloc(&io, &hooks);
    result.ok = kermit_start(kermit, 2);
    uint8_t chunk[512];
    while (result.ok && kermit_is_active(kermit)) {
        const size_t n = port.receive(chunk, sizeof chunk, silence_ticks);
        if (n == 0) {
            result.silent = true;
            result.ok = false;
            break;
        }
        result.ok = kermit_feed_serial_data(kermit, chunk, n);
    }
    // The state lives in the sender, so it is read before the free.
    result.state = kermit->file_transfer_state;
    kermit_free(kermit);
    result.heap_leaked = free_before - xPortGetFreeHeapSize();
    return result;
}

std::vector<std::string> log_lines(const std::string& console, const std::string& tag) {
    std::vector<std::string> lines;
    const std::string marker = "][" + tag + "] \033[0m";
    size_t at = 0;
    while ((at = console.find(marker, at)) != std::string::npos) {
        // The level letter stands just before the marker, so "I" followed by the marker and
        // "Starting" becomes "I Starting".
        const char level = console[at - 1];
        const size_t begin = at + marker.size();
        const size_t end = console.find("\r\n", begin);
        lines.push_back(std::string(1, level) + " " + console.substr(begin, end - begin));
        at = end;
    }
    return lines;
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    // Adding 1 keeps seed 0 from giving a zero state, which the shifts and XORs below would never
    // leave.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

std::vector<uint8_t> all_byte_values(size_t repeats) {
    std::vector<uint8_t> out;
    for (size_t r = 0; r < repeats; ++r) {
        for (int v = 0; v < 256; ++v) out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

std::vector<uint8_t> all_prefixed_bytes(size_t size) {
    std::vector<uint8_t> values;
    for (int v = 0; v < 256; ++v) {
        // The mask picks 0x00..0x1F and 0x80..0x9F. In ascending order '#' lands at index 32, 0x7F
        // at 33 and 0x80 at 34; output byte 66 starts again at 0x00.
        if ((v & 0x60) == 0 || v == 0x7F || v == '#') values.push_back(static_cast<uint8_t>(v));
    }
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = values[i % values.size()];
    return out;
}

}  // namespace kermit_test
