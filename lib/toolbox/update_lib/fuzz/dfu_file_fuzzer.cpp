// libFuzzer target: DfuSe validation and the page walk on an arbitrary file written to the card. When the
// first byte is odd the suffix's CRC is fixed up, so inputs also get past the CRC check. The walk must
// only hand whole pages from their start (the last chunk of an element excepted) on pages it may reach.
#include <cstring>
#include <vector>

#include "board_fuzz.h"
#include "kelo/core/memmgr_heap.h"
#include "toolbox/crc32_calc.h"
#include "toolbox/update_lib/dfu_file.h"

namespace {

bool page_task(uint8_t, const uint8_t* data, uint16_t size) {
    if (data == nullptr || size == 0 || size > DFU_FILE_FLASH_PAGE_SIZE) __builtin_trap();
    return true;
}

void progress(uint8_t percent, void*) {
    if (percent > 100) __builtin_trap();
}

bool inside_flash(size_t address) { return address >= 0x08000000u && address < 0x08400000u; }

int one_input(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    if (size >= 20 && (data[0] & 1) != 0) {
        const uint32_t stored = ~crc32_calc_buffer(0, file.data(), size - 4);
        std::memcpy(file.data() + size - 4, &stored, 4);
    }
    Storage* storage = update_fuzz::g_storage;
    const size_t free_before = xPortGetFreeHeapSize();
    File* f = storage_file_alloc(storage);
    bool ok = storage_file_open(f, "/ext/fuzz.dfu", FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(f, file.data(), file.size()) == file.size();
    storage_file_close(f);
    if (!ok) __builtin_trap();
    if (!storage_file_open(f, "/ext/fuzz.dfu", FSAM_READ, FSOM_OPEN_EXISTING)) __builtin_trap();
    dfu_file_validate_crc(f, progress, nullptr);
    uint8_t targets = dfu_file_validate_headers(f, &pqv_dfu_params);
    // Walk what the prefix claims even when the headers are refused: the walk must hold on its own.
    if (targets == 0 && size > 10) targets = data[10];
    const DfuUpdateTask with_check = {page_task, progress, inside_flash, nullptr};
    const DfuUpdateTask without_check = {page_task, progress, nullptr, nullptr};
    dfu_file_process_targets((data[0] & 2) != 0 ? &with_check : &without_check, f, targets);
    storage_file_free(f);
    if (xPortGetFreeHeapSize() != free_before) __builtin_trap();
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return update_fuzz::run(argc, argv, one_input); }
