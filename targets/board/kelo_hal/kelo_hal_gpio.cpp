/*
 * Sets up pins through the port registers and passes pin edges on to callbacks. Configuration
 * checks the pin record, then writes speed, pull and mode inside a critical section, and either
 * routes the pin's EXTI line or releases it. The slot table, indexed by pin number, is shared by
 * registration and the interrupt handlers. An interrupt reaches a callback once the start-up step
 * has enabled the vectors, the pin has an interrupt mode and its line is unmasked.
 */
#include "kelo_hal_gpio.h"

#include "access/memory_map.h"
#include "access/reg.h"
#include "access/regs/cortex_m33.h"
#include "access/regs/exti.h"
#include "access/regs/gpio.h"
#include "access/regs/pwr.h"
#include "kelo/core/check.h"
#include "kelo_hal_critical.h"

using namespace regs;

namespace {

constexpr uint32_t kExtiPriority = 10;
constexpr uint32_t kPriorityBits = 4;

// The enum values are used directly as register addresses, so the first and last port are checked
// against the register layout.
static_assert(GpioPortA == gpio::port_base(0) && GpioPortJ == gpio::port_base(9), "ports are named by their bases");

struct Slot {
    GpioExtiCallback callback;
    void* context;
};

// Filled by kelo_hal_gpio_add_int_callback and read by exti_handler. Nothing here empties a slot,
// so a second registration for the same pin number fails its check.
MEMORY_MAP_RESET_DATA Slot g_slots[exti::GPIO_LINES];

// Ports lie 0x400 apart, so GpioPortC gives 0x800 / 0x400 = 2.
uint32_t port_index(const GpioPin* gpio) { return (gpio->port - GPIOA_BASE) / GPIO_PORT_STRIDE; }
// The count of trailing zeros is undefined for a zero mask, so callers must have ruled that out.
// Mask 0x0020 gives 5.
uint32_t pin_number(const GpioPin* gpio) { return static_cast<uint32_t>(__builtin_ctz(gpio->pin)); }
uint32_t reg(const GpioPin* gpio, uint32_t offset) { return gpio->port + offset; }

void check_pin(const GpioPin* gpio) {
    kelo_check(gpio != nullptr);
    // The lower bound is tested first because the subtraction is unsigned and would wrap for a
    // smaller address.
    const bool port_ok = gpio->port >= GPIOA_BASE && (gpio->port - GPIOA_BASE) % GPIO_PORT_STRIDE == 0 &&
                         port_index(gpio) < gpio::PORTS;
    // Clearing the lowest set bit must leave nothing: 0x0020 & 0x001F is 0, while 0x0030 & 0x002F
    // leaves 0x0020 and is refused.
    const bool one_bit = gpio->pin != 0 && (gpio->pin & (gpio->pin - 1)) == 0;
    if (!port_ok || !one_bit) kelo_crash("Invalid argument");
}

// A read-modify-write of a register shared with other pins or lines; it relies on the critical
// section taken in kelo_hal_gpio_init_ex.
void write_field(uint32_t address, regs::Field field, uint32_t value) {
    reg_modify32(address, field.mask(), field(value));
}

// Standby pulls of the power controller follow the pin's pull, so that the pin keeps its level when
// the chip sleeps in Standby.
void mirror_pull(const GpioPin* gpio, GpioPull pull) {
    const uint32_t pu = pwr::BASE + pwr::PUCRA + port_index(gpio) * pwr::PORT_STRIDE;
    const uint32_t pd = pwr::BASE + pwr::PDCRA + port_index(gpio) * pwr::PORT_STRIDE;
    switch (pull) {
        case GpioPullNo:
            reg_clear32(pu, gpio->pin);
            reg_clear32(pd, gpio->pin);
            return;
        case GpioPullUp:
            reg_set32(pu, gpio->pin);
            reg_clear32(pd, gpio->pin);
            return;
        case GpioPullDown:
            reg_clear32(pu, gpio->pin);
            reg_set32(pd, gpio->pin);
            return;
    }
    // Reached only by a value outside the enum, as each case above returns.
    kelo_crash("Incorrect GpioPull");
}

// Pins with the same number on different ports share one line; its EXTICR field holds the index of
// the port that currently owns it.
bool line_routed_here(const GpioPin* gpio) {
    const uint32_t line = pin_number(gpio);
    return exti::exticr_field(line).get(reg_read32(exti::BASE + exti::exticr(line))) == port_index(gpio);
}

void set_bit(uint32_t address, uint32_t bit, bool on) {
    if (on) reg_set32(address, bit);
    else reg_clear32(address, bit);
}

// Both edge selections are written each time, so going from both edges to falling only also
// removes the rising trigger. The interrupt mask is not touched.
void configure_exti(const GpioPin* gpio, bool rising, bool falling, bool event) {
    const uint32_t line = pin_number(gpio);
    write_field(exti::BASE + exti::exticr(line), exti::exticr_field(line), port_index(gpio));
    set_bit(exti::BASE + exti::RTSR1, gpio->pin, rising);
    set_bit(exti::BASE + exti::FTSR1, gpio->pin, falling);
    if (event) reg_set32(exti::BASE + exti::EMR1, gpio->pin);
}

// A pin leaving an interrupt mode with its line unmasked: mask it, clear its triggers and what is pending.
void release_exti(const GpioPin* gpio) {
    // Without the routing test, making PC5 an output would silence a callback that belongs to PA5.
    if (!line_routed_here(gpio) || (reg_read32(exti::BASE + exti::IMR1) & gpio->pin) == 0) return;
    // Masked and stripped of its triggers first, so no new edge can become pending after the two
    // clearing writes below.
    reg_clear32(exti::BASE + exti::IMR1, gpio->pin);
    reg_clear32(exti::BASE + exti::RTSR1, gpio->pin);
    reg_clear32(exti::BASE + exti::FTSR1, gpio->pin);
    reg_write32(exti::BASE + exti::RPR1, gpio->pin);
    reg_write32(exti::BASE + exti::FPR1, gpio->pin);
}

// The handler of EXTI line `line`: rising edge first, then falling; each calls the slot's callback,
// then clears its pending bit.
template <uint32_t Line>
void exti_handler() {
    // The line is a template argument, so each vector has its own fixed bit and slot.
    constexpr uint32_t bit = 1u << Line;
    constexpr uint32_t kPending[] = {exti::RPR1, exti::FPR1};
    for (const uint32_t pending : kPending) {
        if ((reg_read32(exti::BASE + pending) & bit) == 0) continue;
        const Slot slot = g_slots[Line];
        // With an empty slot the pending bit is still cleared below; left set, it would raise the
        // interrupt again without end.
        if (slot.callback != nullptr) slot.callback(slot.context);
        reg_write32(exti::BASE + pending, bit);
    }
}

}  // namespace

