// `marlock fs`: make, partition, read and write FAT/exFAT volumes of SD-card image files, with
// the firmware's own FAT library (lib/fatfs) over an image-file block device.
//
// Every command locks the image (shared to read, exclusive to write). Formatting and partitioning are
// done in memory first and written only once they succeeded; files are copied after the space they need
// was counted, and a copy that fails or is interrupted is removed again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "fatfs/diskio.h"
#include "fatfs/ff.h"
#include "fatfs/host/image_disk.h"
#include "fatfs/host/image_layout.h"
#include "host_files.h"
#include "terminal.h"

namespace marlock {

namespace {

using fatfs_host::ImageLayout;

constexpr uint64_t kFatFileLimit = 0xFFFFFFFFull;  // FAT sizes are 32 bits; exFAT holds more

// ---- Volumes and paths on an image ----

// IMAGE:N:/path (the firmware's volume N), IMAGE@P:/path (partition P), IMAGE:/path (the whole image).
struct Location {
    std::string image;
    int partition = 0;   // 0: the whole image, or its first partition with a file system
    std::string prefix;  // what comes before the path: "card.img:1:", "card.img@2:", "card.img:"
    std::string path = "/";
    std::string name;    // the volume as people wrote it: "card.img:1:", "card.img@2", "card.img"

