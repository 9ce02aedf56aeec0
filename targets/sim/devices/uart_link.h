// The wire between a U(S)ART of the board and whatever sits at its far end (a device model, a
// pseudo-terminal bridge, a test script), on the virtual board's clock.
//
// What travels is a frame: 8N1, ten bit times (start bit, eight data bits LSB first, stop bit) at the
// *sender's actual* bit rate. The link hands a frame to the far end the moment its start bit begins; from
// then on its bits are fixed, so the far end can work out what its own receiver samples at whatever rate
// it runs. Both ends therefore see exactly what real hardware would: at matching rates the byte arrives
// 9.5 bit times after its start edge (when the stop bit is sampled); at rates further apart than a
// receiver tolerates (about 4.5 % here) the bytes come out wrong, with framing and noise errors, or not at
// all.
//
// Pieces, each usable alone:
//   UartLink         the wire: two sides, frames, taps that see every frame (transcripts, traces).
//   UartEnd          what a side attaches to hear frames from the other side.
//   UartTransmitter  a transmit shift register: bytes queued and sent back to back at its rate.
//   UartReceiver     a receiver that samples the line at its own rate (16x oversampling, three samples
//                    per bit at 7/16, 8/16 and 9/16 as the STM32 USART takes them) and reports bytes
//                    with their errors.
//   UartPort         a transmitter and a receiver attached to one side: the usual far end of a device.
//
//   sim::UartLink link;
//   sim::UartPort device(link, sim::UartSide::Device, 115200, [](const sim::UartByte& b) { ... });
//   device.send("Enter 'U'\r\n");
//
// A U(S)ART model on the board side implements UartEnd itself (its receiver feeds the RX FIFO, its
// automatic baud-rate detection can read a 0x55 frame's bit rate) and calls UartLink::send_frame from its
// transmit shift register. Everything runs in the processor model's device-event context; nothing here
// blocks or allocates on the firmware heap.
//
// Each boot of the board empties the event queue: a transmitter or receiver that outlives a boot is told
// so with forget() from the board's setup hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

#include "device_timer.h"
#include "sim_cpu.h"

namespace sim {

constexpr int kUartFrameBits = 10;  // 8N1

// Time from the start of bit 0 (the start bit) to the start of bit `bit`, at `bit_rate`.
constexpr Nanos uart_bit_offset(uint32_t bit_rate, uint32_t bit) {
    return static_cast<Nanos>(bit) * kSecond / bit_rate;
}
// One whole frame: ten bit times.
constexpr Nanos uart_frame_time(uint32_t bit_rate) { return uart_bit_offset(bit_rate, kUartFrameBits); }

struct UartFrame {
    uint8_t value = 0;
    uint32_t bit_rate = 0;  // the sender's actual rate, bits per second
    Nanos start = 0;        // when its start bit began
    Nanos cut = kNever;     // the sender stopped mid-frame (a disabled port): the line is idle from here

    Nanos end() const {
        const Nanos whole = start + uart_frame_time(bit_rate);
        return cut < whole ? cut : whole;
    }
    // The line level at time t inside the frame (1 outside it: the idle line is high).
    int level_at(Nanos t) const;
};

// Which end of the wire: Board is the microcontroller's U(S)ART, Device the far end.
enum class UartSide : uint8_t { Board = 0, Device = 1 };
constexpr UartSide uart_other_side(UartSide side) {
    return side == UartSide::Board ? UartSide::Device : UartSide::Board;
}

class UartEnd {
public:
    virtual ~UartEnd() = default;
    // A frame from the other side begins now (its start bit is on the line).
    virtual void uart_frame_begins(const UartFrame& frame) = 0;
    // The other side stopped its frame now, before its end: the line is idle (high) from here.
    virtual void uart_frame_cut(const UartFrame& frame) { (void)frame; }
};

class UartLink {
public:
    using Tap = std::function<void(UartSide from, const UartFrame& frame)>;

    // Attaches (or with null detaches) the end that hears the frames sent by the other side.
    void attach(UartSide side, UartEnd* end);
    // Further receivers on the line that `side` listens to (a second receiver on the same wire, such as
    // the console on the log port); they hear what the attached end hears.
    void add_listener(UartSide side, UartEnd* end);
    void remove_listener(UartSide side, UartEnd* end);
    // `from` starts a frame now. A side sends one frame at a time: a frame that starts before the side's
    // previous one has ended is a fault of the sending model and stops the host program.
    UartFrame send_frame(UartSide from, uint8_t value, uint32_t bit_rate);
    // `from` stops the frame it is sending now (its port was disabled mid-frame): the line goes idle.
    // Nothing happens when no frame is on the line.
    void cut_frame(UartSide from);
    // When the last frame sent from `from` ends.
    Nanos busy_until(UartSide from) const { return busy_until_[index(from)]; }
    void add_tap(Tap tap) { taps_.push_back(std::move(tap)); }
    uint64_t frames_sent(UartSide from) const { return frames_[index(from)]; }
    // A new boot of the board: the clock starts again from zero.
    void forget() {
        busy_until_[0] = busy_until_[1] = 0;
        last_[0] = last_[1] = UartFrame{};
    }

private:
    static size_t index(UartSide side) { return static_cast<size_t>(side); }
    UartEnd* ends_[2] = {nullptr, nullptr};
    std::vector<UartEnd*> listeners_[2];
    UartFrame last_[2];  // the last frame each side sent
    Nanos busy_until_[2] = {0, 0};
    uint64_t frames_[2] = {0, 0};
    std::vector<Tap> taps_;
};

class UartTransmitter {
public:
    UartTransmitter(UartLink& link, UartSide side, uint32_t bit_rate);

