// Host side: runs firmware code against a card on the virtual board with only the storage service up,
// so that tools and tests use the firmware's own checks without starting an update run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sd_card.h"
#include "sim_cpu.h"
#include "storage.h"

namespace update_host {

struct BoardRun {
    sim::RunResult run;
    bool returned = false;  // the body returned (run.end is Finished)
    int32_t result = 0;
    std::string log;        // the board's log without colour codes
};

// Boots a fresh board with `card` in the slot, starts the storage service and runs `body` as a task
// with the service's handle. Ends when the body returns (or the board stops).
BoardRun run_with_storage(sim::SdCard* card, const std::function<int32_t(Storage*)>& body, bool echo_log = false);

// A card in memory of `bytes`, partitioned and formatted by the firmware's make-partitions path.
std::unique_ptr<sim::SdCard> make_memory_card(uint64_t bytes, std::string* error);

// The log text without ANSI colour sequences and carriage returns.
std::string plain_log(const std::string& console);

// Firmware-side helpers for host bodies (run inside run_with_storage).
bool board_write_file(Storage* storage, const std::string& path, const void* data, size_t size);
bool board_read_file(Storage* storage, const std::string& path, std::string* data);
// Creates every missing folder of an absolute path ("/ext/a/b").
bool board_mkdirs(Storage* storage, const std::string& path);

}  // namespace update_host
