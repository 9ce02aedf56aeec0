// The pool of GPDMA1 channels: drivers take a channel, program it through its registers
// (access/regs/gpdma.h) and install their own handler for its interrupt id.
//
//   uint32_t channel;
//   kelo_check(kelo_hal_dma_allocate_gpdma_channel(&channel));
//   kelo_hal_interrupt_set_isr(kelo_hal_dma_get_gpdma_interrupt_id(channel), on_dma, ctx);
//   ...
//   kelo_hal_dma_free_gpdma_channel(channel);
//
// Channels 0..11 (the linear ones) are handed out, from 11 down; 12..15 (the 2D ones) are kept back.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

// A free channel, reset, with no interrupt handler installed; false when all twelve are in use.
bool kelo_hal_dma_allocate_gpdma_channel(uint32_t* channel);
// Returns a channel to the pool: stopped (suspended, then reset) and its interrupt handler removed.
// A channel above 15 stops the system ("Invalid GPDMA channel").
void kelo_hal_dma_free_gpdma_channel(uint32_t channel);
// The interrupt id of an allocated channel. A channel above 15 stops the system ("Invalid GPDMA
// channel"), one not allocated too ("GPDMA channel is not allocated").
KeloHalInterruptId kelo_hal_dma_get_gpdma_interrupt_id(uint32_t channel);

// Start-up step "dma": the general-purpose and low-power DMA controllers' clocks on / off.
void kelo_hal_dma_init_early(void);
void kelo_hal_dma_deinit_early(void);

#ifdef __cplusplus
}
#endif