extern "C" {

void kelo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    check_pin(gpio);
    kelo_check(speed <= GpioSpeedVeryHigh);
    const uint32_t n = pin_number(gpio);
    KeloHalCritical critical;
    write_field(reg(gpio, gpio::OSPEEDR), gpio::two_bits(n), speed);
    // An unknown pull would become PULL_NONE here, but mirror_pull stops the system before PUPDR
    // is written.
    const uint32_t pupd = pull == GpioPullUp ? gpio::PULL_UP : pull == GpioPullDown ? gpio::PULL_DOWN : gpio::PULL_NONE;
    mirror_pull(gpio, pull);
    write_field(reg(gpio, gpio::PUPDR), gpio::two_bits(n), pupd);

    uint32_t moder;
    switch (mode) {
        case GpioModeInterruptRise:
        case GpioModeInterruptFall:
        case GpioModeInterruptRiseFall:
        case GpioModeEventRise:
        case GpioModeEventFall:
        case GpioModeEventRiseFall: {
            const bool rising = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall ||
                                mode == GpioModeEventRise || mode == GpioModeEventRiseFall;
            const bool falling = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall ||
                                 mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
            write_field(reg(gpio, gpio::MODER), gpio::two_bits(n), gpio::MODE_INPUT);
            // Relies on the enum order: the event modes are the last three values, 9 to 11.
            // Returning here skips release_exti, so an unmasked line stays unmasked.
            configure_exti(gpio, rising, falling, mode >= GpioModeEventRise);
            return;
        }
        case GpioModeInput: moder = gpio::MODE_INPUT; break;
        case GpioModeOutputPushPull:
        case GpioModeOutputOpenDrain: moder = gpio::MODE_OUTPUT; break;
        case GpioModeAltFunctionPushPull:
        case GpioModeAltFunctionOpenDrain: moder = gpio::MODE_ALTERNATE; break;
        case GpioModeAnalog: moder = gpio::MODE_ANALOG; break;
        default: kelo_crash("Incorrect GpioMode");
    }
    // Runs only for modes that use no EXTI line; an unknown mode has already stopped above.
    release_exti(gpio);
    if (moder == gpio::MODE_ALTERNATE) {
        // The selector must be 0..15; GpioAltFnUnused is 16 and fails.
        kelo_check(alt_fn < GpioAltFnUnused);
        write_field(reg(gpio, gpio::afr(n)), gpio::afr_field(n), alt_fn);
    }
    if (moder == gpio::MODE_OUTPUT || moder == gpio::MODE_ALTERNATE) {
        const bool open_drain = mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain;
        set_bit(reg(gpio, gpio::OTYPER), gpio->pin, open_drain);
    }
    // The mode goes last, so the pin takes on its new role with pull, alternate function and
    // output type already in place.
    write_field(reg(gpio, gpio::MODER), gpio::two_bits(n), moder);
}

