// `marlock fs`: make, partition, read and write FAT/exFAT volumes of SD-card image files, with
// the firmware's own FAT library (lib/fatfs) over an image-file block device.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "command.h"
#include "fatfs/ff.h"
#include "fatfs/host/image_disk.h"

namespace {

const char kUsage[] =
    "usage: marlock fs SUBCOMMAND ...\n"
    "\n"
    "A volume is IMAGE:N: (N = 0 for partition 1, 1 for partition 2, as the firmware maps them)\n"
    "or IMAGE: (the whole image, or its first FAT partition). Paths follow: card.img:1:/dir/file.\n"
    "\n"
    "  mkfs VOLUME [--type any|fat|fat32|exfat] [--cluster BYTES] [--sfd] [--size SIZE]\n"
    "        format a volume; on a whole image without --sfd a partition table with one\n"
    "        partition is written first; --size creates (or resizes) a sparse image file\n"
    "  fdisk IMAGE [SIZE...] [--size SIZE]\n"
    "        write a partition table (type 0x07); SIZE in sectors, with K/M/G for bytes,\n"
    "        or 'rest'; without sizes: the card layout (256 MiB backup partition, rest)\n"
    "  ls PATH            list a directory (or show one file)\n"
    "  cat PATH           write a file to standard output\n"
    "  put FILE... PATH   copy host files to PATH (a directory when it ends in / or exists)\n"
    "  get PATH [FILE]    copy a file to the host (default: its name in the current folder)\n"
    "  rm PATH            remove a file or an empty directory\n"
    "  mkdir PATH         make a directory (and missing parents)\n"
    "  label VOLUME [TEXT|--clear]   show or set the volume label\n"
    "  df VOLUME          total and free space\n";

const char* fresult_text(FRESULT r) {
    switch (r) {
        case FR_OK: return "ok";
        case FR_DISK_ERR: return "disk I/O error (image too short or unreadable?)";
        case FR_INT_ERR: return "inconsistent file system (broken FAT chain or directory)";
        case FR_NOT_READY: return "image not ready";
        case FR_NO_FILE: return "no such file";
        case FR_NO_PATH: return "no such directory";
        case FR_INVALID_NAME: return "invalid name";
        case FR_DENIED: return "access denied (read-only, not empty, or volume/directory full)";
        case FR_EXIST: return "already exists";
        case FR_INVALID_OBJECT: return "invalid object";
        case FR_WRITE_PROTECTED: return "image is read-only";
        case FR_INVALID_DRIVE: return "invalid volume number";
        case FR_NOT_ENABLED: return "volume not enabled";
        case FR_NO_FILESYSTEM: return "no FAT or exFAT file system (or no such partition)";
        case FR_MKFS_ABORTED: return "cannot format: volume too small or too large for that type";
        case FR_TIMEOUT: return "timeout";
        case FR_LOCKED: return "locked";
        case FR_NOT_ENOUGH_CORE: return "not enough memory";
        case FR_TOO_MANY_OPEN_FILES: return "too many open files";
        case FR_INVALID_PARAMETER: return "invalid parameter";
    }
    return "unknown error";
}

struct Failure {
    std::string where;
    std::string what;
};

int fail(const std::string& where, const std::string& what) {
    std::fprintf(stderr, "marlock fs: %s: %s\n", where.c_str(), what.c_str());
    return 1;
}

int fail(const std::string& where, FRESULT r) {
    return fail(where, std::string(fresult_text(r)) + " (FatFs result " + std::to_string(static_cast<int>(r)) + ")");
}

// A location on an image: IMAGE:N:/path or IMAGE:/path.
struct Location {
    std::string image;
    int volume = -1;  // -1: whole image
    std::string path = "/";
    std::string text;  // as given, for messages

