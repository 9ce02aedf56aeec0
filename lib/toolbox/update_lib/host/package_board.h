// Host side: runs firmware code against a card on the virtual board with only the storage service up,
// so that tools and tests use the firmware's own checks without starting an update run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
// with the service's handle. Ends when the body returns (or the board stops). `log` sees the board's
// log as it is written.
BoardRun run_with_storage(sim::SdCard* card, const std::function<int32_t(Storage*)>& body,
                          const std::function<void(std::string_view)>& log = {});

// A card in memory of `bytes`, partitioned and formatted by the firmware's make-partitions path.
std::unique_ptr<sim::SdCard> make_memory_card(uint64_t bytes, std::string* error);

// The file names of a manifest as the firmware's parser reads them (run on a fresh board).
struct ManifestNames {
    std::string stage, resources, sil_fw, sil_radio_fw, dfu;
    std::string name;
};
// False when the firmware's parser refuses the text.
bool parse_manifest(const std::string& json, ManifestNames* names);

// Firmware-side helpers for host bodies (run inside run_with_storage).
bool board_write_file(Storage* storage, const std::string& path, const void* data, size_t size);
bool board_read_file(Storage* storage, const std::string& path, std::string* data);
// Creates every missing folder of an absolute path ("/ext/a/b"); `made` gets the ones it created.
bool board_mkdirs(Storage* storage, const std::string& path, std::vector<std::string>* made = nullptr);
// Copies a host file onto the card in pieces; `progress` gets the bytes of each piece. False with the
// reason; the host's Ctrl-C stops it between pieces.
bool board_copy_file(Storage* storage, const std::string& host_path, const std::string& card_path,
                     const std::function<void(uint64_t)>& progress, std::string* error);
// Removes a file or a folder with everything in it.
bool board_remove_tree(Storage* storage, const std::string& path);
// Free bytes on the volume of `path`.
bool board_free_space(Storage* storage, const std::string& path, uint64_t* free_bytes);

}  // namespace update_host
