// The board's pins, by role, and the start-up of the pin hardware.
#pragma once

#include "kelo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Front display: LED-driver chain on OCTOSPI1 (AF 10), grey-scale clock and row latch on timers,
// row shift register on SPI, matrix power enable and power-good sense.
extern const GpioPin gpio_front_display_sdi_ospi_d0;    // PB1
extern const GpioPin gpio_front_display_le_ospi_d1;     // PB0
extern const GpioPin gpio_front_display_dclk_ospi_clk;  // PB10
extern const GpioPin gpio_front_display_gclk;           // PB2, AF 3
extern const GpioPin gpio_front_display_scan_latch;     // PA1, AF 2
extern const GpioPin gpio_front_display_scan_clk;       // PB13, AF 5
extern const GpioPin gpio_front_display_scan_sdi;       // PC1, AF 3
extern const GpioPin gpio_front_display_power_en;       // PB12
// Back display (SSD1320 OLED on SPI1).
extern const GpioPin gpio_back_display_vcc_en;     // PA0
extern const GpioPin gpio_back_display_fr;         // PC5, frame sync
extern const GpioPin gpio_back_display_dc;         // PC4
extern const GpioPin gpio_back_display_cs;         // PA6
extern const GpioPin gpio_back_display_spi_sclk;   // PA5, AF 5
extern const GpioPin gpio_back_display_spi_sdin;   // PA7, AF 5
// I2C1 (AF 4, open drain) and the charger's interrupt line.
extern const GpioPin gpio_i2c_scl;     // PB8
extern const GpioPin gpio_i2c_sda;     // PB9
extern const GpioPin gpio_bq25798_irq; // PC0, falling edge
// USB Type-C and USB data lines.
extern const GpioPin gpio_ucpd_cc1;  // PA15
extern const GpioPin gpio_ucpd_cc2;  // PB15
extern const GpioPin gpio_usb_dp;    // PA12
extern const GpioPin gpio_usb_dm;    // PA11
// SD card.
extern const GpioPin gpio_sd_card_ck;   // PC12
extern const GpioPin gpio_sd_card_cmd;  // PD2
extern const GpioPin gpio_sd_card_d0;   // PC8
extern const GpioPin gpio_sd_card_d1;   // PC9
extern const GpioPin gpio_sd_card_d2;   // PC10
extern const GpioPin gpio_sd_card_d3;   // PC11
// Co-processor (SiWx917): UART, reset, trace output.
extern const GpioPin gpio_usart1_tx;   // PB6
extern const GpioPin gpio_usart1_rx;   // PB7
extern const GpioPin gpio_usart1_rts;  // PB3
extern const GpioPin gpio_usart1_cts;  // PB4
extern const GpioPin gpio_917_rst;     // PA4
extern const GpioPin gpio_917_swo;     // PC7, the same pin as gpio_audio_en
// Second UART and the log UART.
extern const GpioPin gpio_usart2_tx;     // PA2
extern const GpioPin gpio_usart2_rx;     // PA3
extern const GpioPin gpio_log_usart_tx;  // PC3
extern const GpioPin gpio_log_usart_rx;  // PC2
// Audio: serial audio interface (AF 13) and the amplifier's enable.
extern const GpioPin gpio_i2s_sck;   // PA8
extern const GpioPin gpio_i2s_fs;    // PA9
extern const GpioPin gpio_i2s_sd;    // PA10
extern const GpioPin gpio_audio_en;  // PC7

// Start-up step "resources": the ten GPIO ports clocked, the sixteen EXTI interrupt lines enabled at
// priority 10.
void kelo_hal_resources_init_early(void);

#ifdef __cplusplus
}
#endif
