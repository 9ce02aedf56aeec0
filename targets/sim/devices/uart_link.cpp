/*
 * Carries UART frames over a two-sided wire in simulated time and works out, from a frame's value,
 * rate and start, the levels a receiver samples. The transmitter queues bytes and uses a timer to
 * start the next frame when the last one ends. The link records a frame, then calls the taps, the
 * attached far end and the listeners, in that order. The receiver stores the frames it hears,
 * picks a start edge, and reads the samples back in one go after the last sample time, so it needs
 * no event per bit.
 */
#include "uart_link.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

int UartFrame::level_at(Nanos t) const {
    if (t < start || t >= end()) return 1;  // idle, also after a cut
    // Rounds down to the bit that holds t: at 115200, 20000 ns after the start gives 2.3, so bit 2
    // of the frame, which is bit 1 of the value.
    const uint64_t bit = (t - start) * bit_rate / kSecond;
    if (bit == 0) return 0;                   // start bit
    if (bit >= kUartFrameBits - 1) return 1;  // stop bit
    return (value >> (bit - 1)) & 1;
}

// ---- UartLink --------------------------------------------------------------------------------

void UartLink::attach(UartSide side, UartEnd* end) { ends_[index(side)] = end; }

void UartLink::add_listener(UartSide side, UartEnd* end) { listeners_[index(side)].push_back(end); }

void UartLink::remove_listener(UartSide side, UartEnd* end) {
    auto& list = listeners_[index(side)];
    // add_listener() keeps duplicates, so every entry equal to `end` goes; erase() already returns
    // the next position.
    for (auto it = list.begin(); it != list.end();) it = *it == end ? list.erase(it) : it + 1;
}

void UartLink::cut_frame(UartSide from) {
    UartFrame& frame = last_[index(from)];
    // The zero rate of a side that has sent nothing must be tested first, because end() divides by
    // it.
    if (frame.bit_rate == 0 || frame.end() <= now() || frame.start > now()) return;
    frame.cut = now();
    busy_until_[index(from)] = now();
    const UartSide to = uart_other_side(from);
    if (UartEnd* far = ends_[index(to)]) far->uart_frame_cut(frame);
    for (UartEnd* listener : listeners_[index(to)]) listener->uart_frame_cut(frame);
}

UartFrame UartLink::send_frame(UartSide from, uint8_t value, uint32_t bit_rate) {
    if (bit_rate == 0 || busy_until_[index(from)] > now()) {
        std::fprintf(stderr, "uart link: side %d starts a frame at %llu ns while its line is busy until %llu ns\n",
                     static_cast<int>(from), static_cast<unsigned long long>(now()),
                     static_cast<unsigned long long>(busy_until_[index(from)]));
        std::abort();
    }
    const UartFrame frame{value, bit_rate, now()};
    // The link's state is updated before the callbacks run, so a tap or an end that asks
    // busy_until() or frames_sent() sees this frame counted.
    busy_until_[index(from)] = frame.end();
    last_[index(from)] = frame;
    ++frames_[index(from)];
    for (const Tap& tap : taps_) tap(from, frame);
    const UartSide to = uart_other_side(from);
    if (UartEnd* far = ends_[index(to)]) far->uart_frame_begins(frame);
    for (UartEnd* listener : listeners_[index(to)]) listener->uart_frame_begins(frame);
    return frame;
}

// ---- UartTransmitter -------------------------------------------------------------------------

UartTransmitter::UartTransmitter(UartLink& link, UartSide side, uint32_t bit_rate)
    : link_(link), side_(side), bit_rate_(bit_rate) {}

void UartTransmitter::send(const uint8_t* data, size_t size) {
    queue_.insert(queue_.end(), data, data + size);
    if (!timer_.pending() && !queue_.empty()) start_next();
}

void UartTransmitter::forget() {
    timer_.forget();
    queue_.clear();
}

void UartTransmitter::start_next() {
    if (queue_.empty()) {
        if (on_idle_) on_idle_();
        return;
    }
    const uint8_t value = queue_.front();
    queue_.pop_front();
    const UartFrame frame = link_.send_frame(side_, value, bit_rate_);
    // Armed even when the queue is now empty, so busy() holds through the last frame and on_idle_
    // runs only after it and the gap.
    timer_.start_at(frame.end() + gap_, [this] { start_next(); });
}

// ---- UartReceiver ----------------------------------------------------------------------------

namespace {

// Sample j (0..2) of bit `bit` lies at (16 * bit + 7 + j) sixteenths of a bit after the start edge.
Nanos sample_offset(uint32_t bit_rate, uint32_t bit, uint32_t j) {
    // The last stop bit sample is 16 * 9 + 7 + 2 = 153 sixteenths: 83007 ns after the edge at
    // 115200.
    return static_cast<Nanos>(16 * bit + 7 + j) * kSecond / (16ull * bit_rate);
}

}  // namespace

