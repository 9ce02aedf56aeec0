// One pending callback of a device model on the virtual board's event queue.
//
// Starting the timer replaces what was pending; stopping it, or destroying the model, makes a pending
// event a no-op (the event itself stays in the queue). Each boot of the board starts with an empty event
// queue: a model that lives across boots calls forget() at the next boot (its setup hook), so that a
// callback lost with the old queue no longer counts as pending.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sim_cpu.h"

namespace sim {

class DeviceTimer {
public:
    DeviceTimer() : slot_(std::make_shared<Slot>()) {}
    DeviceTimer(const DeviceTimer&) = delete;
    DeviceTimer& operator=(const DeviceTimer&) = delete;

    void start_at(Nanos when, std::function<void()> callback) {
        const uint64_t generation = ++slot_->generation;
        slot_->pending = true;
        slot_->due = when < now() ? now() : when;
        slot_->callback = std::move(callback);
        std::weak_ptr<Slot> weak = slot_;
        schedule_at(slot_->due, [weak, generation] {
            std::shared_ptr<Slot> slot = weak.lock();
            if (!slot || slot->generation != generation) return;
            slot->pending = false;
            std::function<void()> callback = std::move(slot->callback);
            callback();
        });
    }
    void start_in(Nanos delay, std::function<void()> callback) { start_at(now() + delay, std::move(callback)); }
    void stop() {
        ++slot_->generation;
        slot_->pending = false;
        slot_->callback = nullptr;
    }
    // The queue that held the callback is gone (a new boot): nothing is pending any more.
    void forget() { stop(); }
    bool pending() const { return slot_->pending; }
    Nanos due() const { return slot_->due; }

private:
    struct Slot {
        uint64_t generation = 0;
        bool pending = false;
        Nanos due = 0;
        std::function<void()> callback;
    };
    std::shared_ptr<Slot> slot_;
};

}  // namespace sim
