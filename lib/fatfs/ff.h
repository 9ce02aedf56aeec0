// Our FAT/exFAT file-system library with the FatFs R0.13 application interface.
//
// Written for this firmware from the public descriptions of the FatFs API and of the FAT and exFAT
// on-disk formats. Volumes "0:" and "1:" map to partitions through VolToPart; API strings are UTF-8,
// short names use code page 437; sectors are 512 bytes. All memory is in the caller's objects.
#pragma once

#include <stdint.h>

#include "fatfs/ffconf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef WORD WCHAR;
typedef char TCHAR;
typedef QWORD FSIZE_t;

#define _T(x) x
#define _TEXT(x) x

// Volume to partition mapping: pd = physical drive, pt = partition 1-4 (0 = whole drive, or the
// first FAT partition of its MBR). The library defines {{0, 1}, {0, 2}}; host tools may change it.
typedef struct {
    BYTE pd;
    BYTE pt;
} PARTITION;
extern PARTITION VolToPart[FF_VOLUMES];

// One mounted volume.
typedef struct {
    BYTE fs_type;    // FS_FAT12..FS_EXFAT, 0 when not mounted
    BYTE pdrv;       // physical drive
    BYTE ldrv;       // logical volume number
    BYTE n_fats;     // number of FATs (1 or 2)
    BYTE wflag;      // win[] holds unwritten data
    BYTE fsi_flag;   // bit 0: FSInfo needs writing, bit 1: free count checked, bit 7: no FSInfo
    WORD id;         // mount generation, invalidates objects of an earlier mount
    WORD n_rootdir;  // root directory entries (FAT12/16)
    WORD csize;      // sectors per cluster
    DWORD last_clst; // last allocated cluster (allocation hint)
    DWORD free_clst; // free clusters, 0xFFFFFFFF when unknown
    DWORD n_fatent;  // number of clusters + 2
    DWORD fsize;     // sectors per FAT
    DWORD volbase;   // first sector of the volume
    DWORD volsize;   // sectors of the volume
    DWORD fatbase;   // first sector of the FAT
    DWORD dirbase;   // root directory: first sector (FAT12/16) or first cluster (FAT32/exFAT)
    DWORD database;  // first sector of cluster 2
    DWORD bitbase;   // exFAT: first sector of the allocation bitmap
    DWORD bitsize;   // exFAT: bytes of the allocation bitmap
    DWORD winsect;   // sector held in win[]
    WCHAR lfnbuf[FF_MAX_LFN + 1];               // name being worked on
    BYTE dirbuf[FF_MAX_EXFAT_ENTRIES * 32];    // exFAT entry set being worked on
    BYTE win[FF_MAX_SS];                        // sector window for FAT and directory access
} FATFS;

// Identity of a file or directory object.
typedef struct {
    FATFS* fs;       // volume, null when invalid
    WORD id;         // fs->id at open
    BYTE attr;       // attributes
    BYTE stat;       // exFAT: bit 1 = contiguous (no FAT chain); bit 2 = entry needs update
    DWORD sclust;    // first cluster (0 for an empty file or the FAT12/16 root)
    FSIZE_t objsize; // size in bytes (directories: exFAT only)
    FSIZE_t valid;   // exFAT: bytes written so far (valid data length); reads beyond give zeros
    DWORD c_scl;     // exFAT: first cluster of the containing directory
    DWORD c_size;    // exFAT: size of the containing directory (bits 31-8) and its stat (bits 7-0)
    DWORD c_ofs;     // exFAT: offset of the entry set in the containing directory
} FFOBJID;

typedef struct {
    FFOBJID obj;
    BYTE flag;       // FA_* access bits and internal state
    BYTE err;        // hard error that stopped the file
    FSIZE_t fptr;    // read/write position
    DWORD clust;     // cluster of fptr (0 before the first cluster)
    DWORD sect;      // sector held in buf[] (0 = none)
    DWORD dir_sect;  // FAT: sector of the directory entry
    UINT dir_ofs;    // FAT: byte offset of the entry in that sector
    DWORD loop[3];   // cluster-loop detection while following the chain
    BYTE buf[FF_MAX_SS];
} FIL;

typedef struct {
    FFOBJID obj;
    DWORD dptr;      // byte offset of the current entry in the directory
    DWORD clust;     // cluster of dptr
    DWORD sect;      // sector of dptr, 0 at the end of the directory
    BYTE* dir;       // current entry in fs->win
    BYTE fn[12];     // short name being worked on (11 bytes + status)
    DWORD blk_ofs;   // offset of the first entry of the current entry block, 0xFFFFFFFF when none
    DWORD loop[3];   // cluster-loop detection while following the chain
} DIR;

typedef struct {
    FSIZE_t fsize;               // size in bytes
    WORD fdate;                  // modified date: bits 15-9 year since 1980, 8-5 month, 4-0 day
    WORD ftime;                  // modified time: bits 15-11 hour, 10-5 minute, 4-0 second / 2
    BYTE fattrib;                // AM_* attributes
    TCHAR altname[FF_SFN_BUF + 1];  // short name
    TCHAR fname[FF_LFN_BUF + 1];    // name (empty at the end of a directory)
} FILINFO;

// Result codes; values are part of the interface.
typedef enum {
    FR_OK = 0,               // succeeded
    FR_DISK_ERR,             // a hard error in the low-level disk I/O layer
    FR_INT_ERR,              // assertion failed (also: inconsistent volume structures)
    FR_NOT_READY,            // the physical drive cannot work
    FR_NO_FILE,              // could not find the file
    FR_NO_PATH,              // could not find the path
    FR_INVALID_NAME,         // the path name format is invalid
    FR_DENIED,               // access denied or directory full
    FR_EXIST,                // access denied: the object exists
    FR_INVALID_OBJECT,       // the file or directory object is invalid
    FR_WRITE_PROTECTED,      // the physical drive is write protected
    FR_INVALID_DRIVE,        // the logical drive number is invalid
    FR_NOT_ENABLED,          // the volume has no work area
    FR_NO_FILESYSTEM,        // there is no valid FAT volume
    FR_MKFS_ABORTED,         // f_mkfs aborted
    FR_TIMEOUT,              // could not get access to the volume in time
    FR_LOCKED,               // refused by the file sharing policy
    FR_NOT_ENOUGH_CORE,      // LFN working buffer could not be allocated
    FR_TOO_MANY_OPEN_FILES,  // too many open files
    FR_INVALID_PARAMETER     // a parameter is invalid
} FRESULT;

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
FRESULT f_setlabel(const TCHAR* label);
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_mkfs(const TCHAR* path, BYTE opt, DWORD au, void* work, UINT len);
FRESULT f_fdisk(BYTE pdrv, const DWORD* szt, void* work);

#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)
#define f_unmount(path) f_mount(0, path, 0)

// Supplied by the user of the library: the current local time packed as
// bits 31-25 year since 1980, 24-21 month, 20-16 day, 15-11 hour, 10-5 minute, 4-0 second / 2.
DWORD get_fattime(void);

// Unicode helpers (code page 437 for short names).
WCHAR ff_oem2uni(WCHAR oem, WORD cp);
WCHAR ff_uni2oem(DWORD uni, WORD cp);
DWORD ff_wtoupper(DWORD uni);

// File access mode and open method flags (f_open mode).
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// f_mkfs options.
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

// File-system types (FATFS::fs_type).
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// File attributes.
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_VOL 0x08
#define AM_DIR 0x10
#define AM_ARC 0x20

#ifdef __cplusplus
}
#endif
