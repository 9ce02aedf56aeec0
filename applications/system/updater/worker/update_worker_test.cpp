// The worker on the virtual board: the firmware stages up to the flash (checksum, headers, the range check
// before writing, the walk), the resources stages (old set removed forwards and backwards, the archive
// unpacked), and the failures that real faults of the card and the package produce.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "package_tool.h"
#include "update_test_support.h"
#include "worker/update_task_i.h"

using namespace update_test;

namespace {

// Runs complete updates on a simulated card and judges them by three traces: the log, the list of
// progress reports and the files left on the card. Each test stages a package in one card session,
// runs the updater in a second and, where the result matters, opens the card again to look at it.
// Faults are injected from the report callback, which ties them to a known point of the run. A
// successful run ends in a reset, while a failed one returns -1 with a stage code in its status.
constexpr const char* kHash = "0123456789abcdef0123456789ABCDEF";

// The stage reports ("Stage N, progress P") of a run's log, stage-0 reports left out.
std::vector<std::pair<int, int>> stage_lines(const std::string& log) {
    std::vector<std::pair<int, int>> out;
    const std::regex line(R"(\[UpdWorker\] Stage (\d+), progress (\d+))");
    // Reads the log rather than the reports, so it shows the order in which stages were entered
    // without the percentages in between. That makes it the check for skipped stages.
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        out.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    return out;
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// The stage percentages reported within `stage` (stage-0 reports and the stage's own entry).
std::vector<int> progress_in(const UpdateRun& run, UpdateTaskStage stage) {
    // A planned pass usually starts with two zeros here: one from entering the stage and one from
    // its first item.
    std::vector<int> out;
    for (const Report& r : run.reports)
        if (r.stage == stage) out.push_back(r.stage_progress);
    return out;
}

Bytes dfu_of(std::vector<update_pkg::DfuElement> elements) { return update_pkg::make_dfuse(elements); }

// ---- Firmware ----

TEST(UpdateWorkerFirmware, DamagedDfuSeFileReadsAsCrcMismatchWhateverItsSize) {
    // 409 bytes (no progress report on its own), 609 bytes (the last report says 84 %), 50,309 bytes.
    for (size_t data_size : {100u, 300u, 50000u}) {
        // The DfuSe structures add 309 bytes around the data. Of these, 293 come before it: the
        // prefix of 11, the target prefix of 274 and the element header of 8. Index 300 is
        // therefore element data in all three files, so the headers stay valid and only the
        // checksum can object.
        Bytes dfu = dfu_of({{0x08000000u, pattern(data_size, 1)}});
        dfu[300] ^= 0x40;
        auto card = fresh_card();
        Package package;
        package.dfu = dfu;
        on_card(card.get(), [&](Storage* storage) { stage(storage, package); });
        const UpdateRun run = run_update(card.get());
        // The percentage must be set to 100 after the pass. For 609 bytes the last report of the
        // reading is 512 × 100 / 609 = 84, which would select the read-error row, and for 409
        // bytes there is none, so 0 would select the open row.
        EXPECT_EQ(run.status, "DFU file CRC mismatch\n#[2-100]") << dfu.size() << "\n" << run.board.log;
        EXPECT_EQ(run.worker_result, -1);
        // This line is logged only after the checksum has passed, so its absence shows that the
        // headers of a damaged file are not looked at.
        EXPECT_FALSE(has(run.board.log, "DFU targets"));
    }
}

TEST(UpdateWorkerFirmware, CardReadFailureDuringTheChecksumIsAReadError) {
    auto card = fresh_card();
    Package package;
    package.dfu = dfu_of({{0x08000000u, pattern(60000, 2)}});
    on_card(card.get(), [&](Storage* storage) { stage(storage, package); });
    sim::SdCard* sd = card.get();
    RunOptions options;
    // Arms the fault once. Without it, each later report would move the failing read four commands
    // further ahead.
    bool armed = false;
    options.on_report = [&](const Report& r, Storage*) {
        // A few pieces into the checksum pass, the card stops answering reads.
        if (!armed && r.stage == UpdateTaskStageValidateDFUImage && r.stage_progress > 0) {
            armed = true;
            // Counted from the commands already issued, because mounting the card and reading the
            // manifest have used some before the checksum starts.
            sd->config().fail_read_at = static_cast<int64_t>(sd->stats().read_commands) + 4;
        }
    };
    const UpdateRun run = run_update(card.get(), options);
    // The exact percentage depends on where the card reads fall, so only its range is checked. The
    // worker clamps it to 2..97, which keeps it inside the read-error row.
    const std::regex code(R"(DFU file read error\n#\[2-(\d+)\])");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(run.status, match, code)) << run.status << "\n" << run.board.log;
    EXPECT_GE(std::stoi(match[1]), 2);
    EXPECT_LE(std::stoi(match[1]), 97);
    // Logged only on the branch where the file reports a storage error, so it separates this case
    // from a plain mismatch.
    EXPECT_TRUE(has(run.board.log, "DFU file read failed at ")) << run.board.log;
}

TEST(UpdateWorkerFirmware, AddressBoundariesIncludeTheFlashEnd) {
    auto card = fresh_card();
    // The limits come from the board's flash functions, so the check runs on the board although it
    // uses no storage.
    on_card(card.get(), [&](Storage*) {
        EXPECT_FALSE(check_address_boundaries(0x07FFFFFFu));
        EXPECT_TRUE(check_address_boundaries(0x08000000u));
        EXPECT_TRUE(check_address_boundaries(0x083FFFFFu));
        EXPECT_TRUE(check_address_boundaries(0x08400000u));  // an element may end exactly at the end
        EXPECT_FALSE(check_address_boundaries(0x08400001u));
    });
}

TEST(UpdateWorkerFirmware, EveryElementIsCheckedBeforeTheFirstPageIsWritten) {
    struct Case {
        const char* what;
        std::vector<update_pkg::DfuElement> elements;
        const char* refusal;  // null: the check passes and the program walk starts
    };
    // Pages are 8192 bytes and their index is 8 bits wide, so page 255 at 0x081FE000 is the last
    // one reachable and 0x08200000 would be page 256. The crossing case ends at 0x083FE000 + 8193
    // = 0x08400001, one past the allowed end. In the shared-page case 8200 bytes spill 8 bytes
    // into page 1, where the second element begins.
    const Case cases[] = {
        {"beyond the reachable pages, after a good element",
         {{0x08000000u, pattern(100, 3)}, {0x08200000u, pattern(16, 4)}},
         "Element at 0x08200000, size 16 cannot be written: beyond the flash pages the updater reaches"},
        {"crossing the flash end", {{0x083FE000u, pattern(8193, 5)}},
         "Element at 0x083FE000, size 8193 cannot be written: outside the flash"},
        {"below the flash", {{0x07FFE000u, pattern(16, 6)}}, "Element at 0x07FFE000, size 16 cannot be written: outside the flash"},
        {"two elements on one page", {{0x08000000u, pattern(8200, 7)}, {0x08002000u, pattern(8, 8)}},
         "Element at 0x08002000, size 8 cannot be written: a page shared with another element"},
        {"the last reachable page, ending at its end", {{0x081FE000u, pattern(8192, 9)}}, nullptr},
    };
    for (const Case& c : cases) {
        auto card = fresh_card();
        Package package;
        package.dfu = dfu_of(c.elements);
        on_card(card.get(), [&](Storage* storage) { stage(storage, package); });
        RunOptions options;
        // The page messages are logged at debug level. Without this, the check that no page was
        // programmed would pass whatever happened.
        options.debug_log = true;
        const UpdateRun run = run_update(card.get(), options);
        // Shows that the headers were accepted, so a refusal comes from the element check and not
        // from an earlier step.
        EXPECT_TRUE(has(run.board.log, "DFU targets: 1")) << c.what;
        if (c.refusal != nullptr) {
            EXPECT_EQ(stage_lines(run.board.log).back(), std::make_pair(13, 0)) << c.what;
            EXPECT_TRUE(has(run.board.log, c.refusal)) << c.what << "\n" << run.board.log;
            EXPECT_FALSE(has(run.board.log, "Programming flash page")) << c.what;
            // The percentage is 0 because the element check runs straight after stage 3 is
            // entered, before any page reports progress.
            EXPECT_EQ(run.status, "Flash write error\n#[3-0]") << c.what;
        } else {
            EXPECT_TRUE(has(run.board.log, "Programming flash page 255 at address 0x081FE000 with update block of length 8192"))
                << run.board.log;
            EXPECT_EQ(stage_lines(run.board.log).back(), std::make_pair(12, 100)) << c.what;
            EXPECT_TRUE(run.reset());
        }
    }
}

// ---- Resources ----

std::string file_line(const std::string& name, size_t size) {
    return std::string("F:") + kHash + ":" + std::to_string(size) + ":" + name + "\n";
}

// The installed set: /ext/old with a sub-folder; the manifest also lists a file that is gone and a name
// that would leave /ext.
void install_old_set(Storage* storage) {
    put(storage, "/ext/old/a.txt", bytes("aaaaa"));
    put(storage, "/ext/old/sub/b.txt", bytes("bbbbb"));
    // Folders are listed outermost first, which is why removal has to read the list backwards. The
    // mixed line endings and the blank line must not upset the reader: the test below still counts
    // four files and two folders.
    put(storage, "/ext/Manifest",
        bytes("V:1\r\nT:1700000000\nD:old\n" + file_line("old/a.txt", 5) + "D:old/sub\n" + file_line("old/sub/b.txt", 5) +
              file_line("../escape.txt", 1) + "\n" + file_line("old/gone.txt", 5)));
}

const std::string kNewManifest =
    "V:2\nD:new\nD:new/deep\n" + file_line("new/c.txt", 3) + file_line("new/deep/d.bin", 40000);

Bytes new_set() {
    return tar_of({{"new/", {}},
                   {"new/c.txt", bytes("ccc")},
                   {"new/deep/d.bin", pattern(40000, 10)},
                   {"Manifest", bytes(kNewManifest)}});
}

// The session allows all groups, but the package carries only the archive, so the plan comes down
// to resources.
Package resources_package(Bytes tar) {
    Package package;
    package.resources = std::move(tar);
    package.session = session_json(true, true, true, true);
    return package;
}

TEST(UpdateWorkerResources, OldSetRemovedThenArchiveUnpackedThenReset) {
    auto card = fresh_card();
    const Bytes tar = new_set();
    on_card(card.get(), [&](Storage* storage) {
        install_old_set(storage);
        stage(storage, resources_package(tar));
    });
    RunOptions options;
    // The removal messages checked below are debug output too.
    options.debug_log = true;
    const UpdateRun run = run_update(card.get(), options);
    const std::string& log = run.board.log;
    ASSERT_TRUE(run.reset()) << run.board.run.reason << "\n" << log;
    EXPECT_EQ(run.board.run.reset, sim::ResetKind::Software);

    // Resources only: the first stage after the manifest is 9; the bar ends full.
    EXPECT_EQ(stage_lines(log), (std::vector<std::pair<int, int>>{{1, 0}, {1, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 100}}));
    EXPECT_EQ(run.status, "Restarting...");
    EXPECT_EQ(run.reports.back().overall, 100);
    // Four file entries (count 5) and two folders (count 3): one report before each removal.
    EXPECT_EQ(progress_in(run, UpdateTaskStageResourcesFileCleanup), (std::vector<int>{0, 0, 20, 40, 60}));
    // Here done × 100 / 3 gives 0 and 33. In the file pass above, the refused name and the missing
    // file still count as done, so the steps stay even.
    EXPECT_EQ(progress_in(run, UpdateTaskStageResourcesDirCleanup), (std::vector<int>{0, 0, 33}));
    const std::vector<int> unpack = progress_in(run, UpdateTaskStageResourcesFileUnpack);
    // The stage's entry, one report per archive entry (before it is extracted), then the finished unpack.
    ASSERT_EQ(unpack.size(), 7u);
    EXPECT_TRUE(std::is_sorted(unpack.begin(), unpack.end()));
    // Reports made by the unpack callback stay below 100, because it divides by the size plus one.
    // The final 100 comes only after the whole archive has been extracted.
    EXPECT_LT(unpack[unpack.size() - 2], 100);
    EXPECT_EQ(unpack.back(), 100);

    EXPECT_TRUE(has(log, "Removing /ext/old/a.txt"));
    // A listed file that is already gone is logged and passed over. Stopping here would block an
    // update because of a file the user had deleted.
    EXPECT_TRUE(has(log, "/ext/old/gone.txt remove failed, cause file/dir not exist"));
    EXPECT_TRUE(has(log, "Refusing to remove \"../escape.txt\": a \"..\" in its name leads out of /ext"));
    // Backwards: the inner folder first.
    EXPECT_LT(log.find("Removing folder /ext/old/sub"), log.find("Removing folder /ext/old\n"));
    EXPECT_TRUE(has(log, "Restoring '/ext'"));

    on_card(card.get(), [&](Storage* storage) {
        EXPECT_FALSE(exists(storage, "/ext/old"));
        EXPECT_EQ(get(storage, "/ext/new/c.txt"), bytes("ccc"));
        EXPECT_EQ(get(storage, "/ext/new/deep/d.bin"), pattern(40000, 10));
        // The archive brings its own manifest, which replaces the old one and is the list the next
        // update will remove from.
        EXPECT_EQ(get(storage, "/ext/Manifest"), bytes(kNewManifest));
        // The session file is deleted after success; the pointer file stays.
        EXPECT_FALSE(exists(storage, "/ext/.update_session.json"));
        EXPECT_TRUE(exists(storage, "/ext/.sys_update.txt"));
    });
}

TEST(UpdateWorkerResources, WithoutAnOldManifestOnlyTheUnpackRuns) {
    auto card = fresh_card();
    on_card(card.get(), [&](Storage* storage) { stage(storage, resources_package(new_set())); });
    const UpdateRun run = run_update(card.get());
    ASSERT_TRUE(run.reset()) << run.board.log;
    // Cleanup returns before entering stages 9 and 10 when it finds no manifest, so the run goes
    // from stage 1 directly to 11.
    EXPECT_TRUE(has(run.board.log, "[UpdateTask] No existing manifest"));
    EXPECT_EQ(stage_lines(run.board.log), (std::vector<std::pair<int, int>>{{1, 0}, {1, 0}, {11, 0}, {12, 100}}));
}

TEST(UpdateWorkerResources, NothingPlannedGoesStraightToRestarting) {
    auto card = fresh_card();
    Package package = resources_package(new_set());
    package.session = session_json(false, false, false, false);
    on_card(card.get(), [&](Storage* storage) { stage(storage, package); });
    const UpdateRun run = run_update(card.get());
    ASSERT_TRUE(run.reset()) << run.board.log;
    EXPECT_EQ(stage_lines(run.board.log), (std::vector<std::pair<int, int>>{{1, 0}, {1, 0}, {12, 100}}));
    EXPECT_EQ(run.last.groups, UpdateTaskStageGroupPrepare);
    // With no weighted group the total is 0, and the overall value stays at 1 even for the final
    // report.
    EXPECT_EQ(run.reports.back().overall, 1);
    // The package does contain an archive, so this shows that the session flags alone kept it from
    // being unpacked.
    on_card(card.get(), [&](Storage* storage) { EXPECT_FALSE(exists(storage, "/ext/new")); });
}

TEST(UpdateWorkerResources, ArchiveThatWillNotOpenFailsUnderTheUnpackStageAndTouchesNothing) {
    auto card = fresh_card();
    on_card(card.get(), [&](Storage* storage) {
        install_old_set(storage);
        stage(storage, resources_package(new_set()));
    });
    RunOptions options;
    // The archive disappears between the manifest's file check and the unpack stage.
    options.on_report = [](const Report& r, Storage* storage) {
        // Stage 1 at 100 means the file checks are over. Removing the archive earlier would end in
        // "No resources file" at 1-90 instead.
        if (r.stage == UpdateTaskStageReadManifest && r.stage_progress == 100)
            storage_common_remove(storage, "/ext/update/pkg/resources.tar");
    };
    const UpdateRun run = run_update(card.get(), options);
    EXPECT_FALSE(run.reset());
    EXPECT_EQ(run.worker_result, -1);
    EXPECT_EQ(run.status, "SD I/O error\n#[11-0]") << run.board.log;
    EXPECT_TRUE(has(run.board.log, "Failed to open resources archive /ext/update/pkg/resources.tar"));
    // Stages 9 and 10 are absent because the archive is opened before the old set is removed. With
    // the order reversed, this failure would leave the card with neither set.
    EXPECT_EQ(stage_lines(run.board.log), (std::vector<std::pair<int, int>>{{1, 0}, {1, 0}, {11, 0}, {13, 0}}));
    on_card(card.get(), [&](Storage* storage) {
        EXPECT_EQ(get(storage, "/ext/old/a.txt"), bytes("aaaaa"));
        // After a failure the session file stays, unlike after a successful run.
        EXPECT_TRUE(exists(storage, "/ext/.update_session.json"));
    });
}

TEST(UpdateWorkerResources, CardThatDiesMidUnpackIsAnSdError) {
    // Each file takes 30720 bytes in the archive: a 512-byte header and the data padded to 30208.
    // The second file therefore starts at about a quarter and the third at about half, so the
    // first report above 40 belongs to the third.
    Bytes big = tar_of({{"r/", {}},
                        {"r/1.bin", pattern(30000, 11)},
                        {"r/2.bin", pattern(30000, 12)},
                        {"r/3.bin", pattern(30000, 13)},
                        {"r/4.bin", pattern(30000, 14)}});
    auto card = fresh_card();
    on_card(card.get(), [&](Storage* storage) { stage(storage, resources_package(big)); });
    sim::SdCard* sd = card.get();
    RunOptions options;
    uint8_t last_unpack = 0;
    options.on_report = [&](const Report& r, Storage*) {
        // Skipping other stages keeps the final error report from overwriting last_unpack, which
        // has to match the code in the status.
        if (r.stage != UpdateTaskStageResourcesFileUnpack) return;
        last_unpack = r.stage_progress;
        // Into the third file, the card stops answering.
        if (r.stage_progress > 40 && sd->config().die_at < 0)
            sd->config().die_at = static_cast<int64_t>(sd->stats().read_commands + sd->stats().write_commands) + 20;
    };
    const UpdateRun run = run_update(card.get(), options);
    EXPECT_FALSE(run.reset());
    EXPECT_EQ(run.worker_result, -1);
    // The lower bound proves that the fault was armed, and the upper one that the unpack never
    // finished.
    EXPECT_GT(last_unpack, 40);
    EXPECT_LT(last_unpack, 100);
    // The failed unpack makes no report of its own, so the code carries the percentage of the last
    // entry that was started.
    EXPECT_EQ(run.status, "SD I/O error\n#[11-" + std::to_string(last_unpack) + "]") << run.board.log;
}

}  // namespace
