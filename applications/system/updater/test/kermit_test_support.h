// Test support for the Kermit sender: the board's end of a UART link (until the USART model exists) and
// a whole transfer run as the dialog will run it: start, then feed every received chunk until the
// transfer ends, fails, or the line stays silent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "fkermit.h"
#include "siwx917_bootloader.h"
#include "stream_buffer.h"
#include "uart_link.h"

namespace kermit_test {

// The board side of a link: bytes sent go out as frames at `bit_rate`; bytes received at that rate raise
// an interrupt whose handler moves them into a stream buffer that the task reads. One port per run:
// construct it outside the run, call attach() inside it (before using it).
class BoardPort {
public:
    BoardPort(sim::UartLink& link, uint32_t bit_rate);
    ~BoardPort();
    void attach();
    int32_t send(const uint8_t* data, size_t size);
    void send(std::string_view text) { send(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
    // Waits until the last byte sent has left the wire.
    void drain();
    // Waits up to `timeout` ticks for the first byte; returns what has arrived (0 on silence).
    size_t receive(uint8_t* buffer, size_t size, TickType_t timeout);
    sim::UartPort& port() { return port_; }
    uint64_t line_errors() const { return line_errors_; }

private:
    static void irq_handler();
    sim::UartPort port_;
    std::vector<uint8_t> pending_;  // received, not yet taken by the interrupt handler
    std::vector<uint8_t> storage_;
    StaticStreamBuffer_t stream_{};
    StreamBufferHandle_t rx_ = nullptr;
    uint64_t line_errors_ = 0;
};

// Pulls the co-processor's pins as the board's reset into the bootloader does: boot-select low, reset low
// for 20 ms, then 150 ms more with boot-select low, both released (high). From a task.
void reset_into_bootloader(sim::Si917Bootloader& model);
// Reads until `text` has arrived; false when the line stays silent for `silence` ticks first. What was
// read is appended to *seen.
bool wait_for(BoardPort& port, std::string_view text, std::string* seen, TickType_t silence = 3000);
// Resets the bootloader and walks its menu to the upload prompt of `kind`, first changing the rate with
// the menu digit `rate_choice` (0: stay at 115200; the port then runs at `actual_rate`).
bool walk_to_upload(BoardPort& port, sim::Si917Bootloader& model, sim::Si917Image kind, char rate_choice = 0,
                    uint32_t actual_rate = 0);

// An image read through the sender's read hook, in pieces of at most `max_piece` bytes (0: as asked).
struct MemoryImage {
    std::vector<uint8_t> bytes;
    size_t position = 0;
    size_t max_piece = 0;
    size_t reads = 0;
    int32_t fail_at_read = -1;  // this read (from 0) returns -1
};
int32_t memory_image_read(void* context, uint8_t* buffer, size_t size);

struct Transfer {
    bool ok = false;       // the transfer ended with success
    bool silent = false;   // the line stayed silent before the end
    kermit_file_transfer_state_t state = KERMIT_FILE_TRANSFER_STATE_IDLE;
    size_t heap_leaked = 0;  // heap bytes not returned after kermit_free
};

// Runs a transfer of `image` through `port` from inside a task on the board.
Transfer send_over(BoardPort& port, MemoryImage& image, TickType_t silence_ticks = 5000);

// The lines a module logged, as "<level letter> <message>" (tick and colours removed).
std::vector<std::string> log_lines(const std::string& console, const std::string& tag);

// Images for the tests.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);
std::vector<uint8_t> all_byte_values(size_t repeats = 1);
// Every byte needs a prefix: the 66 values 0x00..0x1F, 0x7F, 0x80..0x9F and '#', in turn.
std::vector<uint8_t> all_prefixed_bytes(size_t size);

}  // namespace kermit_test
