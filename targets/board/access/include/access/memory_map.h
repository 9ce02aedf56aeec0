// The chip's memory map as the image sees it (linker-defined on the chip, the processor model's RAM
// on the virtual board).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Zero-initialised static data of the image that a reset must clear again. On the chip the start-up
// code clears all of .bss; on the virtual board the image's statics live in the host program, and the
// ones marked with this are cleared at every boot:
//
//   MEMORY_MAP_RESET_DATA static Handler g_handlers[8];
#if defined(__arm__)
#define MEMORY_MAP_RESET_DATA
#else
#define MEMORY_MAP_RESET_DATA __attribute__((section("marlock_reset_data")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

uintptr_t memory_map_ram_start(void);
size_t memory_map_ram_size(void);
// First byte after the image's static data in RAM.
uintptr_t memory_map_image_end(void);
// Backup SRAM (2 KiB, kept across resets while the backup domain is powered). Writes need the backup
// domain's write protection lifted (PWR_DBPR.DBP) and its clock (RCC_AHB1ENR.BKPSRAMEN).
uintptr_t memory_map_backup_sram_start(void);
// Flash (0x08000000), for reading: only the flash controller changes it (a plain store faults).
uintptr_t memory_map_flash_start(void);

#ifdef __cplusplus
}
#endif
