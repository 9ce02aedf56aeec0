// What an image holds at its start, read without mounting anything: a partition table and its entries,
// or a file system on the whole image, and the file system and cluster size of each volume. The tool
// uses it to refuse what would reshape an image and to count space before writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fatfs_host {

enum class VolumeKind { None, Fat, Exfat };

struct VolumeInfo {
    VolumeKind kind = VolumeKind::None;
    uint32_t cluster_bytes = 0;
    uint64_t bytes = 0;  // the file system's size, as its boot sector says
};

struct PartitionEntry {
    int number = 0;  // 1..4, as sfdisk numbers them
    uint8_t type = 0;
    uint32_t start = 0;    // sectors
    uint32_t sectors = 0;
    VolumeInfo volume;
};

struct ImageLayout {
    uint64_t bytes = 0;
    bool whole_volume = false;  // a file system starts at sector 0 (no partition table)
    VolumeInfo volume;          // that file system
    std::vector<PartitionEntry> partitions;  // the table's used entries
};

// False with the reason when the file cannot be read.
bool read_image_layout(const std::string& path, ImageLayout* layout, std::string* error);
// A used entry of the table, or null.
const PartitionEntry* find_partition(const ImageLayout& layout, int number);
// Where the file system of partition `number` (0: the whole image, or its first partition with one)
// ends, in bytes from the image's start; 0 when there is none.
uint64_t volume_end(const ImageLayout& layout, int number);

}  // namespace fatfs_host
