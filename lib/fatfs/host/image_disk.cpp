/*
 * Serves a disk image, either a file or a block of caller memory, to the FAT library as a drive of
 * 512-byte sectors. Opening an image closes the previous one, fills the single global state and
 * registers the driver callbacks, which look that state up on each call. Writes go straight to the
 * image or, between overlay begin and commit, into a sector map that reads consult on top of the
 * image. Nothing locks the shared state. Timestamps come from a fixed value or the clock.
 */
#include "fatfs/host/image_disk.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "fatfs/ff_gen_drv.h"

namespace fatfs_host {
namespace {

// An image is open when fd or mem is set. mem belongs to this code only if mapped is true;
// otherwise it is the caller's. Closing leaves fail_after, on_write, fattime and linked as they
// are, so they carry over to the next image.
struct Image {
    int fd = -1;
    uint8_t* mem = nullptr;
    bool mapped = false;  // mem is an mmap of fd
    uint64_t size = 0;
    bool writable = false;
    ImageStats stats;
    // Counts write calls, not sectors: 2 lets two more succeed and then fails each one, 0 fails at
    // once, and a negative value sets no limit.
    long fail_after = -1;
    std::function<void(uint64_t)> on_write;
    uint32_t fattime = 0;
    bool linked = false;
    ImageError last_error = ImageError::None;
    bool overlay_on = false;
    std::map<DWORD, std::array<BYTE, 512>> overlay;
} g;

DRESULT failed(ImageError why, DRESULT result) {
    g.last_error = why;
    return result;
}

// FAT timestamps hold 1980..2107 in two-second steps; times outside are clamped.
DWORD pack_fattime(const struct tm& t) {
    if (t.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01
    if (t.tm_year > 207) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    return (static_cast<DWORD>(t.tm_year - 80) << 25) | (static_cast<DWORD>(t.tm_mon + 1) << 21) |
           (static_cast<DWORD>(t.tm_mday) << 16) | (static_cast<DWORD>(t.tm_hour) << 11) |
           (static_cast<DWORD>(t.tm_min) << 5) | static_cast<DWORD>(t.tm_sec / 2);
}

bool open_now() { return g.fd >= 0 || g.mem != nullptr; }

DSTATUS drv_initialize(BYTE) { return open_now() ? 0 : STA_NOINIT; }

DSTATUS drv_status(BYTE) {
    if (!open_now()) return STA_NOINIT | STA_NODISK;
    return g.writable ? 0 : STA_PROTECT;
}

// Works in 64 bits, and a trailing partial sector is out of reach: with size 1000, sector 0 passes
// but sector 1 would end at 1024.
bool in_range(DWORD sector, UINT count) {
    return count > 0 && (static_cast<uint64_t>(sector) + count) * 512 <= g.size;
}

DRESULT drv_read(BYTE, BYTE* buff, DWORD sector, UINT count) {
    if (!open_now()) return RES_NOTRDY;
    if (!in_range(sector, count)) return failed(ImageError::PastEnd, RES_ERROR);
    size_t len = static_cast<size_t>(count) * 512;
    uint64_t off = static_cast<uint64_t>(sector) * 512;
    if (g.mem) {
        memcpy(buff, g.mem + off, len);
    } else {
        size_t done = 0;
        while (done < len) {
            ssize_t n = pread(g.fd, buff + done, len - done, static_cast<off_t>(off + done));
            // A return of 0 means the file ends early, and counts as an error since the range was
            // checked against g.size.
            if (n <= 0) return failed(ImageError::Io, RES_ERROR);
            done += static_cast<size_t>(n);
        }
    }
    // Held sectors replace what the image gave, so this must follow the base read. For sectors 10
    // to 13 with 8 and 12 held, only 12 is copied, to offset 1024.
    for (auto it = g.overlay.lower_bound(sector); it != g.overlay.end() && it->first < sector + count; ++it)
        memcpy(buff + static_cast<size_t>(it->first - sector) * 512, it->second.data(), 512);
    g.stats.sectors_read += count;
    return RES_OK;
}

DRESULT drv_write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
    if (!open_now()) return RES_NOTRDY;
    if (!g.writable) return failed(ImageError::ReadOnly, RES_WRPRT);
    if (!in_range(sector, count)) return failed(ImageError::PastEnd, RES_ERROR);
    if (g.fail_after == 0) return failed(ImageError::Io, RES_ERROR);
    if (g.fail_after > 0) g.fail_after--;
    size_t len = static_cast<size_t>(count) * 512;
    uint64_t off = static_cast<uint64_t>(sector) * 512;
    if (g.overlay_on) {
        for (UINT i = 0; i < count; i++) memcpy(g.overlay[sector + i].data(), buff + static_cast<size_t>(i) * 512, 512);
    } else if (g.mem && !g.mapped) {
        memcpy(g.mem + off, buff, len);
    } else {  // files: pwrite (cheaper than faulting in fresh pages); the mapping sees the data
        size_t done = 0;
        while (done < len) {
            ssize_t n = pwrite(g.fd, buff + done, len - done, static_cast<off_t>(off + done));
            if (n <= 0) return failed(ImageError::Io, RES_ERROR);
            done += static_cast<size_t>(n);
        }
    }
    g.stats.sectors_written += count;
    if (g.on_write) g.on_write(g.stats.sectors_written);
    return RES_OK;
}

DRESULT drv_ioctl(BYTE, BYTE cmd, void* buff) {
    if (!open_now()) return RES_NOTRDY;
    switch (cmd) {
        case CTRL_SYNC:
            return RES_OK;
        case GET_SECTOR_COUNT: {
            // A partial last sector is not counted, and sizes beyond 32 bits of sectors are
            // capped.
            uint64_t n = g.size / 512;
            *static_cast<DWORD*>(buff) = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(n);
            return RES_OK;
        }
        case GET_SECTOR_SIZE:
            *static_cast<WORD*>(buff) = 512;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD*>(buff) = 1;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

const Diskio_drvTypeDef kDriver = {drv_initialize, drv_status, drv_read, drv_write, drv_ioctl};

void link_once() {
    if (g.linked) return;
    char path[4];
    // Two registrations, as the firmware makes them: "0:/" and "1:/" on the one image.
    FATFS_LinkDriverEx(&kDriver, path, 0);
    FATFS_LinkDriverEx(&kDriver, path, 1);
    g.linked = true;
}

}  // namespace

bool image_open(const std::string& path, bool writable, std::string* error) {
    // The previous image is closed even if opening the new one then fails.
    image_close();
    int fd = ::open(path.c_str(), writable ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = path + ": not a regular file";
        ::close(fd);
        return false;
    }
    g.fd = fd;
    g.size = static_cast<uint64_t>(st.st_size);
    g.writable = writable;
    // Map the image when possible: directory scans then cost memory reads, not system calls.
    if (g.size > 0) {
        // MAP_SHARED lets reads see what drv_write sends through pwrite; PROT_READ means nothing
        // may be stored through this pointer. If mapping fails, drv_read falls back to pread.
        void* m = mmap(nullptr, g.size, PROT_READ, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) {
            g.mem = static_cast<uint8_t*>(m);
            g.mapped = true;
        }
    }
    g.stats = {};
    g.last_error = ImageError::None;
    link_once();
    return true;
}

void image_use_memory(uint8_t* data, size_t size, bool writable) {
    image_close();
    // The buffer is not copied, so it must stay valid until the image is closed.
    g.mem = data;
    g.size = size;
    g.writable = writable;
    g.stats = {};
    link_once();
}

void image_close() {
    image_overlay_drop();
    // Like cp, no forced flush: the page cache writes the image back.
    if (g.mapped) {
        munmap(g.mem, g.size);
        g.mapped = false;
    }
    if (g.fd >= 0) ::close(g.fd);
    g.fd = -1;
    g.mem = nullptr;
    g.size = 0;
}

uint64_t image_sectors() { return g.size / 512; }
ImageStats image_stats() { return g.stats; }
void image_fail_writes_after(long writes) { g.fail_after = writes; }
void image_on_write(std::function<void(uint64_t)> callback) { g.on_write = std::move(callback); }
void image_set_fattime(uint32_t packed) { g.fattime = packed; }
ImageError image_last_error() { return g.last_error; }

void image_overlay_begin() {
    g.overlay.clear();
    g.overlay_on = true;
}

void image_overlay_drop() {
    g.overlay.clear();
    g.overlay_on = false;
}

// The overlay is switched off first, or drv_write would put the sectors back into it. On failure,
// runs already written stay in the image and the rest are discarded.
bool image_overlay_commit(std::string* error) {
    g.overlay_on = false;
    // Runs of consecutive sectors go out in one write each.
    std::vector<BYTE> run;
    DWORD first = 0;
    auto flush = [&] {
        if (run.empty()) return true;
        const bool ok = drv_write(0, run.data(), first, static_cast<UINT>(run.size() / 512)) == RES_OK;
        run.clear();
        return ok;
    };
    bool ok = true;
    for (auto it = g.overlay.begin(); ok && it != g.overlay.end(); ++it) {
        // Held sectors 5, 6 and 9 go out as 5-6 and then 9, because 9 is not 5 + 2. A run stops at
        // 128 sectors.
        if (!run.empty() && (it->first != first + run.size() / 512 || run.size() >= 128 * 512)) ok = flush();
        if (run.empty()) first = it->first;
        run.insert(run.end(), it->second.begin(), it->second.end());
    }
    ok = ok && flush();
    g.overlay.clear();
    if (!ok && error) *error = std::string("writing the image failed: ") + std::strerror(errno);
    return ok;
}

// Converts in UTC, whereas get_fattime uses local time.
uint32_t fattime_of(int64_t unix_seconds) {
    const time_t t = static_cast<time_t>(unix_seconds);
    struct tm u {};
    gmtime_r(&t, &u);
    return pack_fattime(u);
}

}  // namespace fatfs_host

// A nonzero fixed value makes timestamps repeatable, along with the volume serial numbers that
// f_mkfs takes from here.
extern "C" DWORD get_fattime(void) {
    if (fatfs_host::g.fattime != 0) return fatfs_host::g.fattime;
    const time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    return fatfs_host::pack_fattime(t);
}
