// Pins: configuration, levels and pin-change interrupts.
//
// A pin is a record of its port and a one-bit mask (the board's pins: kelo_hal_resources.h):
//
//   kelo_hal_gpio_write(&gpio_917_rst, true);
//   kelo_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
//   kelo_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
//   kelo_hal_gpio_add_int_callback(&gpio_bq25798_irq, on_charger_irq, charger);
//
// Pin interrupts share one slot per pin number (EXTI line): PA5 and PC5 cannot both have a callback.
// Callbacks run in interrupt context at priority Normal and may only signal threads.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A port is named by the bus address of its registers.
typedef enum : uint32_t {
    GpioPortA = 0x42020000,
    GpioPortB = 0x42020400,
    GpioPortC = 0x42020800,
    GpioPortD = 0x42020C00,
    GpioPortE = 0x42021000,
    GpioPortF = 0x42021400,
    GpioPortG = 0x42021800,
    GpioPortH = 0x42021C00,
    GpioPortI = 0x42022000,
    GpioPortJ = 0x42022400,
} GpioPort;

typedef struct {
    GpioPort port;
    uint16_t pin;  // exactly one bit: pin n = 1 << n
} GpioPin;

typedef enum : uint8_t {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum : uint8_t {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum : uint8_t {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

// Alternate-function numbers, named after the peripherals this board routes through them.
typedef enum : uint8_t {
    GpioAltFn0 = 0,
    GpioAltFn2TIM5 = 2,
    GpioAltFn3TIM8 = 3,
    GpioAltFn3SPI2 = 3,
    GpioAltFn4I2C1 = 4,
    GpioAltFn5SPI1 = 5,
    GpioAltFn5SPI2 = 5,
    GpioAltFn7USART1 = 7,
    GpioAltFn7USART2 = 7,
    GpioAltFn7USART3 = 7,
    GpioAltFn8UART4 = 8,
    GpioAltFn8UART5 = 8,
    GpioAltFn8LPUART1 = 8,
    GpioAltFn10OCTOSPI1 = 10,
    GpioAltFn12SDMMC1 = 12,
    GpioAltFn13SAI1 = 13,
    GpioAltFn15 = 15,
    GpioAltFnUnused = 16,  // the pin is not an alternate function
} GpioAltFn;

typedef void (*GpioExtiCallback)(void* context);

// Configures a pin. A port outside A..J or a mask without exactly one bit stops the system ("Invalid
// argument"), as do an unknown pull ("Incorrect GpioPull") or mode ("Incorrect GpioMode"). The pull is
// mirrored into the power controller's standby pull-up / pull-down of the pin. Interrupt and event
// modes make the pin an input, route its EXTI line to this port and select the mode's edges (event
// modes also unmask the line's event); the line's interrupt mask is left to the callback operations.
// Leaving an interrupt mode while the line's interrupt is unmasked masks it and clears its triggers
// and pending edges; the callback slot stays.
void kelo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
// As _init_ex without an alternate function (an alternate-function mode is a failed check here).
void kelo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
// As _init with no pull and low speed.
void kelo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

// The output level (set before switching a pin to output mode, it is the level the pin starts with).
void kelo_hal_gpio_write(const GpioPin* gpio, bool high);
// The pin's input level (an output reads back the level on the pin; an analog pin reads false).
bool kelo_hal_gpio_read(const GpioPin* gpio);

// Stores the callback in the slot of the pin's number and unmasks the line's interrupt. The pin and the
// callback must be given and the slot empty (else a failed check).
void kelo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback callback, void* context);
// Unmask / mask the line's interrupt; the slot is left as it is.
void kelo_hal_gpio_enable_int_callback(const GpioPin* gpio);
void kelo_hal_gpio_disable_int_callback(const GpioPin* gpio);
// The pin's number (0..15).
uint8_t kelo_hal_gpio_get_pin_num(const GpioPin* gpio);

// Start-up (part of kelo_hal_resources_init_early): the sixteen EXTI interrupt lines enabled at
// priority 10.
void kelo_hal_gpio_init_early(void);

#ifdef __cplusplus
}
#endif
