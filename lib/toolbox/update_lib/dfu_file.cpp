/*
 * Validates a DfuSe file and feeds its elements, one flash page at a time, to a caller's page
 * task. The CRC and header checks come first and yield the target count, which both the dry check
 * and the real walk take. The check seeks to each header by a computed offset and skips the data,
 * whereas the walk reads straight through and relies on each element leaving the file at the next
 * header. Both start from a fixed offset, so neither depends on where an earlier call left the
 * file.
 */
#include "toolbox/update_lib/dfu_file.h"

#include <string.h>

#include "kelo/core/check.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"

#define TAG "DfuFile"

namespace {

// The suffix stores the complement of the usual CRC-32 of the bytes before it. Running those four
// bytes through as well clears the CRC register, and the closing inversion turns that into all
// ones, whatever the file holds.
constexpr uint32_t kCrcResidue = 0xFFFFFFFFu;

// Fills a packed struct with raw file bytes, so fields take the machine's byte order. A partial
// read counts as failure.
template <typename T>
bool read_record(File* file, T* record) {
    return storage_file_read(file, record, sizeof(T)) == sizeof(T);
}

void report(const DfuUpdateTask* task, uint8_t progress) {
    if (task->progress_cb != nullptr) task->progress_cb(progress, task->context);
}

// Pages already claimed by an element during a check.
struct PageSet {
    uint32_t bits[DFU_FILE_FLASH_PAGE_COUNT / 32] = {};
    // Claims a page, or returns false if it is already claimed. Page 37 is bit 5 of word 1. The
    // page must be below DFU_FILE_FLASH_PAGE_COUNT, which dfu_file_get_page_index ensures for the
    // caller.
    bool take(uint32_t page) {
        const uint32_t mask = 1u << (page % 32);
        if ((bits[page / 32] & mask) != 0) return false;
        bits[page / 32] |= mask;
        return true;
    }
};

// Why an element (its data at `offset`) cannot be written whole, or null when it can.
const char* element_problem(const ImageElementHeader& header, uint64_t offset, uint64_t data_end,
                            DfuAddressValidationCb address_cb, PageSet* pages) {
    const uint64_t start = header.dwElementAddress;
    // The 64-bit sum keeps the end from wrapping: 0xFFFFE000 plus 0x4000 gives 0x100002000, not
    // 0x2000. Where size_t is 32 bits wide, the clamp below then shows the callback the highest
    // address.
    const uint64_t end = start + header.dwElementSize;
    if (start % DFU_FILE_FLASH_PAGE_SIZE != 0) return "not on a page boundary";
    const size_t end_address = end > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(end);
    if (address_cb != nullptr && (!address_cb(static_cast<size_t>(start)) || !address_cb(end_address)))
        return "outside the flash";
    if (offset + header.dwElementSize > data_end) return "its data runs past the end of the image";
    // An empty element touches no page. Without this return, one at the flash base would look up
    // the byte before it, get -1 and be refused.
    if (header.dwElementSize == 0) return nullptr;
    const int32_t first = dfu_file_get_page_index(start);
    // The last byte decides the last page: from the flash base, 8192 bytes stay in page 0 while
    // 8193 reach page 1.
    const int32_t last = dfu_file_get_page_index(end - 1);
    if (first < 0 || last < 0) return "beyond the flash pages the updater reaches";
    for (int32_t page = first; page <= last; ++page)
        if (!pages->take(static_cast<uint32_t>(page))) return "a page shared with another element";
    return nullptr;
}

}  // namespace

