#include "kelo_hal_sai.h"

#include "access/memory_map.h"
#include "access/reg.h"
#include "access/regs/gpdma.h"
#include "access/regs/rcc.h"
#include "access/regs/sai.h"
#include "kelo/core/check.h"
#include "kelo/core/log.h"
#include "kelo_hal_critical.h"
#include "kelo_hal_dma.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_resources.h"

using namespace regs;

#define TAG "KeloHalSAI"

namespace {

constexpr uint32_t kSystemClockHz = 160000000;
// The kernel clock: PLL1 P, which runs at the system clock on this board.
constexpr uint32_t kSaiSelPll1P = 2;
constexpr uint32_t kKernelClockHz = kSystemClockHz;
constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kDisableRounds = kSystemClockHz / 7000 * 4;

struct State {
    Ns4168* amplifier;
    uint32_t dma_channel;
    bool dma_allocated;
    KeloHalSaiCallback callback;
    void* context;
};

MEMORY_MAP_RESET_DATA State g_sai;

uint32_t channel_reg(uint32_t reg) { return gpdma::BASE + gpdma::ch(g_sai.dma_channel) + reg; }

// SAIEN reads 1 until the current frame ends.
bool disable_block() {
    reg_clear32(sai::BASE + sai::ACR1, sai::CR1_SAIEN);
    for (uint32_t round = 0; round < kDisableRounds; ++round)
        if ((reg_read32(sai::BASE + sai::ACR1) & sai::CR1_SAIEN) == 0) return true;
    KELO_LOG_E(TAG, "kelo_hal_sai_disable failed");
    return false;
}

void dma_isr(void*) {
    const uint32_t sr = reg_read32(channel_reg(gpdma::CSR));
    if (sr & gpdma::TOF) kelo_crash("SAI DMA trigger overrun");
    if (sr & gpdma::USEF) kelo_crash("SAI DMA user setting error Hi");
    if (sr & gpdma::ULEF) kelo_crash("SAI DMA user setting error Lo");
    if (sr & gpdma::DTEF) kelo_crash("SAI DMA data transfer error");
    // The half comes before the end when both are pending.
    if (sr & gpdma::HTF) {
        reg_write32(channel_reg(gpdma::CFCR), gpdma::HTF);
        if (g_sai.callback != nullptr) g_sai.callback(g_sai.context, 0);
    }
    if (sr & gpdma::TCF) {
        reg_write32(channel_reg(gpdma::CFCR), gpdma::TCF);
        if (g_sai.callback != nullptr) g_sai.callback(g_sai.context, 1);
    }
}

// 16-bit stereo I2S frames to ADR: half-words from memory, paced by the block's request.
void configure_dma() {
    kelo_check(kelo_hal_dma_allocate_gpdma_channel(&g_sai.dma_channel));
    g_sai.dma_allocated = true;
    reg_write32(channel_reg(gpdma::CTR1),
                gpdma::CTR1_SDW_LOG2(1) | gpdma::CTR1_SINC | gpdma::CTR1_DDW_LOG2(1));
    reg_write32(channel_reg(gpdma::CTR2), gpdma::CTR2_REQSEL(gpdma::REQ_SAI1_A) | gpdma::CTR2_DREQ);
    reg_write32(channel_reg(gpdma::CDAR), sai::BASE + sai::ADR);
    reg_write32(channel_reg(gpdma::CCR), gpdma::CCR_TCIE | gpdma::CCR_HTIE | gpdma::CCR_DTEIE | gpdma::CCR_ULEIE |
                                             gpdma::CCR_USEIE | gpdma::CCR_TOIE);
    kelo_hal_interrupt_set_isr(kelo_hal_dma_get_gpdma_interrupt_id(g_sai.dma_channel), dma_isr, nullptr);
}

}  // namespace