    std::string drive() const { return "0:"; }
    std::string fat_path() const { return drive() + path; }
};

bool parse_location(const std::string& arg, Location* loc, std::string* error) {
    loc->text = arg;
    for (size_t i = 0; i < arg.size(); i++) {
        if (arg[i] != ':' || i == 0) continue;
        std::string rest = arg.substr(i + 1);
        if (rest.size() >= 2 && rest[0] >= '0' && rest[0] <= '9' && rest[1] == ':') {
            loc->image = arg.substr(0, i);
            loc->volume = rest[0] - '0';
            loc->path = rest.size() > 2 ? rest.substr(2) : "/";
            if (loc->volume > 1) {
                *error = arg + ": volume " + std::to_string(loc->volume) + " does not exist (0 or 1)";
                return false;
            }
            return true;
        }
        if (rest.empty() || rest[0] == '/') {
            loc->image = arg.substr(0, i);
            loc->volume = -1;
            loc->path = rest.empty() ? "/" : rest;
            return true;
        }
    }
    *error = arg + ": expected IMAGE:N:/path or IMAGE:/path";
    return false;
}

// Maps the location's volume to "0:" and mounts it.
class Volume {
public:
    FRESULT open(const Location& loc, bool writable, std::string* error) {
        if (!fatfs_host::image_open(loc.image, writable, error)) return FR_NOT_READY;
        VolToPart[0].pd = 0;
        VolToPart[0].pt = static_cast<BYTE>(loc.volume < 0 ? 0 : loc.volume + 1);
        opened_ = true;
        return f_mount(&fs_, "0:", 1);
    }
    ~Volume() {
        if (opened_) {
            f_mount(nullptr, "0:", 0);
            fatfs_host::image_close();
            VolToPart[0].pt = 1;
        }
    }

private:
    FATFS fs_{};
    bool opened_ = false;
};

bool progress_wanted() { return isatty(STDERR_FILENO); }

std::string human(uint64_t bytes) {
    char buf[32];
    if (bytes >= 1024ull * 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f GiB", bytes / 1073741824.0);
    else if (bytes >= 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / 1048576.0);
    else if (bytes >= 1024) std::snprintf(buf, sizeof buf, "%.1f KiB", bytes / 1024.0);
    else std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    return buf;
}

// Progress line on a terminal, at most every 200 ms.
class Progress {
public:
    explicit Progress(std::string what) : what_(std::move(what)), on_(progress_wanted()) {}
    void update(const std::string& state, bool force = false) {
        if (!on_) return;
        auto now = std::chrono::steady_clock::now();
        if (!force && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        std::fprintf(stderr, "\r%s: %s\033[K", what_.c_str(), state.c_str());
        shown_ = true;
    }
    ~Progress() {
        if (shown_) std::fprintf(stderr, "\n");
    }

private:
    std::string what_;
    bool on_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

bool parse_size(const std::string& s, uint64_t* bytes_or_sectors, bool* in_bytes) {
    if (s.empty()) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (end == s.c_str()) return false;
    std::string suffix(end);
    *in_bytes = true;
    if (suffix == "K" || suffix == "KiB") v *= 1024ull;
    else if (suffix == "M" || suffix == "MiB") v *= 1024ull * 1024;
    else if (suffix == "G" || suffix == "GiB") v *= 1024ull * 1024 * 1024;
    else if (suffix.empty() || suffix == "s") *in_bytes = false;
    else return false;
    *bytes_or_sectors = v;
    return true;
}

int make_sized_image(const std::string& image, const std::string& size_arg) {
    uint64_t v;
    bool bytes;
    if (!parse_size(size_arg, &v, &bytes)) return fail(size_arg, "not a size (sectors, or bytes with K/M/G)");
    uint64_t total = bytes ? v : v * 512;
    if (total % 512 != 0 || total == 0) return fail(size_arg, "size must be a positive multiple of 512 bytes");
    if (total / 512 > 0xFFFFFFFFull) return fail(size_arg, "size above 2 TiB");
    FILE* f = std::fopen(image.c_str(), "ab");
    if (f == nullptr) return fail(image, std::strerror(errno));
    std::fclose(f);
    if (truncate(image.c_str(), static_cast<off_t>(total)) != 0) return fail(image, std::strerror(errno));
    return 0;
}

std::string date_text(WORD fdate, WORD ftime) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", 1980u + (fdate >> 9), (fdate >> 5) & 15u, fdate & 31u,
                  ftime >> 11, (ftime >> 5) & 63u);
    return buf;
}

bool partition_exists(const std::string& image, int number) {
    std::ifstream in(image, std::ios::binary);
    unsigned char mbr[512] = {};
    if (!in.read(reinterpret_cast<char*>(mbr), sizeof mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
    const unsigned char* e = mbr + 446 + 16 * (number - 1);
    return e[4] != 0 && (e[8] | e[9] | e[10] | e[11]) != 0;
}

int cmd_mkfs(const std::vector<std::string>& a) {
    std::string target, type = "any", size;
    DWORD au = 0;
    bool sfd = false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i] == "--type" && i + 1 < a.size()) type = a[++i];
        else if (a[i] == "--cluster" && i + 1 < a.size()) au = static_cast<DWORD>(std::strtoul(a[++i].c_str(), nullptr, 0));
        else if (a[i] == "--sfd") sfd = true;
        else if (a[i] == "--size" && i + 1 < a.size()) size = a[++i];
        else if (target.empty()) target = a[i];
        else return fail(a[i], "unexpected argument");
    }
    if (target.empty()) return fail("mkfs", "missing VOLUME (IMAGE: or IMAGE:N:)");
    if (target.find(':') == std::string::npos) target += ":";
    Location loc;
    std::string err;
    if (!parse_location(target, &loc, &err)) return fail("mkfs", err);
    BYTE opt = type == "any" ? FM_ANY : type == "fat" ? FM_FAT : type == "fat32" ? FM_FAT32 : type == "exfat" ? FM_EXFAT : 0;
    if (opt == 0) return fail(type, "unknown type (any, fat, fat32, exfat)");
    if (sfd) opt |= FM_SFD;
    if (!size.empty() && make_sized_image(loc.image, size) != 0) return 1;
    if (!fatfs_host::image_open(loc.image, true, &err)) return fail("mkfs", err);
    VolToPart[0].pt = static_cast<BYTE>(loc.volume < 0 ? 0 : loc.volume + 1);
    uint64_t total = fatfs_host::image_sectors();
    Progress prog("mkfs " + loc.text);
    fatfs_host::image_on_write([&](uint64_t n) { prog.update(human(n * 512) + " written of up to " + human(total * 512)); });
    static BYTE work[64 * 512];  // larger work area: fewer, larger writes
    FRESULT r = f_mkfs("0:", opt, au, work, sizeof work);
    fatfs_host::image_on_write(nullptr);
    fatfs_host::image_close();
    VolToPart[0].pt = 1;
    if (r == FR_MKFS_ABORTED && loc.volume >= 0 && !partition_exists(loc.image, loc.volume + 1))
        return fail(loc.text, "the image has no partition " + std::to_string(loc.volume + 1) +
                                  " (write a partition table with `marlock fs fdisk` first)");
    if (r != FR_OK) return fail(loc.text, r);
    return 0;
}

int cmd_fdisk(const std::vector<std::string>& a) {
    std::string image, size;
    std::vector<std::string> sizes;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i] == "--size" && i + 1 < a.size()) size = a[++i];
        else if (image.empty()) image = a[i];
        else sizes.push_back(a[i]);
    }
    if (image.empty()) return fail("fdisk", "missing IMAGE");
    if (sizes.size() > 4) return fail("fdisk", "at most 4 partitions");
    if (!size.empty() && make_sized_image(image, size) != 0) return 1;
    std::string err;
    if (!fatfs_host::image_open(image, true, &err)) return fail("fdisk", err);
    DWORD disk = static_cast<DWORD>(fatfs_host::image_sectors());
    DWORD szt[4] = {0, 0, 0, 0};
    if (sizes.empty()) {
        szt[0] = 524288;  // the card layout: backup volume, then the rest
        szt[1] = disk > 524288 ? disk - 524288 : 0;
    }
    for (size_t i = 0; i < sizes.size(); i++) {
        uint64_t v;
        bool bytes;
        if (sizes[i] == "rest") {
            szt[i] = disk;  // clipped to the end of the disk
            continue;
        }
        if (!parse_size(sizes[i], &v, &bytes)) {
            fatfs_host::image_close();
            return fail(sizes[i], "not a size (sectors, bytes with K/M/G, or 'rest')");
        }
        if (bytes) v /= 512;
        if (v <= 100) {
            fatfs_host::image_close();
            return fail(sizes[i], "partition too small (at least 101 sectors)");
        }
        szt[i] = static_cast<DWORD>(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v);
    }
    BYTE work[512];
    FRESULT r = f_fdisk(0, szt, work);
    fatfs_host::image_close();
    if (r != FR_OK) return fail(image, r);
    return 0;
}