extern "C" {

// Vendor, product and device are each compared for equality, so 0xFFFF is matched literally and a
// suffix with another bcdDevice is refused.
const DfuValidationParams pqv_dfu_params = {0x0483, 0xDF11, 0xFFFF};

// Address 0x08002000 gives 1 and 0x081FFFFF gives 255, while 0x08200000 would be page 256 and
// gives -1.
int32_t dfu_file_get_page_index(uint64_t address) {
    if (address < DFU_FILE_FLASH_BASE) return -1;
    const uint64_t page = (address - DFU_FILE_FLASH_BASE) / DFU_FILE_FLASH_PAGE_SIZE;
    return page < DFU_FILE_FLASH_PAGE_COUNT ? static_cast<int32_t>(page) : -1;
}

bool dfu_file_validate_crc(File* file, FileCrcProgressCb progress_cb, void* context) {
    kelo_check(file != nullptr);
    if (!storage_file_is_open(file)) return false;
    return crc32_calc_file(file, progress_cb, context) == kCrcResidue;
}

uint8_t dfu_file_validate_headers(File* file, const DfuValidationParams* reference_params) {
    kelo_check(file != nullptr);
    kelo_check(reference_params != nullptr);
    if (!storage_file_is_open(file) || !storage_file_seek(file, 0, true)) return 0;
    const uint64_t size = storage_file_size(file);
    DfuPrefix prefix;
    if (!read_record(file, &prefix)) return 0;
    // The size field must account for the whole file: one target with one element of 8192 bytes
    // makes 11 + 274 + 8 + 8192 = 8485, and the file is 8501 bytes long.
    if (memcmp(prefix.szSignature, "DfuSe", sizeof(prefix.szSignature)) != 0 || prefix.bVersion != 1 ||
        static_cast<uint64_t>(prefix.DFUImageSize) + DFU_FILE_SUFFIX_SIZE != size)
        return 0;
    // A prefix was read whole, so the file holds at least the suffix's 16 bytes after it.
    if (size - DFU_FILE_SUFFIX_SIZE > 0xFFFFFFFFu) return 0;
    if (!storage_file_seek(file, static_cast<uint32_t>(size - DFU_FILE_SUFFIX_SIZE), true)) return 0;
    DfuSuffix suffix;
    if (!read_record(file, &suffix)) return 0;
    if (suffix.bLength != DFU_FILE_SUFFIX_SIZE || suffix.bcdDFU != DFU_FILE_BCD_DFU) return 0;
    if (suffix.idVendor != reference_params->vendor || suffix.idProduct != reference_params->product ||
        suffix.bcdDevice != reference_params->device)
        return 0;
    // A valid file that declares no targets also returns 0, so callers cannot tell it from a
    // refused one.
    return prefix.bTargets;
}

// The file must stand at the first data byte of the element. An empty element that passes the
// checks returns OK without a call to the page task.
DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(const DfuUpdateTask* task, File* file,
                                                            const ImageElementHeader* header) {
    kelo_check(task != nullptr && file != nullptr && header != nullptr);
    const uint32_t address = header->dwElementAddress;
    const uint32_t size = header->dwElementSize;
    report(task, 0);
    if (address % DFU_FILE_FLASH_PAGE_SIZE != 0) return UpdateBlockResult_Failed;
    if (task->address_cb != nullptr) {
        // The end is taken without wrapping, so an element cannot come round to a low address.
        const uint64_t end = static_cast<uint64_t>(address) + size;
        const size_t end_address = end > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(end);
        if (!task->address_cb(address) || !task->address_cb(end_address)) {
            // Steps over the data, relative to the current position, so that the walk finds the
            // next header where it expects it.
            storage_file_seek(file, size, false);
            report(task, 100);
            KELO_LOG_W(TAG, "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
                       static_cast<unsigned long>(address), static_cast<unsigned long>(size));
            return UpdateBlockResult_Skipped;
        }
    }
    uint8_t* page = static_cast<uint8_t*>(kelo_malloc(DFU_FILE_FLASH_PAGE_SIZE));
    KELO_LOG_D(TAG, "Processing update element at 0x%08lX, size %lu", static_cast<unsigned long>(address),
               static_cast<unsigned long>(size));
    uint32_t offset = 0;
    while (offset < size) {
        // An element of 20000 bytes goes out as 8192, 8192 and 3616 bytes, with progress reported
        // as 40, 81 and 100.
        const uint32_t want = size - offset < DFU_FILE_FLASH_PAGE_SIZE ? size - offset : DFU_FILE_FLASH_PAGE_SIZE;
        // A short read ends the element: the next chunk would no longer start on its page's start.
        const size_t got = storage_file_read(file, page, want);
        if (got != want) break;
        const int32_t page_index = dfu_file_get_page_index(static_cast<uint64_t>(address) + offset);
        if (page_index < 0) break;
        if (!task->task_cb(static_cast<uint8_t>(page_index), page, static_cast<uint16_t>(got))) break;
        // Advances only once the page task has accepted the chunk, so any early exit leaves
        // `offset` short of `size` and the result is Failed.
        offset += static_cast<uint32_t>(got);
        report(task, static_cast<uint8_t>(static_cast<uint64_t>(offset) * 100 / size));
    }
    kelo_free(page);
    return offset == size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}

bool dfu_file_check_targets(File* file, uint8_t n_targets, DfuAddressValidationCb address_cb) {
    kelo_check(file != nullptr);
    const uint64_t size = storage_file_size(file);
    // Keeps the subtraction below from wrapping on a file too small for prefix and suffix.
    if (size < DFU_FILE_PREFIX_SIZE + DFU_FILE_SUFFIX_SIZE) return false;
    const uint64_t data_end = size - DFU_FILE_SUFFIX_SIZE;
    // One set serves all targets, so an overlap between elements of different targets is caught
    // too.
    PageSet pages;
    uint64_t offset = DFU_FILE_PREFIX_SIZE;
    for (uint8_t target = 0; target < n_targets; ++target) {
        TargetPrefix prefix;
        if (!storage_file_seek(file, static_cast<uint32_t>(offset), true) || !read_record(file, &prefix)) return true;
        offset += DFU_FILE_TARGET_PREFIX_SIZE;
        for (uint32_t element = 0; element < prefix.dwNbElements; ++element) {
            ImageElementHeader header;
            if (!storage_file_seek(file, static_cast<uint32_t>(offset), true) || !read_record(file, &header)) return true;
            offset += DFU_FILE_ELEMENT_HEADER_SIZE;
            // `offset` has already passed the header and names the element's first data byte. In
            // the 8501-byte example it goes 11, 285, 293, and the data ends exactly at 8485, where
            // the suffix begins.
            const char* problem = element_problem(header, offset, data_end, address_cb, &pages);
            if (problem != nullptr) {
                KELO_LOG_W(TAG, "Element at 0x%08lX, size %lu cannot be written: %s",
                           static_cast<unsigned long>(header.dwElementAddress),
                           static_cast<unsigned long>(header.dwElementSize), problem);
                return false;
            }
            offset += header.dwElementSize;
        }
    }
    return true;
}

bool dfu_file_process_targets(const DfuUpdateTask* task, File* file, uint8_t n_targets) {
    kelo_check(task != nullptr && file != nullptr);
    if (!storage_file_seek(file, DFU_FILE_PREFIX_SIZE, true)) return false;
    for (uint8_t target = 0; target < n_targets; ++target) {
        TargetPrefix prefix;
        // A short target prefix ends the walk: the CRC check beforehand keeps truncated files out.
        if (!read_record(file, &prefix)) return true;
        for (uint32_t element = 0; element < prefix.dwNbElements; ++element) {
            ImageElementHeader header;
            if (!read_record(file, &header)) return true;
            // Only Failed stops the walk. Skipped elements do not, so a true result does not mean
            // that every element was written.
            if (dfu_file_perform_task_for_update_pages(task, file, &header) == UpdateBlockResult_Failed) return false;
        }
    }
    return true;
}

}  // extern "C"
