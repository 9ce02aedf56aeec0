/*
 * Prepares cards for the update task and runs the task on a simulated board. A test makes a card,
 * stages a package on it inside on_card, then passes the same card to run_update, which boots
 * another board; the card is what carries state from one run to the next. During the update,
 * record copies each progress report into the UpdateRun, so the results remain usable after the
 * board and the task are gone.
 */
#include "update_test_support.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "kelo/core/log.h"
#include "kelo/core/thread.h"
#include "package_tool.h"
#include "toolbox/crc32_calc.h"

namespace fs = std::filesystem;

namespace update_test {

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A xorshift generator, so equal seeds give equal bytes and a shorter pattern is the start of a
// longer one.
Bytes pattern(size_t size, uint32_t seed) {
    Bytes data(size);
    // A xorshift state of 0 would stay 0; the added 1 makes seed 0 start at 1, whose first byte is
    // 0x21.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return data;
}

std::unique_ptr<sim::SdCard> fresh_card() {
    std::string error;
    std::unique_ptr<sim::SdCard> card = update_host::make_memory_card(320ull << 20, &error);
    EXPECT_NE(card, nullptr) << error;
    return card;
}

// Here a device reset counts as a failure, because the body has to return; run_update leaves that
// judgement to its caller.
std::string on_card(sim::SdCard* card, const std::function<void(Storage*)>& body) {
    const update_host::BoardRun run = update_host::run_with_storage(card, [&](Storage* storage) {
        body(storage);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.reason << "\n" << run.log;
    return run.log;
}

// A failed ASSERT leaves only this function: the test is marked failed, but the caller goes on
// with its next file.
void put(Storage* storage, const std::string& path, const Bytes& data) {
    ASSERT_TRUE(update_host::board_mkdirs(storage, path.substr(0, path.rfind('/')))) << path;
    ASSERT_TRUE(update_host::board_write_file(storage, path, data.data(), data.size())) << path;
}

// Pass ok where it matters whether the file was empty or could not be read; the returned bytes
// alone don't tell.
Bytes get(Storage* storage, const std::string& path, bool* ok) {
    std::string data;
    const bool read = update_host::board_read_file(storage, path, &data);
    if (ok != nullptr) *ok = read;
    return bytes(data);
}

// Any status other than FSE_OK counts as absent, so a storage error also gives false.
bool exists(Storage* storage, const std::string& path) { return storage_common_stat(storage, path.c_str(), nullptr) == FSE_OK; }

// Lays the files out in a temporary host folder and packs that. Names must be relative: joining an
// absolute one would drop the root and write elsewhere on the host.
Bytes tar_of(const std::map<std::string, Bytes>& files) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char made[] = "/tmp/update_test.XXXXXX";
    const fs::path root = mkdtemp(made);
    for (const auto& [name, data] : files) {
        if (!name.empty() && name.back() == '/') {
            fs::create_directories(root / name);
            continue;
        }
        fs::create_directories((root / name).parent_path());
        // The temporary stream closes at the end of the statement, so the content is flushed
        // before the archive is made.
        std::ofstream(root / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                            static_cast<std::streamsize>(data.size()));
    }
    Bytes tar;
    std::string error;
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    uint64_t bytes = 0;
    EXPECT_TRUE(update_pkg::write_resources_archive(root.string(), out, false, 0, 0, {}, &bytes, &error)) << error;
    // open_memstream guarantees buffer and size only after a flush or close, so the copy has to
    // come after this; the buffer then has to be freed by hand.
    fclose(out);
    tar.assign(buffer, buffer + size);
    free(buffer);
    fs::remove_all(root);
    return tar;
}

std::string session_json(bool u5, bool fw_917, bool radio_917, bool resources) {
    auto flag = [](bool on) { return on ? "true" : "false"; };
    return std::string("{\"do_update_u5_firmware\": ") + flag(u5) + ", \"do_update_917_firmware\": " + flag(fw_917) +
           ", \"do_update_917_radio_stack\": " + flag(radio_917) + ", \"do_update_resources\": " + flag(resources) + "}";
}

// Manifest and files come from the same table, so a key and its file name agree. Listing a name in
// missing skips only the write: with dfu set and "firmware.dfu" missing, the manifest still names
// a file that is not there.
void stage(Storage* storage, const Package& p) {
    const std::string folder = Package::kFolder;
    struct Named {
        const char* key;
        const char* name;
        const Bytes* data;  // null: not named
    };
    auto data = [](const std::optional<Bytes>& file) { return file ? &*file : nullptr; };
    const Named files[] = {
        {"updater_stage", "stage.bin", &p.stage},
        {"updater_dfu", "firmware.dfu", data(p.dfu)},
        {"updater_sil_fw", "fw.rps", data(p.sil_fw)},
        {"updater_sil_radio_fw", "nwp.rps", data(p.sil_radio_fw)},
        {"updater_resources", "resources.tar", data(p.resources)},
    };
    // Adding 1 is enough for a mismatch, even for the highest CRC, where the 32-bit sum wraps to
    // 0.
    const uint32_t crc = crc32_calc_buffer(0, p.stage.data(), p.stage.size()) + (p.stage_crc_ok ? 0 : 1);
    std::string manifest = "{\"version\": " + std::to_string(p.version) + ", \"target\": " + std::to_string(p.target) +
                           ", \"updater_stage_crc32\": " + std::to_string(crc) + ", \"update_name\": \"test\"";
    for (const Named& f : files) {
        if (f.data == nullptr) continue;
        manifest += std::string(", \"") + f.key + "\": \"" + f.name + "\"";
        if (std::find(p.missing.begin(), p.missing.end(), f.name) == p.missing.end()) put(storage, folder + "/" + f.name, *f.data);
    }
    manifest += "}";
    // The missing list wins over manifest_text, and the pointer file below is written either way,
    // so it can point to an absent manifest.
    if (std::find(p.missing.begin(), p.missing.end(), "manifest.json") == p.missing.end())
        put(storage, folder + "/manifest.json", bytes(p.manifest_text.empty() ? manifest : p.manifest_text));
    if (p.pointer) put(storage, "/ext/.sys_update.txt", bytes(folder + "/manifest.json"));
    if (!p.session.empty()) put(storage, "/ext/.update_session.json", bytes(p.session));
}

// Only neighbouring repeats are merged: stages 3, 3, 4, 3 give 3, 4, 3.
std::vector<int> UpdateRun::stages() const {
    std::vector<int> out;
    for (const Report& r : reports)
        if (out.empty() || out.back() != r.stage) out.push_back(r.stage);
    return out;
}

namespace {

struct Recorder {
    UpdateRun* run;
    UpdateTask* task;
    Storage* storage;
    const RunOptions* options;
};

void record(const char* status, UpdateTaskStage stage, uint8_t overall, void* context) {
    auto* recorder = static_cast<Recorder*>(context);
    // The callback's arguments carry only the overall percentage, so the stage's own progress is
    // read from the task.
    const UpdateTaskState* state = update_task_get_state(recorder->task);
    const Report report{stage, state->stage_progress, overall, status};
    recorder->run->reports.push_back(report);
    recorder->run->last = *state;
    // The copied state would keep a pointer into text that can go away with the task; the text
    // itself is kept as a string in run->status.
    recorder->run->last.status = nullptr;
    recorder->run->status = status;
    if (recorder->options->on_report) recorder->options->on_report(report, recorder->storage);
}

}  // namespace

UpdateRun run_update(sim::SdCard* card, const RunOptions& options) {
    UpdateRun run;
    run.board = update_host::run_with_storage(card, [&](Storage* storage) {
        if (options.debug_log) kelo_log_set_level(KeloLogLevelDebug);
        UpdateTask* task = update_task_alloc();
        Recorder recorder{&run, task, storage, &options};
        // Registered before the start, so that the first report is not lost.
        update_task_set_progress_callback(task, record, &recorder);
        update_task_start(task);
        kelo_thread_join(task->thread);
        run.worker_result = kelo_thread_get_return_code(task->thread);
        // The state callback (on the scrubber thread) runs after the join has seen the thread stop: give a
        // successful run the time to delete the session file and reset the device.
        kelo_delay_ms(1000);
        // The recorder is a local of this body, so the callback is removed before it goes out of
        // scope. A run that ends in a device reset does not get this far.
        update_task_set_progress_callback(task, nullptr, nullptr);
        update_task_free(task);
        return 0;
    });
    return run;
}

}  // namespace update_test
