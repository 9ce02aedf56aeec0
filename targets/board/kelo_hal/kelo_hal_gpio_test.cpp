// The pin driver over the GPIO, EXTI and PWR models: configuration and its checks, the standby pull
// mirror, pin interrupts (slots by pin number, rising then falling, edges while masked, leaving an
// interrupt mode), and the start-up of the pin hardware.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/reg.h"
#include "access/regs/cortex_m33.h"
#include "access/regs/exti.h"
#include "access/regs/gpio.h"
#include "access/regs/pwr.h"
#include "access/regs/rcc.h"
#include "chip.h"
#include "kelo_hal_gpio.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_resources.h"
#include "kelo_test.h"
#include "pins.h"

using namespace regs;

namespace {

// A fresh device with the pin hardware started as the image starts it.
sim::TaskRun run_pins(const std::function<int32_t()>& body) {
    // The vector table is what lets a simulated pin edge reach the driver's handlers. Without it
    // the callback tests below would have nothing to call record_call.
    kelo_test::Options options;
    options.run.vector_table = kelo_hal_interrupt_vector_table();
    options.run.before_scheduler = [] {
        // The driver mirrors pulls into PWR registers, and a peripheral's registers need its clock
        // running first, so this bit is set before the early start-up.
        reg_set32(rcc::BASE + rcc::AHB3ENR, rcc::AHB3ENR_PWREN);
        kelo_hal_resources_init_early();
    };
    return kelo_test::run(body, options);
}

// A failed check ends the run instead of returning, so its text has to be recovered from what the
// device printed on the console.
std::string crash_message(const sim::TaskRun& run) { return kelo_test::crash_report(run.run.console); }

uint32_t exti_reg(uint32_t offset) { return reg_read32(exti::BASE + offset); }

// The pin field is a one-bit mask, not a number. These two share pin number 5 on different ports,
// which makes them compete for one interrupt slot in InterruptSlotRules.
const GpioPin pa5 = {GpioPortA, 1u << 5};
const GpioPin pc5 = {GpioPortC, 1u << 5};

}  // namespace

TEST(Gpio, ConfigurationChecksStopTheSystemWithTheirTexts) {
    struct Case {
        const char* what;
        // A plain function pointer, so the case lambdas cannot capture. What they use must be
        // local, static or at namespace scope, as pa5 is.
        int32_t (*body)();
        const char* text;
    };
    const Case cases[] = {
        {"a port past J", [] {
             const GpioPin p = {static_cast<GpioPort>(GpioPortJ + 0x400), 1};
             kelo_hal_gpio_init_simple(&p, GpioModeInput);
             return int32_t{0};
         }, "Invalid argument"},
        {"a port between two ports", [] {
             // Port values are register base addresses, so A + 4 lies inside port A's register
             // block and is not the base of a port. A check on the range alone would let it
             // through.
             const GpioPin p = {static_cast<GpioPort>(GpioPortA + 4), 1};
             kelo_hal_gpio_init_simple(&p, GpioModeInput);
             return int32_t{0};
         }, "Invalid argument"},
        {"no pin", [] {
             const GpioPin p = {GpioPortA, 0};
             kelo_hal_gpio_init_simple(&p, GpioModeInput);
             return int32_t{0};
         }, "Invalid argument"},
        {"two pins", [] {
             // 0x0011 has bits 0 and 4 set. Together with the zero mask above, this pins the rule
             // that exactly one bit must be set.
             const GpioPin p = {GpioPortA, 0x0011};
             kelo_hal_gpio_init_simple(&p, GpioModeInput);
             return int32_t{0};
         }, "Invalid argument"},
        {"an unknown pull", [] {
             kelo_hal_gpio_init(&pa5, GpioModeInput, static_cast<GpioPull>(3), GpioSpeedLow);
             return int32_t{0};
         }, "Incorrect GpioPull"},
        {"an unknown mode", [] {
             kelo_hal_gpio_init_simple(&pa5, static_cast<GpioMode>(12));
             return int32_t{0};
         }, "Incorrect GpioMode"},
        {"an alternate function without a function number", [] {
             // This call has no parameter for the function number, so the alternate modes have to
             // go through kelo_hal_gpio_init_ex. The mode itself is valid, hence the general check
             // text rather than "Incorrect GpioMode".
             kelo_hal_gpio_init(&pa5, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow);
             return int32_t{0};
         }, "kelo_check failed"},
    };
    // Each case gets its own run, because the expected halt ends the device it happens on.
    for (const Case& c : cases) {
        const auto run = run_pins(c.body);
        EXPECT_EQ(run.run.end, sim::RunEnd::Halted) << c.what;
        EXPECT_NE(crash_message(run).find(c.text), std::string::npos) << c.what << ": " << run.run.console;
    }
}