extern "C" {

KeloHalSaiClock kelo_hal_sai_clock(uint32_t f) {
    const uint64_t ten_f = 10ull * f;
    uint32_t mckdiv = static_cast<uint32_t>(ten_f / 112896000ull);
    if ((ten_f / 11289600ull) % 10 > 8) mckdiv += 1;
    kelo_check(mckdiv != 0);
    const uint32_t real = f / (mckdiv * 256);
    // (real - 44100) / 44100 in hundredths, rounded to nearest; the value is never halfway between
    // two hundredths (that would need real - 44100 = 220.5 * odd).
    const int64_t scaled = (static_cast<int64_t>(real) - kSampleRate) * 100;
    const int64_t half = kSampleRate / 2;
    const int64_t hundredths = scaled >= 0 ? (scaled + half) / kSampleRate : -((-scaled + half) / kSampleRate);
    return {mckdiv, real, static_cast<int32_t>(hundredths)};
}

bool kelo_hal_sai_init(void) {
    reg_modify32(rcc::BASE + rcc::CCIPR2, rcc::CCIPR2_SAI1SEL.mask(), rcc::CCIPR2_SAI1SEL(kSaiSelPll1P));
    reg_set32(rcc::BASE + rcc::APB2ENR, rcc::APB2ENR_SAI1EN);
    const GpioPin* const pins[] = {&gpio_i2s_sck, &gpio_i2s_fs, &gpio_i2s_sd};
    for (const GpioPin* pin : pins)
        kelo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn13SAI1);
    g_sai.amplifier = ns4168_alloc(&gpio_audio_en);
    ns4168_init(g_sai.amplifier);

    if (!disable_block()) return false;

    const KeloHalSaiClock clock = kelo_hal_sai_clock(kKernelClockHz);
    KELO_LOG_I(TAG, "mckdiv: %lu, real_freq: %lu", static_cast<unsigned long>(clock.mckdiv),
               static_cast<unsigned long>(clock.real_freq));
    // "%.2f" of the relative error, from integer hundredths (our printf has no floating point); a
    // negative error keeps its sign even when it rounds to 0.00, as "%.2f" prints "-0.00".
    const bool negative = clock.real_freq < kSampleRate;
    const uint32_t magnitude = static_cast<uint32_t>(negative ? -clock.error_hundredths : clock.error_hundredths);
    KELO_LOG_I(TAG, "error: %s%lu.%02lu%%", negative ? "-" : "", static_cast<unsigned long>(magnitude / 100),
               static_cast<unsigned long>(magnitude % 100));

    // Master transmitter, free protocol set up as I2S: 16-bit data in two 16-bit slots, a 32-bit frame
    // with a 16-bit channel-identifying frame sync asserted one bit early.
    reg_write32(sai::BASE + sai::ACR1, sai::CR1_MODE(sai::MODE_MASTER_TX) | sai::CR1_DS(sai::DS_16) |
                                           sai::CR1_CKSTR | sai::CR1_MCKDIV(clock.mckdiv));
    reg_write32(sai::BASE + sai::ACR2, sai::CR2_FTH(2));
    reg_write32(sai::BASE + sai::AFRCR,
                sai::FRCR_FRL(31) | sai::FRCR_FSALL(15) | sai::FRCR_FSDEF | sai::FRCR_FSOFF);
    reg_write32(sai::BASE + sai::ASLOTR, sai::SLOTR_NBSLOT(1) | sai::SLOTR_SLOTEN(0x3));

    configure_dma();
    reg_set32(sai::BASE + sai::ACR1, sai::CR1_DMAEN);
    KELO_LOG_I(TAG, "kelo_hal_sai_init done");
    return true;
}

void kelo_hal_sai_set_callback(KeloHalSaiCallback callback, void* context) {
    KeloHalCritical critical;  // the interrupt reads both
    g_sai.callback = callback;
    g_sai.context = context;
}

uint32_t kelo_hal_sai_get_dma_channel(void) {
    kelo_check(g_sai.dma_allocated);
    return g_sai.dma_channel;
}

Ns4168* kelo_hal_sai_get_amplifier(void) {
    kelo_check(g_sai.amplifier != nullptr);
    return g_sai.amplifier;
}

}  // extern "C"