    // Applies to the frames that have not started yet.
    void set_bit_rate(uint32_t bit_rate) { bit_rate_ = bit_rate; }
    uint32_t bit_rate() const { return bit_rate_; }
    // Idle time between frames (0: back to back).
    void set_gap(Nanos gap) { gap_ = gap; }
    void send(const uint8_t* data, size_t size);
    void send(std::string_view text) { send(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
    // Frames waiting to start.
    size_t queued() const { return queue_.size(); }
    // A frame is on the wire or waiting.
    bool busy() const { return timer_.pending() || !queue_.empty(); }
    // Drops the frames that have not started (the one on the wire finishes).
    void clear() { queue_.clear(); }
    void forget();
    // Runs when the last queued frame has left the wire.
    void set_on_idle(std::function<void()> on_idle) { on_idle_ = std::move(on_idle); }

private:
    void start_next();

    UartLink& link_;
    UartSide side_;
    uint32_t bit_rate_;
    Nanos gap_ = 0;
    std::deque<uint8_t> queue_;
    DeviceTimer timer_;  // pending while a frame is on the wire
    std::function<void()> on_idle_;
};

enum UartError : uint8_t {
    kUartFramingError = 1,  // the stop bit was sampled low
    kUartNoiseError = 2,    // the three samples of a bit disagreed
};

struct UartByte {
    uint8_t value = 0;
    uint8_t errors = 0;     // UartError bits
    uint32_t sender_rate = 0;  // rate of the frame whose start edge began this byte
    Nanos time = 0;         // when the receiver had it
};

class UartReceiver {
public:
    using Callback = std::function<void(const UartByte& byte)>;

    UartReceiver(uint32_t bit_rate, Callback callback);
    // Applies from the next start edge.
    void set_bit_rate(uint32_t bit_rate) { bit_rate_ = bit_rate; }
    uint32_t bit_rate() const { return bit_rate_; }
    // Hears a frame that begins now.
    void hear(const UartFrame& frame);
    // The frame heard last was cut short (UartEnd::uart_frame_cut).
    void cut(const UartFrame& frame);
    // Forgets the line so far and any byte being sampled (a reset or a disabled receiver).
    void reset();
    void forget() { reset(); }

private:
    int level_at(Nanos t) const;
    bool find_start_edge(Nanos* edge) const;
    void hunt();
    void sample();

    uint32_t bit_rate_;
    Callback callback_;
    std::deque<UartFrame> frames_;  // heard, in order, not yet behind the receiver
    Nanos hunt_from_ = 0;           // the receiver looks for a start edge from here
    Nanos edge_ = 0;                // start edge of the byte being sampled
    uint32_t sample_rate_ = 0;      // the receiver's rate when that edge was found
    uint32_t edge_rate_ = 0;        // rate of the frame that made that edge
    DeviceTimer timer_;             // pending while a byte is being sampled
};

// A transmitter and a receiver at one rate, attached to one side of a link.
class UartPort : public UartEnd {
public:
    UartPort(UartLink& link, UartSide side, uint32_t bit_rate, UartReceiver::Callback on_byte);
    ~UartPort() override;

    void set_bit_rate(uint32_t bit_rate) {
        transmitter_.set_bit_rate(bit_rate);
        receiver_.set_bit_rate(bit_rate);
    }
    uint32_t bit_rate() const { return transmitter_.bit_rate(); }
    void send(const uint8_t* data, size_t size) { transmitter_.send(data, size); }
    void send(std::string_view text) { transmitter_.send(text); }
    UartTransmitter& transmitter() { return transmitter_; }
    UartReceiver& receiver() { return receiver_; }
    void forget() {
        transmitter_.forget();
        receiver_.forget();
    }

    void uart_frame_begins(const UartFrame& frame) override { receiver_.hear(frame); }
    void uart_frame_cut(const UartFrame& frame) override { receiver_.cut(frame); }

private:
    UartLink& link_;
    UartSide side_;
    UartTransmitter transmitter_;
    UartReceiver receiver_;
};

}  // namespace sim
