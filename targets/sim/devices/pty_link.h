// A real program at the far end of a UART link, through a pseudo-terminal.
//
// Bytes the board sends (received here at `bit_rate`, so a board at another rate delivers garbage as it
// would over a cable) come out of the pty's master side; whatever a program writes to the slave side
// (`slave_path()`, set raw) goes back to the board as frames at `bit_rate`.
//
// Time: the program runs in wall time, the board in virtual time. Virtual time must never run ahead of the
// program, or the board's time-outs would expire before the program had a chance to answer. Each time bytes
// are handed to the program the link notes both clocks; from then on virtual time may advance no faster
// than wall time: a poll event every `poll_interval` of virtual time reads the pty and, when virtual time
// is ahead, sleeps watching the pty until wall time has caught up (bytes that arrive meanwhile enter the
// line at once). The board still computes in zero virtual time and may fall behind wall time; it is never
// ahead. Between the moments bytes are handed over nothing is slowed, so a board that only transmits runs at
// full speed. Events of the board may run up to one poll interval before the wall-clock moment they
// stand for.
//
//   std::string error;
//   auto pty = sim::PtyLink::open(link, sim::UartSide::Device, {.bit_rate = 921600}, &error);
//   // start the program on pty->slave_path(), then inside the run:
//   pty->start();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_timer.h"
#include "uart_link.h"

namespace sim {

class PtyLink {
public:
    struct Options {
        uint32_t bit_rate = 115200;
        Nanos poll_interval = kMilli;
        // Sees every chunk the program writes before it enters the line; may change, hold back or add bytes.
        std::function<void(std::vector<uint8_t>& chunk)> from_program;
    };

    static std::unique_ptr<PtyLink> open(UartLink& link, UartSide side, Options options, std::string* error);
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // The slave side's path, for the program (raw mode is already set).
    const std::string& slave_path() const { return slave_path_; }
    // Starts polling in the current run (call again in a new run); stop() ends it.
    void start();
    void stop();
    uint64_t bytes_to_program() const { return bytes_to_program_; }
    uint64_t bytes_from_program() const { return bytes_from_program_; }
    // Longest a poll waited for wall time, and the total (how much the program set the pace).
    Nanos longest_stall() const { return longest_stall_; }
    Nanos total_stall() const { return total_stall_; }

private:
    PtyLink(UartLink& link, UartSide side, Options options);
    void on_byte(const UartByte& byte);
    void anchor();
    void flush_to_program();
    bool read_from_program();
    void poll();
    static Nanos wall_now();

    Options options_;
    UartPort port_;
    int master_ = -1;
    int slave_ = -1;  // kept open so that the master never sees the slave side closed
    std::string slave_path_;
    std::vector<uint8_t> to_program_;
    DeviceTimer poll_timer_;
    bool running_ = false;
    Nanos anchor_virtual_ = 0;
    Nanos anchor_wall_ = 0;
    uint64_t bytes_to_program_ = 0;
    uint64_t bytes_from_program_ = 0;
    Nanos longest_stall_ = 0;
    Nanos total_stall_ = 0;
};

}  // namespace sim
