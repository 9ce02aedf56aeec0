// Internal flash: geometry, page erase, page programming (128-byte bursts, then quad-words) and the
// option-bit step at start-up. Every wait on the controller has a time limit on the cycle counter;
// running out of time or a controller error stops the system: a half-written flash is not something
// the updater recovers from.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0x08000000.
uint32_t kelo_hal_flash_get_base(void);
// 8192.
uint32_t kelo_hal_flash_get_page_size(void);
// The first address after the flash: base + (size in KiB / 16) × 16 KiB (0x08400000 for 4 MiB, the
// size taken when the device's flash-size word is blank).
uint32_t kelo_hal_flash_get_free_end_address(void);
// The page of an address, −1 outside the flash.
int16_t kelo_hal_flash_get_page_number(uint32_t address);
// The flash's bytes at `address` (inside the flash), for reading.
const uint8_t* kelo_hal_flash_get_memory(uint32_t address);

// Erases one page (below the total page count).
void kelo_hal_flash_erase(uint8_t page);
// Erases the page, then writes `length` bytes (1..8192) from `data` at its start: whole 128-byte blocks
// as bursts, the rest as quad-words padded with 0xFF.
void kelo_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);
// Start-up: clears user option bit 28 if it is set, which restarts the device with the new options.
void kelo_hal_flash_init(void);

// Internal steps (the programming sequences use them).
void kelo_hal_flash_unlock(void);
void kelo_hal_flash_lock(void);
void kelo_hal_flash_ob_unlock(void);
// Programs `length` bytes at `address` as quad-words, the last one padded with 0xFF (flash unlocked).
void kelo_hal_flash_program_quad_word_remainder(uint32_t address, const uint8_t* data, uint32_t length);

#ifdef __cplusplus
}
#endif
