// GPDMA1 model: memory-to-memory blocks with their half and complete events, transfers paced by a
// peripheral's request line, linked lists, data width conversion, and the channel's rules (registers
// locked while enabled, user setting, transfer and link errors, suspend and reset).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "access/reg.h"
#include "access/regs/gpdma.h"
#include "access/regs/rcc.h"
#include "chip.h"
#include "gpdma.h"
#include "kelo_test.h"

using namespace regs;
using namespace regs::gpdma;

namespace {

// Sink maps itself here and the two paced tests use the same address as their destination, so both
// must stay in step.
constexpr uint32_t kSinkBase = 0x4FFF0000;
constexpr uint32_t kChannel = 3;

// Leaving out the channel means kChannel. The interrupt handler reads its registers that way too,
// so a test using the handler has to run on that channel.
uint32_t creg(uint32_t reg, uint32_t channel = kChannel) { return BASE + ch(channel) + reg; }

// A peripheral that takes one byte per microsecond through its data register (offset 0), asking for
// the next one on the USART1 transmit request line.
class Sink : public sim::RegisterBlock {
public:
    // The request starts raised because write_register is the only other place that leads to
    // raising it. Starting low, the channel would wait for a request that only its own first byte
    // could cause.
    Sink() : RegisterBlock("SINK") {
        map(kSinkBase, 0x400);
        request_.set(true);
    }
    std::vector<std::pair<sim::Nanos, uint8_t>> received;

protected:
    uint32_t read_register(uint32_t) override { return 0; }
    // Takes the low byte of whatever is written, at any offset, with the simulated time of its
    // arrival. The callback it schedules captures `this`, so the Sink must still be alive when
    // that callback runs.
    void write_register(uint32_t, uint32_t value, uint32_t mask) override {
        received.emplace_back(sim::now(), static_cast<uint8_t>(value & mask));
        // Dropping the line until the callback raises it keeps consecutive bytes at least one
        // microsecond apart, which the pacing test measures.
        request_.set(false);
        sim::schedule_in(sim::kMicro, [this] { request_.set(true); });
    }

private:
    sim::DmaRequest request_{REQ_USART1_TX};
};

void clock_dma() { reg_set32(rcc::BASE + rcc::AHB1ENR, rcc::AHB1ENR_GPDMA1EN); }

// Polls until the channel is idle; returns its status.
uint32_t wait_idle(uint32_t channel = kChannel) {
    // The loop has no limit of its own, so call this only for a channel that will finish, fail or
    // be suspended.
    while ((reg_read32(creg(CSR, channel)) & CSR_IDLEF) == 0) {
    }
    return reg_read32(creg(CSR, channel));
}

// Filled from interrupt context through a plain function, hence a global. A test that compares it
// clears it before its run.
std::vector<uint32_t> g_interrupts;  // the enabled flags at each interrupt

// Masking CSR with CCR works because an event's enable bit sits at the same position as its flag.
// Events that are flagged but not enabled are therefore left out of the record.
void channel_handler() {
    const uint32_t sr = reg_read32(creg(CSR));
    g_interrupts.push_back(sr & reg_read32(creg(CCR)) & FLAGS);
    // Clears exactly the flags in the value read above, enabled or not. An event arriving after
    // that read keeps its flag and is not lost.
    reg_write32(creg(CFCR), sr & FLAGS);
}

}  // namespace

