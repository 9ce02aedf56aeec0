// The USART model from its registers: frame timing at the rate BRR gives, the FIFOs and overrun, what
// its receiver makes of a far end at another rate, automatic baud-rate detection, configuration the chip
// ignores while the port is enabled, and a frame cut short by disabling the port.
#include <gtest/gtest.h>

#include <vector>

#include "access/reg.h"
#include "access/regs/rcc.h"
#include "access/regs/usart.h"
#include "chip.h"
#include "kelo_test.h"
#include "uart_link.h"

using namespace regs;

namespace {

constexpr uint32_t kBase = USART2_BASE;
uint32_t at(uint32_t offset) { return kBase + offset; }
sim::Usart& port() { return sim::chip().usart2; }

void wait_for(uint32_t flag, bool set = true) {
    while (((reg_read32(at(usart::ISR)) & flag) != 0) != set) {
    }
}

// USART2 clocked (PCLK, 160 MHz), FIFOs on, enabled with the given BRR and CR1 directions.
void enable(uint32_t brr, uint32_t directions, uint32_t cr2 = 0) {
    reg_set32(rcc::BASE + rcc::APB1ENR1, rcc::APB1ENR1_USART2EN);
    reg_write32(at(usart::BRR), brr);
    reg_write32(at(usart::CR2), cr2);
    reg_write32(at(usart::CR1), usart::CR1_FIFOEN | directions | usart::CR1_UE);
}

std::vector<uint8_t> values(const std::vector<sim::UartByte>& bytes) {
    std::vector<uint8_t> out;
    for (const sim::UartByte& b : bytes) out.push_back(b.value);
    return out;
}

// A far end on USART2's line, recording what it receives.
struct FarEnd {
    std::vector<sim::UartByte> received;
    sim::UartPort uart{port().link(), sim::UartSide::Device, 921600,
                       [this](const sim::UartByte& b) { received.push_back(b); }};
    ~FarEnd() { port().link().attach(sim::UartSide::Device, nullptr); }
};

FarEnd* g_far = nullptr;

sim::TaskRun run(const std::function<void()>& body) {
    return kelo_test::run([&] {
        g_far->uart.forget();
        body();
        return 0;
    });
}

}  // namespace

