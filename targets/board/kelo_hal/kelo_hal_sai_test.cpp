// Audio start-up over the SAI1, GPDMA1, GPIO and RCC models: the divider and its log lines (the
// error printed from integer hundredths as "%.2f" prints it), the disable wait (a frame's end, or a
// stuck enable), the amplifier's enable line, and the DMA interrupt's callback and error texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "access/reg.h"
#include "access/regs/gpdma.h"
#include "access/regs/gpio.h"
#include "access/regs/rcc.h"
#include "access/regs/sai.h"
#include "chip.h"
#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo_hal_dma.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_resources.h"
#include "kelo_hal_sai.h"
#include "kelo_test.h"
#include "pins.h"

using namespace regs;

namespace {

// A device after the early start-up: pins, DMA and PWR clocked.
sim::TaskRun run_board(const std::function<int32_t()>& body) {
    kelo_test::Options options;
    options.run.vector_table = kelo_hal_interrupt_vector_table();
    options.run.before_scheduler = [] {
        reg_set32(rcc::BASE + rcc::AHB3ENR, rcc::AHB3ENR_PWREN);
        kelo_hal_dma_init_early();
        kelo_hal_resources_init_early();
    };
    return kelo_test::run(body, options);
}

std::string crash_message(const sim::TaskRun& run) { return kelo_test::crash_report(run.run.console); }

uint32_t creg(uint32_t reg) { return gpdma::BASE + gpdma::ch(kelo_hal_sai_get_dma_channel()) + reg; }

}  // namespace

TEST(Sai, TheErrorInHundredthsPrintsWhatPercentTwoFPrints) {
    // Kernel clocks around the board's, and ones whose rate falls below 44100 Hz.
    for (uint32_t f = 11289600; f <= 200000000; f += 12347) {
        const KeloHalSaiClock c = kelo_hal_sai_clock(f);
        char expected[32], ours[32];
        std::snprintf(expected, sizeof expected, "%.2f",
                      (static_cast<double>(c.real_freq) - 44100.0) / 44100.0);
        const bool negative = c.real_freq < 44100;
        const uint32_t m = static_cast<uint32_t>(negative ? -c.error_hundredths : c.error_hundredths);
        std::snprintf(ours, sizeof ours, "%s%u.%02u", negative ? "-" : "", m / 100, m % 100);
        ASSERT_STREQ(ours, expected) << "f = " << f;
    }
    const KeloHalSaiClock board = kelo_hal_sai_clock(160000000);
    EXPECT_EQ(board.mckdiv, 14u);  // 10 f / 112896000 = 14.17; the next digit (1) is not above 8
    EXPECT_EQ(board.real_freq, 44642u);
    // The digit rule: a divider whose tenths digit is 9 is rounded up, 8 is not.
    EXPECT_EQ(kelo_hal_sai_clock(11289600 * 2 - 11289600 / 10 * 1).mckdiv, 2u);  // 1.9 -> 2
    EXPECT_EQ(kelo_hal_sai_clock(11289600 * 2 - 11289600 / 10 * 2).mckdiv, 1u);  // 1.8 -> 1
}

