/*
 * Computes a CRC-32 four bits at a time from a table built at compile time. The file version feeds
 * 512-byte pieces through the buffer version, passing each result on as the next start value.
 */
#include "toolbox/crc32_calc.h"

#include "kelo/core/check.h"
#include "kelo/core/memmgr.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected 0x04C11DB7
constexpr size_t kFileChunk = 512;

// The CRC of each 4-bit value under the reflected polynomial.
constexpr uint32_t nibble_crc(uint32_t value) {
    // One step per bit, lowest first. For 1: 0xEDB88320, 0x76DC4190, 0x3B6E20C8, then 0x1DB71064,
    // the value asserted below.
    for (int bit = 0; bit < 4; ++bit) value = (value & 1u) != 0 ? (value >> 1) ^ kPolynomial : value >> 1;
    return value;
}

constexpr uint32_t kTable[16] = {
    nibble_crc(0),  nibble_crc(1),  nibble_crc(2),  nibble_crc(3),  nibble_crc(4),  nibble_crc(5),
    nibble_crc(6),  nibble_crc(7),  nibble_crc(8),  nibble_crc(9),  nibble_crc(10), nibble_crc(11),
    nibble_crc(12), nibble_crc(13), nibble_crc(14), nibble_crc(15),
};
static_assert(kTable[1] == 0x1DB71064u && kTable[15] == 0xBDBDF21Cu);

}  // namespace

extern "C" {

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    // Undoes the inversion of the previous result, so pieces chain; a start of 0 becomes all ones.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        // The low nibble goes first because the reflected CRC takes bits from the lowest up.
        crc = kTable[(crc ^ bytes[i]) & 0xFu] ^ (crc >> 4);
        crc = kTable[(crc ^ (bytes[i] >> 4)) & 0xFu] ^ (crc >> 4);
    }
    return ~crc;
}

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    kelo_check(file != nullptr);
    kelo_check(storage_file_is_open(file));
    kelo_check(storage_file_seek(file, 0, true));
    uint8_t* buffer = static_cast<uint8_t*>(kelo_malloc(kFileChunk));
    const uint64_t size = storage_file_size(file);
    uint64_t done = 0;
    uint32_t crc = 0;
    while (done < size) {
        const size_t got = storage_file_read(file, buffer, kFileChunk);
        // Without this the loop would never end if reads stopped before the reported size.
        if (got == 0) break;
        // For 1000 bytes the callback gets 51 after the first piece and nothing after the second.
        done += got;
        // A short read breaks the 512-byte rhythm, which ends the reports but not the CRC.
        if (progress_cb != nullptr && done % kFileChunk == 0) progress_cb(static_cast<uint8_t>(done * 100 / size), context);
        crc = crc32_calc_buffer(crc, buffer, got);
    }
    kelo_free(buffer);
    return crc;
}

}  // extern "C"
