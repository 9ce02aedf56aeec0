// The board operations an update run rests on, gathered in one place: the device reset after a
// successful run, the co-processor's reset lines, and the internal flash the firmware stages write.
// Each is one call of the board layer (kelo_hal_power_reset, kelo_hal_power_reset_917,
// kelo_hal_flash_*); the co-processor's reset waits for the pin driver (update_board.cpp).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Restarts the whole device (system reset); does not return.
void update_board_reset_device(void) __attribute__((noreturn));
// Resets the SiWx917 co-processor; `to_bootloader` holds it in its bootloader menu.
void update_board_reset_917(bool to_bootloader);

// Flash geometry: the base, the page size and the end of the flash (the first address after it).
uint32_t update_board_flash_base(void);
uint32_t update_board_flash_page_size(void);
uint32_t update_board_flash_end(void);
// Erases page `page` and writes `length` bytes (1..page size) from its start.
bool update_board_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);
// True when the `length` bytes at the start of page `page` equal `data`.
bool update_board_flash_compare_page(uint8_t page, const uint8_t* data, uint16_t length);

#ifdef __cplusplus
}
#endif
