/*
 * Runs a whole update on the virtual board and then checks what it left behind. run_update_demo
 * generates a release, builds a package from it, makes a card holding the older resources, stages
 * the package and boots the updater. During the run, console output goes to RunView, which prints
 * it, draws a progress bar and notes when each stage began. Afterwards the flash contents and the
 * card are compared with the release files on the host, and Checks gathers the verdicts into the
 * exit status. Each step needs the result of the one before, so a failure in the preparation ends
 * the demo at once.
 */
#include "demo_update.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <vector>

#include "command.h"
#include "demo.h"
#include "demo_release.h"
#include "host_files.h"
#include "package_board.h"
#include "package_tool.h"
#include "storage_card_tool.h"
#include "terminal.h"
#include "worker/update_task.h"

namespace marlock {

namespace {

namespace fs = std::filesystem;

// Leaves about 64 MiB for /ext beside the 256 MiB backup partition.
constexpr uint64_t kCardBytes = 320ull << 20;
// Far beyond what the release needs: a run that has not reset by then has gone wrong.
constexpr sim::Nanos kRunLimit = 900 * sim::kSecond;
constexpr const char* kSessionFile = "/ext/.update_session.json";

// The index is the stage number that the worker logs, so the order must follow UpdateTaskStage.
// Stage 0 and numbers past the table give "?".
const char* stage_name(int stage) {
    static const char* const names[] = {
        "",
        "Reading the manifest",
        "Checking the firmware file",
        "Writing the firmware",
        "Comparing the firmware",
        "Uploading the radio stack",
        "Installing the radio stack",
        "Uploading the co-processor firmware",
        "Installing the co-processor firmware",
        "Removing old files",
        "Removing old folders",
        "Unpacking the resources",
        "Completed",
        "Failed",
    };
    return stage >= 1 && stage < static_cast<int>(std::size(names)) ? names[stage] : "?";
}

// Files of a host folder by their path relative to it ("a/b.bin"), and its folders.
struct Tree {
    // The sets are sorted, so a folder comes before what lies in it: "anims" before "anims/boot".
    std::set<std::string> files, folders;
};
// generic_string gives '/' separators, so a name can be appended to "/ext/" as it is. Whatever is
// not a folder counts as a file, the Manifest included. This form of the iterator throws if the
// folder cannot be read.
Tree tree_of(const std::string& root) {
    Tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(entry.path(), root).generic_string();
        (entry.is_directory() ? tree.folders : tree.files).insert(rel);
    }
    return tree;
}

// The iterators read the stream's buffer and leave its state alone, so a file that could not be
// opened still shows as failed afterwards. *data is then empty.
bool read_host_file(const std::string& path, std::string* data) {
    std::ifstream in(path, std::ios::binary);
    data->assign(std::istreambuf_iterator<char>(in), {});
    return in.good() || in.eof();
}

// Runs `body` on a board with the card image in the slot and only the storage service up.
bool on_card(const std::string& image, const std::function<bool(Storage*)>& body, std::string* error) {
    std::unique_ptr<sim::SdCard> card = sim::SdCard::open_image(image, sim::SdCardConfig{}, error);
    if (!card) return false;
    bool ok = false;
    // The body's verdict travels in ok, because the value returned to the board is always 0. If
    // the board stops before the body returns, run.returned is false and the call fails whatever
    // ok says.
    const update_host::BoardRun run = update_host::run_with_storage(card.get(), [&](Storage* storage) {
        ok = body(storage);
        return 0;
    });
    if (!run.returned) *error = std::string("the board stopped: ") + run.run.reason;
    return run.returned && ok;
}

// The older resource set that the update replaces, as an earlier update left it in /ext.
bool install_old_set(const std::string& image, const std::string& folder, std::string* error) {
    const Tree tree = tree_of(folder);
    return on_card(image, [&](Storage* storage) {
        // Folders come first so that each file has a place to go. The comma operator sets *error
        // and then yields false as the value returned.
        for (const std::string& dir : tree.folders)
            if (!update_host::board_mkdirs(storage, "/ext/" + dir)) return *error = "cannot make /ext/" + dir, false;
        for (const std::string& file : tree.files)
            if (!update_host::board_copy_file(storage, folder + "/" + file, "/ext/" + file, {}, error)) return false;
        return true;
    }, error);
}

// The terminal's view of the run: the log as it comes and, on a terminal, a progress line under it.
class RunView {
public:
    RunView() : log_(stdout, colour_wanted()), progress_("update") {}