int open_volume(Volume& vol, const std::string& arg, bool writable, Location* loc) {
    std::string err;
    if (!parse_location(arg, loc, &err)) return fail("fs", err);
    FRESULT r = vol.open(*loc, writable, &err);
    if (!err.empty()) return fail(loc->text, err);
    if (r != FR_OK) return fail(loc->image + (loc->volume < 0 ? ":" : ":" + std::to_string(loc->volume) + ":"), r);
    return 0;
}

int cmd_ls(const std::vector<std::string>& a) {
    if (a.size() != 1) return fail("ls", "expected one PATH");
    Volume vol;
    Location loc;
    if (int rc = open_volume(vol, a[0], false, &loc)) return rc;
    std::string p = loc.fat_path();
    DIR dir;
    FRESULT r = f_opendir(&dir, p.c_str());
    FILINFO fi;
    if (r == FR_NO_PATH) {
        r = f_stat(p.c_str(), &fi);
        if (r != FR_OK) return fail(loc.text, r);
        std::printf("%c %12llu %s %s\n", (fi.fattrib & AM_DIR) ? 'd' : '-', static_cast<unsigned long long>(fi.fsize),
                    date_text(fi.fdate, fi.ftime).c_str(), fi.fname);
        return 0;
    }
    if (r != FR_OK) return fail(loc.text, r);
    for (;;) {
        r = f_readdir(&dir, &fi);
        if (r != FR_OK) return fail(loc.text, r);
        if (fi.fname[0] == 0) break;
        std::printf("%c %12llu %s %s\n", (fi.fattrib & AM_DIR) ? 'd' : '-', static_cast<unsigned long long>(fi.fsize),
                    date_text(fi.fdate, fi.ftime).c_str(), fi.fname);
    }
    f_closedir(&dir);
    return 0;
}

