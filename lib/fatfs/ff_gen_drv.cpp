// Driver linking and the disk_* dispatch to the linked drivers.
#include "fatfs/ff_gen_drv.h"

// Keeps a table of block drivers, one slot per physical drive, and forwards the disk_* calls to
// the driver in the chosen slot. Linking fills a slot and hands back its root path, and unlinking
// reads the slot number from that path. Both sides meet only in g_disk.
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

namespace {
Disk_drvTypeDef g_disk;

// Null covers both an out-of-range drive and an empty slot, so callers need one test before using
// the slot's lun.
const Diskio_drvTypeDef* driver(BYTE pdrv) { return pdrv < FF_VOLUMES ? g_disk.drv[pdrv] : nullptr; }
}  // namespace

extern "C" uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, BYTE lun) {
    if (drv == nullptr || path == nullptr) return 1;
    for (uint8_t i = 0; i < FF_VOLUMES; i++) {
        // The lowest free slot wins: if slot 0 is unlinked while slot 1 stays, the next driver
        // gets "0:/".
        if (g_disk.drv[i] != nullptr) continue;
        g_disk.is_initialized[i] = 0;
        g_disk.drv[i] = drv;
        g_disk.lun[i] = lun;
        g_disk.nbr = static_cast<uint8_t>(g_disk.nbr + 1);
        path[0] = static_cast<char>('0' + i);
        path[1] = ':';
        path[2] = '/';
        path[3] = 0;
        return 0;
    }
    return 1;
}

extern "C" uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path) {
    return FATFS_LinkDriverEx(drv, path, 0);
}

extern "C" uint8_t FATFS_UnLinkDriverEx(char* path, BYTE) {
    // Only the digit and colon count, so "1:" and "1:/" both mean slot 1.
    if (path == nullptr || path[0] < '0' || path[0] >= '0' + FF_VOLUMES || path[1] != ':') return 1;
    unsigned i = static_cast<unsigned>(path[0] - '0');
    if (g_disk.drv[i] == nullptr) return 1;
    g_disk.drv[i] = nullptr;
    g_disk.lun[i] = 0;
    g_disk.is_initialized[i] = 0;
    g_disk.nbr = static_cast<uint8_t>(g_disk.nbr - 1);
    return 0;
}

extern "C" uint8_t FATFS_UnLinkDriver(char* path) { return FATFS_UnLinkDriverEx(path, 0); }

extern "C" uint8_t FATFS_GetAttachedDriversNbr(void) { return g_disk.nbr; }

extern "C" DSTATUS disk_initialize(BYTE pdrv) {
    const Diskio_drvTypeDef* d = driver(pdrv);
    if (d == nullptr) return STA_NOINIT | STA_NODISK;
    if (g_disk.is_initialized[pdrv]) return 0;
    DSTATUS st = d->disk_initialize(g_disk.lun[pdrv]);
    // A failed start leaves the flag at 0, so the next call tries the driver again.
    if (!(st & STA_NOINIT)) g_disk.is_initialized[pdrv] = 1;
    return st;
}

extern "C" DSTATUS disk_status(BYTE pdrv) {
    const Diskio_drvTypeDef* d = driver(pdrv);
    if (d == nullptr) return STA_NOINIT | STA_NODISK;
    return d->disk_status(g_disk.lun[pdrv]);
}

extern "C" DRESULT disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count) {
    const Diskio_drvTypeDef* d = driver(pdrv);
    // With no driver, buff is left untouched.
    return d == nullptr ? RES_NOTRDY : d->disk_read(g_disk.lun[pdrv], buff, sector, count);
}

extern "C" DRESULT disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count) {
    const Diskio_drvTypeDef* d = driver(pdrv);
    return d == nullptr ? RES_NOTRDY : d->disk_write(g_disk.lun[pdrv], buff, sector, count);
}

extern "C" DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    const Diskio_drvTypeDef* d = driver(pdrv);
    return d == nullptr ? RES_NOTRDY : d->disk_ioctl(g_disk.lun[pdrv], cmd, buff);
}
