// Test support for the update run: fresh cards, packages staged on them from the firmware's side, and
// the update task run on the virtual board with only the storage service up (as the updater service
// would run it), every progress report recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package_board.h"
#include "sd_card.h"
#include "storage.h"
#include "worker/update_task.h"

namespace update_test {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& text);
// Deterministic filler.
Bytes pattern(size_t size, uint32_t seed);

// A fresh in-memory card (320 MiB) partitioned and formatted by the firmware.
std::unique_ptr<sim::SdCard> fresh_card();

// Boots a fresh board with only the storage service and runs `body`; expects it to return.
std::string on_card(sim::SdCard* card, const std::function<void(Storage*)>& body);

// Inside a board run.
void put(Storage* storage, const std::string& path, const Bytes& data);  // makes the folders
Bytes get(Storage* storage, const std::string& path, bool* ok = nullptr);
bool exists(Storage* storage, const std::string& path);  // file or folder

// A tar archive (as the package tool packs it) of `files` (relative path -> content; a name ending in
// "/" is a folder).
Bytes tar_of(const std::map<std::string, Bytes>& files);

// An update package in "/ext/update/pkg": the manifest names the files that are set (empty: the key is
// left out). Everything named is written unless listed in `missing`.
struct Package {
    static constexpr const char* kFolder = "/ext/update/pkg";
    Bytes stage = bytes("updater stage image");
    std::optional<Bytes> dfu, sil_fw, sil_radio_fw, resources;  // named by the manifest when set
    uint32_t version = 1;
    uint32_t target = 20;
    bool stage_crc_ok = true;
    std::vector<std::string> missing;  // file names ("firmware.dfu", "manifest.json", ...) left off the card
    std::string manifest_text;         // written instead of the generated manifest when set
    bool pointer = true;               // write "/ext/.sys_update.txt"
    std::string session;               // session file text; empty: no session file
};
void stage(Storage* storage, const Package& package);
// A session file with the four flags.
std::string session_json(bool u5, bool fw_917, bool radio_917, bool resources);

struct Report {
    UpdateTaskStage stage;  // the current stage after the report
    uint8_t stage_progress;
    uint8_t overall;
    std::string status;
};

struct RunOptions {
    bool debug_log = false;
    // Called on the worker thread after each report has been recorded (may use the storage).
    std::function<void(const Report&, Storage*)> on_report;
};

struct UpdateRun {
    update_host::BoardRun board;
    std::vector<Report> reports;
    int32_t worker_result = 0;  // valid when the worker ended without a device reset
    UpdateTaskState last{};     // the task's state after the last report (status field not kept)
    std::string status;         // the last status text
    bool reset() const { return board.run.end == sim::RunEnd::Reset; }
    // The reports that entered a stage (stage-0 reports left out), in order.
    std::vector<int> stages() const;
};

// Allocates the update task, starts its worker and waits for it; a successful run ends in the device
// reset (the run ends with RunEnd::Reset).
UpdateRun run_update(sim::SdCard* card, const RunOptions& options = {});

}  // namespace update_test
