// Formatting (f_mkfs) and partitioning (f_fdisk).
//
// FAT layouts follow Microsoft's FAT specification (two FATs, 512 root entries on FAT12/16, 32
// reserved sectors and a backup boot sector on FAT32); exFAT follows the exFAT specification
// (boot region and its backup, one FAT, allocation bitmap, compressed up-case table, root
// directory). Everything is written through the caller's work area, one buffer at a time.
#include "fatfs/ff_internal.h"

using namespace fatfs_internal;

namespace {

constexpr DWORD kAlign = 2048;  // partitions start on 1 MiB boundaries (SD erase blocks)

// Sector numbers are absolute, counted from the start of the drive. zeros clears the whole buffer,
// so a sector has to be built after it; one sends the first kSS bytes and leaves them in place for
// reuse.
struct Writer {
    BYTE pdrv;
    BYTE* buf;
    UINT nsect;  // sectors the work area holds

    // Writes n zero sectors from sect on.
    FRESULT zeros(DWORD sect, DWORD n) {
        memset(buf, 0, nsect * kSS);
        while (n > 0) {
            UINT c = n > nsect ? nsect : static_cast<UINT>(n);
            if (disk_write(pdrv, buf, sect, c) != RES_OK) return FR_DISK_ERR;
            sect += c;
            n -= c;
        }
        return FR_OK;
    }
    FRESULT one(DWORD sect) { return disk_write(pdrv, buf, sect, 1) == RES_OK ? FR_OK : FR_DISK_ERR; }
};

// Packs a sector number into three CHS bytes for 255 heads and 63 sectors per track. For lba 2048,
// c = 0, h = 32 and s = 33, since sectors count from 1; cylinder bits 8 and 9 share the sector
// byte.
void chs(BYTE* p, DWORD lba) {
    DWORD c = lba / (255 * 63), h = (lba / 63) % 255, s = lba % 63 + 1;
    // Ten cylinder bits are all there is, so higher addresses saturate; the 32-bit start and size
    // in the entry give the real position.
    if (c > 1023) {
        c = 1023;
        h = 254;
        s = 63;
    }
    p[0] = static_cast<BYTE>(h);
    p[1] = static_cast<BYTE>(s | ((c >> 2) & 0xC0));
    p[2] = static_cast<BYTE>(c);
}

void put_partition(BYTE* mbr, UINT i, BYTE type, DWORD start, DWORD size) {
    BYTE* e = mbr + 446 + 16 * i;
    e[0] = 0;
    chs(e + 1, start);
    e[4] = type;
    chs(e + 5, start + size - 1);
    st_dword(e + 8, start);
    st_dword(e + 12, size);
}

DWORD ceil_div(QWORD a, QWORD b) { return static_cast<DWORD>((a + b - 1) / b); }

struct FatLayout {
    BYTE type;
    DWORD pau;    // sectors per cluster
    DWORD nrsv;   // reserved sectors
    DWORD nroot;  // root entries (FAT12/16)
    DWORD fsize;  // sectors per FAT
    DWORD nclst;  // clusters
};

// Fits the FAT structures into sz_vol sectors; false when this type cannot hold it.
bool fit_fat(FatLayout* l, DWORD sz_vol) {
    // Start from the largest cluster count (a one-sector FAT) and grow the FAT until it covers
    // the clusters left: each step only shrinks the count, so this ends in a few rounds.
    DWORD rootsect = l->nroot * 32 / kSS;
    // For 129024 sectors as FAT16 with pau 4, one FAT sector leaves 32247 clusters, which need 126
    // sectors; with 126 the count drops to 32184, which still needs 126, and the loop ends.
    DWORD fsize = 1;
    for (int iter = 0; iter < 64; iter++) {
        QWORD sys = static_cast<QWORD>(l->nrsv) + 2ull * fsize + rootsect;
        if (sys >= sz_vol) return false;
        DWORD nclst = static_cast<DWORD>((sz_vol - sys) / l->pau);
        // Entries 0 and 1 are reserved, hence the 2 extra. A FAT12 entry takes a byte and a half,
        // rounded up when the count is odd.
        QWORD bytes = l->type == FS_FAT32 ? (nclst + 2ull) * 4 : l->type == FS_FAT16 ? (nclst + 2ull) * 2
                                                                                  : ((nclst + 2ull) * 3 + 1) / 2;
        DWORD need = ceil_div(bytes, kSS);
        if (need <= fsize) {
            l->nclst = nclst;
            l->fsize = fsize;
            return nclst > 0;
        }
        fsize = need;
    }
    return false;
}

BYTE fat_type_of(DWORD nclst) { return nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32; }

DWORD default_fat16_pau(DWORD sz) {
    if (sz <= 32680) return 2;
    if (sz <= 262144) return 4;
    if (sz <= 524288) return 8;
    if (sz <= 1048576) return 16;
    if (sz <= 2097152) return 32;
    return 64;
}

DWORD default_fat32_pau(DWORD sz) {
    if (sz <= 532480) return 1;
    if (sz <= 16777216) return 8;
    if (sz <= 33554432) return 16;
    if (sz <= 67108864) return 32;
    return 64;
}

// Chooses type and cluster size without touching the disk. With au_sect 0 the cluster size may be
// adjusted until the type fits; a given size is never changed. *out is written only on FR_OK.
FRESULT plan_fat(BYTE opt, DWORD au_sect, DWORD sz_vol, FatLayout* out) {
    bool allow16 = opt & FM_FAT, allow32 = opt & FM_FAT32;
    bool want32 = allow32 && (!allow16 || sz_vol >= 1048576);
    if (!want32 && allow16) {
        for (DWORD pau = au_sect ? au_sect : default_fat16_pau(sz_vol); pau <= 128; pau *= 2) {
            FatLayout l{FS_FAT16, pau, 1, 512, 0, 0};
            if (!fit_fat(&l, sz_vol)) return FR_MKFS_ABORTED;
            // Below 4085 clusters the volume counts as FAT12, so it is fitted again with smaller
            // entries. The shorter FAT frees sectors: 8192 sectors at pau 2 go from 4063 to 4067
            // clusters. Should the gain reach 4085, neither type would match its count.
            if (fat_type_of(l.nclst) == FS_FAT12) {
                l.type = FS_FAT12;
                if (!fit_fat(&l, sz_vol) || fat_type_of(l.nclst) != FS_FAT12) return FR_MKFS_ABORTED;
            }
            if (fat_type_of(l.nclst) != FS_FAT32) {
                *out = l;
                return FR_OK;
            }
            if (au_sect) break;
        }
        if (!allow32) return FR_MKFS_ABORTED;
    }
    if (!allow32) return FR_MKFS_ABORTED;
    DWORD pau = au_sect ? au_sect : default_fat32_pau(sz_vol);
    for (;;) {
        FatLayout l{FS_FAT32, pau, 32, 0, 0, 0};
        if (!fit_fat(&l, sz_vol)) return FR_MKFS_ABORTED;
        if (l.nclst > 0x0FFFFFF5) {
            if (au_sect || pau >= 128) return FR_MKFS_ABORTED;
            pau *= 2;
            continue;
        }
        if (fat_type_of(l.nclst) != FS_FAT32) {
            if (au_sect || pau == 1) return FR_MKFS_ABORTED;  // too small for FAT32
            pau /= 2;
            continue;
        }
        *out = l;
        return FR_OK;
    }
}

// Zeroes the system area first and then overwrites single sectors in it; the reverse order would
// erase them.
FRESULT write_fat_volume(Writer& w, const FatLayout& l, DWORD b_vol, DWORD sz_vol) {
    BYTE* b = w.buf;
    FRESULT res;
    DWORD rootsect = l.nroot * 32 / kSS;
    DWORD vsn = get_fattime();
    // Reserved area, FATs and the FAT12/16 root directory start out zero.
    if ((res = w.zeros(b_vol, l.nrsv + 2 * l.fsize + rootsect)) != FR_OK) return res;
    // The FAT32 root directory is a cluster chain starting right after the FATs, and its cluster
    // must be zero to read as empty. nroot is 0 here, so the call above did not reach it.
    if (l.type == FS_FAT32 && (res = w.zeros(b_vol + l.nrsv + 2 * l.fsize, l.pau)) != FR_OK) return res;

    memset(b, 0, kSS);
    b[0] = 0xEB;
    b[1] = l.type == FS_FAT32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    memcpy(b + 3, "MSWIN4.1", 8);
    st_word(b + 11, kSS);
    b[13] = static_cast<BYTE>(l.pau);
    st_word(b + 14, static_cast<WORD>(l.nrsv));
    b[16] = 2;
    st_word(b + 17, static_cast<WORD>(l.nroot));
    // Just one of the two size fields is set. FAT32 always takes the 32-bit one: 65525 clusters,
    // 32 reserved sectors and two FATs of 512 sectors already pass 65535.
    if (sz_vol < 0x10000) st_word(b + 19, static_cast<WORD>(sz_vol)); else st_dword(b + 32, sz_vol);
    b[21] = 0xF8;
    st_word(b + 24, 63);
    st_word(b + 26, 255);
    st_dword(b + 28, b_vol);
    if (l.type == FS_FAT32) {
        // The 16-bit FAT size at offset 22 stays 0, which sends readers to this field. The values
        // after it must match the sectors written below: root at cluster 2, FSInfo in sector 1,
        // backup boot sector in 6.
        st_dword(b + 36, l.fsize);
        st_dword(b + 44, 2);
        st_word(b + 48, 1);
        st_word(b + 50, 6);
        b[64] = 0x80;
        b[66] = 0x29;
        st_dword(b + 67, vsn);
        memcpy(b + 71, "NO NAME    ", 11);
        memcpy(b + 82, "FAT32   ", 8);
    } else {
        st_word(b + 22, static_cast<WORD>(l.fsize));
        b[36] = 0x80;
        b[38] = 0x29;
        st_dword(b + 39, vsn);
        memcpy(b + 43, "NO NAME    ", 11);
        memcpy(b + 54, l.type == FS_FAT16 ? "FAT16   " : "FAT12   ", 8);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    if ((res = w.one(b_vol)) != FR_OK) return res;
    if (l.type == FS_FAT32) {
        if ((res = w.one(b_vol + 6)) != FR_OK) return res;
        memset(b, 0, kSS);
        st_dword(b + 0, 0x41615252);
        st_dword(b + 484, 0x61417272);
        st_dword(b + 488, l.nclst - 1);  // the root directory uses one cluster
        st_dword(b + 492, 2);
        st_dword(b + 508, 0xAA550000);
        if ((res = w.one(b_vol + 1)) != FR_OK) return res;
        if ((res = w.one(b_vol + 7)) != FR_OK) return res;
    }
    // First sector of each FAT: media and end-of-chain entries (and the FAT32 root cluster).
    memset(b, 0, kSS);
    if (l.type == FS_FAT32) {
        st_dword(b + 0, 0x0FFFFFF8);
        st_dword(b + 4, 0x0FFFFFFF);
        st_dword(b + 8, 0x0FFFFFFF);
    } else if (l.type == FS_FAT16) {
        // Holds two 16-bit entries, FFF8 and FFFF, whose lowest byte repeats the media byte at
        // offset 21. The FAT12 value packs FF8 and FFF into three bytes.
        st_dword(b + 0, 0xFFFFFFF8);
    } else {
        st_dword(b + 0, 0x00FFFFF8);
    }
    for (DWORD i = 0; i < 2; i++)
        if ((res = w.one(b_vol + l.nrsv + i * l.fsize)) != FR_OK) return res;
    return FR_OK;
}

struct ExfatLayout {
    DWORD pau, fat_off, fat_len, heap_off, nclst;
    DWORD bm_clst, bm_len, up_clst, up_len, up_bytes, root_clst;  // cluster runs from 2 on
};

FRESULT plan_exfat(DWORD au_sect, DWORD sz_vol, ExfatLayout* l) {
    if (sz_vol < 0x1000) return FR_MKFS_ABORTED;
    DWORD pau = au_sect ? au_sect : sz_vol < 0x80000 ? 8 : sz_vol < 0x4000000 ? 64 : 256;
    l->pau = pau;
    l->fat_off = 32;
    DWORD fat_len = 1, heap = 0, nclst = 0;
    // Grows the FAT as fit_fat does, with the heap rounded up to a whole cluster. For 129024
    // sectors and pau 8, fat_len 1 gives heap 40 and 16123 clusters needing 126 sectors; then heap
    // is 160 and 126 covers the remaining 16108.
    for (int iter = 0; iter < 8; iter++) {
        heap = ((l->fat_off + fat_len + pau - 1) / pau) * pau;
        if (heap >= sz_vol) return FR_MKFS_ABORTED;
        nclst = (sz_vol - heap) / pau;
        DWORD need = ceil_div((nclst + 2ull) * 4, kSS);
        if (need <= fat_len) break;
        fat_len = need;
    }
    if (nclst < 16 || nclst > 0x7FFFFFFD) return FR_MKFS_ABORTED;
    l->fat_len = fat_len;
    l->heap_off = heap;
    l->nclst = nclst;
    DWORD bcs = pau * kSS;
    l->bm_clst = 2;
    l->bm_len = ceil_div((nclst + 7ull) / 8, bcs);
    // This pass ignores the words and uses only their count, to place the table;
    // write_exfat_volume makes a second pass to store them.
    DWORD words = make_upcase_table([](WORD) {});
    l->up_bytes = words * 2;
    l->up_clst = l->bm_clst + l->bm_len;
    l->up_len = ceil_div(l->up_bytes, bcs);
    l->root_clst = l->up_clst + l->up_len;
    // Cluster numbers run from 2 to nclst + 1. The root directory comes last of the three runs, so
    // this check covers them all.
    if (l->root_clst + 1 > nclst + 2) return FR_MKFS_ABORTED;
    return FR_OK;
}

// Gives the next cluster inside a run, the end mark for its last cluster and 0 for a free one.
// With the bitmap at 2, the table at 3 and 4 and the root at 5, entries 2 to 6 hold FFFFFFFF, 4,
// FFFFFFFF, FFFFFFFF and 0.
DWORD exfat_fat_value(const ExfatLayout& l, DWORD c) {
    if (c == 0) return 0xFFFFFFF8;
    if (c == 1) return 0xFFFFFFFF;
    struct Run { DWORD first, len; } runs[3] = {{l.bm_clst, l.bm_len}, {l.up_clst, l.up_len}, {l.root_clst, 1}};
    for (const Run& r : runs)
        if (c >= r.first && c < r.first + r.len) return c + 1 < r.first + r.len ? c + 1 : 0xFFFFFFFF;
    return 0;
}

// The boot regions come last, so an error before them leaves sectors 0 to 23 of the volume as they
// were.
FRESULT write_exfat_volume(Writer& w, const ExfatLayout& l, DWORD b_vol, DWORD sz_vol) {
    BYTE* b = w.buf;
    FRESULT res;
    DWORD heap = b_vol + l.heap_off;
    auto csect = [&](DWORD c) { return heap + (c - 2) * l.pau; };
    DWORD used = l.root_clst + 1 - 2;  // clusters of bitmap, up-case table and root

    // FAT: only its first sectors hold the system chains.
    if ((res = w.zeros(b_vol + 24, l.fat_off - 24 + l.fat_len)) != FR_OK) return res;
    // A sector holds 128 entries. Writing stops after the one with the root's entry, as later
    // entries are free and already zero.
    for (DWORD s = 0; s * (kSS / 4) < l.root_clst + 1; s++) {
        for (DWORD i = 0; i < kSS / 4; i++) st_dword(b + i * 4, exfat_fat_value(l, s * (kSS / 4) + i));
        if ((res = w.one(b_vol + l.fat_off + s)) != FR_OK) return res;
    }
    // Allocation bitmap.
    if ((res = w.zeros(csect(l.bm_clst), l.bm_len * l.pau)) != FR_OK) return res;
    // Bit 0 stands for cluster 2, so the used clusters are the lowest bits: with the root at 5,
    // used is 4 and the first byte is 0F.
    for (DWORD s = 0; s * kSS * 8 < used; s++) {
        memset(b, 0, kSS);
        for (DWORD bit = 0; bit < kSS * 8 && s * kSS * 8 + bit < used; bit++) b[bit / 8] |= static_cast<BYTE>(1u << (bit % 8));
        if ((res = w.one(csect(l.bm_clst) + s)) != FR_OK) return res;
    }
    // Up-case table, streamed through one sector.
    if ((res = w.zeros(csect(l.up_clst), l.up_len * l.pau)) != FR_OK) return res;
    DWORD up_sum = 0, pos = 0, sect = csect(l.up_clst);
    memset(b, 0, kSS);
    res = FR_OK;
    // The callback returns nothing and cannot stop the table, so after a failed write it only
    // skips further writes and res keeps the first error. Two bytes per word and an even kSS make
    // pos hit kSS exactly.
    make_upcase_table([&](WORD v) {
        BYTE lo = static_cast<BYTE>(v), hi = static_cast<BYTE>(v >> 8);
        // Rotates the sum right by one bit and adds the byte, low byte first as on disk.
        up_sum = ((up_sum & 1) ? 0x80000000u : 0) + (up_sum >> 1) + lo;
        up_sum = ((up_sum & 1) ? 0x80000000u : 0) + (up_sum >> 1) + hi;
        b[pos++] = lo;
        b[pos++] = hi;
        if (pos == kSS) {
            if (res == FR_OK) res = w.one(sect++);
            memset(b, 0, kSS);
            pos = 0;
        }
    });
    if (res == FR_OK && pos > 0) res = w.one(sect);
    if (res != FR_OK) return res;
    // Root directory: bitmap and up-case table entries.
    if ((res = w.zeros(csect(l.root_clst), l.pau)) != FR_OK) return res;
    memset(b, 0, kSS);
    // The two entries take 32 bytes each; the zero type byte after them ends the directory. Their
    // sizes are in bytes, not clusters.
    b[0] = 0x81;
    st_dword(b + 20, l.bm_clst);
    st_qword(b + 24, (l.nclst + 7ull) / 8);
    b[32] = 0x82;
    st_dword(b + 36, up_sum);
    st_dword(b + 52, l.up_clst);
    st_qword(b + 56, l.up_bytes);
    if ((res = w.one(csect(l.root_clst))) != FR_OK) return res;

    // Boot region and its backup, with the checksum sector.
    DWORD vsn = get_fattime();
    // The backup fills sectors 12 to 23. vsn is read once beforehand, as a clock tick between the
    // copies would make them differ.
    for (DWORD copy = 0; copy < 2; copy++) {
        DWORD base = b_vol + copy * 12;
        DWORD sum = 0;
        for (DWORD s = 0; s < 11; s++) {
            memset(b, 0, kSS);
            if (s == 0) {
                b[0] = 0xEB;
                b[1] = 0x76;
                b[2] = 0x90;
                memcpy(b + 3, "EXFAT   ", 8);
                st_qword(b + 64, b_vol);
                st_qword(b + 72, sz_vol);
                st_dword(b + 80, l.fat_off);
                st_dword(b + 84, l.fat_len);
                st_dword(b + 88, l.heap_off);
                st_dword(b + 92, l.nclst);
                st_dword(b + 96, l.root_clst);
                st_dword(b + 100, vsn);
                st_word(b + 104, 0x0100);
                b[108] = 9;
                // The field is an exponent: pau 8 gives 3. This needs the power of two that f_mkfs
                // demands of au.
                BYTE shift = 0;
                while ((1u << shift) < l.pau) shift++;
                b[109] = shift;
                b[110] = 1;
                b[111] = 0x80;
                b[112] = 0xFF;
                memset(b + 120, 0xF4, 390);  // boot code: halt
                b[510] = 0x55;
                b[511] = 0xAA;
            } else if (s < 9) {
                st_dword(b + 508, 0xAA550000);
            }
            // The sum carries on from sector to sector, so all 11 must pass in order, zero ones
            // included. The flag marks the boot sector, whose volume flags and percent-in-use
            // bytes exFAT leaves out of the checksum.
            sum = xboot_sum(sum, b, s == 0);
            if ((res = w.one(base + s)) != FR_OK) return res;
        }
        for (DWORD i = 0; i < kSS / 4; i++) st_dword(b + i * 4, sum);
        if ((res = w.one(base + 11)) != FR_OK) return res;
    }
    return FR_OK;
}

}  // namespace

// Finds the volume's place, plans, writes the volume and updates the partition table last.
// Planning only computes, so a layout that does not fit returns before the first sector is
// written. au and len are in bytes.
FRESULT f_mkfs(const TCHAR* path, BYTE opt, DWORD au, void* work, UINT len) {
    int vol = get_ldnumber(&path);
    if (vol < 0) return FR_INVALID_DRIVE;
    forget_volume(vol);
    BYTE pdrv = VolToPart[vol].pd;
    UINT part = VolToPart[vol].pt;
    if (work == nullptr || len < kSS) return FR_NOT_ENOUGH_CORE;
    if ((opt & FM_ANY) == 0) return FR_INVALID_PARAMETER;
    if (au != 0 && ((au & (au - 1)) != 0 || au < kSS || au > 0x1000000)) return FR_INVALID_PARAMETER;
    DWORD au_sect = au / kSS;

    DSTATUS st = disk_initialize(pdrv);
    // Initializing may not report write protection: the host image driver returns 0 there for a
    // read-only image, and only its status call gives STA_PROTECT.
    if (!(st & STA_NOINIT)) st = disk_status(pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    WORD ss = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != kSS) return FR_DISK_ERR;
    DWORD sz_disk = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_disk) != RES_OK || sz_disk == 0) return FR_DISK_ERR;

    Writer w{pdrv, static_cast<BYTE*>(work), len / kSS};
    BYTE* b = w.buf;
    DWORD b_vol, sz_vol;
    // A volume bound to a partition needs an existing table entry; FM_SFD takes the whole drive
    // without a table; otherwise one partition is laid out and its table is written at the end.
    if (part != 0) {
        if (disk_read(pdrv, b, 0, 1) != RES_OK) return FR_DISK_ERR;
        if (ld_word(b + 510) != 0xAA55) return FR_MKFS_ABORTED;
        const BYTE* pe = b + 446 + 16 * (part - 1);
        b_vol = ld_dword(pe + 8);
        sz_vol = ld_dword(pe + 12);
        if (pe[4] == 0 || b_vol == 0 || sz_vol == 0 || static_cast<QWORD>(b_vol) + sz_vol > sz_disk) return FR_MKFS_ABORTED;
    } else if (opt & FM_SFD) {
        b_vol = 0;
        sz_vol = sz_disk;
    } else {
        b_vol = sz_disk > 4 * kAlign ? kAlign : 63;
        if (sz_disk <= b_vol) return FR_MKFS_ABORTED;
        sz_vol = sz_disk - b_vol;
    }
    if (sz_vol < 128) return FR_MKFS_ABORTED;

    BYTE fmt;
    FatLayout fl{};
    ExfatLayout xl{};
    FRESULT res;
    // When FAT is allowed too, exFAT is used from 32 GiB up or for clusters above 64 KiB, which
    // the FAT branch refuses.
    bool want_exfat = (opt & FM_EXFAT) && ((opt & FM_ANY) == FM_EXFAT || sz_vol >= 0x4000000 || au_sect > 128);
    if (want_exfat) {
        if ((res = plan_exfat(au_sect, sz_vol, &xl)) != FR_OK) return res;
        fmt = FS_EXFAT;
    } else {
        if (au_sect > 128) return FR_INVALID_PARAMETER;
        if ((res = plan_fat(opt, au_sect, sz_vol, &fl)) != FR_OK) return res;
        fmt = fl.type;
    }
    res = fmt == FS_EXFAT ? write_exfat_volume(w, xl, b_vol, sz_vol) : write_fat_volume(w, fl, b_vol, sz_vol);
    if (res != FR_OK) return res;

    BYTE sys = fmt == FS_EXFAT ? 0x07 : fmt == FS_FAT32 ? 0x0C : fmt == FS_FAT16 ? (sz_vol < 0x10000 ? 0x04 : 0x06) : 0x01;
    if (part != 0) {
        // Record the file-system type in the partition entry.
        if (disk_read(pdrv, b, 0, 1) != RES_OK) return FR_DISK_ERR;
        // The sector was read again because the work area has been overwritten since; changing one
        // byte preserves the other entries and the boot code.
        b[446 + 16 * (part - 1) + 4] = sys;
        if (w.one(0) != FR_OK) return FR_DISK_ERR;
    } else if (!(opt & FM_SFD)) {
        memset(b, 0, kSS);
        st_dword(b + 440, get_fattime());
        put_partition(b, 0, sys, b_vol, sz_vol);
        b[510] = 0x55;
        b[511] = 0xAA;
        if (w.one(0) != FR_OK) return FR_DISK_ERR;
    }
    if (disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

// szt holds up to four sizes: 0 ends the list, values up to 100 are percentages of the whole disk
// and larger ones are sectors. work must hold kSS bytes. The table is written after the loop, so a
// refused list changes nothing on disk.
FRESULT f_fdisk(BYTE pdrv, const DWORD* szt, void* work) {
    if (szt == nullptr) return FR_INVALID_PARAMETER;
    if (work == nullptr) return FR_NOT_ENOUGH_CORE;
    DSTATUS st = disk_initialize(pdrv);
    if (!(st & STA_NOINIT)) st = disk_status(pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    DWORD sz_disk = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_disk) != RES_OK) return FR_DISK_ERR;
    DWORD align = sz_disk >= 64 * kAlign ? kAlign : 8;
    if (sz_disk < 2 * align) return FR_MKFS_ABORTED;
    BYTE* b = static_cast<BYTE*>(work);
    memset(b, 0, kSS);
    st_dword(b + 440, get_fattime());
    DWORD start = align;
    for (UINT i = 0; i < 4; i++) {
        // On 131072 sectors, 50 and 50 percent give 65536 sectors from 2048, then a start of 67584
        // where the second 65536 is cut to 63488.
        QWORD n = szt[i] <= 100 ? static_cast<QWORD>(sz_disk) * szt[i] / 100 : szt[i];
        if (n == 0) break;
        if (start >= sz_disk) return FR_INVALID_PARAMETER;  // no room left for this one
        // The partitions start on erase-block boundaries; a request reaching past the end of the
        // disk (such as "all the rest" after the alignment) ends at the last sector.
        if (start + n > sz_disk) n = sz_disk - start;
        put_partition(b, i, 0x07, start, static_cast<DWORD>(n));
        start = static_cast<DWORD>(((start + n + align - 1) / align) * align);
        // Rounding up near the 32-bit limit can give exactly 2^32, which truncates to 0. Moving
        // start to the disk's end makes a further entry fail instead of covering sector 0.
        if (start < align) start = sz_disk;  // wrapped
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    if (disk_write(pdrv, b, 0, 1) != RES_OK) return FR_DISK_ERR;
    for (int v = 0; v < FF_VOLUMES; v++)
        if (VolToPart[v].pd == pdrv) forget_volume(v);
    if (disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}
