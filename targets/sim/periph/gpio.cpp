/*
 * Turns port register writes into drives and pulls on the pins, and pin levels back into input
 * bits. A write that matters to the pins ends in apply_all, which works out each pin's drive from
 * its mode and from ODR or the matching AltFunctionOutput, then samples the result. Level changes
 * from outside reach the same sampling through the pin watches, and only changed bits go on to
 * EXTI. Ports and outputs find each other through two file-level tables, so an output may be built
 * before its port and is picked up when the port next applies its pins.
 */
#include "gpio.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "exti.h"

namespace sim {

namespace {

using namespace regs::gpio;

std::array<GpioPort*, PORTS> g_ports{};
std::vector<AltFunctionOutput*> g_outputs;

GpioPort* find_port(const Pin& pin) {
    // A letter below 'A' wraps to a huge unsigned index, so the one comparison rejects both ends.
    // The result is also null for a port not constructed yet.
    const unsigned index = static_cast<unsigned>(pin.port() - 'A');
    return index < PORTS ? g_ports[index] : nullptr;
}

// The output of the peripheral a pin's alternate function selects (the newest, if several claim it).
const AltFunctionOutput* output_for(const Pin& pin, unsigned af) {
    // Pins are compared by address. When the newest output goes away, the search finds the next
    // older one for the same pin and function again.
    for (auto it = g_outputs.rbegin(); it != g_outputs.rend(); ++it)
        if (&(*it)->pin() == &pin && (*it)->function() == af) return *it;
    return nullptr;
}

}  // namespace

// The table and the watches hold this object's address, so a port must stay where it was built.
// The registers are zero until reset() gives them their reset values.
GpioPort::GpioPort(char letter) : RegisterBlock(std::string("GPIO") + letter), letter_(letter) {
    g_ports[index()] = this;
    for (unsigned n = 0; n < 16; ++n)
        watches_.push_back(std::make_unique<PinWatch>(pin(letter_, n), [this, n](Level) { sample(n); }));
}

void GpioPort::reset() {
    moder_ = letter_ == 'A' ? MODER_RESET_A : letter_ == 'B' ? MODER_RESET_B : MODER_RESET;
    ospeedr_ = letter_ == 'A' ? OSPEEDR_RESET_A : letter_ == 'B' ? OSPEEDR_RESET_B : 0;
    pupdr_ = letter_ == 'A' ? PUPDR_RESET_A : letter_ == 'B' ? PUPDR_RESET_B : 0;
    otyper_ = odr_ = hslvr_ = 0;
    afr_ = {};
    // Cleared directly, so EXTI hears of no falling edges. The sampling that follows reports pins
    // that read high after reset, such as PA13 with its pull-up.
    input_ = 0;
    apply_all();
}

bool GpioPort::routed(unsigned n, unsigned af) const {
    // Each AFR word serves eight pins, so pin 9 is looked up in afr_[1].
    return mode(n) == MODE_ALTERNATE && afr_field(n).get(afr_[n / 8]) == af;
}

void GpioPort::apply(unsigned n) {
    Pin& p = pin(letter_, n);
    const bool open_drain = (otyper_ >> n) & 1;
    const auto level_drive = [open_drain](bool high) {
        return high ? (open_drain ? Drive::None : Drive::High) : Drive::Low;
    };
    Drive drive = Drive::None;
    switch (mode(n)) {
        case MODE_OUTPUT: drive = level_drive((odr_ >> n) & 1); break;
        case MODE_ALTERNATE: {
            const AltFunctionOutput* out = output_for(p, afr_field(n).get(afr_[n / 8]));
            if (out != nullptr) drive = level_drive(out->level());
            break;
        }
        default: break;
    }
    Pull pull = Pull::None;
    if (mode(n) != MODE_ANALOG) {  // the analog switch disconnects the pulls
        const uint32_t p_bits = two_bits(n).get(pupdr_);
        pull = p_bits == PULL_UP ? Pull::Up : p_bits == PULL_DOWN ? Pull::Down : Pull::None;
    }
    p.set_gpio(drive, pull);
    // Needed even when the level stays the same: a pin held high by a device loses its input bit
    // when it goes analog, and no watch would report that.
    sample(n);
}

void GpioPort::apply_all() {
    for (unsigned n = 0; n < 16; ++n) apply(n);
}

void GpioPort::sample(unsigned n) {
    const bool high = mode(n) != MODE_ANALOG && pin(letter_, n).high();
    // Repeated samples of an unchanged input stop here, so reapplying all 16 pins creates no false
    // edges.
    if (high == input(n)) return;
    // Updated before EXTI is told, so code that runs because of the edge reads the new IDR value.
    input_ = static_cast<uint16_t>(high ? input_ | (1u << n) : input_ & ~(1u << n));
    if (exti_ != nullptr) exti_->input_changed(index(), n, high);
}

uint32_t GpioPort::read_register(uint32_t offset) {
    switch (offset) {
        case MODER: return moder_;
        case OTYPER: return otyper_;
        case OSPEEDR: return ospeedr_;
        case PUPDR: return pupdr_;
        case IDR: return input_;
        case ODR: return odr_;
        case BSRR:
        case BRR: return 0;  // write only
        case AFRL: return afr_[0];
        case AFRH: return afr_[1];
        case HSLVR: return hslvr_;
        default: return unmodelled_read(offset);
    }
}

void GpioPort::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    switch (offset) {
        case MODER: store(moder_, value, mask); break;
        case OTYPER: store(otyper_, value, mask & 0xFFFF); break;
        case OSPEEDR: store(ospeedr_, value, mask); return;  // no behaviour
        case PUPDR:
            for (unsigned n = 0; n < 16; ++n) {
                if ((mask & two_bits(n).mask()) && two_bits(n).get(value) == 3) {
                    violation("PUPDR of P%c%u written with 0b11 (reserved)", letter_, n);
                    // Only the reserved pair is dropped. That pin keeps its old pull while the
                    // others in the same write change.
                    mask &= ~two_bits(n).mask();
                }
            }
            store(pupdr_, value, mask);
            break;
        case IDR: violation("IDR is read-only"); return;
        case ODR: store(odr_, value, mask & 0xFFFF); break;
        case BSRR: {
            // With ODR at 0x11, writing 0x00110001 first clears pins 0 and 4, then sets pin 0,
            // which leaves 0x01.
            const uint32_t written = value & mask;
            // Set wins over reset for the same pin.
            odr_ = (odr_ & ~(written >> 16)) | (written & 0xFFFF);
            break;
        }
        case BRR: odr_ &= ~(value & mask & 0xFFFF); break;
        case AFRL: store(afr_[0], value, mask); break;
        case AFRH: store(afr_[1], value, mask); break;
        case HSLVR: store(hslvr_, value, mask & 0xFFFF); return;
        default: unmodelled_write(offset); return;
    }
    // Only registers that affect the pins get here; the cases that return have no effect on them.
    apply_all();
}