// Copies an open file to a host stream.
int copy_out(FIL* f, FILE* out, const std::string& where, Progress* prog) {
    static BYTE buf[64 * 1024];
    uint64_t done = 0, total = f_size(f);
    for (;;) {
        UINT br;
        FRESULT r = f_read(f, buf, sizeof buf, &br);
        if (r != FR_OK) return fail(where, r);
        if (br == 0) break;
        if (std::fwrite(buf, 1, br, out) != br) return fail(where, "cannot write the output");
        done += br;
        if (prog) prog->update(human(done) + " / " + human(total));
    }
    return 0;
}

int cmd_cat(const std::vector<std::string>& a) {
    if (a.size() != 1) return fail("cat", "expected one PATH");
    Volume vol;
    Location loc;
    if (int rc = open_volume(vol, a[0], false, &loc)) return rc;
    FIL f;
    FRESULT r = f_open(&f, loc.fat_path().c_str(), FA_READ);
    if (r != FR_OK) return fail(loc.text, r);
    int rc = copy_out(&f, stdout, loc.text, nullptr);
    f_close(&f);
    return rc;
}

int cmd_get(const std::vector<std::string>& a) {
    if (a.empty() || a.size() > 2) return fail("get", "expected PATH [FILE]");
    Volume vol;
    Location loc;
    if (int rc = open_volume(vol, a[0], false, &loc)) return rc;
    std::string out = a.size() == 2 ? a[1] : loc.path.substr(loc.path.find_last_of('/') + 1);
    if (out.empty()) return fail(loc.text, "names a directory, not a file");
    FIL f;
    FRESULT r = f_open(&f, loc.fat_path().c_str(), FA_READ);
    if (r != FR_OK) return fail(loc.text, r);
    FILE* o = std::fopen(out.c_str(), "wb");
    if (o == nullptr) return fail(out, std::strerror(errno));
    Progress prog("get " + loc.text);
    int rc = copy_out(&f, o, loc.text, &prog);
    f_close(&f);
    if (std::fclose(o) != 0 && rc == 0) rc = fail(out, std::strerror(errno));
    return rc;
}