UartReceiver::UartReceiver(uint32_t bit_rate, Callback callback)
    : bit_rate_(bit_rate), callback_(std::move(callback)) {}

void UartReceiver::reset() {
    timer_.stop();
    frames_.clear();
    hunt_from_ = now();
}

void UartReceiver::hear(const UartFrame& frame) {
    frames_.push_back(frame);
    // While a byte is being sampled the frame only waits in frames_; sample() ends by calling
    // hunt(), which picks it up.
    if (!timer_.pending()) hunt();
}

void UartReceiver::cut(const UartFrame& frame) {
    // Levels are read only after the last sample time, so a cut in the middle of a byte still
    // turns its remaining bits high.
    for (UartFrame& heard : frames_)
        if (heard.start == frame.start && heard.bit_rate == frame.bit_rate) heard.cut = frame.cut;
}

int UartReceiver::level_at(Nanos t) const {
    for (const UartFrame& frame : frames_) {
        if (t < frame.start) break;
        if (t < frame.end()) return frame.level_at(t);
    }
    return 1;
}

// The first falling edge at or after hunt_from_: a frame's start (the line before it is high: idle or the
// previous stop bit) or a 1 -> 0 step between two of its bits.
bool UartReceiver::find_start_edge(Nanos* edge) const {
    for (const UartFrame& frame : frames_) {
        if (frame.end() <= hunt_from_) continue;
        if (frame.start >= hunt_from_) {
            *edge = frame.start;
            return true;
        }
        for (uint32_t bit = 1; bit < kUartFrameBits; ++bit) {
            const Nanos at = frame.start + uart_bit_offset(frame.bit_rate, bit);
            if (at < hunt_from_) continue;
            if (frame.level_at(at - 1) == 1 && frame.level_at(at) == 0) {
                *edge = at;
                return true;
            }
        }
    }
    return false;
}

void UartReceiver::hunt() {
    while (!frames_.empty() && frames_.front().end() <= hunt_from_) frames_.pop_front();
    Nanos edge = 0;
    if (!find_start_edge(&edge)) return;
    edge_ = edge;
    // Held for the whole byte, so a set_bit_rate() in the middle of it does not move the sample
    // times.
    sample_rate_ = bit_rate_;
    edge_rate_ = 0;
    for (const UartFrame& frame : frames_) {
        if (edge >= frame.start && edge < frame.end()) edge_rate_ = frame.bit_rate;
    }
    // Every frame that starts before the last sample has been heard by then.
    timer_.start_at(edge + sample_offset(sample_rate_, kUartFrameBits - 1, 2) + 1, [this] { sample(); });
}

void UartReceiver::sample() {
    uint32_t bits = 0;
    uint8_t errors = 0;
    for (uint32_t bit = 0; bit < kUartFrameBits; ++bit) {
        int ones = 0;
        for (uint32_t j = 0; j < 3; ++j) ones += level_at(edge_ + sample_offset(sample_rate_, bit, j));
        if (ones != 0 && ones != 3) errors |= kUartNoiseError;
        const uint32_t level = ones >= 2 ? 1 : 0;
        if (bit == 0 && level == 1) {
            // A false start: the receiver goes back to hunting after the start bit's samples.
            hunt_from_ = edge_ + sample_offset(sample_rate_, 0, 2);
            hunt();
            return;
        }
        bits |= level << bit;
    }
    if (((bits >> (kUartFrameBits - 1)) & 1) == 0) errors |= kUartFramingError;
    // Hunting resumes at 153/16 = 9.56 bit times and not at 10, so the next frame of a sender 3 %
    // fast, which starts at 10 / 1.03 = 9.71, is still caught.
    hunt_from_ = edge_ + sample_offset(sample_rate_, kUartFrameBits - 1, 2);
    // Built before hunt(), which overwrites edge_rate_. The shift and the cast drop the start and
    // stop bits: 0x55 is sampled as 0x2AA, and 0x155 is cut to 0x55.
    const UartByte byte{static_cast<uint8_t>(bits >> 1), errors, edge_rate_, now()};
    hunt();
    callback_(byte);
}

// ---- UartPort --------------------------------------------------------------------------------

UartPort::UartPort(UartLink& link, UartSide side, uint32_t bit_rate, UartReceiver::Callback on_byte)
    : link_(link), side_(side), transmitter_(link, side, bit_rate), receiver_(bit_rate, std::move(on_byte)) {
    link_.attach(side_, this);
}

// Clears the slot whatever it holds, so a new end for this side must be attached after the old
// port is gone.
UartPort::~UartPort() { link_.attach(side_, nullptr); }

}  // namespace sim
