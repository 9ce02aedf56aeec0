// Block-device interface of the FAT library (FatFs R0.13 shape). The functions are provided by
// the driver-linking layer (ff_gen_drv.h), which dispatches them to the registered drivers.
#pragma once

#include "fatfs/ff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef BYTE DSTATUS;

typedef enum {
    RES_OK = 0,   // success
    RES_ERROR,    // read/write error
    RES_WRPRT,    // write protected
    RES_NOTRDY,   // not ready
    RES_PARERR    // invalid parameter
} DRESULT;

// Status bits of DSTATUS.
#define STA_NOINIT 0x01   // drive not initialised
#define STA_NODISK 0x02   // no medium
#define STA_PROTECT 0x04  // write protected

// disk_ioctl commands.
#define CTRL_SYNC 0         // finish pending writes
#define GET_SECTOR_COUNT 1  // DWORD: number of sectors
#define GET_SECTOR_SIZE 2   // WORD: bytes per sector
#define GET_BLOCK_SIZE 3    // DWORD: erase block size in sectors
#define CTRL_TRIM 4         // DWORD[2]: first and last sector no longer used

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

#ifdef __cplusplus
}
#endif
