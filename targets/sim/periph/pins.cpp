/*
 * Works out the level of a pin from everything that drives it and passes changes on. A change of
 * the GPIO side or of a device's drive edits the pin's state and then calls Pin::update(), which
 * settles the level, records contention, and tells the trace and the watchers. Devices and
 * watchers are entries in the pin's lists, keyed by the address of the PinDriver or PinWatch that
 * added them. The pins themselves live in one table, built at first use.
 */
#include "pins.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bus.h"

namespace sim {

namespace {

uint64_t trace_value(Level l) { return l == Level::Low ? 0 : l == Level::High ? 1 : Trace::kZ; }

}  // namespace

void Pin::set_gpio(Drive drive, Pull pull) {
    gpio_ = drive;
    pull_ = pull;
    update();
}

void Pin::reset() {
    gpio_ = Drive::None;
    pull_ = Pull::None;
    traced_ = false;  // the trace is new at every boot
    contention_ = false;
    update();
}

void Pin::update() {
    const std::string* high_by = nullptr;
    const std::string* low_by = nullptr;
    static const std::string kGpio = "GPIO";
    if (gpio_ == Drive::High) high_by = &kGpio;
    if (gpio_ == Drive::Low) low_by = &kGpio;
    for (const DeviceDrive& d : devices_) {
        if (d.drive == Drive::High && high_by == nullptr) high_by = &d.device;
        if (d.drive == Drive::Low && low_by == nullptr) low_by = &d.device;
    }
    Level level;
    if (low_by != nullptr) level = Level::Low;
    else if (high_by != nullptr) level = Level::High;
    else level = pull_ == Pull::Up ? Level::High : pull_ == Pull::Down ? Level::Low : Level::Floating;

    // Judged before the early return below, since contention can begin without a level change: a
    // pin held low by a device stays low when the GPIO starts to drive it high. Its start is
    // recorded, not each update during it.
    const bool contention = low_by != nullptr && high_by != nullptr;
    if (contention && !contention_) {
        bus::record_violation(name(), "driven high by " + *high_by + " and low by " + *low_by + " at once");
    }
    contention_ = contention;

    if (level == level_) return;
    if (!traced_) {
        // A pin joins the trace at its first change, with the old level as its initial value, so
        // this must come before level_ is overwritten.
        signal_ = trace().add("pins", name(), 1, trace_value(level_));
        traced_ = true;
    }
    level_ = level;
    trace().set(signal_, trace_value(level));
    // A watcher may add or remove watchers: call a copy.
    const std::vector<Watcher> watchers = watchers_;
    for (const Watcher& w : watchers) w.callback(level);
}

PinDriver::PinDriver(Pin& pin, std::string device) : pin_(pin) {
    // The entry starts released, so the level cannot change yet and no update is needed.
    pin_.devices_.push_back({this, std::move(device), Drive::None});
}

PinDriver::~PinDriver() {
    auto& d = pin_.devices_;
    d.erase(std::remove_if(d.begin(), d.end(), [this](const Pin::DeviceDrive& x) { return x.owner == this; }), d.end());
    pin_.update();
}

void PinDriver::drive(Drive drive) {
    for (Pin::DeviceDrive& d : pin_.devices_)
        if (d.owner == this) d.drive = drive;
    pin_.update();
}

PinWatch::PinWatch(Pin& pin, std::function<void(Level)> callback) : pin_(pin) {
    pin_.watchers_.push_back({this, std::move(callback)});
}

PinWatch::~PinWatch() {
    auto& w = pin_.watchers_;
    w.erase(std::remove_if(w.begin(), w.end(), [this](const Pin::Watcher& x) { return x.owner == this; }), w.end());
}

namespace {

std::array<std::unique_ptr<Pin>, kPinPorts * 16>& all_pins() {
    static std::array<std::unique_ptr<Pin>, kPinPorts * 16> pins = [] {
        std::array<std::unique_ptr<Pin>, kPinPorts * 16> p;
        for (int port = 0; port < kPinPorts; ++port)
            for (int n = 0; n < 16; ++n)
                p[port * 16 + n] = std::make_unique<Pin>(static_cast<char>('A' + port), static_cast<uint8_t>(n));
        return p;
    }();
    return pins;
}

}  // namespace

Pin& pin(char port, unsigned number) {
    if (port < 'A' || port >= 'A' + kPinPorts || number > 15) {
        std::fprintf(stderr, "sim: no pin P%c%u\n", port, number);
        std::abort();
    }
    // Sixteen pins to a port: PB9 is entry 1 * 16 + 9 = 25.
    return *all_pins()[(port - 'A') * 16 + number];
}

void pins_reset() {
    for (auto& p : all_pins()) p->reset();
}

void pins_restart_trace() {
    for (auto& p : all_pins()) p->restart_trace();
}

}  // namespace sim