void kelo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // These modes need a function number, and this call can only pass GpioAltFnUnused.
    kelo_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    kelo_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void kelo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    kelo_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

// The low half of BSRR sets pins and the high half resets them: for pin 5, 0x00000020 drives high
// and 0x00200000 drives low.
void kelo_hal_gpio_write(const GpioPin* gpio, bool high) {
    // One write of BSRR: no read-modify-write race with interrupts.
    reg_write32(reg(gpio, gpio::BSRR), high ? gpio->pin : static_cast<uint32_t>(gpio->pin) << 16);
}

bool kelo_hal_gpio_read(const GpioPin* gpio) { return (reg_read32(reg(gpio, gpio::IDR)) & gpio->pin) != 0; }

void kelo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback callback, void* context) {
    kelo_check(gpio != nullptr);
    kelo_check(callback != nullptr);
    const uint32_t line = kelo_hal_gpio_get_pin_num(gpio);
    KeloHalCritical critical;
    // Checked inside the critical section, so two callers cannot both find the slot empty.
    kelo_check(g_slots[line].callback == nullptr);
    g_slots[line] = {callback, context};
    // Unmasked after the slot is filled, so an edge already pending finds its callback.
    reg_set32(exti::BASE + exti::IMR1, gpio->pin);
}

void kelo_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    kelo_check(gpio != nullptr);
    // IMR1 holds the mask bits of all the lines, so an interrupt changing another bit between the
    // read and the write would have its change lost.
    KeloHalCritical critical;
    reg_set32(exti::BASE + exti::IMR1, gpio->pin);
}

void kelo_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    kelo_check(gpio != nullptr);
    KeloHalCritical critical;
    reg_clear32(exti::BASE + exti::IMR1, gpio->pin);
}

uint8_t kelo_hal_gpio_get_pin_num(const GpioPin* gpio) {
    kelo_check(gpio != nullptr && gpio->pin != 0);
    return static_cast<uint8_t>(pin_number(gpio));
}

void kelo_hal_gpio_init_early(void) {
    for (uint32_t line = 0; line < exti::GPIO_LINES; ++line) {
        const uint32_t irq = exti::EXTI0_IRQ + line;
        // The priority sits in the top four bits of its byte: 10 << 4 = 0xA0.
        reg_write8(nvic::BASE + nvic::IPR + irq, static_cast<uint8_t>(kExtiPriority << (8 - kPriorityBits)));
        // One enable bit per interrupt, 32 to a word: number 37 would be bit 5 of the second word.
        // Zeros written to ISER change nothing, so no read is needed.
        reg_write32(nvic::BASE + nvic::ISER + 4 * (irq / 32), 1u << (irq % 32));
    }
}

// The sixteen EXTI vectors belong to the pin driver (kelo_hal_interrupt.cpp has weak defaults).
void EXTI0_IRQHandler(void) { exti_handler<0>(); }
void EXTI1_IRQHandler(void) { exti_handler<1>(); }
void EXTI2_IRQHandler(void) { exti_handler<2>(); }
void EXTI3_IRQHandler(void) { exti_handler<3>(); }
void EXTI4_IRQHandler(void) { exti_handler<4>(); }
void EXTI5_IRQHandler(void) { exti_handler<5>(); }
void EXTI6_IRQHandler(void) { exti_handler<6>(); }
void EXTI7_IRQHandler(void) { exti_handler<7>(); }
void EXTI8_IRQHandler(void) { exti_handler<8>(); }
void EXTI9_IRQHandler(void) { exti_handler<9>(); }
void EXTI10_IRQHandler(void) { exti_handler<10>(); }
void EXTI11_IRQHandler(void) { exti_handler<11>(); }
void EXTI12_IRQHandler(void) { exti_handler<12>(); }
void EXTI13_IRQHandler(void) { exti_handler<13>(); }
void EXTI14_IRQHandler(void) { exti_handler<14>(); }
void EXTI15_IRQHandler(void) { exti_handler<15>(); }

}  // extern "C"
