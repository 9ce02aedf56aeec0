// The chip backend of the bus pins: GPIO registers of ports A and B (RM0456, "General-purpose I/Os").
#include "access/bus_pins.h"

#include "access/reg.h"
#include "access/regs/rcc.h"
#include "access/regs/stm32u5.h"

namespace {

constexpr uint32_t MODER = 0x00, OTYPER = 0x04, OSPEEDR = 0x08, PUPDR = 0x0C, BSRR = 0x18, AFRL = 0x20;
// The values of these three enums are the registers' own field encodings; setup shifts them into
// place unchanged.
enum Mode : uint32_t { Input = 0, Output = 1, Alternate = 2, Analog = 3 };
enum Speed : uint32_t { Low = 0, Medium = 1 };
enum PullUp : uint32_t { NoPull = 0, Up = 1 };

uint32_t port(char letter) { return regs::GPIOA_BASE + static_cast<uint32_t>(letter - 'A') * regs::GPIO_PORT_STRIDE; }

// In BSRR the low half sets pins, the high half resets them and zero bits do nothing, so one write
// changes one pin without a read: pin 6 goes high with bit 6 and low with bit 22.
void level(char letter, unsigned pin, bool high) { reg_write32(port(letter) + BSRR, high ? 1u << pin : 1u << (pin + 16)); }

void setup(char letter, unsigned pin, Mode mode, bool open_drain, Speed speed, PullUp pull, unsigned af) {
    const uint32_t base = port(letter);
    // The port's clock comes first: without it the register writes below would have no effect.
    reg_set32(regs::rcc::BASE + regs::rcc::AHB2ENR1, regs::rcc::AHB2ENR1_GPIOAEN << (letter - 'A'));
    reg_modify32(base + OSPEEDR, 3u << (2 * pin), speed << (2 * pin));
    reg_modify32(base + PUPDR, 3u << (2 * pin), pull << (2 * pin));
    reg_modify32(base + OTYPER, 1u << pin, (open_drain ? 1u : 0u) << pin);
    // Each of the two registers holds eight 4-bit fields: pin 9 uses the second one, at AFRL + 4,
    // bits 4..7.
    if (mode == Alternate) reg_modify32(base + AFRL + 4 * (pin / 8), 0xFu << (4 * (pin % 8)), af << (4 * (pin % 8)));
    // The mode is switched last, so the pin takes its new role with speed, pull, output type and
    // function already in place.
    reg_modify32(base + MODER, 3u << (2 * pin), mode << (2 * pin));
}

}  // namespace

extern "C" {

void bus_pins_i2c1(bool active) {
    if (active) {
        setup('B', 8, Alternate, true, Low, NoPull, 4);
        setup('B', 9, Alternate, true, Low, NoPull, 4);
        return;
    }
    level('B', 9, true);
    level('B', 8, true);
    setup('B', 9, Analog, false, Low, NoPull, 0);
    setup('B', 8, Analog, false, Low, NoPull, 0);
}

void bus_pins_back_display_spi(bool init) {
    level('A', 6, true);
    if (!init) {
        setup('A', 6, Analog, false, Low, NoPull, 0);
        return;
    }
    setup('A', 6, Output, false, Medium, Up, 0);
    setup('A', 5, Alternate, false, Medium, NoPull, 5);
    setup('A', 7, Alternate, false, Medium, NoPull, 5);
}

void bus_pins_back_display_cs(bool high) { level('A', 6, high); }

}  // extern "C"
