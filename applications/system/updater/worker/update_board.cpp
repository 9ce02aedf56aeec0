#include "worker/update_board.h"

#include "kelo_hal_cortex.h"
#include "kelo/core/log.h"

#define TAG "UpdateTask"

namespace {

// The device's flash (the default of a part whose flash-size word is blank): 4 MiB from 0x08000000 in
// pages of 8 KiB.
constexpr uint32_t kFlashBase = 0x08000000u;
constexpr uint32_t kFlashPageSize = 8192u;
constexpr uint32_t kFlashSize = 4u * 1024u * 1024u;

}  // namespace

extern "C" {

// kelo_hal_power_reset is a system reset request; until the board layer offers it, the request goes
// to the interrupt layer's system reset directly.
void update_board_reset_device(void) { kelo_hal_cortex_system_reset(); }

// Not offered by the board layer yet (kelo_hal_power_reset_917): the co-processor is left as it is.
void update_board_reset_917(bool) {}

// Not offered by the board layer yet (kelo_hal_flash_get_base, _get_page_size,
// _get_free_end_address): the geometry of the default part.
uint32_t update_board_flash_base(void) { return kFlashBase; }
uint32_t update_board_flash_page_size(void) { return kFlashPageSize; }
uint32_t update_board_flash_end(void) { return kFlashBase + kFlashSize; }

// Not offered by the board layer yet (kelo_hal_flash_program_page and reading the flash): nothing is
// written, and the stage fails instead of reporting pages it did not write.
bool update_board_flash_program_page(uint8_t page, const uint8_t*, uint16_t) {
    KELO_LOG_E(TAG, "No flash driver: page %u not written", static_cast<unsigned>(page));
    return false;
}

bool update_board_flash_compare_page(uint8_t page, const uint8_t*, uint16_t) {
    KELO_LOG_E(TAG, "No flash driver: page %u not compared", static_cast<unsigned>(page));
    return false;
}

}  // extern "C"
