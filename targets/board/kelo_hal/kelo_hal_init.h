// Board initialisation, in two phases around the scheduler start.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler: cortex, clock, bus, DMA, pins, OS glue, SPI, I2C, RTC, persistent record.
void kelo_hal_init_early(void);
// On the start-up thread: MPU, clock, persistent record, SD/MMC, RNG, serial control, RTC, interrupts,
// flash, SPI, I2C, USB, audio interface.
void kelo_hal_init(void);

#ifdef __cplusplus
}
#endif
