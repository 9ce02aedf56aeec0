/*
 * Defines the board's pins as constant pairs of port and bit mask, and clocks the GPIO ports
 * before the GPIO layer's own early step. Callers pass the address of an entry to the GPIO
 * functions, as the co-processor reset does. The early step has to run before a pin is configured,
 * because a port without a clock does not take register writes.
 */
#include "kelo_hal_resources.h"

#include "access/reg.h"
#include "access/regs/gpio.h"
#include "access/regs/rcc.h"

using namespace regs;

namespace {

// Turns a pin number into a one-bit mask: pin(10) is 0x0400. The number must be 0 to 15, since the
// cast to 16 bits would drop a higher bit and leave an empty mask.
constexpr uint16_t pin(unsigned n) { return static_cast<uint16_t>(1u << n); }

}  // namespace

extern "C" {

const GpioPin gpio_front_display_sdi_ospi_d0 = {GpioPortB, pin(1)};
const GpioPin gpio_front_display_le_ospi_d1 = {GpioPortB, pin(0)};
const GpioPin gpio_front_display_dclk_ospi_clk = {GpioPortB, pin(10)};
const GpioPin gpio_front_display_gclk = {GpioPortB, pin(2)};
const GpioPin gpio_front_display_scan_latch = {GpioPortA, pin(1)};
const GpioPin gpio_front_display_scan_clk = {GpioPortB, pin(13)};
const GpioPin gpio_front_display_scan_sdi = {GpioPortC, pin(1)};
const GpioPin gpio_front_display_power_en = {GpioPortB, pin(12)};
const GpioPin gpio_back_display_vcc_en = {GpioPortA, pin(0)};
const GpioPin gpio_back_display_fr = {GpioPortC, pin(5)};
const GpioPin gpio_back_display_dc = {GpioPortC, pin(4)};
const GpioPin gpio_back_display_cs = {GpioPortA, pin(6)};
const GpioPin gpio_back_display_spi_sclk = {GpioPortA, pin(5)};
const GpioPin gpio_back_display_spi_sdin = {GpioPortA, pin(7)};
const GpioPin gpio_i2c_scl = {GpioPortB, pin(8)};
const GpioPin gpio_i2c_sda = {GpioPortB, pin(9)};
const GpioPin gpio_bq25798_irq = {GpioPortC, pin(0)};
// Port and mask identify a pin only together: this entry and the next both hold mask 0x8000, on
// different ports.
const GpioPin gpio_ucpd_cc1 = {GpioPortA, pin(15)};
const GpioPin gpio_ucpd_cc2 = {GpioPortB, pin(15)};
const GpioPin gpio_usb_dp = {GpioPortA, pin(12)};
const GpioPin gpio_usb_dm = {GpioPortA, pin(11)};
const GpioPin gpio_sd_card_ck = {GpioPortC, pin(12)};
const GpioPin gpio_sd_card_cmd = {GpioPortD, pin(2)};
const GpioPin gpio_sd_card_d0 = {GpioPortC, pin(8)};
const GpioPin gpio_sd_card_d1 = {GpioPortC, pin(9)};
const GpioPin gpio_sd_card_d2 = {GpioPortC, pin(10)};
const GpioPin gpio_sd_card_d3 = {GpioPortC, pin(11)};
const GpioPin gpio_usart1_tx = {GpioPortB, pin(6)};
const GpioPin gpio_usart1_rx = {GpioPortB, pin(7)};
const GpioPin gpio_usart1_rts = {GpioPortB, pin(3)};
const GpioPin gpio_usart1_cts = {GpioPortB, pin(4)};
// kelo_hal_power_reset_917 drives this line and the next as outputs during the reset and leaves
// both in analog mode.
const GpioPin gpio_917_rst = {GpioPortA, pin(4)};
const GpioPin gpio_917_swo = {GpioPortC, pin(7)};
const GpioPin gpio_usart2_tx = {GpioPortA, pin(2)};
const GpioPin gpio_usart2_rx = {GpioPortA, pin(3)};
const GpioPin gpio_log_usart_tx = {GpioPortC, pin(3)};
const GpioPin gpio_log_usart_rx = {GpioPortC, pin(2)};
const GpioPin gpio_i2s_sck = {GpioPortA, pin(8)};
const GpioPin gpio_i2s_fs = {GpioPortA, pin(9)};
const GpioPin gpio_i2s_sd = {GpioPortA, pin(10)};
const GpioPin gpio_audio_en = {GpioPortC, pin(7)};

void kelo_hal_resources_init_early(void) {
    uint32_t ports = 0;
    // The ports' enable bits are adjacent, starting with port A, so i = 2 adds the bit of port C.
    // Collecting them first lets one register update turn on every port.
    for (uint32_t i = 0; i < gpio::PORTS; ++i) ports |= rcc::AHB2ENR1_GPIOAEN << i;
    reg_set32(rcc::BASE + rcc::AHB2ENR1, ports);
    kelo_hal_gpio_init_early();
}

}  // extern "C"
