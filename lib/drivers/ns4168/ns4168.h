// NS4168: the class-D audio amplifier behind SAI1. The firmware controls only its enable line
// (CTRL: low = shut down); the audio data arrives on the I2S lines.
//
//   Ns4168* amp = ns4168_alloc(&gpio_audio_en);
//   ns4168_init(amp);               // enable line low, then a push-pull output: amplifier off
//   ns4168_set_enabled(amp, true);
#pragma once

#include <stdbool.h>

#include "kelo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ns4168 Ns4168;

// An amplifier on its enable pin (from the firmware heap); the pin is not touched yet.
Ns4168* ns4168_alloc(const GpioPin* enable);
void ns4168_free(Ns4168* amplifier);
// Drives the enable pin low (amplifier off), then makes it a push-pull output, so that the
// amplifier never sees a floating or high enable on the way.
void ns4168_init(Ns4168* amplifier);
void ns4168_set_enabled(Ns4168* amplifier, bool enabled);
bool ns4168_is_enabled(const Ns4168* amplifier);

#ifdef __cplusplus
}
#endif