// Reconfigures one pin four times without a reset between, so each snapshot shows both what a
// setup writes and what it leaves behind from the one before.
TEST(Gpio, ConfigurationReachesTheRegistersAndThePullIsMirroredForStandby) {
    struct Seen {
        uint32_t moder, otyper, ospeedr, pupdr, afrh, pucra, pdcra;
    };
    static std::vector<Seen> seen;
    // The vector is static and would keep its entries if the test were repeated in one process,
    // which would break the count of four.
    seen.clear();
    const auto run = run_pins([] {
        const auto look = [] {
            const uint32_t a = GpioPortA;
            // The snapshot is of PA8. Pin 8 has its function number in AFRH, the register for pins
            // 8 to 15, and bit 8 in OTYPER and in the two PWR pull registers.
            seen.push_back({gpio::two_bits(8).get(reg_read32(a + gpio::MODER)), (reg_read32(a + gpio::OTYPER) >> 8) & 1,
                            gpio::two_bits(8).get(reg_read32(a + gpio::OSPEEDR)),
                            gpio::two_bits(8).get(reg_read32(a + gpio::PUPDR)),
                            gpio::afr_field(8).get(reg_read32(a + gpio::AFRH)),
                            (reg_read32(pwr::BASE + pwr::PUCRA) >> 8) & 1, (reg_read32(pwr::BASE + pwr::PDCRA) >> 8) & 1});
        };
        kelo_hal_gpio_init_ex(&gpio_i2s_sck, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedVeryHigh, GpioAltFn13SAI1);
        look();
        // Going straight from pull-up to pull-down checks that the old mirror bit is dropped:
        // PUCRA goes 1 to 0 while PDCRA goes 0 to 1.
        kelo_hal_gpio_init_ex(&gpio_i2s_sck, GpioModeAltFunctionOpenDrain, GpioPullDown, GpioSpeedMedium, GpioAltFn4I2C1);
        look();
        kelo_hal_gpio_init(&gpio_i2s_sck, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedHigh);
        look();
        kelo_hal_gpio_init_simple(&gpio_i2s_sck, GpioModeAnalog);
        look();
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    ASSERT_EQ(seen.size(), 4u);
    // The last two rows also show leftovers. The function number stays 4 from the second setup
    // because neither later mode is alternate, and analog keeps the open-drain bit of the third.
    // Speed falls from 2 to 0 because the simple call selects the lowest speed.
    const Seen expected[] = {
        {gpio::MODE_ALTERNATE, 0, 3, gpio::PULL_UP, 13, 1, 0},
        {gpio::MODE_ALTERNATE, 1, 1, gpio::PULL_DOWN, 4, 0, 1},
        {gpio::MODE_OUTPUT, 1, 2, gpio::PULL_NONE, 4, 0, 0},
        {gpio::MODE_ANALOG, 1, 0, gpio::PULL_NONE, 4, 0, 0},
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].moder, expected[i].moder) << i;
        EXPECT_EQ(seen[i].otyper, expected[i].otyper) << i;
        EXPECT_EQ(seen[i].ospeedr, expected[i].ospeedr) << i;
        EXPECT_EQ(seen[i].pupdr, expected[i].pupdr) << i;
        EXPECT_EQ(seen[i].afrh, expected[i].afrh) << i;
        EXPECT_EQ(seen[i].pucra, expected[i].pucra) << i;
        EXPECT_EQ(seen[i].pdcra, expected[i].pdcra) << i;
    }
    EXPECT_EQ(sim::bus::violations_text(), "");
}

