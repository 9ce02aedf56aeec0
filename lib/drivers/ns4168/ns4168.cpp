/*
 * Switches the amplifier through one GPIO line and remembers the last requested state in a heap
 * record, so ns4168_is_enabled answers from memory and not from the pin.
 */
#include "ns4168.h"

#include "kelo/core/check.h"
#include "kelo/core/memmgr.h"

struct Ns4168 {
    const GpioPin* enable;
    bool enabled;
};

extern "C" {

Ns4168* ns4168_alloc(const GpioPin* enable) {
    kelo_check(enable != nullptr);
    auto* amplifier = static_cast<Ns4168*>(kelo_malloc(sizeof(Ns4168)));
    // Only the pointer is kept, so the pin description must outlive the amplifier.
    amplifier->enable = enable;
    amplifier->enabled = false;
    return amplifier;
}

// Releases the record alone; the pin keeps the level last written.
void ns4168_free(Ns4168* amplifier) {
    kelo_check(amplifier != nullptr);
    kelo_free(amplifier);
}

void ns4168_init(Ns4168* amplifier) {
    kelo_check(amplifier != nullptr);
    kelo_hal_gpio_write(amplifier->enable, false);
    kelo_hal_gpio_init_simple(amplifier->enable, GpioModeOutputPushPull);
    amplifier->enabled = false;
}

void ns4168_set_enabled(Ns4168* amplifier, bool enabled) {
    kelo_check(amplifier != nullptr);
    kelo_hal_gpio_write(amplifier->enable, enabled);
    amplifier->enabled = enabled;
}

bool ns4168_is_enabled(const Ns4168* amplifier) {
    kelo_check(amplifier != nullptr);
    return amplifier->enabled;
}

}  // extern "C"
