// GPIO and EXTI models: what a pin's registers make of it, the input data register, the ports' reset
// values, alternate-function outputs, and the EXTI rules (selected edges pending while masked,
// write-1-to-clear, line selection, events).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/reg.h"
#include "access/regs/exti.h"
#include "access/regs/gpio.h"
#include "access/regs/rcc.h"
#include "chip.h"
#include "kelo_test.h"
#include "pins.h"

using namespace regs;

namespace {

uint32_t port(char letter) { return gpio::port_base(static_cast<uint32_t>(letter - 'A')); }

// Sets ten bits, one for each port. Without its clock a port's registers cannot be reached and an
// access ends in a bus fault, as a later test checks.
void clock_ports() { reg_write32(rcc::BASE + rcc::AHB2ENR1, 0x3FF); }

// Changes only the bits of f, so the settings of neighbouring pins or lines survive.
void set_field(uint32_t address, regs::Field f, uint32_t value) { reg_modify32(address, f.mask(), f(value)); }

// PC4 configured through its registers.
void configure_pc4(uint32_t mode, bool open_drain, bool odr, uint32_t pull, uint32_t af = 0) {
    // MODER is written last, so the pin enters its mode with pull, output type, data and function
    // already in place. Written first, an output would briefly drive the old ODR bit.
    set_field(port('C') + gpio::PUPDR, gpio::two_bits(4), pull);
    reg_modify32(port('C') + gpio::OTYPER, 1u << 4, open_drain ? 1u << 4 : 0);
    reg_modify32(port('C') + gpio::ODR, 1u << 4, odr ? 1u << 4 : 0);
    set_field(port('C') + gpio::AFRL, gpio::afr_field(4), af);
    set_field(port('C') + gpio::MODER, gpio::two_bits(4), mode);
}

}  // namespace

TEST(Gpio, ModesDrivePinsAndTheInputRegisterReadsThem) {
    struct Case {
        const char* what;
        uint32_t mode;
        bool open_drain;
        bool odr;
        uint32_t pull;
        sim::Drive device;      // a device on the pin
        int af_output;          // -1: none; else the level of a peripheral's output on AF 7
        uint32_t af;            // AFR value
        sim::Level level;
        bool idr;
    };
    using sim::Drive;
    using sim::Level;
    // Level and input bit are expected separately because they can differ: in the analog row the
    // device holds the pin high while IDR reads 0. In the last row the output sits on function 7
    // but AFR selects 5, so the pin is released and the pull-down decides.
    const Case cases[] = {
        {"floating input", gpio::MODE_INPUT, false, false, gpio::PULL_NONE, Drive::None, -1, 0, Level::Floating, false},
        {"input with pull-up", gpio::MODE_INPUT, false, false, gpio::PULL_UP, Drive::None, -1, 0, Level::High, true},
        {"device beats the pull-down", gpio::MODE_INPUT, false, false, gpio::PULL_DOWN, Drive::High, -1, 0, Level::High, true},
        {"push-pull 1", gpio::MODE_OUTPUT, false, true, gpio::PULL_NONE, Drive::None, -1, 0, Level::High, true},
        {"push-pull 0", gpio::MODE_OUTPUT, false, false, gpio::PULL_UP, Drive::None, -1, 0, Level::Low, false},
        {"open-drain 1 with pull-up", gpio::MODE_OUTPUT, true, true, gpio::PULL_UP, Drive::None, -1, 0, Level::High, true},
        {"open-drain 1 floats", gpio::MODE_OUTPUT, true, true, gpio::PULL_NONE, Drive::None, -1, 0, Level::Floating, false},
        {"open-drain 1 pulled low by a device", gpio::MODE_OUTPUT, true, true, gpio::PULL_UP, Drive::Low, -1, 0, Level::Low, false},
        {"analog: pulls off, input reads 0", gpio::MODE_ANALOG, false, false, gpio::PULL_UP, Drive::High, -1, 0, Level::High, false},
        {"alternate function 7 low", gpio::MODE_ALTERNATE, false, false, gpio::PULL_UP, Drive::None, 0, 7, Level::Low, false},
        {"alternate function 7 high", gpio::MODE_ALTERNATE, false, false, gpio::PULL_NONE, Drive::None, 1, 7, Level::High, true},
        {"alternate function 7, open drain, released", gpio::MODE_ALTERNATE, true, false, gpio::PULL_NONE, Drive::None, 1, 7, Level::Floating, false},
        {"another function selected", gpio::MODE_ALTERNATE, false, false, gpio::PULL_DOWN, Drive::None, 1, 5, Level::Low, false},
    };
    for (const Case& c : cases) {
        static const Case* current;
        static sim::Level level;
        static uint32_t idr;
        current = &c;
        const auto run = kelo_test::run([] {
            // The device and the output live only inside the run, so the level is read there and
            // not after it.
            sim::PinDriver device(sim::pin('C', 4), "device");
            device.drive(current->device);
            std::unique_ptr<sim::AltFunctionOutput> out;
            // Zero and one both create an output, low or high; only -1 leaves the pin without one.
            if (current->af_output >= 0) {
                out = std::make_unique<sim::AltFunctionOutput>(sim::pin('C', 4), 7, "USART1");
                out->drive(current->af_output == 1);
            }
            clock_ports();
            configure_pc4(current->mode, current->open_drain, current->odr, current->pull, current->af);
            level = sim::pin('C', 4).level();
            // Keeps PC4's bit alone, so the comparison below does not depend on the port's other
            // pins.
            idr = reg_read32(port('C') + gpio::IDR) & (1u << 4);
            return 0;
        });
        ASSERT_TRUE(run.returned) << c.what << ": " << run.run.reason;
        EXPECT_EQ(level, c.level) << c.what;
        EXPECT_EQ(idr != 0, c.idr) << c.what;
        // In no row do the port and the device drive against each other, so no contention may be
        // recorded.
        EXPECT_EQ(sim::bus::violations_text(), "") << c.what;
    }
}

