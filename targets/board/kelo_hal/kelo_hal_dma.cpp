/*
 * Hands out GPDMA1 channels from a table of records and looks up the interrupt id of a channel
 * that is taken. Taking and freeing both run in a critical section, remove the interrupt handler
 * and reset the channel, so neither a transfer nor a handler passes from one owner to the next.
 * kelo_hal_dma_init_early has to run before that, because the channel registers need the
 * controller's bus clock.
 */
#include "kelo_hal_dma.h"

#include "access/memory_map.h"
#include "access/reg.h"
#include "access/regs/gpdma.h"
#include "access/regs/rcc.h"
#include "kelo/core/check.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_critical.h"

using namespace regs;

namespace {

constexpr uint32_t kHandedOut = 12;           // channels 0..11
constexpr uint32_t kSuspendTimeoutUs = 1000;  // a burst in flight ends within microseconds

struct Record {
    bool in_use;
    KeloHalInterruptId interrupt_id;
};

// Has a record for every channel, also those never handed out, so each index that check_channel
// accepts lies inside the table.
MEMORY_MAP_RESET_DATA Record g_pool[gpdma::CHANNELS];

uint32_t channel_reg(uint32_t channel, uint32_t reg) { return gpdma::BASE + gpdma::ch(channel) + reg; }

void check_channel(uint32_t channel) {
    if (channel >= gpdma::CHANNELS) kelo_crash("Invalid GPDMA channel");
}

// A channel still enabled is suspended first (the hardware clears EN only itself), then reset;
// its interrupt enables and flags are cleared.
void reset_channel(uint32_t channel) {
    if (reg_read32(channel_reg(channel, gpdma::CCR)) & gpdma::CCR_EN) {
        reg_set32(channel_reg(channel, gpdma::CCR), gpdma::CCR_SUSP);
        // Suspension takes hold only after the burst in flight, so the reset waits for the idle
        // flag; a channel that is not idle in time stops the system.
        kelo_check(kelo_hal_cortex_wait_register(channel_reg(channel, gpdma::CSR), gpdma::CSR_IDLEF, gpdma::CSR_IDLEF,
                                                 kSuspendTimeoutUs));
    }
    reg_write32(channel_reg(channel, gpdma::CCR), gpdma::CCR_RESET);
    reg_write32(channel_reg(channel, gpdma::CFCR), gpdma::FLAGS);
}

KeloHalInterruptId interrupt_id_of(uint32_t channel) {
    return static_cast<KeloHalInterruptId>(KeloHalInterruptIdGPDMA1Channel0 + channel);
}

}  // namespace

extern "C" {

bool kelo_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    kelo_check(channel != nullptr);
    KeloHalCritical critical;
    // Compares before it decrements, so the body sees 11 down to 0 and the unsigned index ends the
    // loop without being used after it wraps.
    for (uint32_t x = kHandedOut; x-- > 0;) {
        if (g_pool[x].in_use) continue;
        g_pool[x] = {true, interrupt_id_of(x)};
        kelo_hal_interrupt_set_isr(g_pool[x].interrupt_id, nullptr, nullptr);
        reset_channel(x);
        *channel = x;
        return true;
    }
    return false;
}

void kelo_hal_dma_free_gpdma_channel(uint32_t channel) {
    check_channel(channel);
    KeloHalCritical critical;
    // Marked free before it is stopped; the critical section keeps an interrupt from allocating it
    // in between.
    g_pool[channel].in_use = false;
    reset_channel(channel);
    kelo_hal_interrupt_set_isr(interrupt_id_of(channel), nullptr, nullptr);
}

KeloHalInterruptId kelo_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    check_channel(channel);
    if (!g_pool[channel].in_use) kelo_crash("GPDMA channel is not allocated");
    return g_pool[channel].interrupt_id;
}

void kelo_hal_dma_init_early(void) {
    reg_set32(rcc::BASE + rcc::AHB1ENR, rcc::AHB1ENR_GPDMA1EN);
    reg_set32(rcc::BASE + rcc::AHB3ENR, rcc::AHB3ENR_LPDMA1EN);
}

void kelo_hal_dma_deinit_early(void) {
    reg_clear32(rcc::BASE + rcc::AHB1ENR, rcc::AHB1ENR_GPDMA1EN);
    reg_clear32(rcc::BASE + rcc::AHB3ENR, rcc::AHB3ENR_LPDMA1EN);
}

}  // extern "C"