    // Chunks may end in the middle of a line, so the text also collects in pending_ and is parsed
    // only once its newline has come. The progress line is cleared before the log is written and
    // drawn again after it, which keeps it below the log. Until the first stage is seen there is
    // nothing to draw.
    void write(std::string_view chunk) {
        progress_.clear();
        log_.write(chunk);
        std::fflush(stdout);
        pending_.append(chunk);
        size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            line(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        if (stage_ != 0) draw();
    }
    void finish() {
        log_.flush();
        progress_.clear();
    }
    // The first tick of every stage the run entered, in order.
    const std::vector<std::pair<int, long>>& stages() const { return stages_; }

private:
    void line(const std::string& text) {
        // Static, so the expression is compiled once and not for every line. "5230 [I][UpdWorker]
        // Stage 4, progress 50" yields tick 5230, stage 4 and 50 percent.
        static const std::regex stage_line(R"((\d+) \[I\]\[UpdWorker\] Stage (\d+), progress (\d+))");
        const std::string plain = plain_log(text);
        // The device stays on its fail scene from here on: nothing more to watch.
        if (plain.find("[E][Updater] Update failed:") != std::string::npos) sim::end_run(sim::RunEnd::Stopped, "the update failed");
        std::smatch m;
        if (!std::regex_search(plain, m, stage_line)) return;
        const int stage = std::stoi(m[2]);
        percent_ = std::stoi(m[3]);
        // The error stage does not replace stage_, so the bar goes on naming the stage that
        // failed, with ": failed" after it.
        if (stage == UpdateTaskStageError) failed_ = true;  // the bar stays where the run stopped
        else if (stage != 0 && stage != stage_) stage_ = stage;
        // A stage logs many progress lines, but only a change of stage adds an entry, which keeps
        // its first tick. The error stage is recorded too, as its tick marks the end of the stage
        // before it.
        if (stage != 0 && (stages_.empty() || stages_.back().first != stage)) stages_.emplace_back(stage, std::stol(m[1]));
    }
    // The overall share as the updater weighs its stages when every group is planned, as in this release.
    int overall() const {
        // Earlier stages count in full and the current one by its percentage. With weights 10, 30
        // and 60, halfway through the second stage gives 10 + 15 of 100, or 25 percent.
        unsigned done = 0, total = 0;
        for (int stage = UpdateTaskStageReadManifest; stage < UpdateTaskStageCompleted; ++stage) {
            const unsigned weight = update_task_get_stage_weight(static_cast<UpdateTaskStage>(stage));
            total += weight;
            if (stage < stage_) done += weight;
            if (stage == stage_) done += weight * static_cast<unsigned>(std::clamp(percent_, 0, 100)) / 100;
        }
        return stage_ == UpdateTaskStageCompleted ? 100 : static_cast<int>(done * 100 / total);
    }
    void draw() {
        constexpr int kWidth = 30;
        // The division rounds down: a share of 45 fills 13 of the 30 places.
        const int share = overall(), filled = share * kWidth / 100;
        progress_.show("[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " + std::to_string(share) +
                           "%  " + stage_name(stage_) + (failed_ ? ": failed" : ""),
                       true);
    }

    LogView log_;
    Progress progress_;
    // Log text after the last newline, waiting for the rest of its line.
    std::string pending_;
    // Stage 0 means that none has been seen yet.
    int stage_ = 0, percent_ = 0;
    bool failed_ = false;
    std::vector<std::pair<int, long>> stages_;
};

// One line per check; false when any fails.
class Checks {
public:
    // A failure does not stop the checks that follow, but all() stays false from then on.
    void check(bool ok, const std::string& what) {
        std::printf("-- check: %s: %s\n", what.c_str(), ok ? "ok" : "FAILED");
        all_ = all_ && ok;
    }
    bool all() const { return all_; }

private:
    bool all_ = true;
};

// "/ext" holds the new set byte for byte, nothing of the old set that the new one does not name is
// left, and the session file is gone.
void check_card(const std::string& image, const DemoRelease& release, Checks* checks) {
    // Compares the card with the two host folders in a single board session. The lambda only
    // counts, and the verdicts are given after the board has finished.
    const Tree fresh = tree_of(release.resources), old = tree_of(release.old_resources);
    size_t equal = 0, left_over = 0;
    bool session_gone = false;
    std::string error;
    const bool ran = on_card(image, [&](Storage* storage) {
        for (const std::string& file : fresh.files) {
            std::string on_card_data, host_data;
            // A file that is missing or unreadable on either side is simply not counted, so it
            // shows as a shortfall in the total. The Manifest is compared like the others.
            if (update_host::board_read_file(storage, "/ext/" + file, &on_card_data) &&
                read_host_file(release.resources + "/" + file, &host_data) && on_card_data == host_data)
                ++equal;
        }
        // A name in both sets is rightly still there, so only names missing from the new set
        // count. In this release these are the folder "legacy" and its 40 files.
        for (const std::string& file : old.files)
            if (!fresh.files.count(file) && storage_file_exists(storage, ("/ext/" + file).c_str())) ++left_over;
        for (const std::string& dir : old.folders)
            if (!fresh.folders.count(dir) && storage_common_stat(storage, ("/ext/" + dir).c_str(), nullptr) == FSE_OK)
                ++left_over;
        session_gone = !storage_file_exists(storage, kSessionFile);
        return true;
    }, &error);
    // Without a completed session the counters mean nothing, so one failed check takes the place
    // of the three below.
    if (!ran) {
        checks->check(false, "reading the card (" + error + ")");
        return;
    }
    checks->check(equal == fresh.files.size(), "/ext holds the new resources (" + std::to_string(equal) + " of " +
                                                  std::to_string(fresh.files.size()) + " files equal)");
    checks->check(left_over == 0, "the old set is removed (" + std::to_string(left_over) + " entries left)");
    checks->check(session_gone, std::string("the session file ") + kSessionFile + " is gone");
}

// The firmware's pages hold the binary and 0xFF after it to the end of its last page, as the DfuSe
// file that the package made from it writes them.
void check_flash(const std::vector<uint8_t>& flash, const DemoRelease& release, Checks* checks) {
    std::string firmware;
    // The flash vector starts at kFlashBase, so addresses become offsets from it.
    const uint64_t offset = release.firmware_address - update_pkg::kFlashBase;
    const bool read = read_host_file(release.firmware, &firmware);
    // Rounds the end up to a whole page. The firmware is 1086464 bytes, which with pages of 8192
    // bytes takes 133 pages and ends at 1089536 from its start, leaving 3072 bytes of 0xFF to
    // check.
    const uint64_t end = (offset + firmware.size() + update_pkg::kFlashPage - 1) / update_pkg::kFlashPage * update_pkg::kFlashPage;
    // The size test must come before std::equal, which reads flash without looking for its end.
    // The cast matters where char is signed: the byte 0xFF would be -1 there and never equal 255.
    bool equal = read && flash.size() >= end &&
                 std::equal(firmware.begin(), firmware.end(), flash.begin() + static_cast<long>(offset),
                            [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
    // Testing equal in the condition stops at the first wrong byte and also keeps the loop from
    // indexing a flash vector that is too short.
    for (uint64_t i = offset + firmware.size(); equal && i < end; ++i) equal = flash[i] == 0xFF;
    char what[96];
    std::snprintf(what, sizeof what, "flash holds the firmware (%llu pages from 0x%08X)",
                  static_cast<unsigned long long>((end - offset) / update_pkg::kFlashPage), release.firmware_address);
    checks->check(equal, what);
}

// The padding keeps the zeros after the point: 5023 gives "5.023 s".
std::string seconds(long ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld.%03ld s", ms / 1000, ms % 1000);
    return text;
}

// A stage lasts until the next one begins, and the last until end_ms. The total runs from the
// first stage to the end of the run, so it leaves out the boot before it but includes the time
// between completion and the reset, which no row shows.
void print_stage_times(const std::vector<std::pair<int, long>>& stages, long end_ms) {
    std::printf("\n-- simulated time of each stage\n");
    for (size_t i = 0; i < stages.size(); ++i) {
        // Completed and Failed get no row, but their ticks still close the stage before them.
        if (stages[i].first == 12 || stages[i].first == 13) continue;
        const long until = i + 1 < stages.size() ? stages[i + 1].second : end_ms;
        std::printf("   %-40s %12s\n", stage_name(stages[i].first), seconds(until - stages[i].second).c_str());
    }
    if (!stages.empty()) std::printf("   %-40s %12s\n", "total", seconds(end_ms - stages.front().second).c_str());
}

}  // namespace

// Returns kExitFailure with a message when a preparation step fails. Once the updater has run, all
// checks are made whatever its status, so the output shows how far a failed update got.
int run_update_demo(const UpdateDemoOptions& options) {
    const auto wall_start = std::chrono::steady_clock::now();
    std::string error;
    // Declared out here and not in the branch, since every path below may lie in this folder.
    TempPath temp;
    std::string work = options.keep;
    if (work.empty()) {
        if (!make_temp_folder("demo", &temp, &error)) return fail(error);
        work = temp.path();
    } else {
        std::error_code ec;
        // write_demo_release needs an empty folder, so a kept folder with contents is refused. An
        // empty or new one is accepted.
        if (fs::exists(work, ec) && !fs::is_empty(work, ec)) return fail(work + ": the folder is not empty");
        // create_directories also returns false when the folder already exists; only ec tells that
        // from a failure.
        if (!fs::create_directories(work, ec) && ec) return fail(work + ": " + ec.message());
    }
    const std::string release_dir = work + "/release", package = work + "/package", card = work + "/card.img";

    std::printf("-- release: generated inputs in %s\n", options.keep.empty() ? "a temporary folder" : release_dir.c_str());
    fs::create_directories(release_dir);
    DemoRelease release;
    if (!write_demo_release(release_dir, &release, &error)) return fail("release: " + error);
    std::printf("   firmware %s at 0x%08X, radio stack, co-processor firmware, %u resource files (replacing %u)\n",
                fs::path(release.firmware).filename().c_str(), release.firmware_address, release.resource_files,
                release.old_resource_files);

    update_pkg::BuildOptions build;
    build.out_dir = package;
    build.stage = release.stage;
    build.binaries = {{release.firmware, release.firmware_address}};
    // The co-processor's images join the package once the image's worker uploads them (its SiWx917 stage
    // is still a seam that fails every upload).
    build.resources = release.resources;
    build.name = "Marlock 2.4.0";
    std::string summary;
    std::printf("-- marlock pkg build\n");
    if (!update_pkg::build_package(build, &summary, &error)) return fail("pkg build: " + error);

    std::printf("-- marlock sd create (%llu MiB), the older resource set put in /ext\n",
                static_cast<unsigned long long>(kCardBytes >> 20));
    if (!storage_sim::create_card_image(card, kCardBytes, false, &error)) return fail("sd create: " + error);
    // The card must exist before this step opens it, and the older set must be there before the
    // updater boots, or there would be nothing to remove.
    if (!install_old_set(card, release.old_resources, &error)) return fail("old resource set: " + error);

    std::printf("-- marlock sd stage\n");
    if (!update_pkg::stage_package(card, package, update_pkg::StageOptions{}, &summary, &error))
        return fail("sd stage: " + error);

    std::printf("-- the updater boots\n");
    RunView view;
    sim::DemoOptions run;
    run.card = card;
    run.card_label = options.keep.empty() ? "the staged card" : card;
    run.pacing = options.pacing;
    run.until = kRunLimit;
    run.success_end = sim::RunEnd::Reset;
    run.print_wall_time = false;
    run.console = [&view](std::string_view chunk) { view.write(chunk); };
    std::vector<uint8_t> flash;  // a new device's erased flash, and what the run leaves there
    // The run writes through this pointer, and check_flash and flash.bin both use the vector
    // afterwards.
    run.flash = &flash;
    long end_ms = 0;
    // Converted to milliseconds so that print_stage_times can subtract the log's ticks from it.
    run.finished = [&end_ms](const sim::RunResult& result) { end_ms = static_cast<long>(result.time / sim::kMilli); };
    const int status = sim::run_image_demo(run);
    // Flushes the log and removes the bar before the check lines are printed.
    view.finish();

    Checks checks;
    checks.check(status == 0, "the run ends with the device's reset");
    check_flash(flash, release, &checks);
    check_card(card, release, &checks);
    print_stage_times(view.stages(), end_ms);
    std::printf("-- wall time: %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count());
    if (!options.keep.empty()) {
        if (!write_whole_file(work + "/flash.bin", flash, &error)) return fail(error);
        std::printf("-- kept in %s: release/, package/, card.img, flash.bin (4 MiB from 0x08000000)\n", work.c_str());
    }
    return checks.all() ? 0 : 1;
}

}  // namespace marlock
