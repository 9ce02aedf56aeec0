#include "worker/update_board.h"

#include <string.h>

#include "kelo_hal_flash.h"
#include "kelo_hal_power.h"

extern "C" {

void update_board_reset_device(void) { kelo_hal_power_reset(); }

void update_board_reset_917(bool to_bootloader) { kelo_hal_power_reset_917(to_bootloader); }

uint32_t update_board_flash_base(void) { return kelo_hal_flash_get_base(); }
uint32_t update_board_flash_page_size(void) { return kelo_hal_flash_get_page_size(); }
uint32_t update_board_flash_end(void) { return kelo_hal_flash_get_free_end_address(); }

// The driver stops the system on a controller error or time-out: a page it returns from is written.
bool update_board_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    kelo_hal_flash_program_page(page, data, length);
    return true;
}

bool update_board_flash_compare_page(uint8_t page, const uint8_t* data, uint16_t length) {
    const uint32_t address = kelo_hal_flash_get_base() + page * kelo_hal_flash_get_page_size();
    return memcmp(kelo_hal_flash_get_memory(address), data, length) == 0;
}

}  // extern "C"
