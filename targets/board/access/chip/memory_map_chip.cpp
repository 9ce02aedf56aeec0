// The chip backend of the memory map: the RAM, backup SRAM and flash of the STM32U5A5, and the end of the
// image's static data from the linker script (symbol `_end`, as newlib's start-up expects).
#include "access/memory_map.h"
#include "access/regs/stm32u5.h"

extern "C" char _end;

extern "C" {

uintptr_t memory_map_ram_start(void) { return regs::SRAM_BASE; }
size_t memory_map_ram_size(void) { return 2560 * 1024; }
uintptr_t memory_map_image_end(void) { return reinterpret_cast<uintptr_t>(&_end); }
uintptr_t memory_map_backup_sram_start(void) { return regs::BKPSRAM_BASE; }
uintptr_t memory_map_flash_start(void) { return regs::FLASH_MEMORY_BASE; }

}  // extern "C"