TEST(Gpio, AnOutputStartsAtTheWrittenLevelAndReadsItBack) {
    static bool read_high, read_low, read_analog;
    const auto run = run_pins([] {
        sim::PinWatch watch(sim::pin('A', 4), [](sim::Level l) {
            // The reset line goes straight from floating to high: no glitch low.
            EXPECT_NE(l, sim::Level::Low);
        });
        // The level is written while the pin is not yet an output, so it waits in the output
        // register. With the two calls swapped, the pin would first drive the register's reset
        // level, low, and the watch would fail.
        kelo_hal_gpio_write(&gpio_917_rst, true);
        kelo_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
        read_high = kelo_hal_gpio_read(&gpio_917_rst);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_TRUE(read_high);
    const auto run2 = run_pins([] {
        kelo_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
        kelo_hal_gpio_write(&gpio_917_rst, false);
        // Checks the driver's reading and the simulated wire separately, so a read that merely
        // echoed the written value would not be enough.
        read_low = !kelo_hal_gpio_read(&gpio_917_rst) && !sim::pin('A', 4).high();
        // Analog mode disconnects the digital input, so the read gives false even though the
        // outside device drives the wire high.
        kelo_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
        sim::PinDriver device(sim::pin('A', 4), "SiWx917");
        device.drive(sim::Drive::High);
        read_analog = kelo_hal_gpio_read(&gpio_917_rst);
        return 0;
    });
    ASSERT_TRUE(run2.returned) << run2.run.reason;
    EXPECT_TRUE(read_low);
    EXPECT_FALSE(read_analog);
}

namespace {

// The rising and falling pending registers as they stood when the callback ran, which is how the
// tests see the order of serving and clearing.
struct Call {
    uint32_t rpr;
    uint32_t fpr;
};
// Shared by two tests, so each clears it first. Its address also serves as the callback context,
// which lets record_call check that the context arrives unchanged.
std::vector<Call> g_calls;

void record_call(void* context) {
    EXPECT_EQ(context, &g_calls);
    g_calls.push_back({exti_reg(exti::RPR1), exti_reg(exti::FPR1)});
}

}  // namespace

TEST(Gpio, BothEdgesCallTheSameCallbackRisingFirstAndEdgesWhileMaskedStayPending) {
    g_calls.clear();
    static size_t calls_while_masked;
    static uint32_t pending_after;
    const auto run = run_pins([] {
        sim::PinDriver frame_pulse(sim::pin('C', 5), "SSD1320");
        // Gives the line a known low level before the triggers are armed, so the High and Low
        // below make one rising and one falling edge.
        frame_pulse.drive(sim::Drive::Low);
        kelo_hal_gpio_init_simple(&gpio_back_display_fr, GpioModeInterruptRiseFall);
        kelo_hal_gpio_add_int_callback(&gpio_back_display_fr, record_call, &g_calls);
        // Masks the line but leaves its edge triggers on, so the two edges are recorded as pending
        // without a call.
        kelo_hal_gpio_disable_int_callback(&gpio_back_display_fr);
        frame_pulse.drive(sim::Drive::High);
        frame_pulse.drive(sim::Drive::Low);
        calls_while_masked = g_calls.size();
        kelo_hal_gpio_enable_int_callback(&gpio_back_display_fr);  // both pending edges are served now
        pending_after = exti_reg(exti::RPR1) | exti_reg(exti::FPR1);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_EQ(calls_while_masked, 0u);
    // Stops the test here if the count is wrong, as the lines below index both entries.
    ASSERT_EQ(g_calls.size(), 2u);
    // The rising edge's call sees both pending; the falling edge's call comes after the rising flag was cleared.
    EXPECT_EQ(g_calls[0].rpr, 1u << 5);
    EXPECT_EQ(g_calls[0].fpr, 1u << 5);
    EXPECT_EQ(g_calls[1].rpr, 0u);
    EXPECT_EQ(g_calls[1].fpr, 1u << 5);
    EXPECT_EQ(pending_after, 0u);
}

TEST(Gpio, InterruptSlotRules) {
    // Static, so the captureless case lambdas can name it.
    static const auto noop = [](void*) {};
    struct Case {
        const char* what;
        int32_t (*body)();
        bool crashes;
    };
    const Case cases[] = {
        {"a second callback for the same pin number on another port", [] {
             kelo_hal_gpio_init_simple(&pc5, GpioModeInterruptRise);
             kelo_hal_gpio_add_int_callback(&pc5, noop, nullptr);
             // PA5 has the same pin number as PC5, so adding its callback finds slot 5 taken. The
             // different port and edge do not matter.
             kelo_hal_gpio_init_simple(&pa5, GpioModeInterruptFall);
             kelo_hal_gpio_add_int_callback(&pa5, noop, nullptr);
             return int32_t{0};
         }, true},
        {"a callback for another pin number", [] {
             // Neither pin is put in an interrupt mode first: taking a slot does not depend on the
             // pin's mode. Slots 5 and 0 do not collide.
             kelo_hal_gpio_add_int_callback(&pc5, noop, nullptr);
             kelo_hal_gpio_add_int_callback(&gpio_bq25798_irq, noop, nullptr);
             return int32_t{0};
         }, false},
        {"no callback", [] {
             kelo_hal_gpio_add_int_callback(&pc5, nullptr, nullptr);
             return int32_t{0};
         }, true},
        {"no pin", [] {
             kelo_hal_gpio_add_int_callback(nullptr, noop, nullptr);
             return int32_t{0};
         }, true},
    };
    for (const Case& c : cases) {
        const auto run = run_pins(c.body);
        if (c.crashes) {
            EXPECT_EQ(run.run.end, sim::RunEnd::Halted) << c.what;
            EXPECT_NE(crash_message(run).find("kelo_check failed"), std::string::npos) << c.what;
        } else {
            EXPECT_TRUE(run.returned) << c.what << ": " << run.run.reason;
        }
    }
}

TEST(Gpio, LeavingAnInterruptModeMasksTheLineAndClearsItsTriggersButKeepsTheSlot) {
    // The results are static and are stored before the deliberate halt at the end of the body, so
    // they can still be checked after a run that never returns.
    static uint32_t imr, rtsr, ftsr, rpr;
    static size_t calls;
    g_calls.clear();
    const auto run = run_pins([] {
        sim::PinDriver device(sim::pin('C', 0), "BQ25798");
        device.drive(sim::Drive::High);
        kelo_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
        kelo_hal_gpio_add_int_callback(&gpio_bq25798_irq, record_call, &g_calls);
        kelo_hal_gpio_disable_int_callback(&gpio_bq25798_irq);
        device.drive(sim::Drive::Low);  // pending, masked
        kelo_hal_gpio_enable_int_callback(&gpio_bq25798_irq);
        calls = g_calls.size();
        // The line is unmasked here, so this rising edge is served at once as the second call. The
        // masked falling edge after it becomes the third.
        device.drive(sim::Drive::High);
        kelo_hal_gpio_disable_int_callback(&gpio_bq25798_irq);
        device.drive(sim::Drive::Low);  // pending while masked, served once unmasked
        kelo_hal_gpio_enable_int_callback(&gpio_bq25798_irq);
        kelo_hal_gpio_init_simple(&gpio_bq25798_irq, GpioModeOutputPushPull);
        imr = exti_reg(exti::IMR1) & 1;
        rtsr = exti_reg(exti::RTSR1) & 1;
        ftsr = exti_reg(exti::FTSR1) & 1;
        // The outside driver lets go before the pin is driven high, so the two do not fight. The
        // write then makes a real rising edge, which must leave no pending flag now that the
        // triggers are off.
        device.drive(sim::Drive::None);
        kelo_hal_gpio_write(&gpio_bq25798_irq, true);
        rpr = exti_reg(exti::RPR1) & 1;
        // The slot is still taken.
        kelo_hal_gpio_add_int_callback(&gpio_bq25798_irq, record_call, &g_calls);
        return 0;
    });
    EXPECT_EQ(calls, 1u);
    // One call for each of the three edges made in interrupt mode. A fourth would mean that the
    // edge made as an output still got through.
    EXPECT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(imr, 0u);
    EXPECT_EQ(rtsr, 0u);
    EXPECT_EQ(ftsr, 0u);
    EXPECT_EQ(rpr, 0u);
    // Halting is the expected end: the second add finds the slot still taken, so the body does not
    // reach its return.
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_NE(crash_message(run).find("kelo_check failed"), std::string::npos) << run.run.console;
}

TEST(Gpio, InterruptModesSelectExactlyTheirEdgesAndEventModesTheEventMask) {
    struct Case {
        GpioMode mode;
        uint32_t rtsr, ftsr, emr;
    };
    const Case cases[] = {
        {GpioModeInterruptRise, 1, 0, 0},   {GpioModeInterruptFall, 0, 1, 0}, {GpioModeInterruptRiseFall, 1, 1, 0},
        {GpioModeEventRise, 1, 0, 1},       {GpioModeEventFall, 0, 1, 1},     {GpioModeEventRiseFall, 1, 1, 1},
    };
    for (const Case& c : cases) {
        static GpioMode mode;
        static uint32_t rtsr, ftsr, emr, exticr, moder, imr;
        // Assigned on each pass, because an initialiser on the static would run on the first pass
        // alone and every case would test the first mode.
        mode = c.mode;
        const auto run = run_pins([] {
            // Sets both triggers first, so the next call must also clear the edge it does not
            // want. For GpioModeInterruptRise, ftsr has to go from 1 back to 0.
            kelo_hal_gpio_init_simple(&pc5, GpioModeInterruptRiseFall);  // whatever came before
            kelo_hal_gpio_init_simple(&pc5, mode);
            rtsr = (exti_reg(exti::RTSR1) >> 5) & 1;
            ftsr = (exti_reg(exti::FTSR1) >> 5) & 1;
            emr = (exti_reg(exti::EMR1) >> 5) & 1;
            // Read whole, unlike the bits above, so the check also catches another line being
            // unmasked.
            imr = exti_reg(exti::IMR1);
            exticr = exti::exticr_field(5).get(exti_reg(exti::exticr(5)));
            moder = gpio::two_bits(5).get(reg_read32(GpioPortC + gpio::MODER));
            return 0;
        });
        ASSERT_TRUE(run.returned) << run.run.reason;
        EXPECT_EQ(rtsr, c.rtsr) << int(c.mode);
        EXPECT_EQ(ftsr, c.ftsr) << int(c.mode);
        EXPECT_EQ(emr, c.emr) << int(c.mode);
        EXPECT_EQ(imr, 0u) << int(c.mode);  // the mask is the callback operations' business
        // The field holds the port's index, counting A as 0, so port C reads 2.
        EXPECT_EQ(exticr, 2u) << int(c.mode);
        // Interrupt and event modes have no code of their own in MODER; the pin is an ordinary
        // input there.
        EXPECT_EQ(moder, gpio::MODE_INPUT) << int(c.mode);
    }
}

TEST(Gpio, StartUpClocksThePortsAndEnablesTheSixteenLinesAtPriorityTen) {
    static uint32_t ahb2enr1, iser0;
    static uint8_t priorities[16];
    const auto run = run_pins([] {
        ahb2enr1 = reg_read32(rcc::BASE + rcc::AHB2ENR1);
        // The first enable word covers interrupts 0 to 31, which includes the sixteen consecutive
        // EXTI lines.
        iser0 = reg_read32(nvic::BASE + nvic::ISER);
        for (uint32_t line = 0; line < 16; ++line)
            priorities[line] = reg_read8(nvic::BASE + nvic::IPR + exti::EXTI0_IRQ + line);
        return static_cast<int32_t>(kelo_hal_gpio_get_pin_num(&gpio_front_display_dclk_ospi_clk));
    });
    ASSERT_TRUE(run.returned);
    // Ten bits, one clock enable for each port from A to J.
    EXPECT_EQ(ahb2enr1 & 0x3FF, 0x3FFu);
    EXPECT_EQ(iser0 & (0xFFFFu << exti::EXTI0_IRQ), 0xFFFFu << exti::EXTI0_IRQ);
    // The chip keeps a priority in the upper four bits of its byte, so priority 10 reads back as
    // 160.
    for (uint8_t p : priorities) EXPECT_EQ(p, 10 << 4);
    // The body returned the pin number through the run's result: the mask 1 << 10 must convert to
    // 10.
    EXPECT_EQ(run.result, 10);
    // Two names for one physical pin, so configuring either changes the other.
    EXPECT_EQ(gpio_audio_en.port, gpio_917_swo.port);
    EXPECT_EQ(gpio_audio_en.pin, gpio_917_swo.pin);
}
