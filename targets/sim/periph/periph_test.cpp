// The peripheral bus and its models: access widths, DMA reach, configuration rules, oscillators and
// clock gates, pins, the trace, and the processor's reaction to a handler that never clears its source.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "access/reg.h"
#include "access/regs/rcc.h"
#include "access/regs/system.h"
#include "chip.h"
#include "kelo/core/kernel.h"
#include "kelo/core/memmgr.h"
#include "kelo_test.h"
#include "pins.h"
#include "test_peripheral.h"
#include "trace.h"

using namespace regs;

namespace {

constexpr uint32_t kBase = 0x4FFF0000;
// External interrupts follow the 16 system exceptions, so this one is exception 16 + 61 = 77 in
// the storm message further down.
constexpr int kIrq = 61;

uint32_t at(uint32_t offset) { return kBase + offset; }

// Lives on the host side, outside the run, so the recorded frames can still be read after the
// lambda has returned. The lambdas capture nothing, so they pass results out through statics.
struct Mapped {
    sim::TestPeripheral testp{kIrq, &sim::pin('A', 0), &sim::pin('A', 1)};
    Mapped() { testp.map(kBase, sim::TestPeripheral::SIZE); }
};

}  // namespace

TEST(Bus, TheWidthOfAnAccessIsTheWidthOfTheFrame) {
    Mapped m;
    const auto run = kelo_test::run([] {
        reg_write8(at(sim::TestPeripheral::DR), 0xA5);
        reg_write16(at(sim::TestPeripheral::DR), 0x1234);
        reg_write32(at(sim::TestPeripheral::DR), 0xCAFEF00D);
        reg_write8(at(sim::TestPeripheral::DR + 1), 0x7E);  // byte lane 1
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    const std::vector<sim::TestPeripheral::Frame>& f = m.testp.frames();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].width, 1u);
    EXPECT_EQ(f[0].value, 0xA5u);
    EXPECT_EQ(f[1].width, 2u);
    EXPECT_EQ(f[1].value, 0x1234u);
    EXPECT_EQ(f[2].width, 4u);
    EXPECT_EQ(f[2].value, 0xCAFEF00Du);
    EXPECT_EQ(f[3].width, 1u);
    // The byte from lane 1 arrives as 0x7E, not shifted to its place in the word as 0x7E00.
    EXPECT_EQ(f[3].value, 0x7Eu);
}

