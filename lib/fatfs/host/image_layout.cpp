/*
 * Recognises a file system or partition table from an image's raw boot sectors. read_image_layout
 * first tries sector 0 as a boot sector; only when that fails does it take the same bytes as a
 * partition table and try the first sector of each used entry. boot_sector judges both cases, and
 * kind None means nothing was recognised. The lookups at the end use the filled ImageLayout alone
 * and never touch the file.
 */
#include "fatfs/host/image_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fatfs_host {

namespace {

// The top byte is widened before its shift because p[3] would promote to a signed int, which a
// value of 0x80 or more would overflow.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A FAT or exFAT boot sector: the jump instruction and a sane geometry.
VolumeInfo boot_sector(const uint8_t* s) {
    VolumeInfo v;
    if (s[0] != 0xEB && s[0] != 0xE9) return v;
    if (std::memcmp(s + 3, "EXFAT   ", 8) == 0) {
        // Both fields are powers of two, and their sum is capped at 25, so a cluster is at most 32
        // MiB: shifts 9 and 8 give 1 << 17 = 131072 bytes.
        if (s[108] >= 9 && s[108] <= 12 && s[109] <= 25 - s[108]) {
            v.kind = VolumeKind::Exfat;
            v.cluster_bytes = 1u << (s[108] + s[109]);
            const uint64_t sectors = le32(s + 72) | static_cast<uint64_t>(le32(s + 76)) << 32;
            v.bytes = sectors << s[108];
        }
        // An exFAT name with shifts out of range ends here as None and is never tried as FAT.
        return v;
    }
    const uint16_t bytes_per_sector = le16(s + 11);
    const uint8_t per_cluster = s[13];
    if ((bytes_per_sector == 512 || bytes_per_sector == 1024 || bytes_per_sector == 2048 || bytes_per_sector == 4096) &&
        per_cluster != 0 && (per_cluster & (per_cluster - 1)) == 0 && le16(s + 14) != 0 && s[16] != 0) {
        v.kind = VolumeKind::Fat;
        v.cluster_bytes = static_cast<uint32_t>(bytes_per_sector) * per_cluster;
        // A zero 16-bit sector count means the count is in the 32-bit field.
        const uint32_t sectors = le16(s + 19) != 0 ? le16(s + 19) : le32(s + 32);
        v.bytes = static_cast<uint64_t>(sectors) * bytes_per_sector;
    }
    return v;
}

bool read_sector(int fd, uint64_t sector, uint8_t* out) {
    return pread(fd, out, 512, static_cast<off_t>(sector * 512)) == 512;
}

}  // namespace

bool read_image_layout(const std::string& path, ImageLayout* layout, std::string* error) {
    *layout = ImageLayout{};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    fstat(fd, &st);
    layout->bytes = static_cast<uint64_t>(st.st_size);
    uint8_t s[512];
    if (read_sector(fd, 0, s) && s[510] == 0x55 && s[511] == 0xAA) {
        layout->volume = boot_sector(s);
        layout->whole_volume = layout->volume.kind != VolumeKind::None;
        // Skipped for a whole volume, whose bytes at 446 are not partition entries.
        for (int i = 0; i < 4 && !layout->whole_volume; ++i) {
            const uint8_t* e = s + 446 + 16 * i;
            PartitionEntry p;
            p.number = i + 1;
            p.type = e[4];
            p.start = le32(e + 8);
            p.sectors = le32(e + 12);
            // Numbers come from the slot, so skipping an empty one leaves a gap: used slots 1 and
            // 3 stay 1 and 3.
            if (p.type == 0 || p.sectors == 0) continue;
            uint8_t b[512];
            if (read_sector(fd, p.start, b) && b[510] == 0x55 && b[511] == 0xAA) p.volume = boot_sector(b);
            layout->partitions.push_back(p);
        }
    }
    close(fd);
    return true;
}

const PartitionEntry* find_partition(const ImageLayout& layout, int number) {
    for (const PartitionEntry& p : layout.partitions)
        if (p.number == number) return &p;
    return nullptr;
}

uint64_t volume_end(const ImageLayout& layout, int number) {
    if (number == 0 && layout.whole_volume) return layout.volume.bytes;
    // Entry numbers start at 1, so 0 matches only through the first test, which passes over
    // entries without a recognised file system.
    for (const PartitionEntry& p : layout.partitions)
        if ((number == 0 && p.volume.kind != VolumeKind::None) || p.number == number)
            return p.volume.kind == VolumeKind::None ? 0 : static_cast<uint64_t>(p.start) * 512 + p.volume.bytes;
    return 0;
}

}  // namespace fatfs_host