TEST(Sai, StartUpLeavesTheBlockStoppedConfiguredWithItsDmaAndTheAmplifierOff) {
    static uint32_t acr1, afr_sck, moder_c, odr_c, ctr2, ccr, ccipr2;
    static bool result, amplifier_on;
    const auto run = run_board([] {
        result = kelo_hal_sai_init();
        acr1 = reg_read32(sai::BASE + sai::ACR1);
        afr_sck = gpio::afr_field(8).get(reg_read32(GpioPortA + gpio::AFRH));
        moder_c = gpio::two_bits(7).get(reg_read32(GpioPortC + gpio::MODER));
        odr_c = reg_read32(GpioPortC + gpio::ODR) & (1u << 7);
        ctr2 = reg_read32(creg(gpdma::CTR2));
        ccr = reg_read32(creg(gpdma::CCR));
        ccipr2 = reg_read32(rcc::BASE + rcc::CCIPR2);
        amplifier_on = ns4168_is_enabled(kelo_hal_sai_get_amplifier());
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_TRUE(result);
    const std::string& log = run.run.console;
    const size_t mck = log.find("mckdiv: 14, real_freq: 44642");
    const size_t err = log.find("error: 0.01%");
    const size_t done = log.find("kelo_hal_sai_init done");
    ASSERT_NE(mck, std::string::npos) << log;
    ASSERT_NE(err, std::string::npos) << log;
    ASSERT_NE(done, std::string::npos) << log;
    EXPECT_LT(mck, err);
    EXPECT_LT(err, done);
    EXPECT_NE(log.find("[KeloHalSAI]"), std::string::npos) << log;
    EXPECT_EQ(acr1 & sai::CR1_SAIEN, 0u);
    EXPECT_EQ(acr1 & sai::CR1_DMAEN, sai::CR1_DMAEN);
    EXPECT_EQ(sai::CR1_MCKDIV.get(acr1), 14u);
    EXPECT_EQ(sai::CR1_MODE.get(acr1), sai::MODE_MASTER_TX);
    EXPECT_EQ(afr_sck, 13u);
    EXPECT_EQ(moder_c, gpio::MODE_OUTPUT);
    EXPECT_EQ(odr_c, 0u);
    EXPECT_FALSE(amplifier_on);
    EXPECT_FALSE(sim::pin('C', 7).high());
    EXPECT_EQ(gpdma::CTR2_REQSEL.get(ctr2), gpdma::REQ_SAI1_A);
    EXPECT_EQ(ccr & (gpdma::CCR_TCIE | gpdma::CCR_HTIE | gpdma::CCR_DTEIE | gpdma::CCR_USEIE | gpdma::CCR_TOIE),
              gpdma::CCR_TCIE | gpdma::CCR_HTIE | gpdma::CCR_DTEIE | gpdma::CCR_USEIE | gpdma::CCR_TOIE);
    EXPECT_EQ(rcc::CCIPR2_SAI1SEL.get(ccipr2), 2u);
    EXPECT_EQ(sim::bus::violations_text(), "");
}

// A block left running stops at the end of its frame; one whose enable never clears is given up
// after the bounded wait, with the error logged and no configuration done.
TEST(Sai, TheDisableWaitsForTheFrameEndAndGivesUpOnAStuckEnable) {
    struct Case {
        bool stuck;
        bool result;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        static bool stuck, result;
        static sim::Nanos waited, frame;
        static uint64_t frames;
        stuck = c.stuck;
        const auto run = run_board([] {
            // The block running at the board's rate, as a previous start would leave it.
            reg_set32(rcc::BASE + rcc::APB2ENR, rcc::APB2ENR_SAI1EN);
            reg_write32(sai::BASE + sai::ACR1, sai::CR1_MCKDIV(14) | sai::CR1_SAIEN);
            if (stuck) sim::chip().sai.stick_enable();
            frame = sim::chip().sai.frame_time();
            sim::busy_wait(frame / 3);
            const sim::Nanos start = sim::now();
            result = kelo_hal_sai_init();
            waited = sim::now() - start;
            frames = sim::chip().sai.frames();
            return 0;
        });
        ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
        EXPECT_EQ(result, c.result) << c.stuck;
        const bool failed_logged = run.run.console.find("kelo_hal_sai_disable failed") != std::string::npos;
        EXPECT_EQ(failed_logged, c.stuck) << run.run.console;
        EXPECT_EQ(run.run.console.find("kelo_hal_sai_init done") != std::string::npos, !c.stuck);
        if (c.stuck) {
            // (160 MHz / 7000) * 4 polls of 25 ns each.
            EXPECT_GE(waited, sim::Nanos{22857 * 4 * 25});
        } else {
            EXPECT_EQ(frames, 1u);  // it ran to the end of the frame it was in, and no further
            EXPECT_LT(waited, 10 * frame);  // far inside the bound
        }
    }
}

namespace {

std::vector<int> g_calls;
void on_dma(void* context, uint8_t complete) {
    EXPECT_EQ(context, &g_calls);
    g_calls.push_back(complete);
}

}  // namespace

TEST(Sai, TheDmaInterruptCallsBackHalfThenCompleteAndStopsOnErrors) {
    static uint16_t samples[64];
    g_calls.clear();
    const auto run = run_board([] {
        kelo_check(kelo_hal_sai_init());
        kelo_hal_sai_set_callback(on_dma, &g_calls);
        reg_write32(creg(gpdma::CBR1), sizeof samples);
        reg_write32(creg(gpdma::CSAR), reg_bus_address(samples));
        reg_set32(creg(gpdma::CCR), gpdma::CCR_EN);
        reg_set32(sai::BASE + sai::ACR1, sai::CR1_SAIEN);
        while (g_calls.size() < 2) kelo_delay_tick(1);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_EQ(g_calls, (std::vector<int>{0, 1}));

    struct Error {
        const char* what;
        uint32_t source, bytes, llr;
        const char* text;
    };
    const Error errors[] = {
        {"a source the bus cannot reach", 0, 8, 0, "SAI DMA data transfer error"},
        {"an odd byte count for half-words", 1, 7, 0, "SAI DMA user setting error Hi"},
        {"a linked-list item the bus cannot reach", 1, 0, gpdma::CLLR_UB1 | 0x40, "SAI DMA user setting error Lo"},
    };
    for (const Error& e : errors) {
        static const Error* current;
        current = &e;
        const auto failed = run_board([] {
            kelo_check(kelo_hal_sai_init());
            reg_write32(creg(gpdma::CBR1), current->bytes);
            reg_write32(creg(gpdma::CSAR), current->source == 0 ? 0 : reg_bus_address(samples));
            reg_write32(creg(gpdma::CLBAR), 0);
            reg_write32(creg(gpdma::CLLR), current->llr);
            reg_set32(creg(gpdma::CCR), gpdma::CCR_EN);
            reg_set32(sai::BASE + sai::ACR1, sai::CR1_SAIEN);
            kelo_delay_tick(10);
            return 0;
        });
        EXPECT_EQ(failed.run.end, sim::RunEnd::Halted) << e.what;
        EXPECT_NE(crash_message(failed).find(e.text), std::string::npos) << e.what << ": " << failed.run.console;
    }
}