    const std::string& volume() const { return name; }
    std::string at(const std::string& p) const { return prefix + p; }
    std::string where() const { return at(path); }
    // FatFs paths use logical drive 0 whatever the partition; which partition that is gets set in
    // VolToPart when the volume is opened.
    std::string fat_path(const std::string& p) const { return "0:" + p; }
};

// The empty string gives false, so "card.img@" is not taken for a partition.
bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// `bare_image`: a plain IMAGE (no colon) names the whole image (for commands that take a volume).
bool parse_location(const std::string& arg, bool bare_image, Location* loc, std::string* error) {
    *loc = Location{};
    // IMAGE@P or IMAGE@P:/path
    const size_t at = arg.rfind('@');
    // The last @ counts, and it needs a name in front of it. "card.img@2:/logs" gives the image
    // "card.img", number "2" and rest "/logs".
    if (at != std::string::npos && at > 0) {
        const size_t colon = arg.find(':', at);
        const std::string number = arg.substr(at + 1, colon == std::string::npos ? std::string::npos : colon - at - 1);
        const std::string rest = colon == std::string::npos ? "" : arg.substr(colon + 1);
        if (all_digits(number) && (rest.empty() || rest[0] == '/')) {
            loc->image = arg.substr(0, at);
            // More than one digit becomes 99, which the range test below refuses; no number is
            // converted, so a long one can't overflow.
            loc->partition = number.size() == 1 ? number[0] - '0' : 99;
            loc->prefix = loc->image + "@" + number + ":";
            loc->name = loc->image + "@" + number;
            loc->path = rest.empty() ? "/" : rest;
            if (loc->partition < 1 || loc->partition > 4) {
                *error = arg + ": partition " + number + " does not exist (a partition table has partitions 1 to 4)";
                return false;
            }
            return true;
        }
    }
    // Starts at 1 so that the image name is never empty. A colon followed by neither a volume
    // number nor a slash nor the end is part of the name: "a:b.img:/x" passes the first colon and
    // splits at the second.
    for (size_t i = 1; i < arg.size(); i++) {
        if (arg[i] != ':') continue;
        const std::string rest = arg.substr(i + 1);
        // "card.img:1:/a": the colon is at i = 8 and rest is "1:/a", so the prefix is the first 11
        // characters, "card.img:1:", and the path is "/a". Nothing after the second colon means
        // the root folder.
        if (rest.size() >= 2 && rest[0] >= '0' && rest[0] <= '9' && rest[1] == ':') {
            loc->image = arg.substr(0, i);
            loc->prefix = arg.substr(0, i + 3);
            loc->name = loc->prefix;
            loc->path = rest.size() > 2 ? rest.substr(2) : "/";
            const int volume = rest[0] - '0';
            if (volume > 1) {
                *error = arg + ": volume " + std::to_string(volume) +
                         " does not exist (the firmware has volumes 0 and 1; " + loc->image + "@" +
                         std::to_string(volume + 1) + " names partition " + std::to_string(volume + 1) + ")";
                return false;
            }
            // The firmware counts volumes from 0 and the partition table counts from 1, so volume
            // 1 is partition 2.
            loc->partition = volume + 1;
            return true;
        }
        if (rest.empty() || rest[0] == '/') {
            loc->image = arg.substr(0, i);
            loc->prefix = loc->image + ":";
            loc->name = loc->image;
            loc->path = rest.empty() ? "/" : rest;
            return true;
        }
    }
    // partition stays 0 and path stays "/" from the reset at the top.
    if (bare_image && !arg.empty()) {
        loc->image = arg;
        loc->prefix = arg + ":";
        loc->name = arg;
        return true;
    }
    *error = arg + ": expected IMAGE:N:/path, IMAGE@P:/path or IMAGE:/path";
    return false;
}

// ---- Results in words ----

std::string disk_error_text() {
    switch (fatfs_host::image_last_error()) {
        case fatfs_host::ImageError::PastEnd: return "the image ends before the file system does (is it cut short?)";
        case fatfs_host::ImageError::ReadOnly: return "the image is read-only";
        case fatfs_host::ImageError::Io: return std::string("reading or writing the image failed: ") + std::strerror(errno);
        case fatfs_host::ImageError::None: break;
    }
    return "reading or writing the image failed";
}

// "the image ends before the file system does" when the boot sector says so; empty otherwise.
std::string cut_short_text(const Location& loc) {
    ImageLayout layout;
    std::string ignored;
    // An unreadable layout is no error here: the empty result makes cause fall back to the
    // library's own result.
    if (!fatfs_host::read_image_layout(loc.image, &layout, &ignored)) return "";
    const uint64_t end = fatfs_host::volume_end(layout, loc.partition);
    if (end <= layout.bytes) return "";
    return "the image ends before the file system does (it holds " + human(layout.bytes) + " of " + human(end) + ")";
}

std::string cause(FRESULT r, const Location& loc) {
    // Asked first because a truncated image shows up as either of these results, and "no file
    // system" or "disk error" alone would hide the real reason.
    const std::string cut = r == FR_NO_FILESYSTEM || r == FR_DISK_ERR ? cut_short_text(loc) : "";
    if (!cut.empty()) return cut;
    switch (r) {
        case FR_OK: return "ok";
        case FR_DISK_ERR: return disk_error_text();
        case FR_INT_ERR: return "the file system is damaged (a broken cluster chain or folder; fsck.vfat or fsck.exfat can check it)";
        case FR_NOT_READY: return "the image cannot be read";
        case FR_NO_FILE: return "no such file";
        case FR_NO_PATH: return "no such folder";
        case FR_INVALID_NAME: return "not a valid name on a FAT or exFAT volume";
        case FR_DENIED: return "access denied";
        case FR_EXIST: return "already exists";
        case FR_WRITE_PROTECTED: return "the image is read-only";
        case FR_NO_FILESYSTEM: {
            // With a partition chosen, a missing table entry and a partition without a file system
            // give the same result code; reading the table again tells them apart.
            ImageLayout layout;
            std::string ignored;
            if (loc.partition > 0 && fatfs_host::read_image_layout(loc.image, &layout, &ignored) &&
                fatfs_host::find_partition(layout, loc.partition) == nullptr)
                return "the image has no partition " + std::to_string(loc.partition);
            return "no FAT or exFAT file system here";
        }
        default: break;
    }
    return "unexpected result " + std::to_string(static_cast<int>(r)) + " of the FAT library";
}

// Prints the cause after the place and returns the exit status of fail, so commands can return it
// directly.
int fail_at(const std::string& where, FRESULT r, const Location& loc) { return fail(where + ": " + cause(r, loc)); }

// The tool's own check of a name it creates: FAT and exFAT refuse these characters.
bool name_ok(const std::string& path, std::string* why) {
    // The path must come without its "0:" drive, since the colon is one of the refused characters.
    // The slash is allowed because it separates folders. unsigned char keeps the bytes of UTF-8
    // names at 0x80 and above; as signed values they would be below 0x20 and count as control
    // characters.
    for (const unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) {
            *why = "names with control characters are not allowed on a FAT or exFAT volume";
            return false;
        }
        if (std::strchr("\"*:<>?\\|", c) != nullptr) {
            *why = std::string("the character ") + static_cast<char>(c) + " is not allowed in a name on a FAT or exFAT volume";
            return false;
        }
    }
    return true;
}

// ---- A mounted volume ----

class Volume {
public:
    // Locks the image, opens it and mounts the location's volume. False after printing why. While a
    // volume is open for writing, Ctrl-C lets the step in progress finish (put stops between pieces).
    bool open(const Location& loc, bool writable) {
        // Set up before the lock and the mount, so it covers all the work on the volume. Reading
        // commands go without it and can be stopped at any moment.
        if (writable) point_.emplace();
        std::string error;
        if (!lock_.acquire(loc.image, writable ? LockMode::Exclusive : LockMode::Shared, &error) ||
            !fatfs_host::image_open(loc.image, writable, &error)) {
            fail(error);
            return false;
        }
        // Set before the mount, so the destructor closes the image even when mounting fails.
        open_ = true;
        // Points logical drive 0 at the chosen partition. 0 lets the library find the volume
        // itself: on the whole image, or in the first partition with a file system. Has to be set
        // before f_mount reads it.
        VolToPart[0].pd = 0;
        VolToPart[0].pt = static_cast<BYTE>(loc.partition);
        // The last argument, 1, mounts at once, so a missing file system is reported here and not
        // by the first file operation.
        const FRESULT r = f_mount(&fs_, "0:", 1);
        if (r != FR_OK) {
            fail_at(loc.volume(), r, loc);
            return false;
        }
        return true;
    }
    // The volume is unmounted while the image is still open, then the image is closed. The
    // partition number goes back to 1, so this location's choice doesn't stay behind in the
    // library's global table.
    ~Volume() {
        if (!open_) return;
        f_mount(nullptr, "0:", 0);
        fatfs_host::image_close();
        VolToPart[0].pt = 1;
    }
    // Free clusters and the cluster size in bytes.
    bool space(uint64_t* free_clusters, uint64_t* cluster_bytes, BYTE* type) {
        // The library counts a cluster in sectors of 512 bytes, so a csize of 8 is 4096 bytes. On
        // failure the three outputs are left untouched.
        DWORD n = 0;
        FATFS* fs = nullptr;
        if (f_getfree("0:", &n, &fs) != FR_OK) return false;
        *free_clusters = n;
        *cluster_bytes = static_cast<uint64_t>(fs->csize) * 512;
        *type = fs->fs_type;
        return true;
    }

private:
    // Declared first, so it is destroyed last: the image is already closed when the lock goes.
    FileLock lock_;
    std::optional<InterruptPoint> point_;
    FATFS fs_{};
    bool open_ = false;
};

// FatFs answers FR_DENIED for a full volume as well as for a read-only file; the count of free
// clusters tells which it was. When the count can't be read the answer is false.
bool is_full() {
    DWORD n = 0;
    FATFS* fs = nullptr;
    return f_getfree("0:", &n, &fs) == FR_OK && n == 0;
}

// One read is enough: the library marks the end of a folder with an empty name. A path that can't
// be opened as a folder, such as a file, gives false.
bool folder_has_entries(const std::string& fat_path) {
    DIR dir;
    FILINFO fi;
    if (f_opendir(&dir, fat_path.c_str()) != FR_OK) return false;
    const bool any = f_readdir(&dir, &fi) == FR_OK && fi.fname[0] != 0;
    f_closedir(&dir);
    return any;
}

// FAT packs the date as 7 bits of years since 1980, 4 of month and 5 of day, and the time as 5
// bits of hour, 6 of minute and 5 of seconds, which aren't shown. A date word of 33 is year 0,
// month 1, day 1, and a time word of 0x6000 is 12:00. An unset date of 0 prints as 1980-00-00.
std::string date_text(WORD fdate, WORD ftime) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", 1980u + (fdate >> 9), (fdate >> 5) & 15u, fdate & 31u,
                  ftime >> 11, (ftime >> 5) & 63u);
    return buf;
}

// ---- The image a formatting command works on ----

