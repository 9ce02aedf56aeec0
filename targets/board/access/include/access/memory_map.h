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

#ifdef __cplusplus
}
#endif