FRESULT make_parents(const std::string& fat_path, bool include_last) {
    // fat_path is "0:/a/b/c"; makes /a and /a/b (and /a/b/c with include_last).
    size_t pos = 3;
    for (;;) {
        size_t next = fat_path.find('/', pos);
        if (next == std::string::npos) {
            if (!include_last) return FR_OK;
            next = fat_path.size();
        }
        std::string part = fat_path.substr(0, next);
        if (next > pos) {
            FRESULT r = f_mkdir(part.c_str());
            if (r != FR_OK && r != FR_EXIST) return r;
        }
        if (next >= fat_path.size()) return FR_OK;
        pos = next + 1;
    }
}

int cmd_put(const std::vector<std::string>& a) {
    if (a.size() < 2) return fail("put", "expected FILE... PATH");
    Volume vol;
    Location loc;
    if (int rc = open_volume(vol, a.back(), true, &loc)) return rc;
    std::string dest = loc.fat_path();
    FILINFO fi;
    bool into_dir = a.size() > 2 || dest.back() == '/' ||
                    (f_stat(dest.c_str(), &fi) == FR_OK && (fi.fattrib & AM_DIR)) || dest == "0:/";
    if (into_dir) {
        while (dest.size() > 3 && dest.back() == '/') dest.pop_back();
        FRESULT r = make_parents(dest, true);
        if (r != FR_OK) return fail(loc.text, r);
    } else {
        FRESULT r = make_parents(dest, false);
        if (r != FR_OK) return fail(loc.text, r);
    }
    static BYTE buf[64 * 1024];
    Progress prog("put");
    size_t nfiles = a.size() - 1;
    for (size_t i = 0; i < nfiles; i++) {
        const std::string& src = a[i];
        std::string base = src.substr(src.find_last_of('/') + 1);
        std::string target = into_dir ? (dest.back() == '/' ? dest : dest + "/") + base : dest;
        std::string where = loc.image + ":" + (loc.volume < 0 ? "" : std::to_string(loc.volume) + ":") + target.substr(2);
        FILE* in = std::fopen(src.c_str(), "rb");
        if (in == nullptr) return fail(src, std::strerror(errno));
        struct stat st {};
        fstat(fileno(in), &st);
        if (S_ISDIR(st.st_mode)) {
            std::fclose(in);
            return fail(src, "is a directory (copy files one by one)");
        }
        FIL f;
        FRESULT r = f_open(&f, target.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
        if (r != FR_OK) {
            std::fclose(in);
            return fail(where, r);
        }
        uint64_t done = 0;
        for (;;) {
            size_t n = std::fread(buf, 1, sizeof buf, in);
            if (n == 0) break;
            UINT bw;
            r = f_write(&f, buf, static_cast<UINT>(n), &bw);
            if (r == FR_OK && bw < n) {
                f_close(&f);
                std::fclose(in);
                return fail(where, "volume full after " + human(done + bw));
            }
            if (r != FR_OK) {
                f_close(&f);
                std::fclose(in);
                return fail(where, r);
            }
            done += n;
            if (nfiles == 1) prog.update(base + " " + human(done) + " / " + human(static_cast<uint64_t>(st.st_size)));
        }
        bool read_error = std::ferror(in);
        std::fclose(in);
        r = f_close(&f);
        if (read_error) return fail(src, "read error");
        if (r != FR_OK) return fail(where, r);
        if (nfiles > 1) prog.update(std::to_string(i + 1) + " / " + std::to_string(nfiles) + " files");
    }
    if (nfiles > 1) prog.update(std::to_string(nfiles) + " / " + std::to_string(nfiles) + " files", true);
    return 0;
}

int cmd_rm(const std::vector<std::string>& a) {
    if (a.size() != 1) return fail("rm", "expected one PATH");
    Volume vol;
    Location loc;
    if (int rc = open_volume(vol, a[0], true, &loc)) return rc;
    FRESULT r = f_unlink(loc.fat_path().c_str());
    if (r == FR_DENIED) return fail(loc.text, "access denied (read-only, or a directory that is not empty)");
    if (r != FR_OK) return fail(loc.text, r);
    return 0;
}

int cmd_mkdir(const std::vector<std::string>& a) {
    if (a.size() != 1) return fail("mkdir", "expected one PATH");
    Volume vol;
    Location loc;
    if (int rc = open_volume(vol, a[0], true, &loc)) return rc;
    std::string p = loc.fat_path();
    while (p.size() > 3 && p.back() == '/') p.pop_back();
    FRESULT r = make_parents(p, true);
    if (r != FR_OK) return fail(loc.text, r);
    return 0;
}

int cmd_label(const std::vector<std::string>& a) {
    if (a.empty() || a.size() > 2) return fail("label", "expected VOLUME [TEXT|--clear]");
    Volume vol;
    Location loc;
    if (int rc = open_volume(vol, a[0], a.size() == 2, &loc)) return rc;
    if (a.size() == 2) {
        std::string text = "0:" + (a[1] == "--clear" ? std::string() : a[1]);
        FRESULT r = f_setlabel(text.c_str());
        if (r == FR_INVALID_NAME) return fail(a[1], "invalid label (at most 11 characters, none of \"*+,.:;<=>?[]|/\\)");
        if (r != FR_OK) return fail(loc.text, r);
        return 0;
    }
    char label[34];
    DWORD vsn = 0;
    FRESULT r = f_getlabel("0:", label, &vsn);
    if (r != FR_OK) return fail(loc.text, r);
    std::printf("%s\nserial %04X-%04X\n", label, static_cast<unsigned>(vsn >> 16), static_cast<unsigned>(vsn & 0xFFFF));
    return 0;
}

int cmd_df(const std::vector<std::string>& a) {
    if (a.size() != 1) return fail("df", "expected VOLUME");
    Volume vol;
    Location loc;
    if (int rc = open_volume(vol, a[0], false, &loc)) return rc;
    DWORD nfree;
    FATFS* fs;
    FRESULT r = f_getfree("0:", &nfree, &fs);
    if (r != FR_OK) return fail(loc.text, r);
    static const char* kTypes[] = {"?", "FAT12", "FAT16", "FAT32", "exFAT"};
    uint64_t bcs = static_cast<uint64_t>(fs->csize) * 512;
    uint64_t total = static_cast<uint64_t>(fs->n_fatent - 2) * bcs;
    std::printf("type %s, cluster %llu bytes, %lu clusters\ntotal %llu bytes (%s)\nfree  %llu bytes (%s)\n",
                kTypes[fs->fs_type <= 4 ? fs->fs_type : 0], static_cast<unsigned long long>(bcs),
                static_cast<unsigned long>(fs->n_fatent - 2), static_cast<unsigned long long>(total), human(total).c_str(),
                static_cast<unsigned long long>(nfree * bcs), human(nfree * bcs).c_str());
    return 0;
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    const std::string& sub = args[0];
    if (sub == "mkfs") return cmd_mkfs(rest);
    if (sub == "fdisk") return cmd_fdisk(rest);
    if (sub == "ls") return cmd_ls(rest);
    if (sub == "cat") return cmd_cat(rest);
    if (sub == "put") return cmd_put(rest);
    if (sub == "get") return cmd_get(rest);
    if (sub == "rm") return cmd_rm(rest);
    if (sub == "mkdir") return cmd_mkdir(rest);
    if (sub == "label") return cmd_label(rest);
    if (sub == "df") return cmd_df(rest);
    std::fprintf(stderr, "marlock fs: unknown subcommand '%s'\n%s", sub.c_str(), kUsage);
    return 2;
}

marlock::CommandRegistration reg{{"fs", "make, partition, list, read and write SD-card image volumes", kUsage, run}};

}  // namespace
