// GPIO model: the ten ports' registers (mode, output type, speed, pull, alternate function, input and
// output data, bit set/reset) driving the chip's side of the pins (pins.h).
//
// What a pin does follows from its mode, as on the chip:
// - input: released, with its pull; IDR reads the pin's level.
// - output: push-pull drives ODR's level; open-drain drives low for 0 and releases for 1. IDR reads the
//   pin's level, so an output reads back what it drives (or low, when something else pulls it down).
// - alternate function: the pin carries the output of the peripheral whose function number AFR
//   selects (AltFunctionOutput below), push-pull or open-drain as OTYPER says; a function without an
//   output (a receive line) releases the pin.
// - analog: released, pulls off, and IDR reads 0 (the input's trigger is off), so EXTI sees no edges.
// A floating input reads low. Pulls and speeds are applied as written; 0b11 in PUPDR (reserved) is a
// violation.
//
// Every change of a pin's digital input (the IDR bit) goes to EXTI, which turns it into edges.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "access/regs/gpio.h"
#include "bus.h"
#include "pins.h"

namespace sim {

class Exti;

class GpioPort : public RegisterBlock {
public:
    explicit GpioPort(char letter);
    // Reset values (the debug port's pins on A and B included), applied to the pins.
    void reset();
    void connect(Exti* exti) { exti_ = exti; }

    char letter() const { return letter_; }
    unsigned index() const { return static_cast<unsigned>(letter_ - 'A'); }
    // The pin's mode (regs::gpio::MODE_*), and whether it carries alternate function `af`.
    unsigned mode(unsigned n) const { return (moder_ >> (2 * n)) & 3; }
    bool routed(unsigned n, unsigned af) const;
    // The pin's digital input, as IDR and EXTI see it.
    bool input(unsigned n) const { return (input_ >> n) & 1; }
    // Drives pin n as its registers and the peripherals' outputs say.
    void apply(unsigned n);

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    void apply_all();
    void sample(unsigned n);

    char letter_;
    Exti* exti_ = nullptr;
    uint32_t moder_ = 0, otyper_ = 0, ospeedr_ = 0, pupdr_ = 0, odr_ = 0, hslvr_ = 0;
    std::array<uint32_t, 2> afr_{};
    uint16_t input_ = 0;
    std::vector<std::unique_ptr<PinWatch>> watches_;
};

// A peripheral model's output on a pin through the pin's alternate function `af` (USART TX, SPI SCK,
// I2C SDA...). The level reaches the pin only while the pin's GPIO is in alternate-function mode with
// that function; OTYPER makes it push-pull or open-drain (an open-drain 1 releases the line).
//
//   sim::AltFunctionOutput tx(sim::pin('B', 6), 7, "USART1");
//   tx.drive(true);                       // idle high
//   if (!tx.routed()) violation("TX pin not routed");
class AltFunctionOutput {
public:
    AltFunctionOutput(Pin& pin, unsigned af, std::string peripheral);
    ~AltFunctionOutput();
    AltFunctionOutput(const AltFunctionOutput&) = delete;
    AltFunctionOutput& operator=(const AltFunctionOutput&) = delete;

    void drive(bool high);
    bool level() const { return high_; }
    bool routed() const;
    Pin& pin() const { return pin_; }
    unsigned function() const { return af_; }
    const std::string& peripheral() const { return peripheral_; }

private:
    Pin& pin_;
    unsigned af_;
    std::string peripheral_;
    bool high_ = true;
};

// The port of a pin, and whether the pin carries alternate function `af` (for a peripheral's inputs).
GpioPort& gpio_port_of(const Pin& pin);
bool alternate_function_routed(const Pin& pin, unsigned af);

}  // namespace sim
