// FAT12/16/32 and exFAT volumes behind the FatFs R0.13 application interface.
//
// Layout of the code: sector window and FAT access, cluster chains, directory cursor, names
// (long names, short names, exFAT entry sets), path walking, mounting, then the public calls.
// Every on-disk value is checked before it is used: a bad image gives an error result, never an
// access outside the volume, and every loop over on-disk links has a bound.
#include "fatfs/ff_internal.h"

using namespace fatfs_internal;

namespace {

// ---------------------------------------------------------------------------------------------
// Constants

constexpr DWORD kEnd = 0xFFFFFFFF;          // end of a cluster chain (from next_cluster)
// Both limits are byte offsets compared with DIR::dptr, not entry counts: 0x200000 / 32 gives the
// 65536 entries. They also put an end to a directory walk when the chain itself does not.
constexpr DWORD kMaxDirFat = 0x200000;      // FAT directories hold at most 65536 entries
constexpr DWORD kMaxDirExfat = 0x10000000;  // exFAT directories are at most 256 MiB
constexpr UINT kDirEntry = 32;

// FIL::flag bits beyond the FA_* access bits.
constexpr BYTE FA_SEEKEND = 0x20;
// Marks that the directory entry on disk is behind the open file. f_sync returns early without it,
// so code that changes the size, the first cluster or the data must set it or the change is not
// recorded.
constexpr BYTE FA_MODIFIED = 0x40;
// While this is set, fp->buf holds the newest content of sector fp->sect and the disk copy is old.
// The buffer must be written out before fp->sect changes, and transfers that go past the buffer
// have to take it into account.
constexpr BYTE FA_DIRTY = 0x80;

// Name status flags (DIR::fn[11]).
constexpr BYTE NS_LOSS = 0x01;    // short name is not the long name: needs a numeric tail
// NS_LOSS comes together with this flag, but not the other way round: a name that only mixes upper
// and lower case sets NS_LFN alone and keeps its plain short name without a tail.
constexpr BYTE NS_LFN = 0x02;     // long name entries are needed
// Also set when nothing but slashes follows, so "a/b/" has b as its last segment.
constexpr BYTE NS_LAST = 0x04;    // last segment of the path
constexpr BYTE NS_BODY = 0x08;    // short name body is lower case
constexpr BYTE NS_EXT = 0x10;     // short name extension is lower case
// dir_register replaces the whole flag byte with this one while it tries numeric tails. That also
// turns NS_LOSS off, which dir_find needs before it will compare the 11 short-name bytes.
constexpr BYTE NS_NOLFN = 0x40;   // match short names only
constexpr BYTE NS_NONAME = 0x80;  // the path names the root directory

// The value includes the volume-label bit, so a test for AM_VOL must first rule out a long-name
// entry, as dir_find does.
constexpr BYTE AM_LFN = 0x0F;
constexpr BYTE AM_MASK = 0x3F;
// get_fileinfo, enter_dir and found_attr apply this mask to the 16-bit exFAT attribute word, so
// the result fits the same byte as a FAT attribute.
constexpr BYTE AM_MASKX = 0x37;  // attributes exFAT keeps

// FAT short entry fields.
constexpr UINT DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTime = 14, DIR_LstAccDate = 18, DIR_FstClusHI = 20,
               DIR_ModTime = 22, DIR_FstClusLO = 26, DIR_FileSize = 28;
constexpr UINT LDIR_Chksum = 13, LDIR_Type = 12;
// Positions of the 13 name characters in a long-name entry.
constexpr BYTE kLfnOfs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// exFAT entry types and fields.
constexpr BYTE ET_BITMAP = 0x81, ET_VLABEL = 0x83, ET_FILEDIR = 0x85, ET_STREAM = 0xC0,
               ET_FILENAME = 0xC1;
// These offsets count from the start of the whole entry set in fs->dirbuf, not from the start of
// one entry. XDIR_GenFlags = 33 is therefore byte 1 of the second (stream) entry, and XDIR_Attr =
// 4 is in the first.
constexpr UINT XDIR_NumSec = 1, XDIR_SetSum = 2, XDIR_Attr = 4, XDIR_CrtTime = 8, XDIR_ModTime = 12,
               XDIR_AccTime = 16, XDIR_GenFlags = 33, XDIR_NumName = 35, XDIR_NameHash = 36,
               XDIR_ValidFileSize = 40, XDIR_FstClus = 52, XDIR_FileSize = 56;

// Mounted volume objects by drive number. f_mount stores the caller's pointer here, so the object
// must outlive its registration.
FATFS* g_fat[FF_VOLUMES];
// Counter behind FATFS::id. Each successful mount takes a new value, and validate compares it with
// the id saved in an open file or directory, so handles from before a remount are refused.
WORD g_fsid;

// One sector of zeros, the source for clearing new directory clusters and for filling files that
// grow or have space not yet written.
const BYTE kZeros[kSS] = {};

// ---------------------------------------------------------------------------------------------
// Sector window

FRESULT sync_window(FATFS* fs) {
    // The window caches one sector, and wflag says that it differs from the disk. Code that edits
    // fs->win must set wflag itself; the write then happens here, at the latest when move_window
    // needs another sector.
    if (!fs->wflag) return FR_OK;
    if (disk_write(fs->pdrv, fs->win, fs->winsect, 1) != RES_OK) return FR_DISK_ERR;
    fs->wflag = 0;
    // Keep the second FAT a copy of the first.
    if (fs->fs_type != FS_EXFAT && fs->n_fats == 2 && fs->winsect >= fs->fatbase &&
        fs->winsect - fs->fatbase < fs->fsize) {
        // fsize is the length of one FAT in sectors, so the twin of a FAT sector lies fsize
        // further on. With fatbase 32 and fsize 100, sector 40 is also written to sector 140.
        if (disk_write(fs->pdrv, fs->win, fs->winsect + fs->fsize, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

// Makes sect the content of fs->win, writing back the old sector first if it was changed. Pointers
// into fs->win keep their address but show other data after a call that changes the sector, so
// values needed later must be copied out beforehand.
FRESULT move_window(FATFS* fs, DWORD sect) {
    if (sect == fs->winsect) return FR_OK;
    // A mounted volume never reaches outside its own sectors.
    if (fs->fs_type != 0 && (sect < fs->volbase || sect - fs->volbase >= fs->volsize)) return FR_INT_ERR;
    // The flush has to come before the read, which overwrites the buffer. If it fails, the window
    // stays on the old sector with its changes still in memory.
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (disk_read(fs->pdrv, fs->win, sect, 1) != RES_OK) {
        // After a failed read the buffer content is unknown. The impossible sector number forces
        // the next call to read again instead of taking the shortcut at the top.
        fs->winsect = 0xFFFFFFFF;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Brings the volume on disk up to date: first the window, then the FAT32 free-cluster record, then
// the drive's own cache through CTRL_SYNC. Calls that change the volume end with it; file data in
// a FIL buffer is not covered and is flushed by f_sync.
FRESULT sync_fs(FATFS* fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    // In fsi_flag, bit 0 means the free count or hint changed, bit 1 that the free clusters were
    // counted since mounting, and bit 7 that there is no usable FSInfo sector. Writing needs bit 0
    // set and bit 7 clear.
    if (fs->fs_type == FS_FAT32 && (fs->fsi_flag & 0x81) == 1) {
        // FSInfo sector right after the boot sector (checked at mount).
        DWORD sect = fs->volbase + 1;
        // The sector is built from nothing in the window instead of being read first. This is why
        // sync_window has to run before it: the memset would otherwise wipe out a pending change.
        memset(fs->win, 0, kSS);
        st_dword(fs->win + 0, 0x41615252);
        st_dword(fs->win + 484, 0x61417272);
        st_dword(fs->win + 488, fs->free_clst);
        st_dword(fs->win + 492, fs->last_clst);
        st_dword(fs->win + 508, 0xAA550000);
        // Renaming the window to the FSInfo sector makes sync_window write it there. The three
        // constants above are the ones mount_fat compares before it accepts the sector at the next
        // mount.
        fs->winsect = sect;
        fs->wflag = 1;
        res = sync_window(fs);
        if (res != FR_OK) return res;
        fs->fsi_flag &= static_cast<BYTE>(~1);
    }
    if (disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

// First sector of a cluster, or 0 for a number outside the volume. Callers test for 0, which
// cannot be a data sector. Numbering starts at 2: with database 1000 and csize 8, cluster 5 begins
// at 1000 + 3 * 8 = 1024.
DWORD clust2sect(const FATFS* fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) return 0;
    return fs->database + (clst - 2) * fs->csize;
}

DWORD cluster_bytes(const FATFS* fs) { return static_cast<DWORD>(fs->csize) * kSS; }

// ---------------------------------------------------------------------------------------------
// FAT entries and the exFAT allocation bitmap

FRESULT get_fat(FATFS* fs, DWORD clst, DWORD* val) {
    // Entries 0 and 1 of a FAT do not describe clusters, so they count as out of range. n_fatent
    // is the cluster count plus 2, one more than the highest valid number.
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // A FAT12 entry takes 12 bits, so two entries share three bytes. Cluster 5 starts at
            // byte 5 + 2 = 7 and, being odd, uses the upper 12 bits of the 16-bit value read from
            // bytes 7 and 8.
            DWORD bc = clst + clst / 2;
            if ((res = move_window(fs, fs->fatbase + bc / kSS)) != FR_OK) return res;
            UINT w = fs->win[bc % kSS];
            bc++;
            // The second byte can lie in the next sector, so the window is positioned again. With
            // 512-byte sectors, cluster 341 starts at byte 341 + 170 = 511 and ends in byte 512.
            // The first byte is already saved in w.
            if ((res = move_window(fs, fs->fatbase + bc / kSS)) != FR_OK) return res;
            w |= static_cast<UINT>(fs->win[bc % kSS]) << 8;
            *val = (clst & 1) ? (w >> 4) : (w & 0xFFF);
            return FR_OK;
        }
        case FS_FAT16:
            if ((res = move_window(fs, fs->fatbase + clst / (kSS / 2))) != FR_OK) return res;
            *val = ld_word(fs->win + clst * 2 % kSS);
            return FR_OK;
        case FS_FAT32:
            // A FAT32 entry has 28 bits of cluster number; the top four are reserved and masked
            // off below, so they cannot make a valid link look out of range.
            if ((res = move_window(fs, fs->fatbase + clst / (kSS / 4))) != FR_OK) return res;
            *val = ld_dword(fs->win + clst * 4 % kSS) & 0x0FFFFFFF;
            return FR_OK;
        case FS_EXFAT:
            if ((res = move_window(fs, fs->fatbase + clst / (kSS / 4))) != FR_OK) return res;
            *val = ld_dword(fs->win + clst * 4 % kSS);
            return FR_OK;
        default:
            return FR_INT_ERR;
    }
}

// Counterpart of get_fat: stores val in the window and leaves the write to a later flush. It does
// not look at the old value, so the callers are responsible for the order in which links change.
FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            DWORD bc = clst + clst / 2;
            if ((res = move_window(fs, fs->fatbase + bc / kSS)) != FR_OK) return res;
            // One nibble of the shared byte belongs to the neighbouring entry and must survive.
            // Writing 0xABC for cluster 5 puts C into the high nibble of byte 7, keeps its low
            // nibble, and stores 0xAB in byte 8.
            BYTE* p = fs->win + bc % kSS;
            *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | ((val << 4) & 0xF0)) : static_cast<BYTE>(val);
            // The flag must be set before the second move_window. If the entry crosses a sector
            // boundary, that call replaces the window, and it saves the first half only when wflag
            // is set.
            fs->wflag = 1;
            bc++;
            if ((res = move_window(fs, fs->fatbase + bc / kSS)) != FR_OK) return res;
            p = fs->win + bc % kSS;
            *p = (clst & 1) ? static_cast<BYTE>(val >> 4) : static_cast<BYTE>((*p & 0xF0) | ((val >> 8) & 0x0F));
            fs->wflag = 1;
            return FR_OK;
        }
        case FS_FAT16:
            if ((res = move_window(fs, fs->fatbase + clst / (kSS / 2))) != FR_OK) return res;
            st_word(fs->win + clst * 2 % kSS, static_cast<WORD>(val));
            fs->wflag = 1;
            return FR_OK;
        case FS_FAT32:
        case FS_EXFAT: {
            if ((res = move_window(fs, fs->fatbase + clst / (kSS / 4))) != FR_OK) return res;
            BYTE* p = fs->win + clst * 4 % kSS;
            // The reserved top four bits of a FAT32 entry are carried over from the old value.
            // exFAT uses all 32 bits and stores val as it is.
            if (fs->fs_type == FS_FAT32) val = (val & 0x0FFFFFFF) | (ld_dword(p) & 0xF0000000);
            st_dword(p, val);
            fs->wflag = 1;
            return FR_OK;
        }
        default:
            return FR_INT_ERR;
    }
}

// The end-of-chain mark to write for each type. Reading is more lenient: is_eoc accepts the whole
// range of end marks on FAT12/16/32, not just this one value.
DWORD eoc_value(const FATFS* fs) {
    switch (fs->fs_type) {
        case FS_FAT12: return 0xFFF;
        case FS_FAT16: return 0xFFFF;
        case FS_FAT32: return 0x0FFFFFFF;
        default: return 0xFFFFFFFF;
    }
}

bool is_eoc(const FATFS* fs, DWORD v) {
    switch (fs->fs_type) {
        case FS_FAT12: return v >= 0xFF8;
        case FS_FAT16: return v >= 0xFFF8;
        case FS_FAT32: return v >= 0x0FFFFFF8;
        default: return v == 0xFFFFFFFF;
    }
}

// Next cluster of an object's chain: a cluster number, kEnd, or FR_INT_ERR for a broken chain.
FRESULT next_cluster(const FFOBJID* obj, DWORD clst, DWORD* nxt) {
    // Bit 1 of obj->stat (value 2) marks a contiguous exFAT object. Its FAT entries are not
    // maintained and must not be read, so this function is the one place where both kinds of chain
    // are followed.
    FATFS* fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    if (fs->fs_type == FS_EXFAT && (obj->stat & 2)) {
        // Contiguous object: the length comes from its size.
        DWORD bcs = cluster_bytes(fs);
        // The size is rounded up to whole clusters. With 4096-byte clusters, 10000 bytes make 3
        // clusters; starting at cluster 10 the walk gives 11, then 12, then kEnd. objsize must
        // therefore be correct whenever a contiguous chain is walked or extended.
        QWORD count = (obj->objsize + bcs - 1) / bcs;
        if (clst < obj->sclust) return FR_INT_ERR;
        if (clst - obj->sclust + 1 < count) {
            if (clst + 1 >= fs->n_fatent) return FR_INT_ERR;
            *nxt = clst + 1;
        } else {
            *nxt = kEnd;
        }
        return FR_OK;
    }
    DWORD v;
    // A chained object is followed through the FAT. End marks are tested first, because they are
    // also larger than n_fatent and would otherwise count as a broken link.
    FRESULT res = get_fat(fs, clst, &v);
    if (res != FR_OK) return res;
    if (is_eoc(fs, v)) {
        *nxt = kEnd;
        return FR_OK;
    }
    if (v < 2 || v >= fs->n_fatent) return FR_INT_ERR;  // free, bad or outside the volume
    *nxt = v;
    return FR_OK;
}

// Brent's cycle detection over a chain walk: loop[0] the remembered cluster, loop[1] the steps
// since it was taken, loop[2] the current power of two. A chain that comes back to the remembered
// cluster loops.
void loop_reset(DWORD* loop, DWORD clst) {
    // The state lives in the caller's FIL or DIR, so a walk spread over many calls is still
    // checked as one. It must be reset whenever a walk starts at a new place.
    loop[0] = clst;
    loop[1] = 0;
    loop[2] = 1;
}

// Returns true once the walk meets the remembered cluster again. For the chain 5, 6, 7, 6: reset
// remembers 5, the step to 6 remembers 6 and doubles the interval to 2, the step to 7 counts 1,
// and the next 6 matches.
bool loop_seen(DWORD* loop, DWORD clst) {
    if (clst == loop[0]) return true;
    // The interval doubles each time, so it eventually exceeds the length of the loop and the
    // remembered cluster lies inside it. Three words of state are enough for a chain of any
    // length.
    if (++loop[1] == loop[2]) {
        loop[0] = clst;
        loop[1] = 0;
        loop[2] *= 2;
    }
    return false;
}

// next_cluster that also fails on a chain that loops.
FRESULT next_cluster_guarded(const FFOBJID* obj, DWORD clst, DWORD* nxt, DWORD* loop) {
    FRESULT res = next_cluster(obj, clst, nxt);
    if (res == FR_OK && *nxt != kEnd && loop_seen(loop, *nxt)) return FR_INT_ERR;
    return res;
}

// Bit 0 of the bitmap stands for cluster 2. Cluster 4098 is bit 4096, that is byte 512, the first
// byte of the second sector. There is no range check here, so clst has to be a valid cluster
// number already.
FRESULT bitmap_get(FATFS* fs, DWORD clst, bool* used) {
    DWORD bit = clst - 2;
    FRESULT res = move_window(fs, fs->bitbase + bit / 8 / kSS);
    if (res != FR_OK) return res;
    *used = (fs->win[bit / 8 % kSS] >> (bit % 8)) & 1;
    return FR_OK;
}

FRESULT bitmap_set(FATFS* fs, DWORD clst, bool used) {
    DWORD bit = clst - 2;
    FRESULT res = move_window(fs, fs->bitbase + bit / 8 / kSS);
    if (res != FR_OK) return res;
    BYTE* p = fs->win + bit / 8 % kSS;
    BYTE m = static_cast<BYTE>(1u << (bit % 8));
    // Setting a used bit or clearing a free one means that two objects claim the cluster or that
    // the bitmap disagrees with the chain. Refusing it keeps the damage from spreading.
    if (static_cast<bool>(*p & m) == used) return FR_INT_ERR;  // already in that state: broken volume
    *p = static_cast<BYTE>(used ? (*p | m) : (*p & ~m));
    fs->wflag = 1;
    return FR_OK;
}

// On exFAT the bitmap decides whether a cluster is free, because contiguous objects leave their
// FAT entries unwritten. On FAT an entry of 0 means free.
FRESULT cluster_free(FATFS* fs, DWORD clst, bool* is_free) {
    if (fs->fs_type == FS_EXFAT) {
        bool used;
        FRESULT res = bitmap_get(fs, clst, &used);
        *is_free = !used;
        return res;
    }
    DWORD v;
    FRESULT res = get_fat(fs, clst, &v);
    *is_free = (v == 0);
    return res;
}

void free_count_change(FATFS* fs, int delta) {
    // The count is adjusted only while it is known. Mounting sets it to 0xFFFFFFFF when there is
    // no usable value, which fails this test and stays unknown until f_getfree counts.
    if (fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst = static_cast<DWORD>(static_cast<int64_t>(fs->free_clst) + delta);
        fs->fsi_flag |= 1;
    }
}

// Frees the chain starting at clst; pclst (when not 0) becomes the new end of the chain.
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst) {
    // For a contiguous exFAT object the walk depends on obj->objsize, which must still be the old
    // size here. Callers lower the size after this returns.
    FATFS* fs = obj->fs;
    FRESULT res;
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    // The part that stays is given its end mark before the rest is freed, so it does not lead into
    // free clusters. A contiguous object has no link to cut, since its new size ends the chain.
    if (pclst != 0 && !(fs->fs_type == FS_EXFAT && (obj->stat & 2))) {
        if ((res = put_fat(fs, pclst, eoc_value(fs))) != FR_OK) return res;
    }
    for (DWORD guard = 0; guard < fs->n_fatent; guard++) {
        DWORD nxt;
        // The link is read before the cluster is released, because freeing on FAT overwrites that
        // same entry with 0.
        res = next_cluster(obj, clst, &nxt);
        if (res != FR_OK) {
            // A chain that runs into a free cluster (or loops back into the part already freed)
            // ends here; anything else is a broken volume.
            DWORD v;
            if (fs->fs_type != FS_EXFAT && get_fat(fs, clst, &v) == FR_OK && v == 0) return FR_OK;
            return res;
        }
        if (fs->fs_type == FS_EXFAT) {
            // On exFAT only the bitmap bit is cleared; old FAT entries remain, and nothing reads
            // them while the cluster is free.
            if ((res = bitmap_set(fs, clst, false)) != FR_OK) return res;
        } else {
            if ((res = put_fat(fs, clst, 0)) != FR_OK) return res;
        }
        free_count_change(fs, 1);
        if (nxt == kEnd) return FR_OK;
        clst = nxt;
    }
    return FR_INT_ERR;  // longer than the volume: a loop
}

// Returns in *ncl the cluster after clst in obj's chain, allocating and linking a new one at the
// end of the chain (clst = 0: start a new chain). *ncl = 0 when the volume is full.
FRESULT create_chain(FFOBJID* obj, DWORD clst, DWORD* ncl) {
    // The result and *ncl are separate answers: FR_OK with *ncl = 0 means a full volume, an error
    // means a disk fault or a broken chain. Callers must test both, and they store a new first
    // cluster in obj->sclust themselves.
    FATFS* fs = obj->fs;
    FRESULT res;
    *ncl = 0;
    if (clst != 0) {
        DWORD nxt;
        // If the chain already goes on after clst, that cluster is returned and nothing is
        // allocated. This lets f_write use the same call for overwriting and for extending a file.
        if ((res = next_cluster(obj, clst, &nxt)) != FR_OK) return res;
        if (nxt != kEnd) {
            *ncl = nxt;
            return FR_OK;
        }
    }
    if (fs->free_clst == 0 && (fs->fsi_flag & 2)) return FR_OK;  // counted and full
    // The search starts right after the chain's end, which keeps files contiguous where possible,
    // or after the last allocation for a new chain. An unusable hint such as 0xFFFFFFFF becomes 1,
    // so the first candidate is cluster 2.
    DWORD scl = clst ? clst : fs->last_clst;
    if (scl < 2 || scl >= fs->n_fatent) scl = 1;
    DWORD cand = scl;
    DWORD found = 0;
    // With the wrap from the last cluster back to 2, this many steps try each cluster once, the
    // starting one last.
    for (DWORD n = 0; n < fs->n_fatent - 2; n++) {
        cand++;
        if (cand >= fs->n_fatent) cand = 2;
        bool is_free;
        if ((res = cluster_free(fs, cand, &is_free)) != FR_OK) return res;
        if (is_free) {
            found = cand;
            break;
        }
    }
    if (found == 0) {
        // A full scan without a hit proves that the count is 0. Setting the counted flag with it
        // lets later calls return at once until a cluster is freed.
        fs->free_clst = 0;
        fs->fsi_flag |= 2;
        return FR_OK;
    }
    if (fs->fs_type == FS_EXFAT) {
        if ((res = bitmap_set(fs, found, true)) != FR_OK) return res;
        if (clst == 0) {
            obj->stat |= 2;  // a new chain starts contiguous
        } else if ((obj->stat & 2) && found != clst + 1) {
            // The chain stops being contiguous: write its FAT links first.
            for (DWORD c = obj->sclust; c < clst; c++)
                if ((res = put_fat(fs, c, c + 1)) != FR_OK) return res;
            // Bit 2 of stat (value 4) records that the object's own directory entry no longer
            // matches. update_dir_entry and f_sync write the new chain flag and clear it.
            obj->stat = static_cast<BYTE>((obj->stat & ~2) | 4);
        }
        if (!(obj->stat & 2)) {
            // The new cluster gets its end mark before the old end is pointed at it. If the second
            // step fails, a cluster is lost, but the chain does not run into an entry without a
            // valid link.
            if ((res = put_fat(fs, found, 0xFFFFFFFF)) != FR_OK) return res;
            if (clst != 0 && (res = put_fat(fs, clst, found)) != FR_OK) return res;
        }
    } else {
        if ((res = put_fat(fs, found, eoc_value(fs))) != FR_OK) return res;
        if (clst != 0 && (res = put_fat(fs, clst, found)) != FR_OK) return res;
    }
    fs->last_clst = found;
    free_count_change(fs, -1);
    *ncl = found;
    return FR_OK;
}

// Clears a cluster that is to hold directory entries, because a leading zero byte is what ends a
// directory scan. The zeros go straight to the disk, so a pending window is flushed first.
FRESULT zero_cluster(FATFS* fs, DWORD clst) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    DWORD sect = clust2sect(fs, clst);
    if (sect == 0) return FR_INT_ERR;
    for (UINT i = 0; i < fs->csize; i++)
        if (disk_write(fs->pdrv, kZeros, sect + i, 1) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

// ---------------------------------------------------------------------------------------------
// Directory cursor

bool is_root(const FATFS* fs, DWORD sclust) {
    // A root directory is known by cluster 0, which follow_path uses on all types. On FAT32 and
    // exFAT its real first cluster number in dirbase counts as well; on FAT12/16 dirbase is a
    // sector number and must not be compared.
    return sclust == 0 || (fs->fs_type >= FS_FAT32 && sclust == fs->dirbase);
}

// Byte limit for offsets in this directory. An exFAT subdirectory has a recorded size and ends
// there; a root directory has no such size, so the format's maximum applies and the chain decides
// where it ends.
DWORD dir_limit(const DIR* dp) {
    const FATFS* fs = dp->obj.fs;
    if (fs->fs_type != FS_EXFAT) return kMaxDirFat;
    if (!is_root(fs, dp->obj.sclust) && dp->obj.objsize != 0 && dp->obj.objsize < kMaxDirExfat)
        return static_cast<DWORD>(dp->obj.objsize);
    return kMaxDirExfat;
}

// Places the cursor at byte offset ofs by walking the chain from the start. It sets dptr, clust,
// sect and dir but does not load the sector; dir_entry does that. An offset outside the directory
// gives FR_INT_ERR.
FRESULT dir_sdi(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if (ofs % kDirEntry != 0 || ofs >= dir_limit(dp)) return FR_INT_ERR;
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type >= FS_FAT32) clst = fs->dirbase;
    DWORD sect;
    // FAT12/16 keep the root outside the cluster area, and dp->clust = 0 marks this for dir_next.
    // Its size is fixed at n_rootdir entries, so it cannot grow.
    if (clst == 0) {  // FAT12/16 root: a fixed region
        if (ofs / kDirEntry >= fs->n_rootdir) return FR_INT_ERR;
        sect = fs->dirbase;
    } else {
        DWORD bcs = cluster_bytes(fs);
        loop_reset(dp->loop, clst);
        // ofs is reduced to the rest inside the cluster while dp->dptr keeps the full value. With
        // 4096-byte clusters, offset 4992 takes one step and leaves 896, which is sector 1 of the
        // cluster, byte 384.
        while (ofs >= bcs) {
            DWORD nxt;
            FRESULT res = next_cluster_guarded(&dp->obj, clst, &nxt, dp->loop);
            if (res != FR_OK) return res;
            if (nxt == kEnd) return FR_INT_ERR;
            clst = nxt;
            ofs -= bcs;
        }
        sect = clust2sect(fs, clst);
        if (sect == 0) return FR_INT_ERR;
    }
    dp->clust = clst;
    dp->sect = sect + ofs / kSS;
    dp->dir = fs->win + ofs % kSS;
    return FR_OK;
}

// Moves to the next entry. FR_NO_FILE at the end; with stretch a full directory grows by one
// zeroed cluster (FR_DENIED when it cannot).
FRESULT dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    // sect = 0 means that the cursor has run off the end. It stays there until dir_sdi positions
    // it again.
    if (dp->sect == 0) return FR_NO_FILE;
    DWORD ofs = dp->dptr + kDirEntry;
    DWORD limit = dir_limit(dp);
    // A growing exFAT directory may pass its present size, so only the format limit applies when
    // entries are being added.
    if (fs->fs_type == FS_EXFAT && stretch && limit < kMaxDirExfat) limit = kMaxDirExfat;
    if (ofs >= limit) {
        dp->sect = 0;
        if (fs->fs_type != FS_EXFAT && dp->clust != 0 && !stretch) {
            // A FAT directory ends at 65536 entries; a chain going on beyond is broken.
            DWORD nxt;
            FRESULT res = next_cluster(&dp->obj, dp->clust, &nxt);
            if (res != FR_OK || nxt != kEnd) return FR_INT_ERR;
        }
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    // Inside a sector only the offset moves on. The sector number changes at a sector boundary,
    // and the cluster when that sector is also the first of a cluster; csize is a power of two, so
    // the mask below finds it.
    if (ofs % kSS == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / kDirEntry >= fs->n_rootdir) {
                dp->sect = 0;
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
        } else if (((ofs / kSS) & (fs->csize - 1)) == 0) {
            DWORD nxt;
            FRESULT res;
            // exFAT directories keep their size; beyond it the chain is not followed.
            bool at_size = fs->fs_type == FS_EXFAT && !is_root(fs, dp->obj.sclust) && ofs >= dp->obj.objsize;
            if (at_size) {
                nxt = kEnd;
            } else if ((res = next_cluster_guarded(&dp->obj, dp->clust, &nxt, dp->loop)) != FR_OK) {
                return res;
            }
            if (nxt == kEnd) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                // The directory is full and may grow. create_chain returning 0 means no free
                // cluster, which is reported as FR_DENIED, and the new cluster is zeroed so that
                // its entries read as free.
                if ((res = create_chain(&dp->obj, dp->clust, &nxt)) != FR_OK) return res;
                if (nxt == 0) return FR_DENIED;
                if ((res = zero_cluster(fs, nxt)) != FR_OK) return res;
                if (fs->fs_type == FS_EXFAT) {
                    // The size has to grow together with the chain, because next_cluster and
                    // dir_limit derive a directory's end from it.
                    dp->obj.objsize += cluster_bytes(fs);
                    dp->obj.stat |= 4;  // its entry needs the new size
                }
            }
            dp->clust = nxt;
            dp->sect = clust2sect(fs, nxt);
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % kSS;
    return FR_OK;
}

// Loads the cursor's sector and returns a pointer into the window. The pointer is good until the
// window moves, so callers fetch it again after each step or FAT access.
FRESULT dir_entry(DIR* dp, BYTE** e) {
    FRESULT res = move_window(dp->obj.fs, dp->sect);
    if (res != FR_OK) return res;
    *e = dp->dir = dp->obj.fs->win + dp->dptr % kSS;
    return FR_OK;
}

// Finds n free consecutive entries; leaves dp at the last and blk_ofs at the first.
FRESULT dir_alloc(DIR* dp, UINT n) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    UINT count = 0;
    while (res == FR_OK) {
        BYTE* e;
        if ((res = dir_entry(dp, &e)) != FR_OK) break;
        // exFAT marks an entry in use with the top bit of its type byte. FAT uses 0xE5 for a
        // deleted entry and 0 for one that has not been used since the directory was cleared.
        bool is_free = fs->fs_type == FS_EXFAT ? !(e[0] & 0x80) : (e[0] == 0xE5 || e[0] == 0);
        if (is_free) {
            if (++count == n) {
                // dptr is at the last entry of the run. For n = 3 and dptr = 160 the first one is
                // 160 - 2 * 32 = 96.
                dp->blk_ofs = dp->dptr - (n - 1) * kDirEntry;
                return FR_OK;
            }
        } else {
            count = 0;
        }
        res = dir_next(dp, true);
    }
    if (res == FR_NO_FILE) res = FR_DENIED;
    return res;
}

