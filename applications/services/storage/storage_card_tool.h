// Host side of the storage on the virtual board: cards partitioned and formatted by the firmware's own
// make-partitions path (marlock sd create, tests, benchmark), and boots of the image with a client task.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sd_card.h"
#include "sim_cpu.h"

namespace storage_sim {

// Runs the firmware's card bring-up and make-partitions on a fresh virtual board with `card` in the slot:
// a 256 MiB exFAT backup partition and an exFAT external partition on the rest. False with the reason
// (and the board's log) in *error.
bool make_partitions(sim::SdCard* card, std::string* error);

// Creates the image file `path` of `bytes` (sparse; a multiple of 512) and partitions it as above. It is
// made under a temporary name beside `path` and renamed onto it when complete, so a failure or Ctrl-C
// leaves no half-made image. An existing file is refused unless `overwrite`; it is replaced under its
// exclusive lock.
bool create_card_image(const std::string& path, uint64_t bytes, bool overwrite, std::string* error);

struct ClientRun {
    sim::RunResult run;
    bool returned = false;  // the client returned (run.end is Finished)
    int32_t result = 0;
};

// Boots the image from reset with `card` in the slot (null: empty slot) and a task "Client" at priority 3,
// below the start-up thread, so that it begins once start-up has finished. The run ends when the client
// returns, or at `time_limit`.
ClientRun boot_with_client(sim::SdCard* card, const std::function<int32_t()>& client,
                           sim::Nanos time_limit = 600 * sim::kSecond, bool echo_console = false);

}  // namespace storage_sim