// An existing image (locked, never resized), or a new one built under a temporary name and put in
// place only when the command succeeded.
class ImageTarget {
public:
    // `size` null: the image must exist. False after printing why.
    bool prepare(const std::string& image, const uint64_t* size) {
        image_ = image;
        struct stat st {};
        const bool exists = stat(image.c_str(), &st) == 0;
        if (exists) {
            std::string error;
            // fail prints the message and returns a failure status, which is not 0, so the
            // comparison turns it into the false this method returns. The other checks here and in
            // image_size use the same form.
            if (!lock_.acquire(image, LockMode::Exclusive, &error)) return fail(error) == 0;
            if (!S_ISREG(st.st_mode)) return fail(image + ": not a regular file") == 0;
            // With --size, an existing image has to have exactly that size; an equal size passes
            // and the image is used as it is.
            if (size != nullptr && static_cast<uint64_t>(st.st_size) != *size)
                return fail(image + ": exists with " + human(static_cast<uint64_t>(st.st_size)) + "; --size " + human(*size) +
                            " would " + (*size < static_cast<uint64_t>(st.st_size) ? "shrink" : "grow") +
                            " it, and an image is never resized (remove it first to start over)") == 0;
            path_ = image;
            return true;
        }
        if (size == nullptr) return fail(image + ": no such file (--size SIZE makes a new image)") == 0;
        std::string error;
        if (!fresh_.create(image, &error)) return fail(error) == 0;
        // Extends the empty file without writing data, so the image takes hardly any disk space
        // and reads as zeros.
        if (ftruncate(fresh_.fd(), static_cast<off_t>(*size)) != 0) return fail(image + ": " + std::strerror(errno)) == 0;
        // A new image is worked on under its temporary name, so callers have to open path() and
        // not the name the user gave. Messages still use the user's name.
        path_ = fresh_.temp_path();
        created_ = true;
        return true;
    }
    const std::string& path() const { return path_; }
    // Puts a new image in place; nothing to do for an existing one.
    bool finish() {
        // Call it last, after Formatting has committed: before that the temporary file is still a
        // blank image.
        std::string error;
        if (created_ && !fresh_.commit(false, &error)) return fail(error) == 0;
        return true;
    }

private:
    std::string image_, path_;
    FileLock lock_;
    ReplacementFile fresh_;
    bool created_ = false;
};

// The --size of a new image: sectors, or bytes with a unit. False after a usage error.
bool image_size(const CLI::App* command, const std::string& text, uint64_t* size) {
    // The 512 is the unit of a plain number: "2048" is 2048 sectors, or 1 MiB, while a suffix such
    // as 1M gives bytes.
    std::string why;
    if (!parse_size(text, 512, size, &why)) return usage_error(command, "--size " + why) == 0;
    if (*size == 0 || *size % 512 != 0) return usage_error(command, "--size " + text + ": an image is a non-zero multiple of 512 bytes") == 0;
    // A partition table holds sector numbers in 32 bits. The largest size accepted is
    // 4,294,967,295 sectors, one sector short of 2 TiB.
    if (*size / 512 > 0xFFFFFFFFull) return usage_error(command, "--size " + text + ": above 2 TiB, more than a partition table can address") == 0;
    return true;
}

// Opens the target for formatting with every write held back until commit().
class Formatting {
public:
    // Reads and writes of the library go through the overlay from here on, so a format that fails
    // halfway leaves the image as it was. partition 0 means the whole drive.
    bool open(const std::string& path, int partition) {
        std::string error;
        if (!fatfs_host::image_open(path, true, &error)) return fail(error) == 0;
        VolToPart[0].pd = 0;
        VolToPart[0].pt = static_cast<BYTE>(partition);
        fatfs_host::image_overlay_begin();
        open_ = true;
        return true;
    }
    bool commit(const std::string& what) {
        Progress progress(what);
        // The callback refers to progress, a local variable, so it is taken off again below before
        // this function returns.
        fatfs_host::image_on_write([&](uint64_t sectors) { progress.bytes("writing", sectors * 512, 0); });
        InterruptPoint point;  // a half-written table or boot region is worse than either
        std::string error;
        const bool ok = fatfs_host::image_overlay_commit(&error);
        fatfs_host::image_on_write(nullptr);
        if (!ok) fail(what + ": " + error);
        return ok;
    }
    // Closing without a commit drops the held writes; the early returns in cmd_mkfs and cmd_fdisk
    // count on that.
    ~Formatting() {
        if (!open_) return;
        fatfs_host::image_close();
        VolToPart[0].pt = 1;
    }

private:
    bool open_ = false;
};

// Gives the number and size of each partition, separated by commas, for the messages that explain
// why --force is needed.
std::string partition_list(const ImageLayout& layout) {
    std::string out;
    for (const auto& p : layout.partitions)
        out += (out.empty() ? "" : ", ") + std::to_string(p.number) + " (" + human(static_cast<uint64_t>(p.sectors) * 512) + ")";
    return out;
}

// ---- mkfs ----

struct MkfsArgs {
    // Empty texts mean the option wasn't given. type needs no such case, since "any" leaves the
    // choice to the library.
    std::string volume, type = "any", cluster, size;
    bool sfd = false, force = false;
};

// au 0 means the library chose the cluster size, so the FAT32 figure is worked out with the
// smallest, 512 bytes: 65,525 clusters are 33,548,800 bytes. With 4096-byte clusters it is
// 268,390,400.
std::string too_small_text(const std::string& type, uint64_t volume_bytes, DWORD au) {
    if (type == "fat32")
        return "FAT32 needs at least 65,525 clusters: " + human(65525ull * (au ? au : 512)) + " with " +
               std::to_string(au ? au : 512) + "-byte clusters, and the volume has " + human(volume_bytes) +
               " (--type fat or exfat suits small volumes)";
    if (type == "exfat") return "exFAT needs a volume of at least 2.0 MiB, and this one has " + human(volume_bytes);
    return "the volume (" + human(volume_bytes) + ") is too small or too large for that type with that cluster size";
}