// The upper half of the first cluster is used on FAT32 alone; on FAT12/16 those two bytes are
// ignored, and st_clust leaves them untouched.
DWORD ld_clust(const FATFS* fs, const BYTE* e) {
    DWORD cl = ld_word(e + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32) cl |= static_cast<DWORD>(ld_word(e + DIR_FstClusHI)) << 16;
    return cl;
}

void st_clust(const FATFS* fs, BYTE* e, DWORD cl) {
    st_word(e + DIR_FstClusLO, static_cast<WORD>(cl));
    if (fs->fs_type == FS_FAT32) st_word(e + DIR_FstClusHI, static_cast<WORD>(cl >> 16));
}

// ---------------------------------------------------------------------------------------------
// Long names (FAT)

BYTE sfn_sum(const BYTE* sfn) {
    // Rotates the sum right by one bit and adds the next byte. The result ties long-name entries
    // to the short entry behind them, so the 11 bytes must be in their final form, numeric tail
    // included.
    BYTE sum = 0;
    for (UINT i = 0; i < 11; i++) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    return sum;
}

// Compares one long-name entry with the matching 13-character piece of lfn, ignoring case.
// dir_find calls it for each entry in turn, so the whole name matches only if all its pieces did.
bool cmp_lfn(const WCHAR* lfn, const BYTE* e) {
    if (ld_word(e + DIR_FstClusLO) != 0) return false;
    // The low six bits are the entry's position, counted from 1. Entry 2 covers characters 13 to
    // 25. A number above 20 is rejected because it lies beyond the longest long name.
    UINT ord = e[0] & 0x3F;
    if (ord == 0 || ord > 20) return false;
    UINT i = (ord - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld_word(e + kLfnOfs[s]);
        // wc turns 0 once the terminator was seen. From there on the entry must be padded with
        // 0xFFFF, and other content makes it invalid.
        if (wc != 0) {
            if (i > FF_MAX_LFN || ff_wtoupper(uc) != ff_wtoupper(lfn[i])) return false;
            i++;
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // Bit 0x40 marks the entry with the end of the name. If its 13 places were all used there is
    // no terminator in it, so lfn must end exactly here; otherwise a longer name with the same
    // beginning would match.
    if ((e[0] & 0x40) && wc != 0 && (i > FF_MAX_LFN || lfn[i] != 0)) return false;
    return true;
}

// Same checks as cmp_lfn, but copies the piece into lfn. Entries come last piece first, so the
// terminator is stored by the first call and the start of the name by the last one.
bool pick_lfn(WCHAR* lfn, const BYTE* e) {
    if (ld_word(e + DIR_FstClusLO) != 0) return false;
    UINT ord = e[0] & 0x3F;
    if (ord == 0 || ord > 20) return false;
    UINT i = (ord - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld_word(e + kLfnOfs[s]);
        if (wc != 0) {
            // The index is checked before the store. At position FF_MAX_LFN nothing but the
            // terminating 0 is accepted.
            if (i > FF_MAX_LFN || (uc != 0 && i == FF_MAX_LFN)) return false;
            lfn[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    if ((e[0] & 0x40) && wc != 0) {
        if (i > FF_MAX_LFN) return false;
        lfn[i] = 0;
    }
    return true;
}

void put_lfn(const WCHAR* lfn, BYTE* e, BYTE ord, BYTE sum, bool last) {
    // The entry with the highest number is written first and carries 0x40, which tells a reader
    // that a new name starts.
    e[0] = static_cast<BYTE>(ord | (last ? 0x40 : 0));
    e[DIR_Attr] = AM_LFN;
    e[LDIR_Type] = 0;
    e[LDIR_Chksum] = sum;
    st_word(e + DIR_FstClusLO, 0);
    UINT i = (ord - 1u) * 13u;
    WCHAR wc = 0;
    for (UINT s = 0; s < 13; s++) {
        // After the name comes one 0 and then 0xFFFF to the end of the entry. A name whose length
        // is a multiple of 13 fills its last entry and has no 0 at all, which cmp_lfn and pick_lfn
        // allow for.
        if (wc != 0xFFFF) wc = lfn[i++];
        st_word(e + kLfnOfs[s], wc);
        if (wc == 0) wc = 0xFFFF;
    }
}

UINT lfn_len(const WCHAR* lfn) {
    UINT n = 0;
    while (lfn[n]) n++;
    return n;
}

// ---------------------------------------------------------------------------------------------
// exFAT entry sets

WORD xdir_sum(const BYTE* dir, UINT entries) {
    WORD sum = 0;
    UINT sz = entries * kDirEntry;
    for (UINT i = 0; i < sz; i++) {
        // The two checksum bytes are left out because the result is stored in them.
        if (i == XDIR_SetSum || i == XDIR_SetSum + 1) continue;
        sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + dir[i]);
    }
    return sum;
}

// Loads the entry set whose file entry is at dp into fs->dirbuf and checks it. dp ends on the
// set's last entry.
FRESULT load_xdir(DIR* dp) {
    // This is the gate for exFAT entries: after FR_OK, fs->dirbuf holds a set whose size, entry
    // types, name length and checksum agree. There is one dirbuf per volume, so the next load or
    // dir_register replaces it.
    FATFS* fs = dp->obj.fs;
    BYTE* dirb = fs->dirbuf;
    BYTE* e;
    FRESULT res = dir_entry(dp, &e);
    if (res != FR_OK) return res;
    if (e[0] != ET_FILEDIR) return FR_INT_ERR;
    memcpy(dirb, e, kDirEntry);
    UINT n = dirb[XDIR_NumSec] + 1u;
    // A valid set has at least a file entry, a stream entry and one name entry. The upper bound
    // keeps the copies below inside dirbuf.
    if (n < 3 || n > FF_MAX_EXFAT_ENTRIES) return FR_INT_ERR;
    for (UINT i = 1; i < n; i++) {
        res = dir_next(dp, false);
        // A set that is cut off by the end of the directory is damage, not a normal end, so
        // FR_NO_FILE must not reach the caller.
        if (res == FR_NO_FILE) return FR_INT_ERR;
        if (res != FR_OK) return res;
        if ((res = dir_entry(dp, &e)) != FR_OK) return res;
        memcpy(dirb + i * kDirEntry, e, kDirEntry);
    }
    if (dirb[kDirEntry] != ET_STREAM) return FR_INT_ERR;
    UINT nlen = dirb[XDIR_NumName];
    // A name entry holds 15 characters, so the count rounds up: 15 characters need one entry, 16
    // need two. The set may have more entries than that but not fewer.
    UINT nname = (nlen + 14) / 15;
    if (nlen == 0 || nname + 2 > n) return FR_INT_ERR;
    for (UINT i = 0; i < nname; i++)
        if (dirb[(2 + i) * kDirEntry] != ET_FILENAME) return FR_INT_ERR;
    if (xdir_sum(dirb, n) != ld_word(dirb + XDIR_SetSum)) return FR_INT_ERR;
    return FR_OK;
}

// Writes fs->dirbuf back as the entry set at dp->blk_ofs.
FRESULT store_xdir(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* dirb = fs->dirbuf;
    UINT n = dirb[XDIR_NumSec] + 1u;
    // The checksum is recomputed at each store, so callers can edit dirbuf freely and need not
    // maintain it.
    st_word(dirb + XDIR_SetSum, xdir_sum(dirb, n));
    // blk_ofs must be the offset of the set's first entry, as dir_find, dir_alloc or load_obj_xdir
    // left it. Afterwards the cursor is at the last entry of the set.
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    for (UINT i = 0; res == FR_OK; ) {
        BYTE* e;
        if ((res = dir_entry(dp, &e)) != FR_OK) break;
        memcpy(e, dirb + i * kDirEntry, kDirEntry);
        fs->wflag = 1;
        if (++i >= n) break;
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Name of the loaded entry set into lfn.
void get_xname(const BYTE* dirb, WCHAR* lfn) {
    UINT nlen = dirb[XDIR_NumName];
    // Character i is in name entry i / 15, two bytes past its start. Character 16 is therefore the
    // second one of the second name entry.
    for (UINT i = 0; i < nlen; i++) lfn[i] = ld_word(dirb + 2 * kDirEntry + (i / 15) * kDirEntry + 2 + (i % 15) * 2);
    lfn[nlen] = 0;
}

bool cmp_xname(const BYTE* dirb, const WCHAR* lfn) {
    UINT nlen = dirb[XDIR_NumName];
    for (UINT i = 0; i < nlen; i++) {
        WCHAR c = ld_word(dirb + 2 * kDirEntry + (i / 15) * kDirEntry + 2 + (i % 15) * 2);
        // A 0 in lfn before the stored name is finished means that lfn is shorter. The return
        // below covers the opposite case.
        if (lfn[i] == 0 || ff_wtoupper(c) != ff_wtoupper(lfn[i])) return false;
    }
    return lfn[nlen] == 0;
}

// Opens the containing directory of an exFAT object (from its c_* fields) at its entry set.
FRESULT load_obj_xdir(DIR* dp, const FFOBJID* obj) {
    // Rebuilds just enough of the parent directory to reach the entry again. f_sync depends on
    // this, because an open file keeps the place of its set in the c_* fields and not the set
    // itself.
    dp->obj.fs = obj->fs;
    dp->obj.sclust = obj->c_scl;
    // Undoes the packing of pack_parent: the low byte holds the parent's contiguous flag and the
    // rest its size.
    dp->obj.stat = static_cast<BYTE>(obj->c_size & 0xFF);
    dp->obj.objsize = obj->c_size & 0xFFFFFF00;
    dp->blk_ofs = obj->c_ofs;
    FRESULT res = dir_sdi(dp, obj->c_ofs);
    if (res == FR_OK) res = load_xdir(dp);
    return res;
}

void pack_parent(FFOBJID* child, const DIR* parent) {
    child->c_scl = parent->obj.sclust;
    // A directory's size is a whole number of clusters, so its low byte is free to carry the flag.
    // A contiguous parent of 4096 bytes packs to 0x1002.
    child->c_size = (static_cast<DWORD>(parent->obj.objsize) & 0xFFFFFF00) | (parent->obj.stat & 2);
    child->c_ofs = parent->blk_ofs;
}

// Writes a grown exFAT directory's new size and chain flag into its own entry.
FRESULT update_dir_entry(DIR* dp) {
    // Nothing to do on FAT, for a directory that did not change, or for a root, which has no entry
    // of its own.
    if (dp->obj.fs->fs_type != FS_EXFAT || !(dp->obj.stat & 4) || is_root(dp->obj.fs, dp->obj.sclust))
        return FR_OK;
    // A second cursor is used, so dp keeps its place. The shared dirbuf is overwritten, though, so
    // a set that is being built must be filled in after this call.
    DIR pd;
    FRESULT res = load_obj_xdir(&pd, &dp->obj);
    if (res != FR_OK) return res;
    BYTE* dirb = dp->obj.fs->dirbuf;
    // Bit 0 is set because the directory has clusters allocated. Bit 1 says whether they are
    // contiguous, and it must be right, or a reader would follow FAT links that were not written.
    dirb[XDIR_GenFlags] = static_cast<BYTE>(1 | (dp->obj.stat & 2));
    st_qword(dirb + XDIR_FileSize, dp->obj.objsize);
    st_qword(dirb + XDIR_ValidFileSize, dp->obj.objsize);
    res = store_xdir(&pd);
    if (res == FR_OK) dp->obj.stat &= static_cast<BYTE>(~4);
    return res;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers shared with mkfs

namespace fatfs_internal {

// Hash over the upper-cased name, low byte before high byte, so that names differing only in case
// get the same value.
WORD xname_sum(const WCHAR* name) {
    WORD sum = 0;
    for (; *name; name++) {
        WCHAR c = static_cast<WCHAR>(ff_wtoupper(*name));
        sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c & 0xFF));
        sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c >> 8));
    }
    return sum;
}

// Sum over the exFAT boot sectors, carried from sector to sector by passing the last result back
// in as sum. The three bytes skipped in the first sector hold volume state that may change without
// the sum being rewritten.
DWORD xboot_sum(DWORD sum, const BYTE* sector, bool first) {
    for (UINT i = 0; i < kSS; i++) {
        if (first && (i == 106 || i == 107 || i == 112)) continue;
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + sector[i];
    }
    return sum;
}

// Takes an optional drive prefix off the path. "1:/a" returns 1 and leaves "/a"; "/a" returns 0
// and leaves the path alone. A colon after the first separator is not looked at here.
int get_ldnumber(const TCHAR** path) {
    const TCHAR* p = *path;
    if (p == nullptr) return -1;
    const TCHAR* tt = p;
    while (*tt != '\0' && *tt != ':' && *tt != '/' && *tt != '\\') tt++;
    if (*tt != ':') return 0;  // no drive: the default volume
    if (tt - p == 1 && p[0] >= '0' && p[0] < '0' + FF_VOLUMES) {
        *path = tt + 1;
        return p[0] - '0';
    }
    return -1;
}

FATFS* volume_object(int vol) { return (vol >= 0 && vol < FF_VOLUMES) ? g_fat[vol] : nullptr; }

// Marks the volume as not mounted while it stays registered. The next call that uses it mounts
// again, and handles opened before are refused by validate.
void forget_volume(int vol) {
    FATFS* fs = volume_object(vol);
    if (fs != nullptr) fs->fs_type = 0;
}

}  // namespace fatfs_internal

namespace {

// ---------------------------------------------------------------------------------------------
// Path segments and short names

// Decodes one UTF-8 character; 0xFFFFFFFF when malformed.
DWORD utf8_next(const TCHAR** p) {
    // The text must end with 0. The terminator is returned as character 0 with *p moved past it,
    // so a caller that wants to stay on it has to step back.
    const BYTE* s = reinterpret_cast<const BYTE*>(*p);
    DWORD c = s[0];
    UINT n;
    // The lead byte gives the number of continuation bytes. E2 82 AC is a three-byte form: 2, then
    // 0x82, then 0x20AC.
    if (c < 0x80) {
        n = 0;
    } else if ((c & 0xE0) == 0xC0) {
        n = 1;
        c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2;
        c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 3;
        c &= 0x07;
    } else {
        return 0xFFFFFFFF;
    }
    for (UINT i = 1; i <= n; i++) {
        // A terminator in the middle of a sequence fails this test, so a cut-off character does
        // not lead the loop past the end of the string.
        if ((s[i] & 0xC0) != 0x80) return 0xFFFFFFFF;
        c = (c << 6) | (s[i] & 0x3F);
    }
    static constexpr DWORD kMin[4] = {0, 0x80, 0x800, 0x10000};
    // Refuses longer forms than needed, such as C0 80 for 0, as well as surrogates and values
    // above U+10FFFF. Otherwise a separator or terminator could be spelled in a way that the path
    // checks do not see.
    if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0xFFFFFFFF;
    *p += n + 1;
    return c;
}

// Appends UTF-16 text as UTF-8; false when it does not fit (out[0] is then 0).
bool utf16_to_utf8(const WCHAR* in, UINT len, TCHAR* out, UINT size) {
    UINT o = 0;
    for (UINT i = 0; i < len; i++) {
        DWORD c = in[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < len && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate
        }
        BYTE b[4];
        UINT n;
        if (c < 0x80) {
            b[0] = static_cast<BYTE>(c);
            n = 1;
        } else if (c < 0x800) {
            b[0] = static_cast<BYTE>(0xC0 | (c >> 6));
            b[1] = static_cast<BYTE>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            b[0] = static_cast<BYTE>(0xE0 | (c >> 12));
            b[1] = static_cast<BYTE>(0x80 | ((c >> 6) & 0x3F));
            b[2] = static_cast<BYTE>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            b[0] = static_cast<BYTE>(0xF0 | (c >> 18));
            b[1] = static_cast<BYTE>(0x80 | ((c >> 12) & 0x3F));
            b[2] = static_cast<BYTE>(0x80 | ((c >> 6) & 0x3F));
            b[3] = static_cast<BYTE>(0x80 | (c & 0x3F));
            n = 4;
        }
        // Needs one byte to spare for the terminator, so size must be at least the text plus 1. A
        // result that does not fit is emptied instead of being cut in the middle of a name.
        if (o + n >= size) {
            out[0] = 0;
            return false;
        }
        for (UINT k = 0; k < n; k++) out[o++] = static_cast<TCHAR>(b[k]);
    }
    out[o] = 0;
    return true;
}

// These characters are fine in a long name but not in a short one. make_sfn_part replaces them
// with an underscore, which makes the name lossy.
bool is_sfn_bad(WCHAR w) {
    return w == '+' || w == ',' || w == ';' || w == '=' || w == '[' || w == ']';
}

// Converts one part of a name into short-name bytes. Sets *lower / *upper for the letter cases
// seen; returns false when the part is lossy (characters changed, dropped, or too long).
bool make_sfn_part(const WCHAR* src, UINT len, BYTE* dst, UINT max, bool* lower, bool* upper) {
    bool exact = true;
    UINT o = 0;
    for (UINT i = 0; i < len; i++) {
        DWORD w = src[i];
        // Spaces and dots inside a part are dropped. In "archive.tar.gz" the body "archive.tar"
        // becomes ARCHIVET, where the next letter no longer fits, and the extension becomes GZ.
        if (w == ' ' || w == '.') {
            exact = false;
            continue;
        }
        // This test comes after the one for dropped characters, so trailing ones do not count as
        // too long. dst was filled with spaces by the caller, so a short part is already padded.
        if (o >= max) {
            exact = false;
            break;
        }
        BYTE b;
        if (w >= 0xD800 && w < 0xE000) {  // outside the code page
            b = '_';
            exact = false;
            // The second half of a surrogate pair is skipped, so the pair leaves one underscore
            // and not two.
            if (w < 0xDC00 && i + 1 < len) i++;
        } else if (w >= 0x80) {
            DWORD up = ff_wtoupper(w);
            WCHAR oem = static_cast<WCHAR>(ff_uni2oem(up, FF_CODE_PAGE));
            if (oem == 0) {
                b = '_';
                exact = false;
            } else {
                b = static_cast<BYTE>(oem);
                // Names with characters beyond ASCII always keep their long name, so that
                // their exact spelling does not depend on the reader's code page.
                *lower = *upper = true;
            }
        } else if (is_sfn_bad(static_cast<WCHAR>(w))) {
            b = '_';
            exact = false;
        } else if (w >= 'a' && w <= 'z') {
            b = static_cast<BYTE>(w - 0x20);
            *lower = true;
        } else {
            if (w >= 'A' && w <= 'Z') *upper = true;
            b = static_cast<BYTE>(w);
        }
        dst[o++] = b;
    }
    return exact;
}

// Parses the next path segment into fs->lfnbuf and its short name into dp->fn.
FRESULT create_name(DIR* dp, const TCHAR** path) {
    // lfnbuf is shared by the whole volume, so the name stays valid until the next segment is
    // parsed or a directory read stores a name there.
    WCHAR* lfn = dp->obj.fs->lfnbuf;
    const TCHAR* p = *path;
    UINT di = 0;
    DWORD uc;
    for (;;) {
        const TCHAR* q = p;
        uc = utf8_next(&p);
        if (uc == 0xFFFFFFFF) return FR_INVALID_NAME;
        if (uc == 0 || uc == '/' || uc == '\\') {
            // utf8_next has moved past the terminator. Going back to it is what makes the NS_LAST
            // test below work and keeps the next read inside the string.
            if (uc == 0) p = q;  // stay on the terminator
            break;
        }
        // Only the terminator ends a path: a name with a control character is refused, never cut
        // short into another file's name.
        if (uc < ' ' || uc == 0x7F || uc == '"' || uc == '*' || uc == ':' || uc == '<' || uc == '>' || uc == '?' ||
            uc == '|')
            return FR_INVALID_NAME;
        if (uc >= 0x10000) {
            // A character above U+FFFF takes two places, so the limit applies to UTF-16 units and
            // not to characters.
            if (di + 2 > FF_MAX_LFN) return FR_INVALID_NAME;
            uc -= 0x10000;
            lfn[di++] = static_cast<WCHAR>(0xD800 | (uc >> 10));
            lfn[di++] = static_cast<WCHAR>(0xDC00 | (uc & 0x3FF));
        } else {
            if (di >= FF_MAX_LFN) return FR_INVALID_NAME;
            lfn[di++] = static_cast<WCHAR>(uc);
        }
    }
    BYTE cf = 0;
    if (uc == '/' || uc == '\\') {
        while (*p == '/' || *p == '\\') p++;
    }
    if (*p == '\0') cf = NS_LAST;
    *path = p;
    while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) di--;  // trailing dots and spaces go
    // Because trailing dots and spaces are removed, "." and ".." end up empty and are refused.
    // Paths therefore have no relative segments.
    if (di == 0) return FR_INVALID_NAME;
    lfn[di] = 0;

    // Short name.
    BYTE* fn = dp->fn;
    memset(fn, ' ', 11);
    UINT si = 0;
    while (lfn[si] == ' ' || lfn[si] == '.') si++;
    // Leading dots or spaces cannot appear in a short name, so skipping them already makes the
    // name lossy.
    bool exact = (si == 0);
    UINT dot = di;  // last dot, if it is after the leading ones
    for (UINT i = di; i > si; i--)
        if (lfn[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    bool bl = false, bu = false, el = false, eu = false;
    if (!make_sfn_part(lfn + si, dot - si, fn, 8, &bl, &bu)) exact = false;
    if (dot < di && !make_sfn_part(lfn + dot + 1, di - dot - 1, fn + 8, 3, &el, &eu)) exact = false;
    if (fn[0] == ' ') {
        // Nothing usable in the body (such as ".txt" or "  "): use the extension or a filler.
        fn[0] = '_';
        exact = false;
    }
    // A first byte of 0xE5 would mark the entry as deleted, so 0x05 stands in for it on disk;
    // get_fileinfo turns it back for display.
    if (fn[0] == 0xE5) fn[0] = 0x05;
    if (!exact) {
        // Examples: "README.TXT" sets no flag, "readme.txt" sets NS_BODY and NS_EXT, "ReadMe.txt"
        // sets NS_LFN, and "read me.txt" sets NS_LOSS and NS_LFN.
        cf |= NS_LOSS | NS_LFN;
    } else if ((bl && bu) || (el && eu)) {
        cf |= NS_LFN;  // mixed case needs the long name
    } else {
        if (bl) cf |= NS_BODY;
        if (el) cf |= NS_EXT;
    }
    fn[11] = cf;
    return FR_OK;
}

// Short name with numeric tail number seq.
void gen_numname(BYTE* dst, const BYTE* src, const WCHAR* lfn, UINT seq) {
    // Puts a tail such as ~1 into the eight body characters and leaves the extension alone.
    // "DOCUMENT" with seq 1 becomes DOCUME~1, and a short body such as "AB" becomes AB~1 followed
    // by spaces.
    memcpy(dst, src, 11);
    DWORD num = seq;
    if (seq > 4) {
        // Past the first few, mix the long name in so that similar names rarely collide.
        DWORD h = seq;
        for (const WCHAR* w = lfn; *w; w++) h = h * 31 + *w;
        // The result lies between 5 and 999999, so the tail has at most six digits plus the tilde
        // and one body character remains. Values 1 to 4 are left to the plain numbering.
        num = 5 + (h % 999995);
    }
    BYTE ns[8];
    UINT i = 7;
    do {
        ns[i--] = static_cast<BYTE>('0' + num % 10);
        num /= 10;
    } while (num && i > 0);
    ns[i] = '~';
    UINT j = 0;
    while (j < i && dst[j] != ' ') j++;  // keep at most 8 - tail length body characters
    do {
        dst[j++] = (i < 8) ? ns[i++] : ' ';
    } while (j < 8);
}

// ---------------------------------------------------------------------------------------------
// Directory search, read, create, remove

// Finds the object named by fs->lfnbuf / dp->fn in the directory dp.
FRESULT dir_find(DIR* dp) {
    // On FR_OK for FAT, dp is at the short entry and blk_ofs at the first long-name entry, or
    // 0xFFFFFFFF without one. For exFAT, dp is at the last entry of the set, blk_ofs at the first,
    // and dirbuf holds the set. dir_remove relies on this.
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_EXFAT) {
        UINT want = lfn_len(fs->lfnbuf);
        for (;;) {
            BYTE* e;
            if ((res = dir_entry(dp, &e)) != FR_OK) return res;
            if (e[0] == 0) return FR_NO_FILE;
            if (e[0] == ET_FILEDIR) {
                dp->blk_ofs = dp->dptr;
                if ((res = load_xdir(dp)) != FR_OK) return res;
                // The length is compared first as a cheap filter. Since load_xdir moved the cursor
                // to the end of the set, the dir_next below goes on with the entry after it.
                if (fs->dirbuf[XDIR_NumName] == want && cmp_xname(fs->dirbuf, fs->lfnbuf)) return FR_OK;
            }
            if ((res = dir_next(dp, false)) != FR_OK) return res;
        }
    }
    // ord is the number expected from the next long-name entry. It counts down to 0 when all
    // pieces matched in order, and 0xFF means no usable long name so far.
    BYTE ord = 0xFF, sum = 0xFF;
    dp->blk_ofs = 0xFFFFFFFF;
    for (;;) {
        BYTE* e;
        if ((res = dir_entry(dp, &e)) != FR_OK) return res;
        BYTE c = e[0];
        if (c == 0) return FR_NO_FILE;
        BYTE a = e[DIR_Attr] & AM_MASK;
        // A deleted entry or a volume label breaks a run of long-name entries, so what was
        // collected must not be applied to the next short entry.
        if (c == 0xE5 || ((a & AM_VOL) && a != AM_LFN)) {
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        } else if (a == AM_LFN) {
            if (!(dp->fn[11] & NS_NOLFN)) {
                if (c & 0x40) {
                    sum = e[LDIR_Chksum];
                    c &= 0xBF;
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                // The entry counts only if it has the expected number, carries the same checksum
                // as the first one and matches its piece of the name. One mismatch sets 0xFF,
                // which holds until a new run starts.
                ord = (c == ord && sum == e[LDIR_Chksum] && cmp_lfn(fs->lfnbuf, e)) ? static_cast<BYTE>(ord - 1) : 0xFF;
            }
        } else {
            // The checksum proves that the long name belongs to this short entry. Without it,
            // entries left behind by software that ignores long names could be attached to another
            // file.
            if (ord == 0 && sum == sfn_sum(e)) return FR_OK;
            // A lossy short name is not compared, because it has no tail yet and could match a
            // different file. blk_ofs still points at the run in front of the entry, so removing
            // the file takes its long name along.
            if (!(dp->fn[11] & NS_LOSS) && memcmp(e, dp->fn, 11) == 0) return FR_OK;
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        }
        if ((res = dir_next(dp, false)) != FR_OK) return res;
    }
}

// Reads the next object (vol: the volume label) from dp; FR_NO_FILE at the end.
// FAT: its long name (or an empty string) is left in fs->lfnbuf; exFAT: its set in fs->dirbuf.
FRESULT dir_read(DIR* dp, bool vol) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    BYTE ord = 0xFF, sum = 0xFF;
    // The cursor stays on the object that was found, so the caller can read it and then moves on
    // with dir_next. If the cursor has already passed the end, the loop is skipped and FR_NO_FILE
    // returned.
    while (dp->sect) {
        BYTE* e;
        if ((res = dir_entry(dp, &e)) != FR_OK) return res;
        BYTE c = e[0];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        if (fs->fs_type == FS_EXFAT) {
            if (vol) {
                if (c == ET_VLABEL) return FR_OK;
            } else if (c == ET_FILEDIR) {
                dp->blk_ofs = dp->dptr;
                return load_xdir(dp);
            }
        } else {
            BYTE a = e[DIR_Attr] & AM_MASK;
            // The archive bit is ignored when deciding whether an entry is a label. Long-name
            // entries have further bits set and so do not count as one.
            bool is_vol = (a & ~AM_ARC) == AM_VOL;
            // Entries starting with a dot are the "." and ".." of a FAT subdirectory. Skipping
            // them is also what lets f_unlink see a directory as empty.
            if (c == 0xE5 || c == '.' || (a != AM_LFN && is_vol != vol)) {
                ord = 0xFF;
            } else if (a == AM_LFN) {
                if (!vol) {
                    if (c & 0x40) {
                        sum = e[LDIR_Chksum];
                        c &= 0xBF;
                        ord = c;
                        dp->blk_ofs = dp->dptr;
                    }
                    ord = (c == ord && sum == e[LDIR_Chksum] && pick_lfn(fs->lfnbuf, e)) ? static_cast<BYTE>(ord - 1)
                                                                                          : 0xFF;
                }
            } else {
                if (ord != 0 || sum != sfn_sum(e)) {
                    // No long name, or one that does not belong to this entry (bad checksum).
                    fs->lfnbuf[0] = 0;
                    dp->blk_ofs = 0xFFFFFFFF;
                }
                return FR_OK;
            }
        }
        res = dir_next(dp, false);
        if (res != FR_OK) break;
    }
    // Storing the end in the cursor makes later reads return FR_NO_FILE at once.
    if (res != FR_OK) dp->sect = 0;
    return res;
}

// Creates the entries for the object named in fs->lfnbuf / dp->fn. On return dp points at the
// object's (short or file) entry; for exFAT fs->dirbuf holds the new set.
FRESULT dir_register(DIR* dp) {
    // The caller must have run dir_find for this name with the result FR_NO_FILE, since no check
    // for an existing name is made here. dp->obj is the directory that receives the entries, as
    // follow_path leaves it.
    FATFS* fs = dp->obj.fs;
    FRESULT res;
    if (fs->fs_type == FS_EXFAT) {
        UINT nlen = lfn_len(fs->lfnbuf);
        // One file entry, one stream entry and one name entry for each 15 characters begun. A
        // 20-character name takes 2 + 2 = 4 entries.
        UINT nent = 2 + (nlen + 14) / 15;
        if ((res = dir_alloc(dp, nent)) != FR_OK) return res;
        // A grown directory records its new size first (this uses fs->dirbuf too).
        DWORD blk = dp->blk_ofs;
        if ((res = update_dir_entry(dp)) != FR_OK) return res;
        dp->blk_ofs = blk;
        BYTE* dirb = fs->dirbuf;
        memset(dirb, 0, nent * kDirEntry);
        dirb[0] = ET_FILEDIR;
        dirb[XDIR_NumSec] = static_cast<BYTE>(nent - 1);
        DWORD tm = get_fattime();
        st_dword(dirb + XDIR_CrtTime, tm);
        st_dword(dirb + XDIR_ModTime, tm);
        st_dword(dirb + XDIR_AccTime, tm);
        dirb[kDirEntry] = ET_STREAM;
        // Only bit 0 is set: no clusters yet, and so nothing that could be contiguous. The caller
        // fills in the attributes, and f_mkdir the cluster and size too, and then stores the set
        // again.
        dirb[XDIR_GenFlags] = 1;
        dirb[XDIR_NumName] = static_cast<BYTE>(nlen);
        st_word(dirb + XDIR_NameHash, xname_sum(fs->lfnbuf));
        for (UINT i = 0; i < nlen; i++) {
            BYTE* ne = dirb + (2 + i / 15) * kDirEntry;
            ne[0] = ET_FILENAME;
            st_word(ne + 2 + (i % 15) * 2, fs->lfnbuf[i]);
        }
        for (UINT i = (nlen + 14) / 15; i > 0; i--) dirb[(1 + i) * kDirEntry] = ET_FILENAME;
        return store_xdir(dp);
    }

    BYTE sn[12];
    // The original bytes and flags are saved, because each try overwrites dp->fn and the tail must
    // be built from the untouched name.
    memcpy(sn, dp->fn, 12);
    if (sn[11] & NS_LOSS) {
        // Find a free numeric tail.
        dp->fn[11] = NS_NOLFN;
        UINT n;
        for (n = 1; n < 100; n++) {
            gen_numname(dp->fn, sn, fs->lfnbuf, n);
            // FR_NO_FILE is the good result here: no entry uses this short name. FR_OK means it is
            // taken and the next number is tried, while another error ends the loop.
            res = dir_find(dp);
            if (res != FR_OK) break;
        }
        if (n == 100) return FR_DENIED;
        if (res != FR_NO_FILE) return res;
        // The flags return to their old value, since the long-name entries and the case flags
        // below depend on them. The name bytes keep the tail.
        dp->fn[11] = sn[11];
    }
    // 13 characters go into one entry, rounded up: 13 characters need one, 14 need two. The short
    // entry itself is added in the dir_alloc call.
    UINT nlfn = (sn[11] & NS_LFN) ? (lfn_len(fs->lfnbuf) + 12) / 13 : 0;
    if ((res = dir_alloc(dp, nlfn + 1)) != FR_OK) return res;
    if (nlfn) {
        if ((res = dir_sdi(dp, dp->blk_ofs)) != FR_OK) return res;
        BYTE sum = sfn_sum(dp->fn);
        // Pieces are written from the last to the first, so piece 1 ends up directly before the
        // short entry. After the loop the cursor is on the entry reserved for it.
        for (UINT ord = nlfn; ord > 0; ord--) {
            BYTE* e;
            if ((res = dir_entry(dp, &e)) != FR_OK) return res;
            put_lfn(fs->lfnbuf, e, static_cast<BYTE>(ord), sum, ord == nlfn);
            fs->wflag = 1;
            if ((res = dir_next(dp, false)) != FR_OK) return res;
        }
    }
    BYTE* e;
    if ((res = dir_entry(dp, &e)) != FR_OK) return res;
    // Clearing the entry also sets its first cluster and size to 0. Attributes and times are left
    // to the caller.
    memset(e, 0, kDirEntry);
    memcpy(e, dp->fn, 11);
    e[DIR_NTres] = static_cast<BYTE>(dp->fn[11] & (NS_BODY | NS_EXT));
    fs->wflag = 1;
    return FR_OK;
}

FRESULT dir_remove(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    // The present position is the object's last entry on both file systems, so the loop marks the
    // entries from the start of the block to here.
    DWORD last = dp->dptr;
    FRESULT res = dir_sdi(dp, dp->blk_ofs == 0xFFFFFFFF ? dp->dptr : dp->blk_ofs);
    while (res == FR_OK) {
        BYTE* e;
        if ((res = dir_entry(dp, &e)) != FR_OK) break;
        // exFAT clears the in-use bit and keeps the rest of the type, so 0x85 becomes 0x05. FAT
        // replaces the first name byte with 0xE5.
        if (fs->fs_type == FS_EXFAT) e[0] &= 0x7F; else e[0] = 0xE5;
        fs->wflag = 1;
        if (dp->dptr >= last) break;
        res = dir_next(dp, false);
        if (res == FR_NO_FILE) res = FR_INT_ERR;
    }
    return res;
}

void get_fileinfo(DIR* dp, FILINFO* fno) {
    // Needs the object still loaded: fs->dirbuf for exFAT, or the window and lfnbuf for FAT, as
    // dir_read leaves them.
    FATFS* fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    if (dp->sect == 0) return;
    if (fs->fs_type == FS_EXFAT) {
        const BYTE* dirb = fs->dirbuf;
        get_xname(dirb, fs->lfnbuf);
        if (!utf16_to_utf8(fs->lfnbuf, dirb[XDIR_NumName], fno->fname, sizeof(fno->fname))) {
            fno->fname[0] = '?';
            fno->fname[1] = 0;
        }
        fno->fattrib = static_cast<BYTE>(ld_word(dirb + XDIR_Attr) & AM_MASKX);
        // The size of a directory is reported as 0, as on FAT, although exFAT records the length
        // of its clusters.
        fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld_qword(dirb + XDIR_FileSize);
        fno->ftime = ld_word(dirb + XDIR_ModTime);
        fno->fdate = ld_word(dirb + XDIR_ModTime + 2);
        return;
    }
    const BYTE* e = dp->dir;
    // Short name, with the lower-case flags applied for display.
    WCHAR sfn[13];
    UINT n = 0;
    for (UINT i = 0; i < 11; i++) {
        BYTE c = e[i];
        if (c == ' ') continue;
        if (c == 0x05) c = 0xE5;
        if (i == 8) sfn[n++] = '.';
        WCHAR w = ff_oem2uni(c, FF_CODE_PAGE);
        if (w == 0) w = '?';
        sfn[n++] = w;
    }
    // altname gets the stored upper-case form. exFAT has no short names, so it stays empty there.
    utf16_to_utf8(sfn, n, fno->altname, sizeof(fno->altname));
    if (fs->lfnbuf[0] != 0 && dp->blk_ofs != 0xFFFFFFFF) {
        utf16_to_utf8(fs->lfnbuf, lfn_len(fs->lfnbuf), fno->fname, sizeof(fno->fname));
    }
    // Reached when there is no long name, or when it did not fit into fname. The short name then
    // takes its place, with the lower-case flags applied to body and extension separately: flagged
    // body "README" and plain "TXT" show as readme.TXT.
    if (fno->fname[0] == 0) {
        bool ext = false;
        for (UINT i = 0; i < n; i++) {
            if (sfn[i] == '.') ext = true;
            if (sfn[i] < 0x80 && ((!ext && (e[DIR_NTres] & NS_BODY)) || (ext && (e[DIR_NTres] & NS_EXT))))
                sfn[i] = static_cast<WCHAR>((sfn[i] >= 'A' && sfn[i] <= 'Z') ? sfn[i] + 0x20 : sfn[i]);
        }
        utf16_to_utf8(sfn, n, fno->fname, sizeof(fno->fname));
    }
    fno->fattrib = e[DIR_Attr] & AM_MASK;
    fno->fsize = ld_dword(e + DIR_FileSize);
    fno->ftime = ld_word(e + DIR_ModTime);
    fno->fdate = ld_word(e + DIR_ModTime + 2);
}

// Makes dp the directory described by the entry dp found (its child).
void enter_dir(DIR* dp) {
    // Needs the found entry in the window (FAT) or in dirbuf (exFAT). It changes dp->obj but not
    // the position, so dir_sdi has to follow before entries are read; dir_find starts with that
    // itself.
    FATFS* fs = dp->obj.fs;
    if (fs->fs_type == FS_EXFAT) {
        FFOBJID child = dp->obj;
        // The parent's place is packed while dp->obj still describes the parent. Once the object
        // is replaced, that information is gone.
        pack_parent(&child, dp);
        child.sclust = ld_dword(fs->dirbuf + XDIR_FstClus);
        child.objsize = ld_qword(fs->dirbuf + XDIR_FileSize);
        child.stat = fs->dirbuf[XDIR_GenFlags] & 2;
        child.attr = static_cast<BYTE>(ld_word(fs->dirbuf + XDIR_Attr) & AM_MASKX);
        dp->obj = child;
    } else {
        dp->obj.sclust = ld_clust(fs, dp->dir);
        dp->obj.attr = dp->dir[DIR_Attr] & AM_MASK;
        dp->obj.objsize = 0;
    }
}

// Reads the same place that the search left loaded, so it must be called before something else
// moves the window or refills dirbuf.
BYTE found_attr(const DIR* dp) {
    const FATFS* fs = dp->obj.fs;
    if (fs->fs_type == FS_EXFAT) return static_cast<BYTE>(ld_word(fs->dirbuf + XDIR_Attr) & AM_MASKX);
    return dp->dir[DIR_Attr] & AM_MASK;
}

bool fs_type_is_fat(const DIR* dp) { return dp->obj.fs->fs_type != FS_EXFAT; }

FRESULT follow_path(DIR* dp, const TCHAR* path) {
    while (*path == '/' || *path == '\\') path++;
    // Paths start at the root; there is no current directory. After FR_NO_FILE for the last
    // segment, dp->obj is the containing directory and the new name is in lfnbuf and dp->fn, which
    // is what dir_register needs to create it.
    dp->obj.sclust = 0;
    dp->obj.objsize = 0;
    dp->obj.stat = 0;
    dp->obj.attr = AM_DIR;
    dp->obj.c_scl = dp->obj.c_size = dp->obj.c_ofs = 0;
    dp->blk_ofs = 0xFFFFFFFF;
    if (*path == '\0') {
        // The root has no entry, so attributes, times or names must not be read for it. Callers
        // test this flag first.
        dp->fn[11] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK) return res;
        // The current entry must be re-read after the search moved the window.
        res = dir_find(dp);
        BYTE ns = dp->fn[11];
        if (res != FR_OK) {
            // A missing last segment means that the object can be created, while a missing
            // directory before it means that the path is wrong.
            if (res == FR_NO_FILE && !(ns & NS_LAST)) res = FR_NO_PATH;
            return res;
        }
        if (ns & NS_LAST) {
            // Leave the entry in the window for the caller.
            if (fs_type_is_fat(dp)) {
                BYTE* e;
                return dir_entry(dp, &e);
            }
            return FR_OK;
        }
        BYTE* e;
        if (fs_type_is_fat(dp) && (res = dir_entry(dp, &e)) != FR_OK) return res;
        if (!(found_attr(dp) & AM_DIR)) return FR_NO_PATH;
        enter_dir(dp);
    }
}

// ---------------------------------------------------------------------------------------------
// Mounting

enum BootKind { kFatVbr, kExfatVbr, kOtherBoot, kNotBoot, kDiskError };

BootKind check_fs(FATFS* fs, DWORD sect) {
    // The old window is dropped without being written. This runs while mounting, with fs_type 0,
    // so move_window does not limit the sector to a volume.
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    if (move_window(fs, sect) != FR_OK) return kDiskError;
    const BYTE* b = fs->win;
    // The signature is shared by boot sectors and partition tables. kOtherBoot therefore means
    // that the sector may be a partition table, which mount_volume looks at next.
    if (ld_word(b + 510) != 0xAA55) return kNotBoot;
    if (memcmp(b + 3, "EXFAT   ", 8) == 0) return kExfatVbr;
    bool jump = b[0] == 0xE9 || b[0] == 0xEB;
    BYTE spc = b[13];
    // A sector size equal to kSS, a power of two for the cluster size, reserved sectors and one or
    // two FATs. The mask arithmetic in the cursor and file code relies on the power of two, and
    // mount_fat divides by that value.
    if (jump && ld_word(b + 11) == kSS && spc != 0 && (spc & (spc - 1)) == 0 && ld_word(b + 14) != 0 &&
        (b[16] == 1 || b[16] == 2))
        return kFatVbr;
    return kOtherBoot;
}

FRESULT mount_exfat(FATFS* fs, DWORD bsect, DWORD limit) {
    // b points into the window, so every field is copied to a local before the directory cursor
    // reads other sectors below.
    const BYTE* b = fs->win;
    for (UINT i = 11; i < 64; i++)
        if (b[i] != 0) return FR_NO_FILESYSTEM;
    // Major version 1, 2^9 = 512 bytes per sector, at most 2^15 sectors per cluster so that csize
    // fits 16 bits, and a single FAT.
    if ((ld_word(b + 104) >> 8) != 1 || b[108] != 9 || b[109] > 15 || b[110] != 1) return FR_NO_FILESYSTEM;
    QWORD vlen = ld_qword(b + 72);
    DWORD fatoff = ld_dword(b + 80), fatlen = ld_dword(b + 84), heapoff = ld_dword(b + 88);
    DWORD ccount = ld_dword(b + 92), root = ld_dword(b + 96);
    DWORD csize = 1u << b[109];
    if (vlen == 0 || static_cast<QWORD>(bsect) + vlen > limit) return FR_NO_FILESYSTEM;
    if (ccount == 0 || ccount > 0x7FFFFFFD) return FR_NO_FILESYSTEM;
    // The FAT needs an entry for each cluster plus the two reserved ones. 1000 clusters need 1002
    // entries, at 128 per sector that is 8 sectors. The sums are made in 64 bits so that large
    // fields cannot wrap.
    if (fatoff < 24 || static_cast<QWORD>(fatoff) + fatlen > heapoff || static_cast<QWORD>(fatlen) * (kSS / 4) < static_cast<QWORD>(ccount) + 2)
        return FR_NO_FILESYSTEM;
    if (static_cast<QWORD>(heapoff) + static_cast<QWORD>(ccount) * csize > vlen) return FR_NO_FILESYSTEM;
    if (root < 2 || root >= ccount + 2) return FR_NO_FILESYSTEM;
    fs->n_fats = 1;
    fs->csize = static_cast<WORD>(csize);
    fs->n_fatent = ccount + 2;
    fs->volbase = bsect;
    fs->volsize = static_cast<DWORD>(vlen);
    fs->fatbase = bsect + fatoff;
    fs->fsize = fatlen;
    fs->database = bsect + heapoff;
    fs->dirbase = root;
    fs->n_rootdir = 0;
    fs->fs_type = FS_EXFAT;  // the directory code needs it from here on

    // The allocation bitmap is found through its entry in the root directory.
    DIR dj;
    memset(&dj, 0, sizeof dj);
    // A root cursor built by hand. With sclust 0, dir_sdi starts at fs->dirbase, which is why the
    // fields above must be set first.
    dj.obj.fs = fs;
    FRESULT res = dir_sdi(&dj, 0);
    while (res == FR_OK) {
        BYTE* e;
        if ((res = dir_entry(&dj, &e)) != FR_OK) break;
        if (e[0] == 0) {
            res = FR_NO_FILE;
            break;
        }
        // Bit 0 of the flags clear means the bitmap for the first FAT, the only one this volume
        // has.
        if (e[0] == ET_BITMAP && !(e[1] & 1)) {
            DWORD bcl = ld_dword(e + 20);
            QWORD bsz = ld_qword(e + 24);
            // bitmap_get and bitmap_set address the bitmap as one run of sectors from here, so the
            // whole run has to lie inside the volume and hold a bit for each cluster.
            DWORD bsect0 = clust2sect(fs, bcl);
            if (bsect0 == 0 || bsz < (static_cast<QWORD>(ccount) + 7) / 8 ||
                static_cast<QWORD>(bsect0) + (bsz + kSS - 1) / kSS > static_cast<QWORD>(fs->volbase) + fs->volsize)
                break;
            fs->bitbase = bsect0;
            fs->bitsize = static_cast<DWORD>(bsz);
            // There is no allocation hint, the free count is unknown, and bit 7 of fsi_flag says
            // that there is no FSInfo sector to write.
            fs->last_clst = 0xFFFFFFFF;
            fs->free_clst = 0xFFFFFFFF;
            fs->fsi_flag = 0x80;
            return FR_OK;
        }
        res = dir_next(&dj, false);
    }
    // Leaving the loop with FR_OK means that the bitmap entry was unusable. This and a missing
    // entry count as no file system, while a disk error is passed on.
    fs->fs_type = 0;
    return (res == FR_OK || res == FR_NO_FILE || res == FR_INT_ERR) ? FR_NO_FILESYSTEM : res;
}

FRESULT mount_fat(FATFS* fs, DWORD bsect, DWORD limit) {
    const BYTE* b = fs->win;
    WORD csize = b[13];
    WORD nrsv = ld_word(b + 14);
    BYTE nfats = b[16];
    WORD nroot = ld_word(b + 17);
    // The 16-bit sector count and FAT size are 0 when the value does not fit, and then the 32-bit
    // field is used.
    DWORD tsect = ld_word(b + 19);
    if (tsect == 0) tsect = ld_dword(b + 32);
    DWORD fasize = ld_word(b + 22);
    if (fasize == 0) fasize = ld_dword(b + 36);
    // The root directory must fill whole sectors, since its length is divided into sectors here
    // and dir_next checks the end at sector boundaries only.
    if (nroot % (kSS / kDirEntry) != 0 || fasize == 0 || tsect == 0) return FR_NO_FILESYSTEM;
    QWORD sysect = static_cast<QWORD>(nrsv) + static_cast<QWORD>(fasize) * nfats + nroot / (kSS / kDirEntry);
    if (sysect >= tsect) return FR_NO_FILESYSTEM;
    if (static_cast<QWORD>(bsect) + tsect > limit) return FR_NO_FILESYSTEM;
    DWORD nclst = static_cast<DWORD>((tsect - sysect) / csize);
    if (nclst == 0 || nclst > 0x0FFFFFF5) return FR_NO_FILESYSTEM;
    // The cluster count alone decides the type: 4084 clusters are FAT12, 4085 are FAT16, 65525 are
    // FAT32. Type names stored in the boot sector are not consulted.
    BYTE type = nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32;
    QWORD fat_bytes;
    if (type == FS_FAT32) {
        if (nroot != 0 || ld_word(b + 42) != 0) return FR_NO_FILESYSTEM;
        fat_bytes = (static_cast<QWORD>(nclst) + 2) * 4;
    } else {
        if (nroot == 0) return FR_NO_FILESYSTEM;
        // FAT12 takes one and a half bytes per entry, rounded up. For 2847 clusters that is (2849
        // * 3 + 1) / 2 = 4274 bytes, which fits in 9 sectors of 512.
        fat_bytes = type == FS_FAT16 ? (static_cast<QWORD>(nclst) + 2) * 2 : ((static_cast<QWORD>(nclst) + 2) * 3 + 1) / 2;
    }
    // After this check each entry up to n_fatent lies inside the FAT, so get_fat and put_fat need
    // to check the cluster number and nothing more.
    if (static_cast<QWORD>(fasize) * kSS < fat_bytes) return FR_NO_FILESYSTEM;
    fs->n_fats = nfats;
    fs->csize = csize;
    fs->n_rootdir = nroot;
    fs->n_fatent = nclst + 2;
    fs->volbase = bsect;
    fs->volsize = tsect;
    fs->fatbase = bsect + nrsv;
    fs->fsize = fasize;
    fs->database = bsect + static_cast<DWORD>(sysect);
    fs->bitbase = fs->bitsize = 0;
    fs->last_clst = 0xFFFFFFFF;
    fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    if (type == FS_FAT32) {
        // On FAT32 dirbase is a cluster number, on FAT12/16 (below) the first sector of the fixed
        // root area. is_root and dir_sdi tell the two apart by fs_type.
        fs->dirbase = ld_dword(b + 44);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;
        // FSInfo gives the allocation hint; the free count is recounted when asked for.
        if (ld_word(b + 48) == 1 && nrsv > 1) {
            // Set for a moment so that move_window applies the volume limits to this read. The
            // fields read from b are complete by now, because the call replaces the window.
            fs->fs_type = type;
            if (move_window(fs, bsect + 1) == FR_OK && ld_dword(fs->win) == 0x41615252 &&
                ld_dword(fs->win + 484) == 0x61417272 && ld_dword(fs->win + 508) == 0xAA550000) {
                // Clearing bit 7 allows sync_fs to write this sector later. Without the three
                // matching marks it is left alone. The stored values are taken only if they are in
                // range.
                fs->fsi_flag = 0;
                DWORD nxt = ld_dword(fs->win + 492);
                if (nxt >= 2 && nxt < fs->n_fatent) fs->last_clst = nxt;
                // Kept up to date from here on; f_getfree still recounts once per mount.
                DWORD cnt = ld_dword(fs->win + 488);
                if (cnt <= nclst) fs->free_clst = cnt;
            }
            fs->fs_type = 0;
        }
    } else {
        fs->dirbase = fs->fatbase + fasize * nfats;
    }
    fs->fs_type = type;
    return FR_OK;
}

FRESULT mount_volume(const TCHAR** path, FATFS** rfs, BYTE mode) {
    *rfs = nullptr;
    int vol = get_ldnumber(path);
    if (vol < 0) return FR_INVALID_DRIVE;
    FATFS* fs = g_fat[vol];
    if (fs == nullptr) return FR_NOT_ENABLED;
    *rfs = fs;
    // What remains after removing FA_READ means an intention to write, and is compared with the
    // write-protect state. Callers that only read pass 0.
    mode &= static_cast<BYTE>(~FA_READ);
    // An already mounted volume costs one status check. If the drive reports that it is not
    // initialized, the volume is mounted from the start and gets a new id, which invalidates the
    // open handles.
    if (fs->fs_type != 0) {
        DSTATUS st = disk_status(fs->pdrv);
        if (!(st & STA_NOINIT)) {
            if (mode && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    fs->pdrv = VolToPart[vol].pd;
    DSTATUS st = disk_initialize(fs->pdrv);
    if (!(st & STA_NOINIT)) st = disk_status(fs->pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (mode && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
    WORD ss = 0;
    if (disk_ioctl(fs->pdrv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != kSS) return FR_DISK_ERR;
    DWORD disk_sectors = 0;
    if (disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &disk_sectors) != RES_OK) disk_sectors = 0;
    // Without a sector count from the driver the limit is the largest 32-bit number, and the
    // volume's own fields are then the tightest bound.
    DWORD limit = disk_sectors ? disk_sectors : 0xFFFFFFFF;

    UINT pt = VolToPart[vol].pt;
    DWORD bsect = 0;
    BootKind kind = check_fs(fs, 0);
    if (kind == kDiskError) return FR_DISK_ERR;
    // pt = 0 means find it: a volume starting at sector 0 is taken directly, otherwise the first
    // partition with a known boot sector. A nonzero pt names one partition and nothing else is
    // tried.
    if (pt != 0 || kind == kOtherBoot || kind == kNotBoot) {
        // A partition: sector 0 must be a partition table, not a volume.
        if (kind != kOtherBoot) return FR_NO_FILESYSTEM;
        DWORD start[4], size[4];
        BYTE type[4];
        // All four table rows are copied first, because check_fs loads other sectors into the
        // window that pe points to.
        for (UINT i = 0; i < 4; i++) {
            const BYTE* pe = fs->win + 446 + 16 * i;
            type[i] = pe[4];
            start[i] = ld_dword(pe + 8);
            size[i] = ld_dword(pe + 12);
        }
        kind = kNotBoot;
        for (UINT i = pt ? pt - 1 : 0; i < 4; i++) {
            if (type[i] != 0 && start[i] != 0 && size[i] != 0 && start[i] < limit) {
                kind = check_fs(fs, start[i]);
                if (kind == kDiskError) return FR_DISK_ERR;
                if (kind == kFatVbr || kind == kExfatVbr) {
                    bsect = start[i];
                    QWORD end = static_cast<QWORD>(start[i]) + size[i];
                    // The volume may not reach past its partition, even if its own boot sector
                    // claims more sectors.
                    if (end < limit) limit = static_cast<DWORD>(end);
                    break;
                }
            }
            if (pt) break;
        }
        if (kind != kFatVbr && kind != kExfatVbr) return FR_NO_FILESYSTEM;
    }
    FRESULT res = kind == kExfatVbr ? mount_exfat(fs, bsect, limit) : mount_fat(fs, bsect, limit);
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    // The id is assigned last, after a complete mount. Files and directories copy it when they are
    // opened.
    fs->id = ++g_fsid;
    return FR_OK;
}

FRESULT validate(const FFOBJID* obj, FATFS** rfs) {
    *rfs = nullptr;
    // Guards each call that takes a file or directory object. fs_type = 0 catches a volume that
    // was unregistered or forgotten, and the id one that was mounted again since.
    if (obj == nullptr || obj->fs == nullptr || obj->fs->fs_type == 0 || obj->id != obj->fs->id)
        return FR_INVALID_OBJECT;
    if (disk_status(obj->fs->pdrv) & STA_NOINIT) return FR_NOT_READY;
    *rfs = obj->fs;
    return FR_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public calls

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    // The drive number is parsed on a copy, because mount_volume below needs the path with its
    // prefix.
    const TCHAR* rp = path;
    int vol = get_ldnumber(&rp);
    if (vol < 0) return FR_INVALID_DRIVE;
    // The object registered before is marked as not mounted, so handles that refer to it fail in
    // validate. Its window is not flushed here.
    if (g_fat[vol] != nullptr) g_fat[vol]->fs_type = 0;
    g_fat[vol] = fs;
    if (fs == nullptr) return FR_OK;
    fs->fs_type = 0;
    fs->ldrv = static_cast<BYTE>(vol);
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    // Unless opt is 1 the disk is not touched. The first call that names the volume mounts it and
    // reports the errors.
    if (opt != 1) return FR_OK;
    FATFS* rfs;
    return mount_volume(&path, &rfs, 0);
}

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (fp == nullptr) return FR_INVALID_OBJECT;
    // The file object stays invalid until everything has worked, so using it after a failed open
    // gives FR_INVALID_OBJECT.
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, mode);
    if (res != FR_OK) return res;
    DIR dj;
    memset(&dj, 0, sizeof dj);
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[11] & NS_NONAME)) res = FR_INVALID_NAME;
    FFOBJID old{};
    bool drop_old = false;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                res = dir_register(&dj);
                if (res == FR_OK && fs->fs_type != FS_EXFAT) {
                    BYTE* e;
                    res = dir_entry(&dj, &e);
                    if (res == FR_OK) {
                        DWORD tm = get_fattime();
                        e[DIR_Attr] = AM_ARC;
                        st_dword(e + DIR_CrtTime, tm);
                        st_dword(e + DIR_ModTime, tm);
                        st_word(e + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
                        fs->wflag = 1;
                    }
                } else if (res == FR_OK) {
                    st_word(fs->dirbuf + XDIR_Attr, AM_ARC);
                    res = store_xdir(&dj);
                }
            }
            // From here on the flag means that the directory entry was newly written, be it
            // created or truncated. It triggers the sync below and marks the file as modified.
            mode |= FA_CREATE_ALWAYS;
        } else {
            // A read-only file or a directory cannot be replaced, nor opened with the create
            // flags. FA_OPEN_ALWAYS alone on an ordinary file falls through both tests below and
            // opens it unchanged.
            BYTE a = found_attr(&dj);
            if (a & (AM_RDO | AM_DIR)) res = FR_DENIED;
            else if (mode & FA_CREATE_NEW) res = FR_EXIST;
            else if (mode & FA_CREATE_ALWAYS) {
                // Truncate: the entry first, then free the old chain.
                DWORD tm = get_fattime();
                if (fs->fs_type == FS_EXFAT) {
                    BYTE* dirb = fs->dirbuf;
                    old.fs = fs;
                    // The old chain is remembered with its size and contiguous flag, because
                    // next_cluster needs both to find the clusters to free after the entry was
                    // reset.
                    old.sclust = ld_dword(dirb + XDIR_FstClus);
                    old.objsize = ld_qword(dirb + XDIR_FileSize);
                    old.stat = dirb[XDIR_GenFlags] & 2;
                    st_word(dirb + XDIR_Attr, AM_ARC);
                    st_dword(dirb + XDIR_CrtTime, tm);
                    st_dword(dirb + XDIR_ModTime, tm);
                    dirb[XDIR_GenFlags] = 1;
                    st_dword(dirb + XDIR_FstClus, 0);
                    st_qword(dirb + XDIR_FileSize, 0);
                    st_qword(dirb + XDIR_ValidFileSize, 0);
                    res = store_xdir(&dj);
                } else {
                    BYTE* e;
                    res = dir_entry(&dj, &e);
                    if (res == FR_OK) {
                        old.fs = fs;
                        old.sclust = ld_clust(fs, e);
                        e[DIR_Attr] = AM_ARC;
                        st_dword(e + DIR_CrtTime, tm);
                        st_dword(e + DIR_ModTime, tm);
                        st_clust(fs, e, 0);
                        st_dword(e + DIR_FileSize, 0);
                        fs->wflag = 1;
                    }
                }
                // Freeing waits until the entry no longer names the chain. If the second step
                // fails, clusters are lost, but no file refers to clusters that others may be
                // given.
                drop_old = (res == FR_OK && old.sclust != 0);
            }
        }
    } else if (res == FR_OK) {
        BYTE a = found_attr(&dj);
        if (a & AM_DIR) res = FR_NO_FILE;
        else if ((mode & FA_WRITE) && (a & AM_RDO)) res = FR_DENIED;
    }
    if (res == FR_OK) {
        memset(&fp->obj, 0, sizeof fp->obj);
        fp->obj.fs = fs;
        if (fs->fs_type == FS_EXFAT) {
            // The place of the entry set is stored in the object, since an exFAT file updates its
            // entry through load_obj_xdir. dir_sect and dir_ofs serve FAT alone.
            pack_parent(&fp->obj, &dj);
            fp->obj.sclust = ld_dword(fs->dirbuf + XDIR_FstClus);
            fp->obj.objsize = ld_qword(fs->dirbuf + XDIR_FileSize);
            fp->obj.valid = ld_qword(fs->dirbuf + XDIR_ValidFileSize);
            // The valid length may not exceed the size. zero_unwritten and the fill loop below
            // both rely on that.
            if (fp->obj.valid > fp->obj.objsize) fp->obj.valid = fp->obj.objsize;
            fp->obj.stat = fs->dirbuf[XDIR_GenFlags] & 2;
            fp->obj.attr = static_cast<BYTE>(ld_word(fs->dirbuf + XDIR_Attr) & AM_MASKX);
            fp->dir_sect = 0;
            fp->dir_ofs = 0;
        } else {
            BYTE* e;
            res = dir_entry(&dj, &e);
            if (res == FR_OK) {
                fp->obj.sclust = ld_clust(fs, e);
                fp->obj.objsize = ld_dword(e + DIR_FileSize);
                fp->obj.valid = fp->obj.objsize;
                fp->obj.attr = e[DIR_Attr] & AM_MASK;
                // FAT entries are found again by sector and offset. The position is taken after
                // dir_entry, when dj stands on the short entry.
                fp->dir_sect = dj.sect;
                fp->dir_ofs = dj.dptr % kSS;
            }
        }
        if (drop_old && res == FR_OK) {
            res = remove_chain(&old, old.sclust, 0);
            // Lets the next search begin at the cluster just freed, so the rewritten file tends to
            // get its old place. For cluster 2 the value 1 is one that create_chain accepts as its
            // start.
            fs->last_clst = old.sclust - 1;
        }
    }
    if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) res = sync_fs(fs);
    if (res != FR_OK) {
        fp->obj.fs = nullptr;
        return res;
    }
    fp->obj.id = fs->id;
    fp->flag = static_cast<BYTE>(mode & (FA_READ | FA_WRITE));
    if (mode & FA_CREATE_ALWAYS) fp->flag |= FA_MODIFIED;
    fp->err = 0;
    fp->fptr = 0;
    // 0 means no cluster and no buffered sector yet. Sector 0 is not a data sector, so the
    // comparisons with fp->sect fail until a sector is loaded.
    fp->clust = 0;
    fp->sect = 0;
    loop_reset(fp->loop, fp->obj.sclust);
    // This comes after the id and flags are set, because f_lseek and f_write check them. After the
    // fill, valid equals objsize for a writable file, which is why f_sync can store one value for
    // both.
    if ((fp->flag & FA_WRITE) && fp->obj.valid < fp->obj.objsize) {
        // exFAT space allocated but never written: make it zeros before it can become valid.
        res = f_lseek(fp, fp->obj.valid);
        while (res == FR_OK && fp->fptr < fp->obj.objsize) {
            FSIZE_t gap = fp->obj.objsize - fp->fptr;
            UINT n = gap > kSS ? kSS : static_cast<UINT>(gap), bw;
            res = f_write(fp, kZeros, n, &bw);
            if (res == FR_OK && bw < n) res = FR_DENIED;
        }
        if (res == FR_OK) res = f_lseek(fp, 0);
        if (res != FR_OK) {
            fp->obj.fs = nullptr;
            return res;
        }
        fp->flag |= FA_MODIFIED;
    }
    if ((mode & FA_SEEKEND) && fp->obj.objsize > 0) {
        res = f_lseek(fp, fp->obj.objsize);
        if (res != FR_OK) {
            fp->obj.fs = nullptr;
            return res;
        }
    }
    return FR_OK;
}

namespace {
// Bytes past the valid data length (exFAT) read as zeros.
void zero_unwritten(const FIL* fp, BYTE* dst, UINT n) {
    // Example: position 1000, valid length 1200 and 512 bytes read. Bytes 0 to 199 are kept and
    // the remaining 312 are cleared.
    if (fp->fptr + n <= fp->obj.valid) return;
    FSIZE_t from = fp->fptr >= fp->obj.valid ? 0 : fp->obj.valid - fp->fptr;
    memset(dst + from, 0, static_cast<size_t>(n - from));
}
}  // namespace

// Copies whole sectors straight to the caller and the rest through fp->buf. *br below btr with
// FR_OK means that the end of the file was reached.
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    if (br) *br = 0;
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    // The first failure is stored in the file object, and read, write, seek and truncate keep
    // returning it, because position and cluster may no longer fit together.
    if (fp->err) return static_cast<FRESULT>(fp->err);
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    if ((buff == nullptr && btr > 0) || br == nullptr) return FR_INVALID_PARAMETER;
    BYTE* rbuff = static_cast<BYTE*>(buff);
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (fp->fptr > fp->obj.objsize) remain = 0;
    if (btr > remain) btr = static_cast<UINT>(remain);
    auto abort = [&](FRESULT r) {
        fp->err = static_cast<BYTE>(r);
        return r;
    };
    while (btr > 0) {
        UINT rcnt;
        if (fp->fptr % kSS == 0) {
            // Sector number inside the cluster. 0 means that a new cluster begins, so fp->clust,
            // which still names the cluster of the previous byte, has to move on.
            UINT csect = static_cast<UINT>(fp->fptr / kSS) & (fs->csize - 1u);
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    loop_reset(fp->loop, clst);
                } else if ((res = next_cluster_guarded(&fp->obj, fp->clust, &clst, fp->loop)) != FR_OK) {
                    return abort(res);
                }
                // Catches a file with a size but no first cluster, and a chain that ends before
                // the size does.
                if (clst < 2 || clst == kEnd || clst >= fs->n_fatent) return abort(FR_INT_ERR);
                fp->clust = clst;
            }
            DWORD sect = clust2sect(fs, fp->clust);
            if (sect == 0) return abort(FR_INT_ERR);
            sect += csect;
            UINT cc = btr / kSS;
            if (cc > 0) {
                // A direct transfer stops at the end of the cluster, since the next cluster may be
                // elsewhere on the disk.
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_read(fs->pdrv, rbuff, sect, cc) != RES_OK) return abort(FR_DISK_ERR);
                // The disk copy of a dirty sector is old, so the buffer is laid over it. The
                // unsigned difference covers both ends: from sector 100 with 4 sectors, 102 gives
                // 2 and matches, while 99 wraps to a huge number and does not.
                if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) memcpy(rbuff + (fp->sect - sect) * kSS, fp->buf, kSS);
                rcnt = kSS * cc;
                zero_unwritten(fp, rbuff, rcnt);
                rbuff += rcnt;
                fp->fptr += rcnt;
                *br += rcnt;
                btr -= rcnt;
                continue;
            }
            if (fp->sect != sect) {
                if (fp->flag & FA_DIRTY) {
                    // The buffer must be saved before another sector is read into it.
                    if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) return abort(FR_DISK_ERR);
                    fp->flag &= static_cast<BYTE>(~FA_DIRTY);
                }
                if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) return abort(FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        // Reached either with a sector just loaded or in the middle of one. In the second case buf
        // already holds it, which seek_within guarantees after a seek.
        rcnt = kSS - static_cast<UINT>(fp->fptr % kSS);
        if (rcnt > btr) rcnt = btr;
        memcpy(rbuff, fp->buf + fp->fptr % kSS, rcnt);
        zero_unwritten(fp, rbuff, rcnt);
        rbuff += rcnt;
        fp->fptr += rcnt;
        *br += rcnt;
        btr -= rcnt;
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    if (bw) *bw = 0;
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return static_cast<FRESULT>(fp->err);
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if ((buff == nullptr && btw > 0) || bw == nullptr) return FR_INVALID_PARAMETER;
    const BYTE* wbuff = static_cast<const BYTE*>(buff);
    // A FAT file can hold at most 0xFFFFFFFF bytes, so the request is shortened and *bw tells how
    // much was written. At position 0xFFFFFF00 a request for 512 bytes becomes 255.
    if (fs->fs_type != FS_EXFAT && fp->fptr + btw > 0xFFFFFFFFull) btw = static_cast<UINT>(0xFFFFFFFFull - fp->fptr);
    auto abort = [&](FRESULT r) {
        fp->err = static_cast<BYTE>(r);
        return r;
    };
    while (btw > 0) {
        UINT wcnt;
        if (fp->fptr % kSS == 0) {
            UINT csect = static_cast<UINT>(fp->fptr / kSS) & (fs->csize - 1u);
            if (csect == 0) {
                DWORD clst;
                // The start of a file that has clusters reuses them. In the other cases
                // create_chain steps to the next cluster or allocates one.
                if (fp->fptr == 0 && fp->obj.sclust != 0) {
                    clst = fp->obj.sclust;
                    loop_reset(fp->loop, clst);
                } else {
                    res = create_chain(&fp->obj, fp->fptr == 0 ? 0 : fp->clust, &clst);
                    if (res != FR_OK) return abort(res);
                    if (clst != 0) {
                        if (fp->fptr == 0) loop_reset(fp->loop, clst);
                        else if (loop_seen(fp->loop, clst)) return abort(FR_INT_ERR);
                    }
                }
                // A full volume is not an error here: the result is FR_OK with *bw below btw, and
                // the file object stays usable.
                if (clst == 0) break;  // volume full
                fp->clust = clst;
                if (fp->obj.sclust == 0) fp->obj.sclust = clst;
            }
            // The position is at a sector boundary, so the buffer is done with its sector and must
            // be saved before it is used for the next.
            if (fp->flag & FA_DIRTY) {
                if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) return abort(FR_DISK_ERR);
                fp->flag &= static_cast<BYTE>(~FA_DIRTY);
            }
            DWORD sect = clust2sect(fs, fp->clust);
            if (sect == 0) return abort(FR_INT_ERR);
            sect += csect;
            UINT cc = btw / kSS;
            if (cc > 0) {
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_write(fs->pdrv, wbuff, sect, cc) != RES_OK) return abort(FR_DISK_ERR);
                // If the buffered sector was just overwritten on disk, the buffer takes the new
                // data too. Otherwise a later read from the buffer would return old bytes.
                if (fp->sect - sect < cc) {
                    memcpy(fp->buf, wbuff + (fp->sect - sect) * kSS, kSS);
                    fp->flag &= static_cast<BYTE>(~FA_DIRTY);
                }
                wcnt = kSS * cc;
                wbuff += wcnt;
                fp->fptr += wcnt;
                *bw += wcnt;
                btw -= wcnt;
                // The size has to follow each piece written, because create_chain derives the end
                // of a contiguous exFAT chain from it in the next round.
                if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
                if (fp->fptr > fp->obj.valid) fp->obj.valid = fp->fptr;
                fp->flag |= FA_MODIFIED;
                continue;
            }
            // A partly written sector needs its old content, unless it starts at or beyond the end
            // of the file, where there is nothing to keep.
            if (fp->sect != sect && fp->fptr < fp->obj.objsize) {
                if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) return abort(FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        wcnt = kSS - static_cast<UINT>(fp->fptr % kSS);
        if (wcnt > btw) wcnt = btw;
        memcpy(fp->buf + fp->fptr % kSS, wbuff, wcnt);
        fp->flag |= FA_DIRTY | FA_MODIFIED;
        wbuff += wcnt;
        fp->fptr += wcnt;
        *bw += wcnt;
        btw -= wcnt;
        if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
        if (fp->fptr > fp->obj.valid) fp->obj.valid = fp->fptr;
    }
    return FR_OK;
}

