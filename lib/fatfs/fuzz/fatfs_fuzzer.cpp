// libFuzzer target: an arbitrary disk image (the input, then zeros up to 64 MiB) is mounted as a
// whole and as partitions 1 and 2, its directories walked, its files read, seeked and written, and
// a few changes made. Any result is fine; a crash, a sanitizer report, a hang or an access outside
// the disk is not.
#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <cstring>
#include <string>
#include <vector>

#include "fatfs/ff.h"
#include "fatfs/ff_gen_drv.h"
#include "fatfs/host/image_disk.h"

namespace {

constexpr size_t kMaxImage = 4u << 20;
constexpr DWORD kDiskSectors = 131072;  // 64 MiB: room for FAT32 volumes
int g_budget;  // bounds the work done per input

// The disk: the input's bytes, zeros after them, writes kept aside. Any access outside the disk
// is a library fault (volumes are checked against the disk size when mounted).
struct SparseDisk {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::unordered_map<DWORD, std::array<uint8_t, 512>> written;
} g_disk;

bool in_disk(DWORD sector, UINT count) { return count > 0 && static_cast<uint64_t>(sector) + count <= kDiskSectors; }

DSTATUS d_init(BYTE) { return 0; }
DSTATUS d_status(BYTE) { return 0; }
DRESULT d_read(BYTE, BYTE* buff, DWORD sector, UINT count) {
    if (!in_disk(sector, count)) __builtin_trap();
    for (UINT i = 0; i < count; i++, buff += 512) {
        DWORD s = sector + i;
        auto it = g_disk.written.find(s);
        if (it != g_disk.written.end()) {
            std::memcpy(buff, it->second.data(), 512);
            continue;
        }
        size_t off = static_cast<size_t>(s) * 512;
        size_t n = off < g_disk.size ? std::min<size_t>(512, g_disk.size - off) : 0;
        if (n) std::memcpy(buff, g_disk.data + off, n);
        std::memset(buff + n, 0, 512 - n);
    }
    return RES_OK;
}
DRESULT d_write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
    if (!in_disk(sector, count)) __builtin_trap();
    for (UINT i = 0; i < count; i++) std::memcpy(g_disk.written[sector + i].data(), buff + i * 512, 512);
    return RES_OK;
}
DRESULT d_ioctl(BYTE, BYTE cmd, void* buff) {
    switch (cmd) {
        case CTRL_SYNC: return RES_OK;
        case GET_SECTOR_COUNT: *static_cast<DWORD*>(buff) = kDiskSectors; return RES_OK;
        case GET_SECTOR_SIZE: *static_cast<WORD*>(buff) = 512; return RES_OK;
        case GET_BLOCK_SIZE: *static_cast<DWORD*>(buff) = 1; return RES_OK;
        default: return RES_PARERR;
    }
}
const Diskio_drvTypeDef kDriver = {d_init, d_status, d_read, d_write, d_ioctl};

void walk(const std::string& path, int depth) {
    DIR d;
    if (f_opendir(&d, path.c_str()) != FR_OK) return;
    FILINFO fi;
    while (--g_budget > 0 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        std::string child = path + "/" + fi.fname;
        FILINFO st;
        f_stat(child.c_str(), &st);
        if (fi.fattrib & AM_DIR) {
            if (depth < 4) walk(child, depth + 1);
            continue;
        }
        FIL f;
        if (f_open(&f, child.c_str(), FA_READ | FA_WRITE) != FR_OK) continue;
        static uint8_t buf[8192];
        UINT br;
        for (int i = 0; i < 16 && f_read(&f, buf, sizeof buf, &br) == FR_OK && br > 0; i++) {
        }
        f_lseek(&f, f_size(&f) / 2);
        f_read(&f, buf, 100, &br);
        UINT bw;
        f_write(&f, "fuzz", 4, &bw);
        f_lseek(&f, f_size(&f) + 700);
        f_truncate(&f);
        f_close(&f);
    }
    f_closedir(&d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 512 || size > kMaxImage) return 0;
    static bool linked = false;
    if (!linked) {
        char path[4];
        FATFS_LinkDriver(&kDriver, path);
        linked = true;
    }
    fatfs_host::image_set_fattime((46u << 25) | (1u << 21) | (1u << 16));
    g_disk.data = data;
    g_disk.size = size;
    for (BYTE pt : {0, 1, 2}) {
        g_disk.written.clear();
        VolToPart[0] = {0, pt};
        FATFS fs{};
        if (f_mount(&fs, "0:", 1) == FR_OK) {
            g_budget = 2000;
            walk("0:", 0);
            DWORD nfree;
            FATFS* pfs;
            f_getfree("0:", &nfree, &pfs);
            char label[34];
            DWORD vsn;
            f_getlabel("0:", label, &vsn);
            f_mkdir("0:/fuzz dir");
            FIL f;
            if (f_open(&f, "0:/fuzz dir/a new file with a long name.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
                UINT bw;
                f_write(&f, data, static_cast<UINT>(size > 3000 ? 3000 : size), &bw);
                f_close(&f);
            }
            f_unlink("0:/fuzz dir/a new file with a long name.txt");
            f_unlink("0:/fuzz dir");
            f_setlabel("0:FUZZ");
        }
        f_mount(nullptr, "0:", 0);
    }
    VolToPart[0] = {0, 1};
    return 0;
}