int cmd_mkfs(const CLI::App* command, const MkfsArgs& a) {
    Location loc;
    std::string error;
    std::string target = a.volume;
    if (!parse_location(target, true, &loc, &error)) return fail(error);
    if (loc.path != "/") return fail(loc.where() + ": mkfs formats a volume, not a path in it");
    // The option check admits just these four words, so what is left at the end is exfat.
    const BYTE type = a.type == "any" ? FM_ANY : a.type == "fat" ? FM_FAT : a.type == "fat32" ? FM_FAT32 : FM_EXFAT;
    DWORD au = 0;
    if (!a.cluster.empty()) {
        uint64_t bytes = 0;
        // A plain number is bytes here (unit 1), unlike --size, where it is sectors.
        if (!parse_size(a.cluster, 1, &bytes, &error)) return usage_error(command, "--cluster " + error);
        // A power of two has a single bit set, so bytes & (bytes - 1) is 0: 4096 & 4095 is 0, but
        // 3000 & 2999 is not. Zero would pass that test and is caught by the lower limit before
        // it.
        if (bytes < 512 || bytes > (16u << 20) || (bytes & (bytes - 1)) != 0)
            return usage_error(command, "--cluster " + a.cluster + ": a cluster is a power of two from 512 bytes to 16 MiB");
        // When --cluster is absent au stays 0, which leaves the cluster size to f_mkfs.
        au = static_cast<DWORD>(bytes);
    }
    uint64_t size = 0;
    if (!a.size.empty() && !image_size(command, a.size, &size)) return kExitUsage;
    // Comes after the checks of the options, so a usage error neither locks an image nor makes a
    // new one.
    ImageTarget image;
    if (!image.prepare(loc.image, a.size.empty() ? nullptr : &size)) return kExitFailure;
    ImageLayout layout;
    if (!fatfs_host::read_image_layout(image.path(), &layout, &error)) return fail(error);
    uint64_t volume_bytes = layout.bytes;
    // A named partition has to be in the table already; its size is used for the messages. --force
    // matters only in the other branch, where formatting the whole image would replace a table.
    if (loc.partition > 0) {
        const fatfs_host::PartitionEntry* p = fatfs_host::find_partition(layout, loc.partition);
        if (p == nullptr)
            return fail(loc.volume() + ": the image has no partition " + std::to_string(loc.partition) +
                        " (write a partition table with 'marlock fs fdisk' first)");
        volume_bytes = static_cast<uint64_t>(p->sectors) * 512;
    } else if (!layout.partitions.empty() && !a.force) {
        return fail(loc.image + ": holds a partition table (partitions " + partition_list(layout) +
                    "); formatting the whole image would replace it. Format one partition (" + loc.image +
                    "@1) or give --force to replace the table");
    }
    Formatting formatting;
    if (!formatting.open(image.path(), loc.partition)) return kExitFailure;
    // Static because 32 KiB is a lot to put on the stack.
    static BYTE work[64 * 512];  // a larger work area: fewer, larger writes
    const FRESULT r = f_mkfs("0:", static_cast<BYTE>(type | (a.sfd ? FM_SFD : 0)), au, work, sizeof work);
    // The library's one code for every size that doesn't work out; the text is chosen by the type
    // that was asked for.
    if (r == FR_MKFS_ABORTED) return fail(loc.volume() + ": " + too_small_text(a.type, volume_bytes, au));
    if (r != FR_OK) return fail_at(loc.volume(), r, loc);
    // The held writes go to the image first, then a new image gets its final name. The other way
    // round, a failed write would leave a broken image under that name.
    if (!formatting.commit("mkfs " + loc.volume())) return kExitFailure;
    return image.finish() ? 0 : kExitFailure;
}

// ---- fdisk ----

struct FdiskArgs {
    std::string image, size;
    std::vector<std::string> sizes;
    bool force = false;
};

int cmd_fdisk(const CLI::App* command, const FdiskArgs& a) {
    // Has to come before the loop, which writes szt[i] and exact[i] into arrays of four.
    if (a.sizes.size() > 4) return usage_error(command, "an MBR partition table holds at most 4 partitions");
    // Each size: sectors (K/M/G/T for bytes), N% of the image, or "rest".
    DWORD szt[4] = {0, 0, 0, 0};
    // Marks the sizes that must come out exactly as asked; "rest" is left unmarked, because it is
    // meant to be cut. An entry of 0 in szt ends the list.
    bool exact[4] = {false, false, false, false};
    for (size_t i = 0; i < a.sizes.size(); i++) {
        const std::string& s = a.sizes[i];
        std::string why;
        if (s == "rest") {
            szt[i] = 0xFFFFFFFFu;  // cut at the end of the image
        } else if (s.size() > 1 && s.back() == '%' && all_digits(s.substr(0, s.size() - 1))) {
            // At most three digits and the percent sign: "1000%" has five characters and becomes
            // 0, which the range test refuses. atoi stops at the percent sign.
            const int percent = s.size() > 4 ? 0 : std::atoi(s.c_str());
            if (percent < 1 || percent > 100) return usage_error(command, s + ": a share of the image is 1% to 100%");
            szt[i] = static_cast<DWORD>(percent);
            exact[i] = true;
        } else {
            uint64_t bytes = 0;
            if (!parse_size(s, 512, &bytes, &why)) return usage_error(command, "partition size " + why + " (or N%, or 'rest')");
            const uint64_t sectors = bytes / 512;
            // f_fdisk reads a value up to 100 as a percentage, so a small count of sectors would
            // turn into a share of the image. 50K is exactly 100 sectors and is refused.
            if (sectors <= 100) return usage_error(command, s + ": a partition needs more than 100 sectors (51,200 bytes)");
            if (sectors > 0xFFFFFFFFull) return usage_error(command, s + ": above 2 TiB, more than a partition table can address");
            szt[i] = static_cast<DWORD>(sectors);
            exact[i] = true;
        }
    }
    uint64_t size = 0;
    if (!a.size.empty() && !image_size(command, a.size, &size)) return kExitUsage;
    ImageTarget image;
    if (!image.prepare(a.image, a.size.empty() ? nullptr : &size)) return kExitFailure;
    ImageLayout layout;
    std::string error;
    if (!fatfs_host::read_image_layout(image.path(), &layout, &error)) return fail(error);
    // In sectors, the unit of szt and of the table entries.
    const uint64_t disk = layout.bytes / 512;
    if (a.sizes.empty()) {  // the card layout: the backup volume, then the rest
        // 524,288 sectors are the 256 MiB backup partition, and 4096 more are 2 MiB for alignment
        // and a second partition. An image of exactly 258 MiB is still refused.
        if (disk <= 524288 + 4096)
            return fail(a.image + ": the card layout (a 256 MiB backup partition and the rest) needs more than " +
                        human((524288 + 4096) * 512ull) + "; the image has " + human(layout.bytes));
        szt[0] = 524288;
        exact[0] = true;
        szt[1] = 0xFFFFFFFFu;
    }
    // A newly made image is blank, so neither test applies to it and --force isn't needed.
    if (!a.force && (layout.whole_volume || !layout.partitions.empty()))
        return fail(a.image + ": already holds " +
                    (layout.whole_volume ? std::string("a file system on the whole image")
                                         : "partitions " + partition_list(layout)) +
                    "; a new table loses what it holds. Give --force to replace it");
    Formatting formatting;
    if (!formatting.open(image.path(), 0)) return kExitFailure;
    BYTE work[512];
    // The 0 is the physical drive, the opened image. The table goes to the overlay, so every
    // return before the commit below leaves the image with its old table.
    FRESULT r = f_fdisk(0, szt, work);
    if (r == FR_MKFS_ABORTED) return fail(a.image + ": too small for a partition table (" + human(layout.bytes) + ")");
    if (r == FR_INVALID_PARAMETER) {
        // A partition starts past the end: the library writes nothing then. Find the first one that has no room.
        int fits = 0;
        DWORD fewer[4] = {0, 0, 0, 0};
        // Tries the first size alone, then the first two, and so on; the whole list is already
        // known to fail. If one and two sizes work but three don't, fits ends at 2 and the message
        // names partition 3. When nothing shorter works, it names partition 1. The trial tables
        // are never committed.
        for (int n = 1; n < 4 && szt[n] != 0; n++) {
            std::copy(szt, szt + n, fewer);
            if (f_fdisk(0, fewer, work) == FR_OK) fits = n;
        }
        return fail(a.image + ": partition " + std::to_string(fits + 1) + " does not fit: no room is left after partition " +
                    std::to_string(fits) + " (the image has " + human(layout.bytes) + ")");
    }
    if (r == FR_OK) {
        // What the table holds now, against what was asked: nothing is cut to fit.
        BYTE mbr[512];
        // Read back from sector 0 because f_fdisk succeeds even when it shortens a partition at
        // the end of the image.
        if (disk_read(0, mbr, 0, 1) != RES_OK) return fail(a.image + ": " + disk_error_text());
        for (int i = 0; i < 4 && szt[i] != 0; i++) {
            // The table starts at byte 446 of the sector, with 16 bytes per entry, so the second
            // entry is at 462. Bytes 8 to 11 are the first sector and 12 to 15 the number of
            // sectors, both little-endian.
            const BYTE* e = mbr + 446 + 16 * i;
            // The top byte is widened to unsigned before its shift; as an int, a value of 0x80 or
            // more would run into the sign bit. The bytes 00 08 00 00 give 2048, which is 1 MiB
            // into the image.
            const uint32_t start = static_cast<uint32_t>(e[8] | e[9] << 8 | e[10] << 16) | static_cast<uint32_t>(e[11]) << 24;
            const uint32_t got = static_cast<uint32_t>(e[12] | e[13] << 8 | e[14] << 16) | static_cast<uint32_t>(e[15]) << 24;
            // Percentages are worked out again from the disk size: 25% of 1,048,576 sectors is
            // 262,144. The 64-bit product can't overflow.
            const uint64_t wanted = szt[i] <= 100 ? disk * szt[i] / 100 : szt[i];
            if (exact[i] && got != wanted)
                return fail(a.image + ": partition " + std::to_string(i + 1) + " of " + human(wanted * 512) +
                            " does not fit: from sector " + std::to_string(start) + " the image has " +
                            human((disk - start) * 512) + " left");
        }
    }
    // fail_at needs a Location for its text; this one stands for the whole image.
    if (r != FR_OK) return fail_at(a.image, r, Location{a.image, 0, a.image + ":", "/", a.image});
    if (!formatting.commit("fdisk " + a.image)) return kExitFailure;
    return image.finish() ? 0 : kExitFailure;
}

