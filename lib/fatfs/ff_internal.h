// Shared inside the library: byte access helpers and the pieces mkfs/fdisk reuse.
#pragma once

#include <string.h>

#include "fatfs/diskio.h"
#include "fatfs/ff.h"

namespace fatfs_internal {

constexpr UINT kSS = 512;  // bytes per sector

inline WORD ld_word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline DWORD ld_dword(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}
inline QWORD ld_qword(const BYTE* p) { return ld_dword(p) | (static_cast<QWORD>(ld_dword(p + 4)) << 32); }
inline void st_word(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void st_dword(BYTE* p, DWORD v) {
    st_word(p, static_cast<WORD>(v));
    st_word(p + 2, static_cast<WORD>(v >> 16));
}
inline void st_qword(BYTE* p, QWORD v) {
    st_dword(p, static_cast<DWORD>(v));
    st_dword(p + 4, static_cast<DWORD>(v >> 32));
}

// Logical volume number from the head of a path ("N:"), advancing past it; -1 when invalid.
int get_ldnumber(const TCHAR** path);
// Mounted volume object of a logical volume (or null).
FATFS* volume_object(int vol);
// Marks a volume as needing a fresh mount (after mkfs or fdisk changed the disk under it).
void forget_volume(int vol);

// exFAT helpers shared with mkfs.
WORD xname_sum(const WCHAR* name);
// Checksum of an exFAT boot region sector (sector 0 skips the volume flags and percent-in-use).
DWORD xboot_sum(DWORD sum, const BYTE* sector, bool first);
// Upper-case table of the standard mapping, compressed the exFAT way; calls out(word) per word.
// Returns the number of words.
template <typename Out>
DWORD make_upcase_table(Out out) {
    DWORD n = 0;
    DWORD c = 0;
    while (c < 0x10000) {
        DWORD run = 0;
        while (c + run < 0x10000 && ff_wtoupper(c + run) == c + run) run++;
        if (run >= 8) {  // a run of identity entries is stored as 0xFFFF, count
            out(0xFFFF);
            out(static_cast<WORD>(run > 0xFFFF ? 0xFFFF : run));
            n += 2;
            c += run > 0xFFFF ? 0xFFFF : run;
            continue;
        }
        out(static_cast<WORD>(ff_wtoupper(c)));
        n++;
        c++;
    }
    return n;
}

}  // namespace fatfs_internal
