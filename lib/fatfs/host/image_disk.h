// Host backend of the FAT library: physical drive 0 is a disk-image file.
// Reads and writes stay inside the file (an access past its end is a disk error; the image never
// grows). Writes can be held back in an overlay and written out only once a whole operation has
// succeeded. Used by the marlock tool, the tests and the fuzzer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fatfs_host {

// Opens path as the card image and links the driver for "0:" and "1:" (once per process).
// Returns false with a message in *error.
bool image_open(const std::string& path, bool writable, std::string* error);
// Uses an in-memory image instead of a file (the fuzzer). The buffer must outlive its use.
void image_use_memory(uint8_t* data, size_t size, bool writable);
// Flushes and closes the image; volumes mounted on it must be unmounted first.
void image_close();
uint64_t image_sectors();

struct ImageStats {
    uint64_t sectors_read = 0;
    uint64_t sectors_written = 0;
};
ImageStats image_stats();

// Test hook: the write call after `writes` more successful ones fails (negative: never).
void image_fail_writes_after(long writes);
// Called after every write with the total of sectors written (progress reports).
void image_on_write(std::function<void(uint64_t)> callback);

// The timestamp get_fattime() returns; 0 means the host clock (the default).
void image_set_fattime(uint32_t packed);
// The FAT timestamp of a moment (UTC), clamped to the range FAT can hold (1980..2107).
uint32_t fattime_of(int64_t unix_seconds);

// Why the last disk access failed, so that callers can say more than "disk error".
enum class ImageError { None, PastEnd, Io, ReadOnly };
ImageError image_last_error();

// Overlay: from image_overlay_begin() on, writes are kept in memory (reads see them); commit writes
// them to the image in sector order, drop forgets them. `on_write` of the commit gets sectors done.
void image_overlay_begin();
bool image_overlay_commit(std::string* error);
void image_overlay_drop();

}  // namespace fatfs_host