// ---- Listing and reading ----

void print_entry(const FILINFO& fi) {
    // The name goes through printable because it comes from the image and could hold characters
    // that would upset a terminal.
    std::printf("%c %12llu %s %s\n", (fi.fattrib & AM_DIR) ? 'd' : '-', static_cast<unsigned long long>(fi.fsize),
                date_text(fi.fdate, fi.ftime).c_str(), printable(fi.fname).c_str());
}

int cmd_ls(const std::string& arg) {
    Location loc;
    std::string error;
    if (!parse_location(arg, false, &loc, &error)) return fail(error);
    Volume vol;
    if (!vol.open(loc, false)) return kExitFailure;
    const std::string p = loc.fat_path(loc.path);
    DIR dir;
    FRESULT r = f_opendir(&dir, p.c_str());
    FILINFO fi;
    // Opening a file as a folder gives the same code as a missing path, so f_stat decides. If that
    // finds nothing either, the result is reported as a missing folder; other errors keep their
    // own text.
    if (r == FR_NO_PATH) {  // a file: show it alone
        r = f_stat(p.c_str(), &fi);
        if (r != FR_OK) return fail_at(loc.where(), r == FR_NO_FILE ? FR_NO_PATH : r, loc);
        print_entry(fi);
        return 0;
    }
    if (r != FR_OK) return fail_at(loc.where(), r, loc);
    for (;;) {
        r = f_readdir(&dir, &fi);
        if (r != FR_OK) return fail_at(loc.where(), r, loc);
        // The end of the folder is an empty name with FR_OK, not an error code.
        if (fi.fname[0] == 0) break;
        print_entry(fi);
    }
    f_closedir(&dir);
    return 0;
}