TEST(Usart, FramesTakeTenBitTimesAtTheRateBrrGives) {
    FarEnd far;
    g_far = &far;
    static sim::Nanos enabled_at, complete_at;
    const auto r = run([] {
        enable(174, usart::CR1_TE);
        enabled_at = sim::now();
        for (uint8_t b : {0x12, 0x34, 0x56, 0x78}) reg_write8(at(usart::TDR), b);
        wait_for(usart::ISR_TC);
        complete_at = sim::now();
    });
    ASSERT_TRUE(r.returned) << r.run.reason;
    EXPECT_EQ(port().bit_rate(), 919540u);
    const auto& traffic = port().traffic();
    ASSERT_EQ(traffic.size(), 4u);
    // Enabling the transmitter sends an idle frame first; the frames follow back to back.
    EXPECT_NEAR(static_cast<double>(traffic[0].time - enabled_at), 10875, 50);  // from the write of UE
    for (size_t i = 1; i < traffic.size(); ++i) EXPECT_EQ(traffic[i].time - traffic[i - 1].time, 10875u) << i;
    EXPECT_GE(complete_at, traffic[3].time + 10875);
    EXPECT_LT(complete_at, traffic[3].time + 10875 + 100);
    EXPECT_EQ(values(far.received), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
}

TEST(Usart, TheNinthUnservedFrameIsAnOverrunAndIsLost) {
    FarEnd far;
    g_far = &far;
    static uint32_t isr;
    static std::vector<uint8_t> read;
    read.clear();
    const auto r = run([] {
        enable(174, usart::CR1_RE);
        g_far->uart.set_bit_rate(919540);
        g_far->uart.send("ABCDEFGHI");
        sim::busy_wait(10 * 10875);
        isr = reg_read32(at(usart::ISR));
        while (reg_read32(at(usart::ISR)) & usart::ISR_RXFNE) read.push_back(static_cast<uint8_t>(reg_read32(at(usart::RDR))));
    });
    ASSERT_TRUE(r.returned) << r.run.reason;
    EXPECT_TRUE(isr & usart::ISR_ORE);
    EXPECT_TRUE(isr & usart::ISR_RXFF);
    EXPECT_EQ(port().stats().overruns, 1u);
    EXPECT_EQ(std::string(read.begin(), read.end()), "ABCDEFGH");
    ASSERT_EQ(port().traffic().size(), 9u);
    EXPECT_TRUE(port().traffic()[8].lost);
}

TEST(Usart, FarEndRatesBeyondTheReceiversToleranceGiveLineErrors) {
    struct Case {
        double ratio;  // far end's rate against the port's
        bool clean;
    };
    for (const Case c : {Case{1.0, true}, Case{1.03, true}, Case{0.97, true}, Case{1.10, false}, Case{0.90, false}}) {
        FarEnd far;
        g_far = &far;
        static uint32_t rate;
        rate = static_cast<uint32_t>(919540 * c.ratio);
        const auto r = run([] {
            enable(174, usart::CR1_RE);
            g_far->uart.set_bit_rate(rate);
            const uint8_t bytes[] = {0x00, 0xF0, 0x0F, 0x00, 0x33, 0x00};
            g_far->uart.send(bytes, sizeof bytes);
            sim::busy_wait(8 * sim::uart_frame_time(rate));
        });
        ASSERT_TRUE(r.returned) << r.run.reason;
        const auto& stats = port().stats();
        std::vector<uint8_t> got;
        for (const auto& t : port().traffic()) got.push_back(t.value);
        const bool clean = stats.framing_errors == 0 && stats.noise_errors == 0 &&
                           got == std::vector<uint8_t>{0x00, 0xF0, 0x0F, 0x00, 0x33, 0x00};
        EXPECT_EQ(clean, c.clean) << "ratio " << c.ratio << ": " << stats.framing_errors << " framing, "
                                  << stats.noise_errors << " noise, " << got.size() << " bytes";
    }
}

TEST(Usart, AutomaticBaudRateDetectionLocksOnA0x55Frame) {
    FarEnd far;
    g_far = &far;
    static uint32_t isr, brr, first, second;
    const auto r = run([] {
        enable(1389, usart::CR1_RE, usart::CR2_ABREN | usart::CR2_ABRMOD(3));  // 115200 until measured
        g_far->uart.send("\x55");
        wait_for(usart::ISR_ABRF);
        isr = reg_read32(at(usart::ISR));
        brr = reg_read32(at(usart::BRR));
        first = reg_read32(at(usart::RDR));
        g_far->uart.send("Z");
        wait_for(usart::ISR_RXFNE);
        second = reg_read32(at(usart::RDR));
    });
    ASSERT_TRUE(r.returned) << r.run.reason;
    EXPECT_FALSE(isr & usart::ISR_ABRE);
    EXPECT_EQ(brr, 174u);  // 160 MHz / 921600
    EXPECT_EQ(first, 0x55u);
    EXPECT_EQ(second, uint32_t{'Z'});
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();

    // Another frame than the mode expects: ABRE, and the rate stays.
    const auto wrong = run([] {
        enable(1389, usart::CR1_RE, usart::CR2_ABREN | usart::CR2_ABRMOD(3));
        g_far->uart.send("\x7F");
        wait_for(usart::ISR_ABRF);
        isr = reg_read32(at(usart::ISR));
        brr = reg_read32(at(usart::BRR));
    });
    ASSERT_TRUE(wrong.returned) << wrong.run.reason;
    EXPECT_TRUE(isr & usart::ISR_ABRE);
    EXPECT_EQ(brr, 1389u);
}

TEST(Usart, RateWritesWhileEnabledAreIgnoredAndCounted) {
    FarEnd far;
    g_far = &far;
    static uint32_t brr, presc, cr1;
    const auto r = run([] {
        enable(174, usart::CR1_TE);
        reg_write32(at(usart::BRR), 1389);
        reg_write32(at(usart::PRESC), 2);
        reg_set32(at(usart::CR1), usart::CR1_OVER8);
        brr = reg_read32(at(usart::BRR));
        presc = reg_read32(at(usart::PRESC));
        cr1 = reg_read32(at(usart::CR1));
        // Disabled, the port takes them.
        reg_clear32(at(usart::CR1), usart::CR1_UE);
        reg_write32(at(usart::BRR), 1389);
    });
    ASSERT_TRUE(r.returned) << r.run.reason;
    EXPECT_EQ(brr, 174u);
    EXPECT_EQ(presc, 0u);
    EXPECT_FALSE(cr1 & usart::CR1_OVER8);
    EXPECT_EQ(port().stats().ignored_writes, 3u);
    EXPECT_EQ(port().bit_rate(), 115191u);
    ASSERT_EQ(sim::bus::violations().size(), 3u) << sim::bus::violations_text();
    EXPECT_NE(sim::bus::violations_text().find("USART2: BRR written while the port is enabled (UE = 1): ignored"),
              std::string::npos)
        << sim::bus::violations_text();
}

TEST(Usart, DisablingMidFrameCutsTheFrameOnTheLine) {
    FarEnd far;
    g_far = &far;
    const auto r = run([] {
        enable(1389, usart::CR1_TE);  // 115200: a frame takes 86.8 us
        g_far->uart.set_bit_rate(115200);
        reg_write8(at(usart::TDR), 0x00);
        reg_write8(at(usart::TDR), 0x00);
        while (sim::chip().usart2.traffic().empty()) sim::busy_wait(1000);
        sim::busy_wait(40000);  // the first frame's start and four data bits are out
        reg_clear32(at(usart::CR1), usart::CR1_UE);
        sim::busy_wait(500000);
    });
    ASSERT_TRUE(r.returned) << r.run.reason;
    EXPECT_EQ(port().stats().frames_cut, 1u);
    EXPECT_EQ(port().stats().frames_sent, 1u);  // the second never left the FIFO
    // The far end sampled a line that went high mid-frame: not the byte that was sent.
    ASSERT_EQ(far.received.size(), 1u);
    EXPECT_NE(far.received[0].value, 0x00);
}
