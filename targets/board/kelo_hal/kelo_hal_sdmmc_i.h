// SD/MMC host internals shared with its tests.
#pragma once

#include <stdint.h>

// The SDMMC divider for a bus clock of at most `max_hz` from the kernel clock: the bus clock is the
// kernel clock / (2 x divider), the kernel clock itself for divider 0.
uint32_t kelo_hal_sdmmc_clock_divider(uint32_t kernel_hz, uint32_t max_hz);

// Data timer (in bus clocks) for a transfer: the card's longest read access or write busy at this
// bus clock.
uint32_t kelo_hal_sdmmc_data_timeout(uint32_t bus_hz, bool write);