// Works in three steps: the buffered data sector, then the directory entry with first cluster,
// size and time, then the window and the drive cache. FA_MODIFIED is cleared last, so a failed
// sync is tried again by the next call.
FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_MODIFIED)) return FR_OK;
    if (fp->flag & FA_DIRTY) {
        if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) return FR_DISK_ERR;
        fp->flag &= static_cast<BYTE>(~FA_DIRTY);
    }
    DWORD tm = get_fattime();
    if (fs->fs_type == FS_EXFAT) {
        DIR dj;
        memset(&dj, 0, sizeof dj);
        // The set is read again from the directory instead of being kept in memory, since dirbuf
        // is shared by all objects on the volume.
        if ((res = load_obj_xdir(&dj, &fp->obj)) != FR_OK) return res;
        BYTE* dirb = fs->dirbuf;
        st_word(dirb + XDIR_Attr, static_cast<WORD>(ld_word(dirb + XDIR_Attr) | AM_ARC));
        st_dword(dirb + XDIR_ModTime, tm);
        dirb[21] = 0;  // 10 ms part of the modified time
        // A file without clusters must not be marked contiguous. Bit 1 otherwise follows the
        // chain, which create_chain may have changed while the file was written.
        dirb[XDIR_GenFlags] = static_cast<BYTE>(1 | (fp->obj.sclust ? (fp->obj.stat & 2) : 0));
        st_dword(dirb + XDIR_FstClus, fp->obj.sclust);
        st_qword(dirb + XDIR_FileSize, fp->obj.objsize);
        st_qword(dirb + XDIR_ValidFileSize, fp->obj.objsize);
        if ((res = store_xdir(&dj)) != FR_OK) return res;
        fp->obj.stat &= static_cast<BYTE>(~4);
    } else {
        // The entry is reached by the sector and offset saved at open, without searching the
        // directory.
        if ((res = move_window(fs, fp->dir_sect)) != FR_OK) return res;
        BYTE* e = fs->win + fp->dir_ofs;
        e[DIR_Attr] |= AM_ARC;
        st_clust(fs, e, fp->obj.sclust);
        st_dword(e + DIR_FileSize, static_cast<DWORD>(fp->obj.objsize));
        st_dword(e + DIR_ModTime, tm);
        st_word(e + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
        fs->wflag = 1;
    }
    res = sync_fs(fs);
    if (res == FR_OK) fp->flag &= static_cast<BYTE>(~FA_MODIFIED);
    return res;
}