TEST(Gpdma, MemoryToMemoryBlockRaisesHalfThenCompleteAndStopsItself) {
    // Static, so that the captureless lambda given to run can reach them. The other tests here do
    // the same for their buffers and results.
    static uint32_t source[16], destination[16];
    static uint32_t cr_after, sr_after, bndt_after;
    static sim::Nanos took;
    g_interrupts.clear();
    // Word i repeats the byte i four times, so word 3 is 0x03030303 and a beat that lands in the
    // wrong word shows in the comparison.
    for (uint32_t i = 0; i < 16; ++i) source[i] = 0x01010101u * i;
    std::memset(destination, 0, sizeof destination);
    const auto run = kelo_test::run([] {
        clock_dma();
        // The handler goes in before the channel starts, so that the half event already finds it.
        sim::nvic::set_handler(static_cast<int>(irq(kChannel)), channel_handler);
        sim::nvic::enable(static_cast<int>(irq(kChannel)));
        reg_write32(creg(CTR1), CTR1_SDW_LOG2(2) | CTR1_SINC | CTR1_DDW_LOG2(2) | CTR1_DINC);
        reg_write32(creg(CTR2), CTR2_SWREQ);
        // The block size counts bytes, not beats: 64 bytes here, which makes 16 beats of four
        // bytes.
        reg_write32(creg(CBR1), sizeof source);
        reg_write32(creg(CSAR), reg_bus_address(source));
        reg_write32(creg(CDAR), reg_bus_address(destination));
        reg_write32(creg(CLLR), 0);
        const sim::Nanos start = sim::now();
        // CCR comes last because setting EN locks the other registers. The clock is read just
        // before, so the measured time includes this write and the polling.
        reg_write32(creg(CCR), CCR_TCIE | CCR_HTIE | CCR_DTEIE | CCR_USEIE | CCR_EN);
        wait_idle();
        took = sim::now() - start;
        cr_after = reg_read32(creg(CCR));
        sr_after = reg_read32(creg(CSR));
        bndt_after = reg_read32(creg(CBR1));
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(std::memcmp(source, destination, sizeof source), 0);
    // Exactly two interrupts in this order: one at the middle of the block and one at its end.
    EXPECT_EQ(g_interrupts, (std::vector<uint32_t>{HTF, TCF}));
    EXPECT_EQ(cr_after & CCR_EN, 0u);  // cleared by the hardware at the end
    EXPECT_EQ(sr_after & FLAGS, 0u);   // the handler cleared them
    EXPECT_EQ(bndt_after, 0u);
    EXPECT_GE(took, 16 * 2 * sim::kAccessTime);  // a beat costs a read and a write
    EXPECT_EQ(sim::chip().gpdma.bytes_moved(kChannel), sizeof source);
    EXPECT_EQ(sim::bus::violations_text(), "");
}

TEST(Gpdma, APeripheralsRequestPacesTheTransfer) {
    static const uint8_t text[] = "paced";
    static uint32_t sr_after;
    Sink sink;
    const auto run = kelo_test::run([] {
        clock_dma();
        // No destination increment, so all five bytes go to the Sink's one data register.
        reg_write32(creg(CTR1), CTR1_SDW_LOG2(0) | CTR1_SINC | CTR1_DDW_LOG2(0));
        // DREQ ties the request to the destination side. With CTR2_SWREQ, as in the memory tests,
        // the Sink's line would not hold the channel back.
        reg_write32(creg(CTR2), CTR2_REQSEL(REQ_USART1_TX) | CTR2_DREQ);
        // Five bytes leave out the terminating zero of "paced", which has six with it.
        reg_write32(creg(CBR1), 5);
        reg_write32(creg(CSAR), reg_bus_address(text));
        reg_write32(creg(CDAR), kSinkBase);
        reg_write32(creg(CCR), CCR_EN);
        // No interrupt is enabled in this test, so nothing clears the flags and both half and
        // complete are still set when the channel goes idle.
        sr_after = wait_idle();
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    ASSERT_EQ(sink.received.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sink.received[i].second, text[i]) << i;
        if (i > 0) {
            // A lower bound, because the channel may serve the raised request a little later than
            // the microsecond.
            EXPECT_GE(sink.received[i].first - sink.received[i - 1].first, sim::kMicro) << i;
        }
    }
    EXPECT_EQ(sr_after & (TCF | HTF), TCF | HTF);
    EXPECT_EQ(sim::bus::violations_text(), "");
}

// Three linked-list items gather three buffers into one; the first is loaded by the link transfer
// that starts a channel enabled with nothing to move.
TEST(Gpdma, ALinkedListGathersItemsAndCompletesAtEachItemWhenAsked) {
    // The sizes add up to the output: 4 bytes go to offset 0, 8 to offset 4 and 2 to offset 12,
    // which fills all 14. The values run from 1 to 14, so out[i] must be i + 1.
    static uint8_t a[4] = {1, 2, 3, 4}, b[8] = {5, 6, 7, 8, 9, 10, 11, 12}, c[2] = {13, 14};
    static uint8_t out[14];
    struct Item {  // UB1, USA, UDA, ULL (in the chip's load order)
        uint32_t br1, sar, dar, llr;
    };
    alignas(4) static Item items[3];
    g_interrupts.clear();
    std::memset(out, 0, sizeof out);
    const auto run = kelo_test::run([] {
        clock_dma();
        sim::nvic::set_handler(static_cast<int>(irq(kChannel)), channel_handler);
        sim::nvic::enable(static_cast<int>(irq(kChannel)));
        // All four update bits are set in each link, so every item loads four words in a row.
        // Clearing one would change which word of an Item goes to which register.
        const uint32_t updates = CLLR_UB1 | CLLR_USA | CLLR_UDA | CLLR_ULL;
        // The link keeps only the low address bits and CLBAR supplies the rest, so all items must
        // share the upper address bits of the array's start.
        const auto link = [&](const Item& item) { return (reg_bus_address(&item) & CLLR_LA) | updates; };
        items[0] = {sizeof a, reg_bus_address(a), reg_bus_address(out), link(items[1])};
        items[1] = {sizeof b, reg_bus_address(b), reg_bus_address(out + 4), link(items[2])};
        // A zero link ends the list, and the channel goes idle after these two bytes.
        items[2] = {sizeof c, reg_bus_address(c), reg_bus_address(out + 12), 0};
        // The width fields are left at zero, which means beats of one byte.
        reg_write32(creg(CTR1), CTR1_SINC | CTR1_DINC);
        // With TCEM_LLI each item raises its own complete event, so three items give the three TCF
        // entries expected below.
        reg_write32(creg(CTR2), CTR2_SWREQ | CTR2_TCEM(TCEM_LLI));
        reg_write32(creg(CBR1), 0);
        reg_write32(creg(CLBAR), reg_bus_address(items) & CLBAR_LBA);
        reg_write32(creg(CLLR), link(items[0]));
        // HTIE is not set, so the handler records TCF alone even if the half flag is up as well.
        reg_write32(creg(CCR), CCR_TCIE | CCR_ULEIE | CCR_USEIE | CCR_EN);
        wait_idle();
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    for (uint8_t i = 0; i < 14; ++i) EXPECT_EQ(out[i], i + 1) << int(i);
    EXPECT_EQ(g_interrupts, (std::vector<uint32_t>{TCF, TCF, TCF}));
    EXPECT_EQ(sim::bus::violations_text(), "");
}

TEST(Gpdma, DataWidthsArePackedOrPaddedAsPamSays) {
    static const uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x85, 0x66, 0x77, 0x88};
    static uint32_t packed[2], padded[8], sign_extended[8];
    const auto run = kelo_test::run([] {
        clock_dma();
        // Sets up the whole channel each time. The next call may write these registers because
        // wait_idle returned only once the previous block was over and EN had been cleared.
        const auto copy = [](uint32_t pam, uint32_t* to) {
            reg_write32(creg(CTR1), CTR1_SDW_LOG2(0) | CTR1_SINC | CTR1_DDW_LOG2(2) | CTR1_DINC | CTR1_PAM(pam));
            reg_write32(creg(CTR2), CTR2_SWREQ);
            // Eight source bytes fill two words when packed, but eight words when each byte is
            // widened to its own, hence the different array sizes.
            reg_write32(creg(CBR1), 8);
            reg_write32(creg(CSAR), reg_bus_address(bytes));
            reg_write32(creg(CDAR), reg_bus_address(to));
            reg_write32(creg(CCR), CCR_EN);
            wait_idle();
        };
        copy(PAM_PACKED, packed);
        copy(PAM_RIGHT_ALIGNED, padded);
        copy(PAM_SIGN_OR_LEFT, sign_extended);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    // The first byte read becomes the lowest byte of the word: 0x11, 0x22, 0x33, 0x44 give
    // 0x44332211.
    EXPECT_EQ(packed[0], 0x44332211u);
    EXPECT_EQ(packed[1], 0x88776685u);
    EXPECT_EQ(padded[4], 0x85u);
    // 0x85 has its top bit set and extends with ones, while 0x66 in the next word does not and
    // extends with zeros. That is why the source has 0x85 out of sequence.
    EXPECT_EQ(sign_extended[4], 0xFFFFFF85u);
    EXPECT_EQ(sign_extended[5], 0x66u);
}

TEST(Gpdma, ErrorsStopTheChannelWithTheirFlags) {
    struct Case {
        const char* what;
        uint32_t tr1, br1, sar_offset, llr;
        bool unreachable_source;
        uint32_t flag;
    };
    // In the first row 6 bytes leave 2 over after one 4-byte beat. In the second, halfwords are
    // read from an odd address. The fourth has neither a size nor a link. The last has no size
    // either, so loading the item is the first thing the channel tries.
    const Case cases[] = {
        {"a block that is not a whole number of source beats", CTR1_SDW_LOG2(2), 6, 0, 0, false, USEF},
        {"a source address not aligned to its width", CTR1_SDW_LOG2(1) | CTR1_DDW_LOG2(1), 4, 1, 0, false, USEF},
        {"a reserved data width", CTR1_SDW_LOG2(3), 8, 0, 0, false, USEF},
        {"nothing to move and no list", 0, 0, 0, 0, false, USEF},
        {"a source the bus cannot reach", 0, 4, 0, 0, true, DTEF},
        {"a linked-list item the bus cannot reach", 0, 0, 0, CLLR_UB1 | 0x100, false, ULEF},
    };
    for (const Case& c : cases) {
        static const Case* current;
        static uint32_t sr, cr;
        // The lambda cannot capture c, so the case reaches it through this static pointer.
        current = &c;
        const auto run = kelo_test::run([] {
            static uint32_t buffer[4];
            clock_dma();
            reg_write32(creg(CTR1), current->tr1);
            reg_write32(creg(CTR2), CTR2_SWREQ);
            reg_write32(creg(CBR1), current->br1);
            reg_write32(creg(CSAR), current->unreachable_source ? 0 : reg_bus_address(buffer) + current->sar_offset);
            reg_write32(creg(CDAR), reg_bus_address(buffer));
            // With the base at zero, the last case's link points at address 0x100.
            reg_write32(creg(CLBAR), 0);
            reg_write32(creg(CLLR), current->llr);
            reg_write32(creg(CCR), CCR_EN);
            sr = wait_idle();
            cr = reg_read32(creg(CCR));
            return 0;
        });
        ASSERT_TRUE(run.returned) << c.what << ": " << run.run.reason;
        // Compares all the flags, so an error that also raised half or complete would fail here.
        EXPECT_EQ(sr & FLAGS, c.flag) << c.what;
        EXPECT_EQ(cr & CCR_EN, 0u) << c.what;
    }
}

TEST(Gpdma, RegistersAreLockedWhileEnabledAndAChannelStopsBySuspendThenReset) {
    static uint32_t br1_while_enabled, sr_suspended, cr_after_reset, received_when_suspended, received_at_end;
    Sink sink;
    const auto run = kelo_test::run([] {
        static const uint8_t text[64] = {};
        clock_dma();
        reg_write32(creg(CTR1), CTR1_SINC);
        reg_write32(creg(CTR2), CTR2_REQSEL(REQ_USART1_TX) | CTR2_DREQ);
        // At one byte per microsecond, 64 bytes need over 60 microseconds, so the channel is still
        // busy when the test suspends it after about three.
        reg_write32(creg(CBR1), sizeof text);
        reg_write32(creg(CSAR), reg_bus_address(text));
        reg_write32(creg(CDAR), kSinkBase);
        reg_write32(creg(CCR), CCR_EN);
        reg_write32(creg(CBR1), 1);  // ignored: the channel is enabled
        br1_while_enabled = reg_read32(creg(CBR1));
        // Unlike the CBR1 write above, this one records no violation. The exact text compared at
        // the end depends on that.
        reg_write32(creg(CCR), 0);  // EN cannot be cleared by software: ignored
        sim::busy_wait(3 * sim::kMicro);
        reg_write32(creg(CCR), CCR_SUSP);
        // A suspended channel reports idle too, so the same wait works here although the block is
        // unfinished.
        sr_suspended = wait_idle();
        received_when_suspended = static_cast<uint32_t>(sim::chip().gpdma.bytes_moved(kChannel));
        // Reset follows only once the channel is suspended and idle, and it is what finally clears
        // EN.
        reg_write32(creg(CCR), CCR_RESET);
        cr_after_reset = reg_read32(creg(CCR));
        // Much longer than the Sink's one microsecond, so its request is up again and a channel
        // still alive would have moved more bytes.
        sim::busy_wait(5 * sim::kMicro);
        received_at_end = static_cast<uint32_t>(sim::chip().gpdma.bytes_moved(kChannel));
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    // CBR1 counts down from 64 as bytes move, so the limit leaves room for a few bytes sent before
    // the read, yet excludes the written 1.
    EXPECT_GT(br1_while_enabled, 60u);  // the write of 1 was ignored
    EXPECT_EQ(sr_suspended & SUSPF, SUSPF);
    // The first byte goes at once and the others follow a microsecond apart, so three microseconds
    // are enough for three bytes.
    EXPECT_GE(received_when_suspended, 3u);
    EXPECT_LT(received_when_suspended, 64u);
    EXPECT_EQ(cr_after_reset & (CCR_EN | CCR_SUSP), 0u);
    EXPECT_EQ(received_at_end, received_when_suspended);
    EXPECT_EQ(sim::bus::violations_text(),
              "GPDMA1: channel 3: register 0x48 written while the channel is enabled: ignored\n");
}
