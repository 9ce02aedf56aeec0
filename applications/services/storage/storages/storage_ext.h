// The SD-card back-end: both storages are partitions of the one card, each a FAT-family volume
// ("0:/" is partition 1, the backup volume; "1:/" partition 2, the external volume).
#pragma once

#include <stddef.h>

#include "storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

// Allocates the back-end data and registers the block driver, which hands out the next volume root.
void storage_ext_init(StorageData* storage, size_t logical_unit_number);
// Brings the card up: FSE_OK, or FSE_NOT_READY.
FS_Error storage_ext_init_bsp(void);
FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);
// New partition table (256 MiB backup partition, the rest external) and exFAT on both.
FS_Error storage_ext_mk_partititons(void);
// A FatFs result as FS_Error.
FS_Error storage_ext_parse_error(int fatfs_result);

#ifdef __cplusplus
}
#endif
