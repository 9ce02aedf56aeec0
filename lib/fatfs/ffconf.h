// Build-time configuration of our FAT library. The values are the ones the firmware relies on;
// the names follow the FatFs R0.13 configuration so code written against FatFs reads the same.
#pragma once

#define FF_VOLUMES 2           // "0:" and "1:"
#define FF_MULTI_PARTITION 1   // volumes map to partitions through VolToPart
#define FF_MIN_SS 512
#define FF_MAX_SS 512          // 512-byte sectors only
#define FF_USE_LFN 1           // long file names, working buffer inside FATFS
#define FF_MAX_LFN 255         // UTF-16 code units of one long name
#define FF_LFN_UNICODE 2       // API strings are UTF-8
#define FF_LFN_BUF 765         // FILINFO::fname holds any 255-unit name in UTF-8
#define FF_SFN_BUF 12
#define FF_CODE_PAGE 437       // OEM code page of short names
#define FF_FS_EXFAT 1
#define FF_USE_MKFS 1
#define FF_USE_LABEL 1
#define FF_FS_READONLY 0
#define FF_FS_RPATH 0          // no current directory; "." and ".." are not valid names
#define FF_FS_LOCK 0           // the storage service tracks open files itself
#define FF_FS_REENTRANT 0      // only the storage thread calls the library
#define FF_FS_TINY 0           // each FIL has its own sector buffer
#define FF_MAX_EXFAT_ENTRIES 19  // file + stream extension + 17 name entries (255 units)