// Runs the same transfer into four kinds of memory, with one error bit for each: bit 0 the task
// stack, bit 1 the kernel heap, bit 2 the image, bit 3 the host's heap. Just the last may fail, so
// errors ends as 8.
TEST(Bus, DmaReachesRamTaskStacksAndTheImageButNotHostMemory) {
    Mapped m;
    m.testp.set_source({1, 2, 3, 4, 5, 6, 7, 8});
    static uint8_t image_buffer[8];
    static std::vector<uint8_t> host_buffer(8);
    static uint32_t errors;
    static uint8_t stack_copy[8], heap_copy[8];
    const auto run = kelo_test::run([] {
        const auto transfer = [](void* buffer) {
            // The transfer before this one has set EN, and the model ignores a write to DELAY
            // while EN is 1, so the set-up begins by disabling it.
            reg_write32(at(sim::TestPeripheral::CR), 0);
            reg_write32(at(sim::TestPeripheral::DMAADDR), reg_bus_address(buffer));
            reg_write32(at(sim::TestPeripheral::DMALEN), 8);
            reg_write32(at(sim::TestPeripheral::DELAY), 5);
            reg_write32(at(sim::TestPeripheral::CR), sim::TestPeripheral::CR_EN | sim::TestPeripheral::CR_DMAEN |
                                                        sim::TestPeripheral::CR_START);
            // DONE rises after a transfer error too, or the fourth transfer would poll here for
            // ever; DMAERR tells the two outcomes apart.
            while ((reg_read32(at(sim::TestPeripheral::SR)) & sim::TestPeripheral::SR_DONE) == 0) {
            }
            const uint32_t sr = reg_read32(at(sim::TestPeripheral::SR));
            // Both flags are cleared so that the next transfer does not see the old DONE and leave
            // its loop at once.
            reg_write32(at(sim::TestPeripheral::ICR), sim::TestPeripheral::SR_DONE | sim::TestPeripheral::SR_DMAERR);
            return (sr & sim::TestPeripheral::SR_DMAERR) != 0 ? 1u : 0u;
        };
        uint8_t on_stack[8] = {};
        errors = transfer(on_stack);
        std::memcpy(stack_copy, on_stack, 8);
        auto* heap = static_cast<uint8_t*>(kelo_malloc(8));
        errors += transfer(heap) << 1;
        std::memcpy(heap_copy, heap, 8);
        kelo_free(heap);
        errors += transfer(image_buffer) << 2;
        errors += transfer(host_buffer.data()) << 3;
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(errors, 1u << 3);  // only the host's memory is out of reach
    const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(stack_copy, expected, 8), 0);
    EXPECT_EQ(std::memcmp(heap_copy, expected, 8), 0);
    EXPECT_EQ(std::memcmp(image_buffer, expected, 8), 0);
    // One failed transfer leaves two records: the first under the model name BUS, the second for
    // the DMA itself, whose address had become 0.
    ASSERT_EQ(sim::bus::violations().size(), 2u);
    EXPECT_EQ(sim::bus::violations()[0].model, "BUS");
    EXPECT_EQ(sim::bus::violations()[1].text, "DMA to 0x00000000 (8 bytes), which the bus cannot reach: transfer error");
}

TEST(Bus, ConfigurationWhileEnabledIsIgnoredAndRecorded) {
    Mapped m;
    static uint32_t delay;
    const auto run = kelo_test::run([] {
        reg_write32(at(sim::TestPeripheral::DELAY), 7);
        reg_write32(at(sim::TestPeripheral::CR), sim::TestPeripheral::CR_EN);
        reg_write32(at(sim::TestPeripheral::DELAY), 9);
        delay = reg_read32(at(sim::TestPeripheral::DELAY));
        return 0;
    });
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(delay, 7u);
    EXPECT_EQ(sim::bus::violations_text(), "TESTP: configuration register at 0x10 written while EN is 1: ignored\n");
}

TEST(Bus, UnalignedAccessIsAUsageFault) {
    // A 32-bit read needs an address that is a multiple of four, and this one is two bytes past
    // it. The fault halts the run, so no value comes back to check.
    const auto run = kelo_test::run([] { return static_cast<int32_t>(reg_read32(rcc::BASE + rcc::CR + 2)); });
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_NE(run.run.console.find("Usage fault\r\n - unaligned access\r\n"), std::string::npos) << run.run.console;
}

// The empty handler writes nothing to ICR, so the line stays high and the interrupt is taken again
// as soon as the handler returns. The task never gets past its delay, and the simulator halts the
// run.
TEST(Bus, AHandlerThatNeverClearsItsLevelSourceEndsTheRun) {
    Mapped m;
    const auto run = kelo_test::run([] {
        sim::nvic::set_handler(kIrq, [] {});
        sim::nvic::enable(kIrq);
        reg_write32(at(sim::TestPeripheral::CR),
                    sim::TestPeripheral::CR_EN | sim::TestPeripheral::CR_IE | sim::TestPeripheral::CR_START);
        kelo_delay_tick(1);
        return 0;
    });
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_EQ(run.run.reason,
              "interrupt storm: exception 77 taken 1000000 times in a row, its handler never clears its source");
}

TEST(Rcc, OscillatorsBecomeReadyAfterTheirStartUpWithTheirInterrupt) {
    static sim::Nanos ready;
    static int interrupts;
    interrupts = 0;
    const auto run = kelo_test::run([] {
        sim::nvic::set_handler(9, [] {
            ++interrupts;
            // Without this write the ready flag stays up in CIFR, the line stays high and the
            // handler is entered again without end.
            reg_write32(rcc::BASE + rcc::CICR, rcc::CI_HSERDY);
        });
        sim::nvic::enable(9);
        reg_write32(rcc::BASE + rcc::CIER, rcc::CI_HSERDY);
        const sim::Nanos t = sim::now();
        reg_set32(rcc::BASE + rcc::CR, rcc::CR_HSEON);
        while ((reg_read32(rcc::BASE + rcc::CR) & rcc::CR_HSERDY) == 0) {
        }
        ready = sim::now() - t;
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    // HSE takes 2 ms by default, so the poll must end between 2,000,000 ns and 2,001,000 ns; the
    // extra microsecond covers the register accesses around the wait.
    EXPECT_GE(ready, 2 * sim::kMilli);
    EXPECT_LT(ready, 2 * sim::kMilli + sim::kMicro);
    EXPECT_EQ(interrupts, 1);
}

TEST(Icache, WaySelectionOnlyWhileDisabled) {
    static uint32_t cr;
    const auto run = kelo_test::run([] {
        reg_clear32(icache::BASE + icache::CR, icache::CR_EN);
        // EN and WAYSEL may be set in one write, because the cache is still off when it arrives.
        // The clear that follows writes EN back as 1, so its change to WAYSEL is refused.
        reg_set32(icache::BASE + icache::CR, icache::CR_EN | icache::CR_WAYSEL);
        reg_clear32(icache::BASE + icache::CR, icache::CR_WAYSEL);  // enabled: ignored
        cr = reg_read32(icache::BASE + icache::CR);
        return 0;
    });
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(cr, icache::CR_EN | icache::CR_WAYSEL);
    EXPECT_EQ(sim::bus::violations_text(), "ICACHE: WAYSEL written while the cache is enabled: ignored\n");
}

TEST(Pins, LevelsFromDriversAndPullsAreTracedWithContentionRecorded) {
    static std::vector<std::pair<sim::Nanos, sim::Level>> seen;
    static sim::Nanos t0;
    seen.clear();
    const auto run = kelo_test::run([] {
        t0 = sim::now();
        sim::Pin& p = sim::pin('B', 9);
        // Declared before the driver, so the driver is destroyed first and the watch is still
        // there for its release. That adds no entry, as the GPIO already holds the pin high.
        sim::PinWatch watch(p, [](sim::Level l) { seen.emplace_back(sim::now(), l); });
        sim::PinDriver device(p, "charger");
        p.set_gpio(sim::Drive::None, sim::Pull::Up);  // open-drain line with its pull-up: high
        sim::busy_wait(sim::kMicro);
        device.drive(sim::Drive::Low);  // the device pulls it low
        sim::busy_wait(sim::kMicro);
        // At 2 µs the level stays low, because low wins, so neither the watch nor the trace gets
        // an entry; the violation is the one sign of it.
        p.set_gpio(sim::Drive::High, sim::Pull::Up);  // and the chip drives it high: contention
        sim::busy_wait(sim::kMicro);
        device.drive(sim::Drive::None);
        return 0;
    });
    ASSERT_TRUE(run.returned);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(t0, sim::Level::High));
    EXPECT_EQ(seen[1], std::make_pair(t0 + 1000, sim::Level::Low));
    EXPECT_EQ(seen[2], std::make_pair(t0 + 3000, sim::Level::High));
    EXPECT_EQ(sim::bus::violations_text(), "PB9: driven high by GPIO and low by charger at once\n");
    const auto at_time = [](sim::Nanos t) { return "#" + std::to_string(t0 + t) + "\n"; };
    // PB9 is the one signal, since a pin joins the trace at its first level change. It joins with
    // the level it had before, hence the z at time 0.
    EXPECT_EQ(sim::trace().vcd(),
              "$version marlock virtual board $end\n$timescale 1ns $end\n$scope module board $end\n"
              "$scope module pins $end\n$var wire 1 ! PB9 $end\n$upscope $end\n$upscope $end\n$enddefinitions $end\n"
              "#0\n$dumpvars\nz!\n$end\n" +
                  at_time(0) + "1!\n" + at_time(1000) + "0!\n" + at_time(3000) + "1!\n");
}
