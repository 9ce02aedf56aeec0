// The persistent record in backup SRAM: boot mode and flags, kept across resets.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    KeloHalNvmBootModeNormal = 0,
    KeloHalNvmBootModeUpdate = 1,
} KeloHalNvmBootMode;

typedef enum : uint8_t {
    KeloHalNvmFlagDebug = 0,
    KeloHalNvmFlagDetailedFilename = 1,
    KeloHalNvmFlagStorageFormatInternal = 2,
    KeloHalNvmFlagCount = 3,
} KeloHalNvmFlag;

typedef struct {
    uint32_t magic;    // 0xB00B0005 when valid
    uint32_t version;  // 1
} NvmHeader;

typedef struct {
    NvmHeader header;
    uint32_t flags;  // bit n: KeloHalNvmFlag n
    uint8_t boot_mode;
    uint32_t fault_data;
    uint32_t switch_pos;
} NvmData;

void kelo_hal_nvm_init_early(void);
void kelo_hal_nvm_init(void);
void kelo_hal_nvm_reset(void);
bool kelo_hal_nvm_is_flag_set(uint32_t flag);
KeloHalNvmBootMode kelo_hal_nvm_get_boot_mode(void);

#ifdef __cplusplus
}
#endif