FRESULT f_close(FIL* fp) {
    // The object is invalidated only after a successful sync. On failure it stays open, so the
    // caller can try again.
    FRESULT res = f_sync(fp);
    if (res == FR_OK) fp->obj.fs = nullptr;
    return res;
}

namespace {

// Moves the position inside the file's current size.
FRESULT seek_within(FIL* fp, FATFS* fs, FSIZE_t ofs) {
    FRESULT res;
    DWORD bcs = cluster_bytes(fs);
    FSIZE_t old = fp->fptr;
    fp->fptr = ofs;
    // At the start no cluster precedes the position, and f_read and f_write take the first one
    // from sclust.
    if (ofs == 0) {
        fp->clust = 0;
        return FR_OK;
    }
    // fp->clust must be the cluster of the byte before the position. With 4096-byte clusters,
    // position 4096 belongs to index 0 and 4097 to index 1. At a boundary the next read or write
    // then steps on by itself.
    FSIZE_t target = (ofs - 1) / bcs;
    DWORD clst;
    FSIZE_t idx;
    // A forward move goes on from the present cluster. A backward move starts again at the first
    // one, because chains have links in one direction only.
    if (old > 0 && fp->clust >= 2 && (old - 1) / bcs <= target) {
        clst = fp->clust;
        idx = (old - 1) / bcs;
    } else {
        clst = fp->obj.sclust;
        idx = 0;
    }
    if (clst < 2) return FR_INT_ERR;
    loop_reset(fp->loop, clst);
    while (idx < target) {
        DWORD nxt;
        if ((res = next_cluster_guarded(&fp->obj, clst, &nxt, fp->loop)) != FR_OK) return res;
        if (nxt == kEnd) return FR_INT_ERR;
        clst = nxt;
        idx++;
    }
    fp->clust = clst;
    // f_read and f_write load a sector only at a sector boundary. When the new position is inside
    // one, it has to be in the buffer already.
    if (ofs % kSS) {
        DWORD sect = clust2sect(fs, clst);
        if (sect == 0) return FR_INT_ERR;
        sect += static_cast<DWORD>(ofs / kSS) & (fs->csize - 1u);
        if (sect != fp->sect) {
            if (fp->flag & FA_DIRTY) {
                if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) return FR_DISK_ERR;
                fp->flag &= static_cast<BYTE>(~FA_DIRTY);
            }
            if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) return FR_DISK_ERR;
            fp->sect = sect;
        }
    }
    return FR_OK;
}

}  // namespace

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return static_cast<FRESULT>(fp->err);
    if (fs->fs_type != FS_EXFAT && ofs > 0xFFFFFFFFull) ofs = 0xFFFFFFFFull;
    // Without write access the position stops at the end of the file; with it, a target beyond the
    // end makes the file grow below.
    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) ofs = fp->obj.objsize;
    FSIZE_t reach = ofs > fp->obj.objsize ? fp->obj.objsize : ofs;
    res = seek_within(fp, fs, reach);
    if (res != FR_OK) {
        fp->err = static_cast<BYTE>(res);
        return res;
    }
    // Past the end of a writable file: the file grows, and the new part reads as zeros.
    while (fp->fptr < ofs) {
        FSIZE_t gap = ofs - fp->fptr;
        // Growing goes through f_write one sector at a time, so clusters, size and valid length
        // follow the same rules as for normal data. After the first piece the position can still
        // be inside a sector, which f_write handles.
        UINT n = gap > kSS ? kSS : static_cast<UINT>(gap);
        UINT bw;
        if ((res = f_write(fp, kZeros, n, &bw)) != FR_OK) return res;
        if (bw < n) break;  // volume full: the position shows how far it got
    }
    return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return static_cast<FRESULT>(fp->err);
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    // At or past the end there is nothing to cut off.
    if (fp->fptr >= fp->obj.objsize) return FR_OK;
    if (fp->fptr == 0) {
        if (fp->obj.sclust != 0) res = remove_chain(&fp->obj, fp->obj.sclust, 0);
        // Without clusters the file must also lose its contiguous flag; the next create_chain call
        // with clst = 0 sets it again for the new chain.
        fp->obj.sclust = 0;
        fp->obj.stat &= static_cast<BYTE>(~2);
    } else {
        DWORD nxt;
        // fp->clust holds the last byte that stays, so the chain is cut after it. With 4096-byte
        // clusters and position 5000, the first two clusters stay and freeing starts at the third.
        res = next_cluster(&fp->obj, fp->clust, &nxt);
        if (res == FR_OK && nxt != kEnd) res = remove_chain(&fp->obj, nxt, fp->clust);
    }
    if (res != FR_OK) {
        fp->err = static_cast<BYTE>(res);
        return res;
    }
    // The size is lowered after the clusters are freed, because remove_chain finds the end of a
    // contiguous chain from the old size.
    fp->obj.objsize = fp->fptr;
    if (fp->obj.valid > fp->fptr) fp->obj.valid = fp->fptr;
    fp->flag |= FA_MODIFIED;
    return FR_OK;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (dp == nullptr) return FR_INVALID_OBJECT;
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res == FR_OK) {
        dp->obj.fs = fs;
        res = follow_path(dp, path);
        // follow_path leaves dp at the directory's entry in its parent, and enter_dir turns it
        // into the directory itself. The root needs no such step.
        if (res == FR_OK && !(dp->fn[11] & NS_NONAME)) {
            if (found_attr(dp) & AM_DIR) enter_dir(dp); else res = FR_NO_PATH;
        }
        if (res == FR_OK) {
            dp->obj.id = fs->id;
            res = dir_sdi(dp, 0);
        }
        if (res == FR_NO_FILE) res = FR_NO_PATH;
    }
    if (res != FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res == FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    // A null fno rewinds the directory to its first entry.
    if (fno == nullptr) return dir_sdi(dp, 0);
    res = dir_read(dp, false);
    // The end of the directory is reported as FR_OK with an empty name, so loops must test
    // fname[0].
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) return res;
    get_fileinfo(dp, fno);
    // The cursor moves on after the entry was copied out. Reaching the end here is not an error:
    // dir_next has set sect to 0, and the next call returns the empty name.
    res = dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    DIR dj;
    memset(&dj, 0, sizeof dj);
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res != FR_OK) return res;
    if (dj.fn[11] & NS_NONAME) return FR_INVALID_NAME;
    if (fno) {
        if (fs->fs_type != FS_EXFAT) {
            // The long name of the match is not kept by the search: read it again.
            DWORD found = dj.dptr;
            // Starts at the first long-name entry of the match, if there is one, so that dir_read
            // collects the name from its beginning.
            if (dj.blk_ofs != 0xFFFFFFFF && (res = dir_sdi(&dj, dj.blk_ofs)) != FR_OK) return res;
            do {
                res = dir_read(&dj, false);
                if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
                if (dj.dptr < found && (res = dir_next(&dj, false)) != FR_OK) return res;
            } while (dj.dptr < found);
        }
        get_fileinfo(&dj, fno);
    }
    return FR_OK;
}

