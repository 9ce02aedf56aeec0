// Signals of the virtual board recorded with their simulated times, written as a VCD (value change
// dump) that PulseView, GTKWave and sigrok-cli open:
//
//   sim::trace().write_vcd("run.vcd");          // after a run
//   sigrok-cli -I vcd -i run.vcd -P uart:rx=PB7:baudrate=115200
//
// Pins record themselves (scope "pins"); bus models add their own signals. The trace is cleared at
// every boot and keeps at most limit() changes (the rest are dropped and counted).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_cpu.h"

namespace sim {

class Trace {
public:
    using Signal = uint32_t;
    // Values of 1-bit signals beyond 0 and 1.
    static constexpr uint64_t kZ = 2;  // high impedance (a floating pin)
    static constexpr uint64_t kX = 3;  // unknown (contention)

    // Declares a signal with its value since time 0 (for 1-bit signals: 0, 1, kZ or kX).
    Signal add(const std::string& scope, const std::string& name, unsigned width, uint64_t initial);
    // The signal's value from now on; a value equal to the current one is not recorded.
    void set(Signal signal, uint64_t value);
    // The signal's value from `time` on, which may lie ahead (a model that knows a waveform in advance,
    // such as a UART frame's bits); a signal's changes must be given in time order.
    void set_at(Signal signal, uint64_t value, Nanos time);
    // Forgets the changes of a signal after `time` (a waveform given in advance that was cut short).
    void retract_after(Signal signal, Nanos time);
    uint64_t value(Signal signal) const { return signals_[signal].current; }

    std::string vcd() const;
    // False (with the reason in *error) when the file cannot be written.
    bool write_vcd(const std::string& path, std::string* error = nullptr) const;

    void clear();
    size_t changes() const { return changes_.size(); }
    size_t dropped() const { return dropped_; }
    size_t limit() const { return limit_; }
    void set_limit(size_t changes) { limit_ = changes; }

private:
    struct SignalInfo {
        std::string scope;
        std::string name;
        unsigned width;
        uint64_t initial;
        uint64_t current;
    };
    struct Change {
        Nanos time;
        Signal signal;
        uint64_t value;
    };
    std::vector<SignalInfo> signals_;
    std::vector<Change> changes_;
    size_t limit_ = 16 * 1024 * 1024;
    size_t dropped_ = 0;
    bool unordered_ = false;  // a change was given for a time before the one recorded last
};

// The board's trace.
Trace& trace();

}  // namespace sim
