// Driver linking: a block driver registers itself and receives the root path of the next logical
// volume ("0:/", then "1:/"). disk_* calls for physical drive N go to the driver registered N-th,
// with the logical unit it was registered with. The first disk_initialize of a drive calls the
// driver; later calls report ready without calling it again.
#pragma once

#include <stdint.h>

#include "fatfs/diskio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    DSTATUS (*disk_initialize)(BYTE lun);
    DSTATUS (*disk_status)(BYTE lun);
    DRESULT (*disk_read)(BYTE lun, BYTE* buff, DWORD sector, UINT count);
    DRESULT (*disk_write)(BYTE lun, const BYTE* buff, DWORD sector, UINT count);
    DRESULT (*disk_ioctl)(BYTE lun, BYTE cmd, void* buff);
} Diskio_drvTypeDef;

typedef struct {
    uint8_t is_initialized[FF_VOLUMES];
    const Diskio_drvTypeDef* drv[FF_VOLUMES];
    uint8_t lun[FF_VOLUMES];
    volatile uint8_t nbr;
} Disk_drvTypeDef;

// Registers drv and writes the volume root ("N:/" and a zero byte, 4 bytes) into path.
// Returns 0 on success, 1 when every volume is taken.
uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, BYTE lun);
uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path);
// Removes the most recent registration whose root is path ("N:/"). 0 on success, 1 otherwise.
uint8_t FATFS_UnLinkDriverEx(char* path, BYTE lun);
uint8_t FATFS_UnLinkDriver(char* path);
uint8_t FATFS_GetAttachedDriversNbr(void);

#ifdef __cplusplus
}
#endif
