// The GPDMA1 channel pool over the GPDMA1 model: the order and ids it hands out, its checks, and a
// channel used as drivers use it (a linked-list transfer whose interrupt arrives through the id).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/reg.h"
#include "access/regs/gpdma.h"
#include "chip.h"
#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo_hal_dma.h"
#include "kelo_hal_interrupt.h"
#include "kelo_test.h"

using namespace regs;
using namespace regs::gpdma;

namespace {

// Runs a body with the interrupt layer's own vector table, so that channel interrupts reach
// handlers installed by id. The DMA clocks are switched on before the scheduler starts, since the
// bodies access channel registers.
sim::TaskRun run_dma(const std::function<int32_t()>& body) {
    kelo_test::Options options;
    options.run.vector_table = kelo_hal_interrupt_vector_table();
    options.run.before_scheduler = [] { kelo_hal_dma_init_early(); };
    return kelo_test::run(body, options);
}

std::string crash_message(const sim::TaskRun& run) { return kelo_test::crash_report(run.run.console); }

uint32_t creg(uint32_t channel, uint32_t reg) { return BASE + ch(channel) + reg; }

}  // namespace

TEST(Dma, ChannelsAreHandedOutFromElevenDownAndTheThirteenthFails) {
    static std::vector<uint32_t> channels;
    static std::vector<int> ids;
    static bool thirteenth;
    static uint32_t again;
    // Static vectors keep their contents if the test is repeated in one process, so they are
    // emptied before each run.
    channels.clear();
    ids.clear();
    const auto run = run_dma([] {
        uint32_t channel = 0;
        for (int i = 0; i < 12; ++i) {
            // The results 1 and 2 tell which allocation failed; 0 means that the body ran to its
            // end.
            if (!kelo_hal_dma_allocate_gpdma_channel(&channel)) return 1;
            channels.push_back(channel);
            ids.push_back(kelo_hal_dma_get_gpdma_interrupt_id(channel));
        }
        thirteenth = kelo_hal_dma_allocate_gpdma_channel(&channel);
        // With all twelve channels taken, freeing channel 4 leaves it as the only free one, so the
        // next allocation must return 4.
        kelo_hal_dma_free_gpdma_channel(4);
        if (!kelo_hal_dma_allocate_gpdma_channel(&again)) return 2;
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(channels, (std::vector<uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    // The ids follow the channels at a distance of one: channel 11 has id 12 and channel 0 has id
    // 1.
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int>(channels[i]) + 1) << i;
    EXPECT_EQ(ids[0], KeloHalInterruptIdGPDMA1Channel11);
    EXPECT_FALSE(thirteenth);
    EXPECT_EQ(again, 4u);
}

TEST(Dma, ChecksStopTheSystemWithTheirTexts) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the bodies capture nothing and convert to
        // it.
        int32_t (*body)();
        const char* text;
    };
    const Case cases[] = {
        {"the id of channel 16", [] { return int32_t{kelo_hal_dma_get_gpdma_interrupt_id(16)}; }, "Invalid GPDMA channel"},
        {"the id of a channel not allocated", [] { return int32_t{kelo_hal_dma_get_gpdma_interrupt_id(11)}; },
         "GPDMA channel is not allocated"},
        {"the id of a freed channel", [] {
             uint32_t channel;
             kelo_hal_dma_allocate_gpdma_channel(&channel);
             kelo_hal_dma_free_gpdma_channel(channel);
             // The channel number is still valid here but no longer allocated, so this reaches the
             // second check, not the range check.
             return int32_t{kelo_hal_dma_get_gpdma_interrupt_id(channel)};
         }, "GPDMA channel is not allocated"},
        // Freeing past the pool would write past its records: checked as the id lookup checks.
        {"freeing channel 16", [] {
             kelo_hal_dma_free_gpdma_channel(16);
             return int32_t{0};
         }, "Invalid GPDMA channel"},
        {"freeing channel 0xFFFFFFFF", [] {
             kelo_hal_dma_free_gpdma_channel(0xFFFFFFFF);
             return int32_t{0};
         }, "Invalid GPDMA channel"},
    };
    for (const Case& c : cases) {
        // Each case gets a run of its own, since a crash ends the run. The second case also counts
        // on channel 11 not being allocated when its run starts.
        const auto run = run_dma(c.body);
        EXPECT_EQ(run.run.end, sim::RunEnd::Halted) << c.what;
        EXPECT_NE(crash_message(run).find(c.text), std::string::npos) << c.what << ": " << run.run.console;
    }
}

namespace {

// Shared between the interrupt handler, which counts, and the task, which waits for the count to
// leave 0.
struct Completion {
    uint32_t channel;
    int complete_interrupts;
};

void on_channel(void* context) {
    auto* c = static_cast<Completion*>(context);
    // The status is read once and only the flags seen in it are cleared, so a flag that rises in
    // between stays set for the next interrupt. Leaving a flag set would keep the interrupt
    // pending.
    const uint32_t sr = reg_read32(creg(c->channel, CSR));
    if (sr & TCF) ++c->complete_interrupts;
    reg_write32(creg(c->channel, CFCR), sr & FLAGS);
}

}  // namespace

// A driver's use: a two-item linked list (a header and a body gathered into one buffer) whose
// completion arrives through the channel's interrupt id; freeing a channel mid-transfer stops it.
TEST(Dma, ALinkedListTransferCompletesThroughTheChannelsInterruptAndFreeingStopsAChannel) {
    static const uint8_t header[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    static uint8_t body[400];
    static uint8_t out[404];
    alignas(4) static uint32_t second_item[4];  // UB1, USA, UDA, ULL
    static Completion completion;
    static uint32_t cr_after_free;
    static uint64_t moved_at_free, moved_later;
    // The factor 7 is odd, so the pattern repeats only after 256 bytes, and data shifted by a few
    // bytes fails the comparison.
    for (size_t i = 0; i < sizeof body; ++i) body[i] = static_cast<uint8_t>(i * 7);
    std::memset(out, 0, sizeof out);
    const auto run = run_dma([] {
        uint32_t channel;
        kelo_check(kelo_hal_dma_allocate_gpdma_channel(&channel));
        // Filled in before the handler is installed, because the handler finds its channel through
        // this record.
        completion = {channel, 0};
        kelo_hal_interrupt_set_isr(kelo_hal_dma_get_gpdma_interrupt_id(channel), on_channel, &completion);
        second_item[0] = sizeof body;
        second_item[1] = reg_bus_address(body);
        second_item[2] = reg_bus_address(out + sizeof header);
        // A link word of 0 ends the list after this item.
        second_item[3] = 0;
        reg_write32(creg(channel, CTR1), CTR1_SDW_LOG2(0) | CTR1_SINC | CTR1_DDW_LOG2(0) | CTR1_DINC);
        // Without the channel-level event each of the two items could report its own completion,
        // and the count of exactly 1 expected below would not hold.
        reg_write32(creg(channel, CTR2), CTR2_SWREQ | CTR2_TCEM(TCEM_CHANNEL));  // complete once, at the end
        // The registers themselves describe the first item, the 4-byte header; the 400-byte body
        // is loaded from memory through the link.
        reg_write32(creg(channel, CBR1), sizeof header);
        reg_write32(creg(channel, CSAR), reg_bus_address(header));
        reg_write32(creg(channel, CDAR), reg_bus_address(out));
        // The item's address is split: CLBAR takes the bits under CLBAR_LBA and CLLR those under
        // CLLR_LA. The four update flags in CLLR name the words to load, in the order in which
        // second_item stores them.
        reg_write32(creg(channel, CLBAR), reg_bus_address(second_item) & CLBAR_LBA);
        reg_write32(creg(channel, CLLR),
                    (reg_bus_address(second_item) & CLLR_LA) | CLLR_UB1 | CLLR_USA | CLLR_UDA | CLLR_ULL);
        // Written last, because EN starts the transfer with whatever the other registers hold.
        reg_write32(creg(channel, CCR), CCR_TCIE | CCR_DTEIE | CCR_ULEIE | CCR_USEIE | CCR_EN);
        while (completion.complete_interrupts == 0) kelo_delay_tick(1);

        // The same transfer again, freed while it runs.
        reg_write32(creg(channel, CBR1), sizeof header);
        // Only the size, the two addresses and the link are set again, since the second item
        // overwrote exactly these; CTR1, CTR2 and CLBAR still hold their values.
        reg_write32(creg(channel, CSAR), reg_bus_address(header));
        reg_write32(creg(channel, CDAR), reg_bus_address(out));
        reg_write32(creg(channel, CLLR),
                    (reg_bus_address(second_item) & CLLR_LA) | CLLR_UB1 | CLLR_USA | CLLR_UDA | CLLR_ULL);
        reg_write32(creg(channel, CCR), CCR_EN);
        // Lets the transfer get under way, yet is short enough that it is still running when the
        // channel is freed.
        sim::busy_wait(2 * sim::kMicro);
        kelo_hal_dma_free_gpdma_channel(channel);
        cr_after_free = reg_read32(creg(channel, CCR));
        moved_at_free = sim::chip().gpdma.bytes_moved(channel);
        sim::busy_wait(100 * sim::kMicro);
        moved_later = sim::chip().gpdma.bytes_moved(channel);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_EQ(completion.complete_interrupts, 1);
    EXPECT_EQ(std::memcmp(out, header, sizeof header), 0);
    EXPECT_EQ(std::memcmp(out + sizeof header, body, sizeof body), 0);
    EXPECT_EQ(cr_after_free & (CCR_EN | CCR_TCIE), 0u);
    // Two complete transfers would move 2 * 404 = 808 bytes, so a smaller count shows that the
    // second one was cut short.
    EXPECT_LT(moved_at_free, 2 * sizeof out);
    // Another 100 µs without a single byte moved shows that the channel has really stopped.
    EXPECT_EQ(moved_later, moved_at_free);
    EXPECT_EQ(sim::bus::violations_text(), "");
}