// Copies an open file to a host file descriptor.
int copy_out(FIL* f, int fd, const std::string& where, const std::string& out_name, Progress* progress, const Location& loc) {
    static BYTE buf[64 * 1024];
    uint64_t done = 0;
    const uint64_t total = f_size(f);
    for (;;) {
        UINT br;
        const FRESULT r = f_read(f, buf, sizeof buf, &br);
        if (r != FR_OK) return fail_at(where, r, loc);
        // FR_OK with no bytes read is the end of the file, so an empty file copies as nothing and
        // succeeds.
        if (br == 0) return 0;
        // write may take less than it is given, as a pipe often does, so the rest is offered again
        // from off. A call interrupted by a signal is repeated; a result of 0 counts as an error,
        // since repeating it could loop forever.
        for (UINT off = 0; off < br;) {
            const ssize_t n = ::write(fd, buf + off, br - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail(out_name + ": " + std::strerror(errno));
            off += static_cast<UINT>(n);
        }
        done += br;
        if (progress) progress->bytes("", done, total);
    }
}

int cmd_cat(const std::string& arg) {
    Location loc;
    std::string error;
    if (!parse_location(arg, false, &loc, &error)) return fail(error);
    struct stat out {}, img {};
    // Device and inode number identify a file whatever name it was opened by, so this catches ">
    // card.img" through a link as well. It has to come before the volume is opened and read.
    if (fstat(STDOUT_FILENO, &out) == 0 && stat(loc.image.c_str(), &img) == 0 && out.st_dev == img.st_dev && out.st_ino == img.st_ino)
        return fail(loc.image + ": standard output is the card image itself; it would be overwritten");
    Volume vol;
    if (!vol.open(loc, false)) return kExitFailure;
    FIL f;
    const FRESULT r = f_open(&f, loc.fat_path(loc.path).c_str(), FA_READ);
    if (r != FR_OK) return fail_at(loc.where(), r, loc);
    // No progress display: the data itself goes to standard output.
    const int rc = copy_out(&f, STDOUT_FILENO, loc.where(), "standard output", nullptr, loc);
    f_close(&f);
    return rc;
}

int cmd_get(const std::string& arg, std::string out) {
    Location loc;
    std::string error;
    if (!parse_location(arg, false, &loc, &error)) return fail(error);
    // "/logs/a.txt" gives "a.txt". A path that ends in a slash, and the root, give an empty name
    // and are refused as folders.
    const std::string base = loc.path.substr(loc.path.find_last_of('/') + 1);
    if (base.empty()) return fail(loc.where() + ": names a folder, not a file");
    struct stat st {};
    // No destination means the file's own name in the current folder; an existing folder gets the
    // name added to it.
    if (out.empty()) out = base;
    else if (stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out += "/" + base;
    if (same_file(out, loc.image)) return fail(out + ": is the card image itself; it would be overwritten while it is read");
    Volume vol;
    if (!vol.open(loc, false)) return kExitFailure;
    FIL f;
    // The source is opened before the destination is made, so a wrong path leaves nothing behind
    // on the host.
    const FRESULT r = f_open(&f, loc.fat_path(loc.path).c_str(), FA_READ);
    if (r != FR_OK) return fail_at(loc.where(), r, loc);
    Progress progress("get " + loc.where());
    int rc;
    // Putting a new file in the place of something like /dev/null would replace the device itself,
    // so it is opened and written directly. O_CREAT isn't needed, since stat has just found it.
    if (stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {  // a device or a pipe: written as it is
        const int fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return fail(out + ": " + std::strerror(errno));
        rc = copy_out(&f, fd, loc.where(), out, &progress, loc);
        close(fd);
    } else {  // beside the destination first: an old file stays whole until the copy is complete
        ReplacementFile file;
        if (!file.create(out, &error)) return fail(error);
        rc = copy_out(&f, file.fd(), loc.where(), out, &progress, loc);
        // Put in place only after a complete copy; otherwise the file already there keeps its
        // contents.
        if (rc == 0 && !file.commit(true, &error)) rc = fail(error);
    }
    f_close(&f);
    return rc;
}

// ---- Writing ----

FRESULT make_parents(const std::string& fat_path, bool include_last) {
    // fat_path is "0:/a/b/c"; makes /a and /a/b (and /a/b/c with include_last).
    size_t pos = 3;
    for (;;) {
        // The search starts at 3, behind "0:/". For "0:/a/b/c" it finds the slash at 4 and makes
        // "0:/a", then the one at 6 and makes "0:/a/b". After that there is none: the function
        // ends there, or makes "0:/a/b/c" when include_last is set.
        size_t next = fat_path.find('/', pos);
        if (next == std::string::npos) {
            if (!include_last) return FR_OK;
            next = fat_path.size();
        }
        // Skips the empty part between doubled slashes, and the root on its own.
        if (next > pos) {
            const FRESULT r = f_mkdir(fat_path.substr(0, next).c_str());
            // A folder that is there already counts as made, so the walk can always begin at the
            // root.
            if (r != FR_OK && r != FR_EXIST) return r;
        }
        if (next >= fat_path.size()) return FR_OK;
        pos = next + 1;
    }
}

// The cause of a refused write, with what the volume says about it.
std::string write_cause(FRESULT r, const Location& loc) {
    // Must come before the general FR_DENIED answer, which would otherwise blame a read-only file
    // for a full volume.
    if (r == FR_DENIED && is_full()) return "the volume is full";
    if (r == FR_DENIED) return "access denied (a read-only file, or a full folder)";
    return cause(r, loc);
}

struct PutJob {
    std::string source;
    std::string target;  // on the volume, "/a/b"
    uint64_t size = 0;
};

int cmd_put(const std::vector<std::string>& args) {
    // The parser demands at least two arguments, so there is always one source in front of the
    // destination.
    const std::vector<std::string> sources(args.begin(), args.end() - 1);
    Location loc;
    std::string error;
    if (!parse_location(args.back(), false, &loc, &error)) return fail(error);
    // The sources are looked at before the volume is opened, so a mistyped name never locks the
    // image for writing.
    for (const std::string& src : sources) {
        struct stat st {};
        if (stat(src.c_str(), &st) != 0) return fail(src + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) return fail(src + ": is a folder (copy its files one by one)");
        if (!S_ISREG(st.st_mode)) return fail(src + ": not a regular file");
        if (same_file(src, loc.image)) return fail(src + ": is the card image itself");
    }
    Volume vol;
    if (!vol.open(loc, true)) return kExitFailure;
    std::string dest = loc.path;
    FILINFO fi;
    // A single file may be copied under a new name; several files need a folder. "a.txt" to
    // "/logs" becomes "/logs/a.txt" when that folder exists and a file called "logs" when it
    // doesn't, while "/logs/" always means a folder and is made if missing.
    const bool into_dir = sources.size() > 1 || dest.back() == '/' || dest == "/" ||
                          (f_stat(loc.fat_path(dest).c_str(), &fi) == FR_OK && (fi.fattrib & AM_DIR));
    while (dest.size() > 1 && dest.back() == '/') dest.pop_back();

    // Everything is checked before the first byte is written: names, sizes, space.
    uint64_t free_clusters = 0, cluster = 0;
    BYTE type = 0;
    if (!vol.space(&free_clusters, &cluster, &type)) return fail(loc.volume() + ": cannot read its free space");
    std::vector<PutJob> jobs;
    uint64_t needed = 0, freed = 0;
    for (const std::string& src : sources) {
        PutJob job;
        job.source = src;
        // The root is replaced by an empty text so that the target is "/a.txt" and not "//a.txt".
        job.target = into_dir ? (dest == "/" ? "" : dest) + "/" + src.substr(src.find_last_of('/') + 1) : dest;
        struct stat st {};
        stat(src.c_str(), &st);
        job.size = static_cast<uint64_t>(st.st_size);
        if (!name_ok(job.target, &error)) return fail(loc.at(printable(job.target)) + ": " + error);
        // The size field of a FAT entry has 32 bits, so a file of 4,294,967,295 bytes still passes
        // and one byte more does not.
        if (type != FS_EXFAT && job.size > kFatFileLimit)
            return fail(src + ": " + human(job.size) + " is too large for a FAT volume (files must be smaller than 4 GiB; exFAT holds larger ones)");
        // Space is given out in whole clusters, so sizes are rounded up: with 4096-byte clusters,
        // 4097 bytes need 2 and an empty file needs 0.
        needed += (job.size + cluster - 1) / cluster;
        if (f_stat(loc.fat_path(job.target).c_str(), &fi) == FR_OK) {
            if (fi.fattrib & AM_DIR) return fail(loc.at(job.target) + ": is a folder");
            // Opening with FA_CREATE_ALWAYS gives back the old file's clusters, so they count as
            // available.
            freed += (fi.fsize + cluster - 1) / cluster;
        }
        jobs.push_back(job);
    }
    if (needed > free_clusters + freed)
        return fail(loc.volume() + ": not enough space: " + human(needed * cluster) + " needed, " +
                    human(free_clusters * cluster) + " free" +
                    (freed ? " and " + human(freed * cluster) + " in the files it replaces" : std::string()) +
                    "; nothing was written");
    // For a single target file the path is cut after its last slash: "/a/b.txt" gives "0:/a/",
    // from which make_parents makes "0:/a". For a folder destination the last part is made as
    // well. In the root there is nothing to make.
    FRESULT r = make_parents(loc.fat_path(into_dir ? dest : dest.substr(0, dest.find_last_of('/') + 1)), into_dir);
    if (r != FR_OK) return fail(loc.where() + ": " + write_cause(r, loc));

    static BYTE buf[64 * 1024];
    Progress progress("put");
    for (size_t i = 0; i < jobs.size(); i++) {
        const PutJob& job = jobs[i];
        const std::string where = loc.at(job.target);
        const std::string fat = loc.fat_path(job.target);
        // Opened before the target, because opening the target empties a file that is already
        // there; an unreadable source must not cost the old copy.
        FILE* in = std::fopen(job.source.c_str(), "rb");
        if (in == nullptr) return fail(job.source + ": " + std::strerror(errno));
        FIL f;
        r = f_open(&f, fat.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
        if (r != FR_OK) {
            std::fclose(in);
            return fail(where + ": " + write_cause(r, loc));
        }
        std::string problem;
        uint64_t done = 0;
        while (problem.empty()) {
            // Asked before each piece of up to 64 KiB. Ctrl-C doesn't end the process while the
            // volume is open for writing, so the loop can leave in an orderly way and the partial
            // file is removed below.
            if (interrupted()) {
                problem = where + ": interrupted";
                break;
            }
            const size_t n = std::fread(buf, 1, sizeof buf, in);
            // fread returns 0 both at the end and on an error; ferror tells them apart.
            if (n == 0) {
                if (std::ferror(in)) problem = job.source + ": read error";
                break;
            }
            UINT bw = 0;
            // On a full volume FatFs returns FR_OK and a bw smaller than asked, so the count has
            // to be checked as well as the result.
            r = f_write(&f, buf, static_cast<UINT>(n), &bw);
            if (r != FR_OK) problem = where + ": " + write_cause(r, loc);
            else if (bw < n) problem = where + ": the volume is full";
            done += n;
            progress.bytes(jobs.size() > 1 ? std::to_string(i + 1) + "/" + std::to_string(jobs.size()) : job.target, done, job.size);
        }
        std::fclose(in);
        // Closing writes out the last cached data and the size in the folder entry, so a failure
        // here means the copy isn't complete. An earlier problem keeps its own message.
        r = f_close(&f);
        if (problem.empty() && r != FR_OK) problem = where + ": " + write_cause(r, loc);
        if (!problem.empty()) {
            // No partial file and no lost clusters: the copy goes again.
            const FRESULT removed = f_unlink(fat.c_str());
            fail(problem + (removed == FR_OK ? "; the partial copy was removed" : "; the partial copy could not be removed"));
            // The first failure ends the command. Files copied before it stay on the volume; the
            // rest aren't tried.
            return interrupted() ? interrupted_exit_status() : kExitFailure;
        }
    }
    return 0;
}

int cmd_rm(const std::string& arg) {
    Location loc;
    std::string error;
    if (!parse_location(arg, false, &loc, &error)) return fail(error);
    if (loc.path == "/") return fail(loc.where() + ": the root folder cannot be removed");
    Volume vol;
    if (!vol.open(loc, true)) return kExitFailure;
    const std::string fat = loc.fat_path(loc.path);
    const FRESULT r = f_unlink(fat.c_str());
    // The library refuses a folder with entries and a read-only entry with the same code; looking
    // into the folder picks the right message.
    if (r == FR_DENIED && folder_has_entries(fat)) return fail(loc.where() + ": the folder is not empty");
    if (r == FR_DENIED) return fail(loc.where() + ": access denied (a read-only entry)");
    if (r != FR_OK) return fail_at(loc.where(), r, loc);
    return 0;
}

int cmd_mkdir(const std::string& arg) {
    Location loc;
    std::string error;
    if (!parse_location(arg, false, &loc, &error)) return fail(error);
    // Checked before the image is locked and before any parent is made, so a bad last name doesn't
    // leave half of the path behind.
    if (!name_ok(loc.path, &error)) return fail(loc.at(printable(loc.path)) + ": " + error);
    Volume vol;
    if (!vol.open(loc, true)) return kExitFailure;
    // The limit of 3 keeps the "0:/" of the root, which make_parents then accepts with nothing to
    // do.
    std::string p = loc.fat_path(loc.path);
    while (p.size() > 3 && p.back() == '/') p.pop_back();
    const FRESULT r = make_parents(p, true);
    if (r != FR_OK) return fail(loc.where() + ": " + write_cause(r, loc));
    return 0;
}

// set separates removing the label (set, with empty text) from showing it (not set). Only setting
// opens the volume for writing, so a label can be read while others read the image.
int cmd_label(const std::string& volume, const std::string& text, bool set) {
    Location loc;
    std::string error;
    if (!parse_location(volume, true, &loc, &error)) return fail(error);
    Volume vol;
    if (!vol.open(loc, set)) return kExitFailure;
    if (set) {
        // An empty text after the drive removes the label.
        const FRESULT r = f_setlabel(("0:" + text).c_str());
        if (r == FR_INVALID_NAME) return fail("'" + printable(text) + "': not a valid label (at most 11 characters, none of \"*+,.:;<=>?[]|/\\)");
        if (r != FR_OK) return fail_at(loc.volume(), r, loc);
        return 0;
    }
    // Room for 11 characters of up to three bytes each and the terminator.
    char label[34];
    DWORD vsn = 0;
    const FRESULT r = f_getlabel("0:", label, &vsn);
    if (r != FR_OK) return fail_at(loc.volume(), r, loc);
    // The serial number is printed as two halves of four hex digits: 0x12345678 appears as
    // 1234-5678.
    std::printf("%s\nserial %04X-%04X\n", printable(label).c_str(), static_cast<unsigned>(vsn >> 16), static_cast<unsigned>(vsn & 0xFFFF));
    return 0;
}

int cmd_df(const std::string& volume) {
    Location loc;
    std::string error;
    if (!parse_location(volume, true, &loc, &error)) return fail(error);
    Volume vol;
    if (!vol.open(loc, false)) return kExitFailure;
    uint64_t free_clusters = 0, cluster = 0;
    BYTE type = 0;
    if (!vol.space(&free_clusters, &cluster, &type)) return fail(loc.volume() + ": cannot read its free space");
    DWORD ignored;
    FATFS* fs = nullptr;
    // Called again for its file system pointer: space returns numbers only, and n_fatent is needed
    // below.
    f_getfree("0:", &ignored, &fs);
    static const char* kTypes[] = {"?", "FAT12", "FAT16", "FAT32", "exFAT"};
    // n_fatent counts the entries of the table, and the first two stand for no cluster: 65,527
    // entries are 65,525 clusters.
    const uint64_t clusters = fs->n_fatent - 2;
    std::printf("type %s, cluster %llu bytes, %llu clusters\ntotal %llu bytes (%s)\nfree  %llu bytes (%s)\n",
                kTypes[type <= 4 ? type : 0], static_cast<unsigned long long>(cluster), static_cast<unsigned long long>(clusters),
                static_cast<unsigned long long>(clusters * cluster), human(clusters * cluster).c_str(),
                static_cast<unsigned long long>(free_clusters * cluster), human(free_clusters * cluster).c_str());
    return 0;
}

}  // namespace

// Everything bound to an option is static, because the parser writes it and the callbacks read it
// after this function has returned.
void add_fs_command(CLI::App& app) {
    CLI::App* fs = app.add_subcommand("fs", "make, partition, list, read and write SD-card image volumes");
    // One subcommand per run is also what lets several of them share variables such as path and
    // label_volume.
    fs->require_subcommand(1);
    fs->footer(kVolumeHelp);

    static MkfsArgs mkfs;
    CLI::App* c = fs->add_subcommand("mkfs", "format a volume (FAT12/16/32 or exFAT)");
    c->add_option("VOLUME", mkfs.volume, "IMAGE:N:, IMAGE@P or IMAGE (the whole image)")->required();
    c->add_option("--type", mkfs.type, "any (by size), fat, fat32 or exfat")->type_name("TYPE")
        ->check(CLI::IsMember({"any", "fat", "fat32", "exfat"}));
    c->add_option("--cluster", mkfs.cluster, "cluster size in bytes (K, M suffixes); default by size")->type_name("BYTES");
    c->add_flag("--sfd", mkfs.sfd, "on the whole image: no partition table, the volume starts at sector 0");
    c->add_option("--size", mkfs.size, "make a new sparse image of SIZE (sectors, or K/M/G/T)")->type_name("SIZE");
    c->add_flag("--force", mkfs.force, "format the whole image although it holds a partition table");
    c->footer(std::string("Formatting the whole image writes a partition table with one partition (unless --sfd).\n"
                          "Nothing is written unless the whole format succeeds. With --size, an existing image must\n"
                          "already have that size: images are never resized.\n\n") + kVolumeHelp);
    // c is captured by value because it is pointed at the next subcommand right below; a reference
    // would leave the usage errors with the wrong command.
    on_run(c, [c] { return cmd_mkfs(c, mkfs); });

    static FdiskArgs fdisk;
    c = fs->add_subcommand("fdisk", "write an MBR partition table (type 0x07 entries)");
    c->add_option("IMAGE", fdisk.image, "the card image")->required();
    c->add_option("SIZE", fdisk.sizes, "partition sizes: sectors, bytes (K/M/G/T), N% or 'rest'");
    c->add_option("--size", fdisk.size, "make a new sparse image of SIZE (sectors, or K/M/G/T)")->type_name("SIZE");
    c->add_flag("--force", fdisk.force, "replace an existing partition table or file system");
    c->footer("Without sizes: the card layout, a 256 MiB backup partition (1) and the rest (2).\n"
              "Partitions start on 1 MiB boundaries; a size that does not fit is refused, never cut.");
    on_run(c, [c] { return cmd_fdisk(c, fdisk); });

    // Shared by ls, cat, get, rm and mkdir, of which a single one runs.
    static std::string path;
    c = fs->add_subcommand("ls", "list a folder (or show one file)");
    c->add_option("PATH", path, "IMAGE:N:/folder, IMAGE@P:/folder or IMAGE:/folder")->required();
    c->footer(kVolumeHelp);
    on_run(c, [] { return cmd_ls(path); });

    c = fs->add_subcommand("cat", "write a file to standard output");
    c->add_option("PATH", path, "IMAGE:N:/file")->required();
    on_run(c, [] { return cmd_cat(path); });

    static std::vector<std::string> put_args;
    c = fs->add_subcommand("put", "copy host files onto a volume");
    c->add_option("FILE", put_args, "files to copy, then the destination on the volume")
        ->required()
        ->expected(2, -1);
    c->footer("The last argument is the destination: a folder (ending in / or existing) or a file name.\n"
              "The space the files need is counted first; a copy that fails or is interrupted is removed\n"
              "again (a file it was replacing is gone then).\n\n" + std::string(kVolumeHelp));
    on_run(c, [] { return cmd_put(put_args); });

    static std::string out;
    c = fs->add_subcommand("get", "copy a file from a volume to the host");
    c->add_option("PATH", path, "IMAGE:N:/file")->required();
    // Optional: out stays empty when it isn't given, and cmd_get then takes the name from the
    // volume.
    c->add_option("FILE", out, "where to put it (default: its name, in the current folder)");
    on_run(c, [] { return cmd_get(path, out); });

    c = fs->add_subcommand("rm", "remove a file or an empty folder");
    c->add_option("PATH", path, "IMAGE:N:/path")->required();
    on_run(c, [] { return cmd_rm(path); });

    c = fs->add_subcommand("mkdir", "make a folder (and missing parents)");
    c->add_option("PATH", path, "IMAGE:N:/folder")->required();
    on_run(c, [] { return cmd_mkdir(path); });

    static std::string label_volume, label_text;
    static bool clear = false;
    c = fs->add_subcommand("label", "show or set the volume label");
    c->add_option("VOLUME", label_volume, "IMAGE:N:, IMAGE@P or IMAGE")->required();
    CLI::Option* text = c->add_option("TEXT", label_text, "the new label");
    c->add_flag("--clear", clear, "remove the label")->excludes(text);
    // No text and no --clear shows the label. --clear passes an empty text with set true, since an
    // empty text alone couldn't be told from a missing one.
    on_run(c, [] { return cmd_label(label_volume, clear ? "" : label_text, clear || !label_text.empty()); });

    c = fs->add_subcommand("df", "total and free space of a volume");
    c->add_option("VOLUME", label_volume, "IMAGE:N:, IMAGE@P or IMAGE")->required();
    on_run(c, [] { return cmd_df(label_volume); });
}

}  // namespace marlock
