// The SPI driver over the SPI1 model: the back display's preset, frames with their data/command and
// chip-select levels, the configuration rule of the controller, and the hardware time-out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/reg.h"
#include "access/regs/rcc.h"
#include "access/regs/spi.h"
#include "chip.h"
#include "kelo/core/kernel.h"
#include "kelo_hal_spi.h"
#include "kelo_test.h"
#include "pins.h"

namespace {

const KeloHalSpiBusHandle* const kHandle = &kelo_hal_spi_bus_handle_back_display;

sim::Spi& model() { return sim::chip().spi1; }

struct Recorder : sim::SpiDevice {
    void frame(const sim::SpiFrame& f) override { frames.push_back(f); }
    std::vector<sim::SpiFrame> frames;
};

sim::TaskRun run_spi(std::function<int32_t()> body) {
    static std::function<int32_t()> current;
    current = std::move(body);
    return kelo_test::run([] {
        kelo_hal_spi_config_init_early();
        kelo_hal_spi_config_init();
        return current();
    });
}

}  // namespace

TEST(Spi, TheBackDisplayGetsEachByteWithItsDataCommandAndChipSelectLevels) {
    static Recorder display;
    static sim::Nanos took;
    static uint64_t sck;
    static bool cs_idle_high, cs_released_high;
    display.frames.clear();
    model().attach(&display);
    const auto run = run_spi([] {
        sim::PinDriver dc(sim::pin('C', 4), "SSD1320 driver");  // the display service's data/command line
        cs_idle_high = sim::pin('A', 6).high();
        kelo_hal_spi_acquire(kHandle);
        sck = model().sck_hz();
        dc.drive(sim::Drive::Low);
        const uint8_t window[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
        kelo_hal_spi_bus_tx(kHandle, window, sizeof window, 100);
        dc.drive(sim::Drive::High);
        std::vector<uint8_t> pixels(64);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 3);
        const sim::Nanos t0 = sim::now();
        kelo_hal_spi_bus_tx(kHandle, pixels.data(), pixels.size(), 100);
        took = sim::now() - t0;
        kelo_hal_spi_release(kHandle);
        cs_released_high = sim::pin('A', 6).high();
        return 0;
    });
    model().attach(nullptr);
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
    EXPECT_TRUE(cs_idle_high);
    EXPECT_TRUE(cs_released_high);
    // The preset's divider keeps SCK within the SSD1320's 10 MHz.
    EXPECT_EQ(sck, 10000000u);
    ASSERT_EQ(display.frames.size(), 6u + 64u);
    const uint8_t window[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
    for (size_t i = 0; i < display.frames.size(); ++i) {
        const sim::SpiFrame& f = display.frames[i];
        EXPECT_TRUE(f.cs) << i;
        EXPECT_EQ(f.dc, i >= 6) << i;
        EXPECT_EQ(f.byte, i < 6 ? window[i] : static_cast<uint8_t>((i - 6) * 3)) << i;
    }
    // 8 clocks of 100 ns per frame, back to back from the FIFO.
    EXPECT_GE(took, 64 * 800u);
    EXPECT_LT(took, 64 * 800u + 2 * sim::kMicro);
    EXPECT_EQ(model().log().size(), display.frames.size());
}

// Configuration registers written while the controller is enabled are ignored by the chip, and the
// model counts them: the driver applies its preset only while the controller is disabled.
TEST(Spi, ConfigurationWhileEnabledIsIgnoredAndCounted) {
    static uint32_t cfg1_after;
    static unsigned ignored_by_driver;
    const auto run = run_spi([] {
        kelo_hal_spi_acquire(kHandle);
        ignored_by_driver = model().ignored_config_writes();
        const uint32_t base = kelo_hal_spi_bus_1.spi;
        const uint32_t before = reg_read32(base + regs::spi::CFG1);
        reg_write32(base + regs::spi::CFG1, before & ~regs::spi::CFG1_MBR.mask());  // divider 2: 80 MHz
        cfg1_after = reg_read32(base + regs::spi::CFG1);
        EXPECT_EQ(cfg1_after, before);
        kelo_hal_spi_release(kHandle);
        kelo_hal_spi_acquire(kHandle);  // the second activation finds the controller disabled again
        kelo_hal_spi_release(kHandle);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_EQ(ignored_by_driver, 0u);
    EXPECT_EQ(model().ignored_config_writes(), 1u);
    ASSERT_EQ(sim::bus::violations().size(), 1u);
    EXPECT_EQ(sim::bus::violations()[0].text, "configuration register at offset 0x08 written while SPE is 1: ignored");
    EXPECT_EQ(regs::spi::CFG1_MBR.get(cfg1_after), 3u);
}

TEST(Spi, MisuseAndAHardwareTimeOutStopTheSystem) {
    struct Case {
        const char* what;
        int32_t (*body)();
        const char* crash;
    };
    const Case cases[] = {
        {"transmit without the bus", [] {
             const uint8_t b = 0;
             return static_cast<int32_t>(kelo_hal_spi_bus_tx(kHandle, &b, 1, 100));
         }, "kelo_check failed"},
        {"empty transfer", [] {
             kelo_hal_spi_acquire(kHandle);
             const uint8_t b = 0;
             return static_cast<int32_t>(kelo_hal_spi_bus_tx(kHandle, &b, 0, 100));
         }, "kelo_check failed"},
        {"configuration of an enabled controller", [] {
             kelo_hal_spi_acquire(kHandle);
             kelo_hal_spi_configure(kelo_hal_spi_bus_1.spi, &kelo_hal_spi_preset_back_display);
             return 0;
         }, "kelo_check failed"},
        // The transfer never starts (CSTART cleared by a disable behind the driver's back): the FIFO
        // fills, and the wait ends at the time limit.
        {"hardware time-out", [] {
             kelo_hal_spi_acquire(kHandle);
             reg_clear32(kelo_hal_spi_bus_1.spi + regs::spi::CR1, regs::spi::CR1_SPE);
             reg_set32(kelo_hal_spi_bus_1.spi + regs::spi::CR1, regs::spi::CR1_SPE);
             static const uint8_t bytes[64] = {};  // the run ends in the crash: nothing on the host heap
             return static_cast<int32_t>(kelo_hal_spi_bus_tx(kHandle, bytes, sizeof bytes, 100));
         }, "SPI transmit timeout"},
    };
    for (const Case& c : cases) {
        static int32_t (*body)();
        body = c.body;
        const auto run = run_spi([] { return body(); });
        EXPECT_FALSE(run.returned) << c.what;
        EXPECT_NE(run.run.console.find(c.crash), std::string::npos) << c.what << run.run.console;
    }
}

// SPI2 as the front display's row shift register uses it: mode 0 at the system clock divided by 8.
TEST(Spi, Spi2CarriesTheFrontDisplaysShiftRegisterBytesAt20MHz) {
    static uint64_t sck;
    const auto run = kelo_test::run([] {
        using namespace regs::spi;
        const KeloHalSpiBusCfg scan = {KeloHalSpiModeMaster, KeloHalSpiDirTxOnly, 8, KeloHalSpiPolarityLow,
                                       KeloHalSpiPhase1Edge, KeloHalSpiNssSoft, 8, KeloHalSpiMsbFirst,
                                       KeloHalSpiCrcDisable, 7};
        reg_set32(regs::rcc::BASE + regs::rcc::APB1ENR1, regs::rcc::APB1ENR1_SPI2EN);
        kelo_hal_spi_configure(regs::SPI2_BASE, &scan);
        reg_set32(regs::SPI2_BASE + CR1, CR1_SPE);
        reg_set32(regs::SPI2_BASE + CR1, CR1_CSTART);
        sck = sim::chip().spi2.sck_hz();
        reg_write8(regs::SPI2_BASE + TXDR, 0x20);
        reg_write8(regs::SPI2_BASE + TXDR, 0x21);
        while (!(reg_read32(regs::SPI2_BASE + SR) & SR_TXC)) {
        }
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
    EXPECT_EQ(sck, 20000000u);
    const auto& log = sim::chip().spi2.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].byte, 0x20);
    EXPECT_EQ(log[1].byte, 0x21);
    EXPECT_EQ(log[1].time - log[0].time, 400u);  // 8 clocks of 50 ns
}
