// The pins the bus drivers switch (I2C1's lines, the back display's SPI lines and chip select).
//
// A seam of the platform until the pin driver (kelo_hal_gpio, with the board's pin table) is part of
// this build: the chip backend programs the GPIO registers (chip/bus_pins_chip.cpp), the virtual board
// sets its pin models. Once the pin driver is merged these become kelo_hal_gpio_init_ex /
// kelo_hal_gpio_write calls on gpio_i2c_scl, gpio_i2c_sda and gpio_back_display_* in the bus drivers,
// and this header goes.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// I2C1 SCL (PB8) and SDA (PB9). Active: open-drain alternate function 4, no pull, low speed.
// Inactive: SDA then SCL driven high, then both analog.
void bus_pins_i2c1(bool active);
// The back display's SPI1 pins. Init: chip select (PA6) driven high, then a push-pull output with
// pull-up at medium speed; SCK (PA5) and MOSI (PA7) alternate function 5 push-pull at medium speed.
// Deinit: chip select driven high, then analog.
void bus_pins_back_display_spi(bool init);
// The back display's chip select (PA6) level.
void bus_pins_back_display_cs(bool high);

#ifdef __cplusplus
}
#endif
