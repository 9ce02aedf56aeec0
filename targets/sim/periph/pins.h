// The pins of the chip (ports A..J, 16 pins each), shared by the GPIO model and the device models.
// A pin's level follows from who drives it: the chip's GPIO output (push-pull, or open-drain pulling
// low), any number of devices (an I2C line has several), and the pull resistor when nobody drives it.
// Opposite drives at once are contention: recorded as a violation, and the pin reads low. Every level
// change goes to the board's trace with its time.
//
//   sim::PinDriver reset_line(sim::pin('A', 4), "SiWx917");   // a device output on PA4
//   reset_line.drive(sim::Drive::Low);
//   sim::PinWatch watch(sim::pin('C', 5), [](sim::Level l) { ... });  // a device input
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim_cpu.h"
#include "trace.h"

namespace sim {

enum class Drive : uint8_t { None, Low, High };  // None: released (input, analog, open-drain at 1)
enum class Pull : uint8_t { None, Up, Down };
enum class Level : uint8_t { Low, High, Floating };

class Pin {
public:
    Pin(char port, uint8_t number) : port_(port), number_(number) {}
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    std::string name() const { return std::string("P") + port_ + std::to_string(number_); }
    char port() const { return port_; }
    uint8_t number() const { return number_; }
    // The chip's side: what its GPIO drives and which pull it applies.
    void set_gpio(Drive drive, Pull pull);
    Drive gpio_drive() const { return gpio_; }
    Pull pull() const { return pull_; }

    Level level() const { return level_; }
    bool high() const { return level_ == Level::High; }

    // The chip's side back to its reset state (analog: released, no pull). Devices keep their drives.
    void reset();
    // The trace starts again from the pin's present level (after the boot's reset values are applied).
    void restart_trace() { traced_ = false; }

private:
    friend class PinDriver;
    friend class PinWatch;
    struct DeviceDrive {
        const void* owner;
        std::string device;
        Drive drive;
    };
    struct Watcher {
        const void* owner;
        std::function<void(Level)> callback;
    };
    void update();

    char port_;
    uint8_t number_;
    Drive gpio_ = Drive::None;
    Pull pull_ = Pull::None;
    Level level_ = Level::Floating;
    std::vector<DeviceDrive> devices_;
    std::vector<Watcher> watchers_;
    bool traced_ = false;
    Trace::Signal signal_ = 0;
    bool contention_ = false;
};

// A device's output on a pin, released when destroyed.
class PinDriver {
public:
    PinDriver(Pin& pin, std::string device);
    ~PinDriver();
    PinDriver(const PinDriver&) = delete;
    PinDriver& operator=(const PinDriver&) = delete;
    void drive(Drive drive);
    Pin& pin() const { return pin_; }

private:
    Pin& pin_;
};

// Calls `callback` at every level change of a pin, until destroyed.
class PinWatch {
public:
    PinWatch(Pin& pin, std::function<void(Level)> callback);
    ~PinWatch();
    PinWatch(const PinWatch&) = delete;
    PinWatch& operator=(const PinWatch&) = delete;

private:
    Pin& pin_;
};

constexpr int kPinPorts = 10;  // A..J
// A pin by port letter and number ('A'..'J', 0..15).
Pin& pin(char port, unsigned number);
// Every pin's chip side to its reset state (each boot).
void pins_reset();
// Every pin's trace starts again from its present level.
void pins_restart_trace();

}  // namespace sim
