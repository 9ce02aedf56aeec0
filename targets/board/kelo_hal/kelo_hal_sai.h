// Audio output (SAI1 block A, I2S master transmitter, and the NS4168 amplifier): its start-up state.
// Nothing in this image plays sound; the start-up leaves the block configured and stopped, its DMA
// channel allocated with its interrupts, and the amplifier off.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ns4168.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called from the DMA interrupt: `complete` 1 when a transfer completed, 0 at its half.
typedef void (*KeloHalSaiCallback)(void* context, uint8_t complete);

// The master-clock divider for 44100 Hz from the interface's kernel clock, the rate it gives and
// its relative error in hundredths ((real - 44100) / 44100, rounded to two decimals as "%.2f" does).
typedef struct {
    uint32_t mckdiv;
    uint32_t real_freq;
    int32_t error_hundredths;
} KeloHalSaiClock;
KeloHalSaiClock kelo_hal_sai_clock(uint32_t kernel_clock_hz);

// Start-up step "sai": kernel clock, pins, amplifier (off), the block disabled (false, with
// "kelo_hal_sai_disable failed" logged, when it does not stop), the divider and its log lines, the
// block as a transmitter, a DMA channel with its interrupts, DMA requests on.
bool kelo_hal_sai_init(void);
void kelo_hal_sai_set_callback(KeloHalSaiCallback callback, void* context);
// The DMA channel the block's data goes through, and the amplifier (after kelo_hal_sai_init).
uint32_t kelo_hal_sai_get_dma_channel(void);
Ns4168* kelo_hal_sai_get_amplifier(void);

#ifdef __cplusplus
}
#endif
