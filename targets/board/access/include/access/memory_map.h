// The chip's memory map as the image sees it (linker-defined on the chip, the processor model's RAM
// on the virtual board).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uintptr_t memory_map_ram_start(void);
size_t memory_map_ram_size(void);
// First byte after the image's static data in RAM.
uintptr_t memory_map_image_end(void);
// Backup SRAM (2 KiB, kept across resets while the backup domain is powered).
uintptr_t memory_map_backup_sram_start(void);
// Lifts the backup domain's write protection.
void memory_map_backup_domain_unlock(void);

#ifdef __cplusplus
}
#endif
