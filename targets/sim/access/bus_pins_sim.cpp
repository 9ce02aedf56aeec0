// The virtual board's backend of the bus pins: the pin models of the lines, set as the GPIO would set
// them (an open-drain alternate-function line is released for the controller and its devices; an
// analog pin is released without pull).
#include "access/bus_pins.h"

#include "pins.h"

namespace {

void set(char port, unsigned number, sim::Drive drive, sim::Pull pull) { sim::pin(port, number).set_gpio(drive, pull); }

}  // namespace

extern "C" {

void bus_pins_i2c1(bool active) {
    if (active) {
        set('B', 8, sim::Drive::None, sim::Pull::None);
        set('B', 9, sim::Drive::None, sim::Pull::None);
        return;
    }
    set('B', 9, sim::Drive::High, sim::Pull::None);
    set('B', 8, sim::Drive::High, sim::Pull::None);
    set('B', 9, sim::Drive::None, sim::Pull::None);
    set('B', 8, sim::Drive::None, sim::Pull::None);
}

void bus_pins_back_display_spi(bool init) {
    set('A', 6, init ? sim::Drive::High : sim::Drive::None, init ? sim::Pull::Up : sim::Pull::None);
}

void bus_pins_back_display_cs(bool high) {
    set('A', 6, high ? sim::Drive::High : sim::Drive::Low, sim::Pull::Up);
}

}  // extern "C"