AltFunctionOutput::AltFunctionOutput(Pin& pin, unsigned af, std::string peripheral)
    : pin_(pin), af_(af), peripheral_(std::move(peripheral)) {
    // Listed before the port applies the pin, so the search can find it. A new output starts high,
    // so a pin already routed to it goes high at once, or is released if open-drain.
    g_outputs.push_back(this);
    if (GpioPort* port = find_port(pin_)) port->apply(pin_.number());
}

AltFunctionOutput::~AltFunctionOutput() {
    // Removed first, so the apply below cannot pick the output being destroyed. The pin falls back
    // to an older output or is released.
    g_outputs.erase(std::remove(g_outputs.begin(), g_outputs.end(), this), g_outputs.end());
    if (GpioPort* port = find_port(pin_)) port->apply(pin_.number());
}

void AltFunctionOutput::drive(bool high) {
    high_ = high;
    if (GpioPort* port = find_port(pin_)) port->apply(pin_.number());
}

bool AltFunctionOutput::routed() const { return alternate_function_routed(pin_, af_); }

GpioPort& gpio_port_of(const Pin& pin) {
    GpioPort* port = find_port(pin);
    // Unlike drive(), which just keeps the level when the port is absent, asking about a pin's
    // routing ends the program.
    if (port == nullptr) {
        std::fprintf(stderr, "sim: no GPIO port for %s\n", pin.name().c_str());
        std::abort();
    }
    return *port;
}

bool alternate_function_routed(const Pin& pin, unsigned af) { return gpio_port_of(pin).routed(pin.number(), af); }

}  // namespace sim