TEST(Gpio, AnOutputReadsBackTheLevelOnThePinAndContentionIsRecorded) {
    static uint32_t idr_alone, idr_fought;
    const auto run = kelo_test::run([] {
        clock_ports();
        configure_pc4(gpio::MODE_OUTPUT, false, true, gpio::PULL_NONE);
        idr_alone = reg_read32(port('C') + gpio::IDR);
        // Connected only after the first read, so the two values differ by this device alone.
        sim::PinDriver device(sim::pin('C', 4), "shorted device");
        device.drive(sim::Drive::Low);
        idr_fought = reg_read32(port('C') + gpio::IDR);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    // The whole register can be compared because the port's other pins are still analog and read
    // 0.
    EXPECT_EQ(idr_alone, 1u << 4);
    // Low wins when both sides drive, so the input shows the pin's real level and not the 1 in
    // ODR.
    EXPECT_EQ(idr_fought, 0u);
    EXPECT_EQ(sim::bus::violations_text(), "PC4: driven high by GPIO and low by shorted device at once\n");
}

TEST(Gpio, BitSetResetAndResetValues) {
    // One ODR value is kept for each step; the last element holds what reading BSRR gives.
    static uint32_t odr[4], moder_a, moder_b, moder_c, pupdr_a;
    const auto run = kelo_test::run([] {
        clock_ports();
        moder_a = reg_read32(port('A') + gpio::MODER);
        moder_b = reg_read32(port('B') + gpio::MODER);
        moder_c = reg_read32(port('C') + gpio::MODER);
        pupdr_a = reg_read32(port('A') + gpio::PUPDR);
        const uint32_t c = port('C');
        reg_write32(c + gpio::BSRR, 0x00000011);
        odr[0] = reg_read32(c + gpio::ODR);
        // The upper half resets pins 0 and 4 and the lower half sets pin 0. Pin 4 is only reset,
        // so 0x11 becomes 0x01.
        reg_write32(c + gpio::BSRR, 0x00110001);  // pin 0 set and reset at once: set wins
        odr[1] = reg_read32(c + gpio::ODR);
        reg_write32(c + gpio::BRR, 0x0001);
        odr[2] = reg_read32(c + gpio::ODR);
        odr[3] = reg_read32(c + gpio::BSRR);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(odr[0], 0x11u);
    EXPECT_EQ(odr[1], 0x01u);
    EXPECT_EQ(odr[2], 0x00u);
    EXPECT_EQ(odr[3], 0u);  // write only
    EXPECT_EQ(moder_a, gpio::MODER_RESET_A);
    EXPECT_EQ(moder_b, gpio::MODER_RESET_B);
    // Two set bits for each of the 16 pins, so the whole port starts analog. PC4 therefore floats
    // in the last check.
    EXPECT_EQ(moder_c, 0xFFFFFFFFu);
    EXPECT_EQ(pupdr_a, gpio::PUPDR_RESET_A);
    // The debug port's pins keep their pulls from reset on.
    EXPECT_EQ(sim::pin('A', 13).level(), sim::Level::High);
    // PA14 has a pull-down, unlike PA13 and PB4 with their pull-ups, so low is its proper reset
    // level and not a missing pull.
    EXPECT_EQ(sim::pin('A', 14).level(), sim::Level::Low);
    EXPECT_EQ(sim::pin('B', 4).level(), sim::Level::High);
    EXPECT_EQ(sim::pin('C', 4).level(), sim::Level::Floating);
}

TEST(Gpio, PortsAreBehindTheirClocksAndReservedPullsAreRecorded) {
    // Port D's clock is never enabled in this run. The read stops the run instead of returning, so
    // the checks look at how it ended and at its console output.
    const auto unclocked = kelo_test::run([] { return static_cast<int32_t>(reg_read32(port('D') + gpio::IDR)); });
    EXPECT_EQ(unclocked.run.end, sim::RunEnd::Halted);
    EXPECT_NE(unclocked.run.console.find("Bus fault:"), std::string::npos);

    const auto run = kelo_test::run([] {
        clock_ports();
        // Pin 4's pair starts at bit 8. The reserved value is refused and the pair keeps its reset
        // value 0, which the read below returns.
        reg_write32(port('C') + gpio::PUPDR, 0x3u << 8);
        return static_cast<int32_t>(reg_read32(port('C') + gpio::PUPDR));
    });
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(sim::bus::violations_text(), "GPIOC: PUPDR of PC4 written with 0b11 (reserved)\n");
}

namespace {

int g_exti5_calls;

void exti5_handler() {
    ++g_exti5_calls;
    // The handler does not look at which edge came, so it clears the pending bits of both.
    reg_write32(exti::BASE + exti::RPR1, 1u << 5);
    reg_write32(exti::BASE + exti::FPR1, 1u << 5);
}

// PC5 as an input with line 5 routed to port C and both triggers, its interrupt line enabled in the
// interrupt controller; the EXTI mask is the test's.
void route_pc5() {
    // The clocks come first, since the port's registers need them. The pin becomes an input before
    // the triggers are selected, so setting it up cannot leave an edge pending.
    clock_ports();
    set_field(port('C') + gpio::MODER, gpio::two_bits(5), gpio::MODE_INPUT);
    // Ports are numbered from A as 0, so 2 selects port C.
    set_field(exti::BASE + exti::exticr(5), exti::exticr_field(5), 2);
    reg_write32(exti::BASE + exti::RTSR1, 1u << 5);
    reg_write32(exti::BASE + exti::FTSR1, 1u << 5);
    sim::nvic::set_handler(exti::EXTI0_IRQ + 5, exti5_handler);
    sim::nvic::enable(exti::EXTI0_IRQ + 5);
}

}  // namespace

TEST(Exti, SelectedEdgesSetPendingBitsThatStayWhileMaskedAndAreClearedByWritingOne) {
    // Element 0 is read while masked, element 1 around the unmasked interrupts, and element 2
    // after the falling trigger is switched off.
    static uint32_t rpr[3], fpr[3];
    static int calls_masked, calls_unmasked;
    g_exti5_calls = 0;
    const auto run = kelo_test::run([] {
        route_pc5();
        sim::PinDriver device(sim::pin('C', 5), "OLED");
        device.drive(sim::Drive::Low);
        device.drive(sim::Drive::High);  // rising, masked
        rpr[0] = reg_read32(exti::BASE + exti::RPR1);
        fpr[0] = reg_read32(exti::BASE + exti::FPR1);
        // Copied now because the counter goes on rising; the edge is pending but must not have
        // called the handler yet.
        calls_masked = g_exti5_calls;
        // The handler runs before the next statement, so the count is already 1 and the following
        // read finds RPR1 cleared.
        reg_write32(exti::BASE + exti::IMR1, 1u << 5);  // the pending edge fires now
        calls_unmasked = g_exti5_calls;
        rpr[1] = reg_read32(exti::BASE + exti::RPR1);
        // FPR1 reads 0 straight afterwards because the handler has cleared it. That this edge
        // fired shows only in the final count of 2.
        device.drive(sim::Drive::Low);  // falling, unmasked: fires at once
        fpr[1] = reg_read32(exti::BASE + exti::FPR1);
        // Only selected edges count, and only from the selected port.
        reg_write32(exti::BASE + exti::FTSR1, 0);
        // Masked again, so the rising edge below stays pending for the read instead of being
        // cleared by the handler.
        reg_write32(exti::BASE + exti::IMR1, 0);
        device.drive(sim::Drive::High);
        device.drive(sim::Drive::Low);
        sim::PinDriver other(sim::pin('A', 5), "other");
        other.drive(sim::Drive::High);
        rpr[2] = reg_read32(exti::BASE + exti::RPR1);
        fpr[2] = reg_read32(exti::BASE + exti::FPR1);
        // Writing the set bit back clears it, and the read returned as the run's result must then
        // give 0.
        reg_write32(exti::BASE + exti::RPR1, 1u << 5);
        return static_cast<int32_t>(reg_read32(exti::BASE + exti::RPR1));
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(rpr[0], 1u << 5);
    EXPECT_EQ(fpr[0], 0u);  // driving the floating (low) input low was no edge
    EXPECT_EQ(calls_masked, 0);
    EXPECT_EQ(calls_unmasked, 1);
    EXPECT_EQ(rpr[1], 0u);
    EXPECT_EQ(fpr[1], 0u);  // cleared by its handler
    EXPECT_EQ(g_exti5_calls, 2);
    // From the rising edge on PC5, whose trigger is still selected. The falling edge after it
    // leaves no trace, as its trigger is off.
    EXPECT_EQ(rpr[2], 1u << 5);
    EXPECT_EQ(fpr[2], 0u);
    EXPECT_EQ(run.result, 0);
}

TEST(Exti, ChangingTheSelectedPortIsAnEdgeAndAnalogPinsGiveNone) {
    static uint32_t rpr_after_select, rpr_after_analog, fpr_after_analog;
    const auto run = kelo_test::run([] {
        route_pc5();
        sim::PinDriver pa5(sim::pin('A', 5), "high device");
        pa5.drive(sim::Drive::High);
        set_field(port('A') + gpio::MODER, gpio::two_bits(5), gpio::MODE_INPUT);
        // The line's input goes from low to high although no pin changes, and that counts as a
        // rising edge.
        set_field(exti::BASE + exti::exticr(5), exti::exticr_field(5), 0);  // PC5 (low) -> PA5 (high)
        rpr_after_select = reg_read32(exti::BASE + exti::RPR1);
        // The line is not unmasked in this test, so no handler clears the bit and the test does it
        // itself.
        reg_write32(exti::BASE + exti::RPR1, 1u << 5);
        // An analog pin's input is 0 whatever the level: going analog is the falling edge, then nothing.
        set_field(port('A') + gpio::MODER, gpio::two_bits(5), gpio::MODE_ANALOG);
        // Removes the edge caused by going analog. Zeros at the end then show that the two drives
        // below caused none.
        reg_write32(exti::BASE + exti::FPR1, 1u << 5);
        pa5.drive(sim::Drive::Low);
        pa5.drive(sim::Drive::High);
        rpr_after_analog = reg_read32(exti::BASE + exti::RPR1);
        fpr_after_analog = reg_read32(exti::BASE + exti::FPR1);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(rpr_after_select, 1u << 5);
    EXPECT_EQ(rpr_after_analog, 0u);
    EXPECT_EQ(fpr_after_analog, 0u);
}

TEST(Exti, EventMaskSendsEventsAndSoftwareRequestsPend) {
    static uint32_t rpr;
    const auto run = kelo_test::run([] {
        route_pc5();
        // Only the event mask is set and not the interrupt mask, so edges are counted as events
        // without calling the handler.
        reg_write32(exti::BASE + exti::EMR1, 1u << 5);
        sim::PinDriver device(sim::pin('C', 5), "OLED");
        device.drive(sim::Drive::High);
        device.drive(sim::Drive::Low);
        // Both edges are pending by now. Clearing them leaves the software request as the only bit
        // that can show in RPR1.
        reg_write32(exti::BASE + exti::RPR1, 1u << 5);
        reg_write32(exti::BASE + exti::FPR1, 1u << 5);
        reg_write32(exti::BASE + exti::SWIER1, 1u << 3);
        rpr = reg_read32(exti::BASE + exti::RPR1);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(sim::chip().exti.events(5), 2u);
    EXPECT_EQ(rpr, 1u << 3);
}