FRESULT f_unlink(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    DIR dj;
    memset(&dj, 0, sizeof dj);
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res != FR_OK) return res;
    if (dj.fn[11] & NS_NONAME) return FR_INVALID_NAME;
    BYTE attr = found_attr(&dj);
    if (attr & AM_RDO) return FR_DENIED;
    // Two cursors are needed: dj stays on the entry to be removed, while sd becomes the object
    // behind it.
    DIR sd = dj;
    enter_dir(&sd);  // the object itself (its chain; for a directory its entries)
    if (attr & AM_DIR) {
        // A subdirectory whose first cluster is 0 or the root's is damaged. Going on would test
        // and free the root directory.
        if (is_root(fs, sd.obj.sclust)) return FR_INT_ERR;
        if ((res = dir_sdi(&sd, 0)) != FR_OK) return res;
        res = dir_read(&sd, false);
        if (res == FR_OK) return FR_DENIED;  // not empty
        if (res != FR_NO_FILE) return res;
    }
    // The entry goes before the clusters are freed. A failure in between leaves clusters that
    // nobody uses, not an entry that names free ones.
    if ((res = dir_remove(&dj)) != FR_OK) return res;
    if (sd.obj.sclust != 0 && (res = remove_chain(&sd.obj, sd.obj.sclust, 0)) != FR_OK) return res;
    return sync_fs(fs);
}

FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    DIR dj;
    memset(&dj, 0, sizeof dj);
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    // The search result is read the other way round: finding the object is the failure, and
    // FR_NO_FILE leaves dj ready for dir_register.
    if (res == FR_OK) return (dj.fn[11] & NS_NONAME) ? FR_INVALID_NAME : FR_EXIST;
    if (res != FR_NO_FILE) return res;
    FFOBJID sobj{};
    sobj.fs = fs;
    DWORD dcl;
    // The cluster is allocated and filled before the entry is created, so the new directory is
    // complete when its name appears.
    if ((res = create_chain(&sobj, 0, &dcl)) != FR_OK) return res;
    if (dcl == 0) return FR_DENIED;
    sobj.sclust = dcl;
    // The size is needed in memory too: for a contiguous exFAT chain it makes one cluster, which
    // lets remove_chain stop correctly in the error path.
    sobj.objsize = cluster_bytes(fs);
    DWORD tm = get_fattime();
    res = zero_cluster(fs, dcl);
    if (res == FR_OK && fs->fs_type != FS_EXFAT) {
        // "." and ".." entries.
        res = move_window(fs, clust2sect(fs, dcl));
        if (res == FR_OK) {
            BYTE* e = fs->win;
            memset(e, 0, 2 * kDirEntry);
            memset(e, ' ', 11);
            e[0] = '.';
            e[DIR_Attr] = AM_DIR;
            st_dword(e + DIR_CrtTime, tm);
            st_dword(e + DIR_ModTime, tm);
            st_clust(fs, e, dcl);
            // ".." starts as a copy of "." and gets a second dot and the parent's cluster. A
            // parent that is the root is written as 0, on FAT32 as well.
            memcpy(e + kDirEntry, e, kDirEntry);
            e[kDirEntry + 1] = '.';
            DWORD pcl = dj.obj.sclust;
            if (is_root(fs, pcl)) pcl = 0;
            st_clust(fs, e + kDirEntry, pcl);
            fs->wflag = 1;
        }
    }
    if (res == FR_OK) res = dir_register(&dj);
    if (res == FR_OK) {
        if (fs->fs_type == FS_EXFAT) {
            // dir_register left the new set in dirbuf and its place in dj.blk_ofs, so it is
            // completed and stored a second time.
            BYTE* dirb = fs->dirbuf;
            st_word(dirb + XDIR_Attr, AM_DIR);
            dirb[XDIR_GenFlags] = static_cast<BYTE>(1 | (sobj.stat & 2));
            st_dword(dirb + XDIR_FstClus, dcl);
            st_qword(dirb + XDIR_FileSize, sobj.objsize);
            st_qword(dirb + XDIR_ValidFileSize, sobj.objsize);
            res = store_xdir(&dj);
        } else {
            BYTE* e;
            res = dir_entry(&dj, &e);
            if (res == FR_OK) {
                e[DIR_Attr] = AM_DIR;
                st_dword(e + DIR_CrtTime, tm);
                st_dword(e + DIR_ModTime, tm);
                st_word(e + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
                st_clust(fs, e, dcl);
                fs->wflag = 1;
            }
        }
    }
    if (res != FR_OK) {
        // Gives the cluster back. The first error is the one returned, so the results of these two
        // calls are not looked at.
        remove_chain(&sobj, dcl, 0);
        sync_fs(fs);
        return res;
    }
    return sync_fs(fs);
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    if (fatfs) *fatfs = fs;
    // Counting happens once per mount, or when the count is out of range. After that
    // free_count_change keeps the number current, so later calls are quick.
    if (fs->free_clst > fs->n_fatent - 2 || !(fs->fsi_flag & 2)) {
        DWORD nfree = 0;
        if (fs->fs_type == FS_EXFAT) {
            DWORD total = fs->n_fatent - 2;
            for (DWORD bit = 0; bit < total; bit += 8) {
                if ((res = move_window(fs, fs->bitbase + bit / 8 / kSS)) != FR_OK) return res;
                BYTE b = fs->win[bit / 8 % kSS];
                // The last byte can cover fewer than eight clusters. With 1003 clusters, the byte
                // at bit 1000 contributes 3 bits and the others are ignored.
                for (DWORD k = 0; k < 8 && bit + k < total; k++)
                    if (!(b & (1u << k))) nfree++;
            }
        } else {
            for (DWORD c = 2; c < fs->n_fatent; c++) {
                DWORD v;
                if ((res = get_fat(fs, c, &v)) != FR_OK) return res;
                if (v == 0) nfree++;
            }
        }
        // If the count differs from what FSInfo or the running total said, the flag makes the next
        // sync_fs write the corrected value.
        if (nfree != fs->free_clst) fs->fsi_flag |= 1;
        fs->free_clst = nfree;
        fs->fsi_flag |= 2;  // counted
    }
    if (nclst) *nclst = fs->free_clst;
    return FR_OK;
}

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    if (label) {
        DIR dj;
        memset(&dj, 0, sizeof dj);
        dj.obj.fs = fs;
        res = dir_sdi(&dj, 0);
        if (res == FR_OK) res = dir_read(&dj, true);
        // A volume without a label gives an empty string and FR_OK.
        label[0] = 0;
        if (res == FR_OK) {
            WCHAR w[11];
            UINT n = 0;
            if (fs->fs_type == FS_EXFAT) {
                // The stored length is limited to the 11 characters that fit the entry and w.
                n = dj.dir[1] > 11 ? 11 : dj.dir[1];
                for (UINT i = 0; i < n; i++) w[i] = ld_word(dj.dir + 2 + i * 2);
            } else {
                for (UINT i = 0; i < 11; i++) {
                    WCHAR c = ff_oem2uni(dj.dir[i], FF_CODE_PAGE);
                    w[n++] = c ? c : '?';
                }
                while (n > 0 && w[n - 1] == ' ') n--;
            }
            // 34 bytes are enough for 11 characters of at most 3 bytes each plus the terminator,
            // so the caller's buffer must have that size.
            utf16_to_utf8(w, n, label, 34);
        } else if (res == FR_NO_FILE) {
            res = FR_OK;
        }
        if (res != FR_OK) return res;
    }
    if (vsn) {
        if ((res = move_window(fs, fs->volbase)) != FR_OK) return res;
        // Position of the serial number in the boot sector, which differs between exFAT, FAT32 and
        // FAT12/16.
        UINT at = fs->fs_type == FS_EXFAT ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39;
        *vsn = ld_dword(fs->win + at);
    }
    return FR_OK;
}

FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    if (label == nullptr) return FR_INVALID_PARAMETER;
    // The label may start with a drive prefix such as "1:", which is taken off here. What is left
    // is the label itself.
    FRESULT res = mount_volume(&label, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    // New label: UTF-16 for exFAT, code page bytes (upper case, space padded) for FAT.
    WCHAR w[11];
    BYTE oem[11];
    memset(oem, ' ', sizeof oem);
    UINT n = 0;
    const TCHAR* p = label;
    while (*p) {
        DWORD uc = utf8_next(&p);
        // Characters above U+FFFF are refused, so one character is one UTF-16 unit and the limit
        // of 11 counts both.
        if (uc == 0xFFFFFFFF || uc < ' ' || uc >= 0x10000 || uc == 0x7F) return FR_INVALID_NAME;
        const char* bad = "\"*+,.:;<=>?[]|/\\";
        for (const char* b = bad; *b; b++)
            if (uc == static_cast<DWORD>(*b)) return FR_INVALID_NAME;
        if (n >= 11) return FR_INVALID_NAME;
        if (fs->fs_type == FS_EXFAT) {
            w[n++] = static_cast<WCHAR>(uc);
        } else {
            WCHAR o = ff_uni2oem(ff_wtoupper(uc), FF_CODE_PAGE);
            if (o == 0) return FR_INVALID_NAME;
            // The name is checked completely before the directory is touched, so an invalid label
            // changes nothing on disk.
            oem[n++] = static_cast<BYTE>(o);
        }
    }
    if (fs->fs_type == FS_EXFAT) {
        while (n > 0 && w[n - 1] == ' ') n--;
    } else {
        while (n > 0 && oem[n - 1] == ' ') n--;
        // 0xE5 as the first byte would make the label entry look deleted.
        if (n > 0 && oem[0] == 0xE5) return FR_INVALID_NAME;
    }
    DIR dj;
    memset(&dj, 0, sizeof dj);
    dj.obj.fs = fs;
    res = dir_sdi(&dj, 0);
    if (res == FR_OK) res = dir_read(&dj, true);
    if (res == FR_OK) {
        BYTE* e;
        if ((res = dir_entry(&dj, &e)) != FR_OK) return res;
        if (n == 0) {
            // An empty label removes the entry: 0x83 without its in-use bit is 0x03 on exFAT, and
            // FAT uses the deleted mark.
            if (fs->fs_type == FS_EXFAT) e[0] = 0x03; else e[0] = 0xE5;
        } else if (fs->fs_type == FS_EXFAT) {
            e[1] = static_cast<BYTE>(n);
            // 22 bytes are the 11 places of two bytes, cleared so that nothing of a longer old
            // label remains behind the new one.
            memset(e + 2, 0, 22);
            for (UINT i = 0; i < n; i++) st_word(e + 2 + i * 2, w[i]);
        } else {
            memcpy(e, oem, 11);
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (n > 0) {
            // dir_alloc starts again at the beginning of the root, so it does not matter that the
            // search left the cursor at the end.
            if ((res = dir_alloc(&dj, 1)) != FR_OK) return res;
            BYTE* e;
            if ((res = dir_entry(&dj, &e)) != FR_OK) return res;
            memset(e, 0, kDirEntry);
            if (fs->fs_type == FS_EXFAT) {
                e[0] = ET_VLABEL;
                e[1] = static_cast<BYTE>(n);
                for (UINT i = 0; i < n; i++) st_word(e + 2 + i * 2, w[i]);
            } else {
                memcpy(e, oem, 11);
                e[DIR_Attr] = AM_VOL;
                st_dword(e + DIR_ModTime, get_fattime());
            }
            fs->wflag = 1;
        }
    }
    if (res != FR_OK) return res;
    if (fs->fs_type != FS_EXFAT) {
        // The boot sector keeps a copy of the label (and FAT32 a backup of the boot sector).
        if (n == 0) memcpy(oem, "NO NAME    ", 11);
        UINT at = fs->fs_type == FS_FAT32 ? 71 : 43;
        if ((res = move_window(fs, fs->volbase)) != FR_OK) return res;
        // Five bytes before the label the mark 0x29 shows that serial number and label fields
        // exist. Without it those bytes may be something else and are left alone.
        if (fs->win[at - 5] == 0x29) {
            DWORD bk = fs->fs_type == FS_FAT32 ? ld_word(fs->win + 50) : 0;
            DWORD rsv = ld_word(fs->win + 14);
            memcpy(fs->win + at, oem, 11);
            fs->wflag = 1;
            // The backup must lie in the reserved sectors. Its number and rsv were copied out
            // earlier, since move_window replaces the boot sector in the window.
            if (bk != 0 && bk < rsv) {
                if ((res = move_window(fs, fs->volbase + bk)) != FR_OK) return res;
                if (fs->win[at - 5] == 0x29) {
                    memcpy(fs->win + at, oem, 11);
                    fs->wflag = 1;
                }
            }
        }
    }
    // Writes out the last change in the window, which up to here may exist only in memory.
    return sync_fs(fs);
}
