// The update task on the virtual board: the error table, the reporting rules, the overall percentage of
// the five plans, and manifest reading's failures from real faults on the card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update_test_support.h"
#include "worker/update_task_i.h"

using namespace update_test;

namespace {

// Checks how the update task names a failure and how it turns weighted stages into one overall
// percentage. The first two tests call pure functions directly. The later ones put a package on a
// fresh simulated card, because the plan and its total weight come from reading the manifest
// there. Progress is checked both before and after update_task_parse_manifest, since the same
// report gives different numbers on either side of it. The last test runs the whole worker, so
// each manifest fault is seen as the final status text with its stage and percentage.
TEST(UpdateTaskErrors, TableRowsInOrderFirstMatchWins) {
    struct Case {
        int stage;
        int percent;
        const char* text;
    };
    // The stage 1 values sit on both sides of its row borders, so a limit moved by one fails here:
    // 13 is still the hardware row and 14 is already the pointer row. Stage 2 has the open row at
    // 0 and 1, which is why a read failure has to be reported at 2 or higher to get its own text.
    // Stages 0, 12 and 13 have no row and fall through to the unknown error, as do gaps such as
    // 5-10.
    const Case cases[] = {
        {1, 0, "Wrong Updater HW"},         {1, 13, "Wrong Updater HW"},      {1, 14, "Manifest pointer error"},
        {1, 20, "Manifest pointer error"},  {1, 21, "Manifest load error"},   {1, 30, "Manifest load error"},
        {1, 31, "Wrong package version"},   {1, 40, "Wrong package version"}, {1, 41, "HW Target mismatch"},
        {1, 50, "HW Target mismatch"},      {1, 51, "No DFU file"},           {1, 60, "No DFU file"},
        {1, 61, "No Radio file"},           {1, 80, "No Radio file"},         {1, 81, "No resources file"},
        {1, 90, "No resources file"},       {1, 91, "Unknown error"},         {2, 0, "Failed to open DFU file"},
        {2, 1, "Failed to open DFU file"},  {2, 2, "DFU file read error"},    {2, 97, "DFU file read error"},
        {2, 98, "DFU file CRC mismatch"},   {2, 100, "DFU file CRC mismatch"}, {3, 57, "Flash write error"},
        {4, 0, "Flash compare error"},      {5, 10, "Unknown error"},         {5, 11, "Stack install: wait failed"},
        {6, 10, "Failed to start C2"},      {6, 50, "Unknown error"},         {7, 100, "917 FW write: error"},
        {8, 10, "917 FW write: error"},     {8, 11, "Unknown error"},         {9, 0, "SD I/O error"},
        {10, 100, "SD I/O error"},          {11, 42, "SD I/O error"},         {12, 100, "Unknown error"},
        {0, 0, "Unknown error"},            {13, 0, "Unknown error"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(update_task_get_error_message(static_cast<UpdateTaskStage>(c.stage), static_cast<uint8_t>(c.percent)),
                     c.text)
            << c.stage << "-" << c.percent;
}

TEST(UpdateTaskErrors, UnpackPercentageHoldsForLargeArchives) {
    // The divisor is size + 1, so an empty archive gives 0 × 100 / 1 and never divides by zero.
    EXPECT_EQ(update_task_unpack_percent(0, 0), 0);
    // 512 × 100 / 1025 is 49.95, and the integer division cuts it to 49.
    EXPECT_EQ(update_task_unpack_percent(512, 1024), 49);
    // Beyond 21 MB (and 42 MB) position × 100 no longer fits 32 bits.
    EXPECT_EQ(update_task_unpack_percent(30'000'000, 60'000'000), 49);
    // At the very end of an archive the result is still 99, because of the added one in the
    // divisor. The 100 is left for unpack_resources to report once the unpack has succeeded.
    EXPECT_EQ(update_task_unpack_percent(4'000'000'000u, 4'000'000'000u), 99);
}

// A package naming all four parts; the session flags pick the plan.
Package full_package(const std::string& session) {
    // The contents are short placeholders, not valid images. That is enough here because the tests
    // using this package stop at manifest reading, which needs the files to be present but does
    // not parse them.
    Package p;
    p.dfu = bytes("dfu");
    p.sil_fw = bytes("fw");
    p.sil_radio_fw = bytes("nwp");
    p.resources = bytes("tar");
    p.session = session;
    return p;
}

// The defaults double as failure marks. If the manifest cannot be read, they are returned
// unchanged, and neither a total of 0 nor a percentage of -1 matches an expected value in the plan
// table.
struct PlanOutcome {
    uint32_t total = 0;
    uint8_t groups = 0;
    std::vector<std::pair<int, int>> starts;  // stage, overall at its start
    int end = -1;                              // overall at the plan's last stage at 100
    int completed = -1;                        // overall after stage 12
};

// Reads the manifest on the board, then reports the start of every planned stage as the worker would.
PlanOutcome plan_of(const std::string& session) {
    auto card = fresh_card();
    PlanOutcome out;
    on_card(card.get(), [&](Storage* storage) {
        stage(storage, full_package(session));
        UpdateTask* task = update_task_alloc();
        // ASSERT_TRUE leaves only this lambda, not plan_of, so the caller still receives an
        // outcome and its comparisons fail as well.
        ASSERT_TRUE(update_task_parse_manifest(task));
        out.total = task->state.total_progress_points;
        out.groups = task->state.groups;
        int last = 0;
        // Walks stages 2 to 11 in numeric order and skips those whose group bit is not planned.
        // Reporting a stage at 0 makes the overall value the weight of the planned stages before
        // it, over the total.
        for (int s = UpdateTaskStageValidateDFUImage; s <= UpdateTaskStageResourcesFileUnpack; ++s) {
            if ((update_task_get_stage_group(static_cast<UpdateTaskStage>(s)) & task->state.groups) == 0) continue;
            update_task_set_progress(task, static_cast<UpdateTaskStage>(s), 0);
            out.starts.emplace_back(s, task->state.overall_progress);
            last = s;
        }
        // Uses the last planned stage, not stage 11, because a plan without resources ends
        // earlier: firmware only ends at stage 4.
        update_task_set_progress(task, static_cast<UpdateTaskStage>(last), 100);
        out.end = task->state.overall_progress;
        update_task_set_progress(task, UpdateTaskStageCompleted, 100);
        out.completed = task->state.overall_progress;
        update_task_free(task);
    });
    return out;
}

TEST(UpdateTaskProgress, OverallPercentageAtTheStartOfEachStageForTheFivePlans) {
    using Starts = std::vector<std::pair<int, int>>;
    struct Plan {
        const char* name;
        std::string session;
        uint8_t groups;
        uint32_t total;
        Starts starts;
    };
    // The prepare bit is in each expected mask but adds no weight: 24 for firmware, 25 for
    // resources and 378 for the co-processor groups already make up the 427 of the full plan.
    const uint8_t prepare = UpdateTaskStageGroupPrepare;
    // The expected starts follow from the weights, rounded down. Firmware weighs 15, 5 and 4, so
    // alone stage 3 starts at 15 × 100 / 24 = 62 and stage 4 at 20 × 100 / 24 = 83. With resources
    // the total is 49, and the same stages start at 30 and 40. In the full plan stages 9 and 10
    // both read 94, since 3 points of 427 are less than one percent. Changing one weight therefore
    // moves the numbers in several plans.
    const Plan plans[] = {
        {"all groups", session_json(true, true, true, true), 0x3E, 427,
         {{2, 0}, {3, 3}, {4, 4}, {5, 5}, {6, 52}, {7, 65}, {8, 88}, {9, 94}, {10, 94}, {11, 95}}},
        {"firmware only", session_json(true, false, false, false), prepare | UpdateTaskStageGroupFirmware, 24,
         {{2, 0}, {3, 62}, {4, 83}}},
        {"resources only", session_json(false, false, false, true), prepare | UpdateTaskStageGroupResources, 25,
         {{9, 0}, {10, 12}, {11, 28}}},
        {"firmware and resources", session_json(true, false, false, true),
         prepare | UpdateTaskStageGroupFirmware | UpdateTaskStageGroupResources, 49,
         {{2, 0}, {3, 30}, {4, 40}, {9, 48}, {10, 55}, {11, 63}}},
        {"both co-processor groups", session_json(false, true, true, false),
         prepare | UpdateTaskStageGroup917 | UpdateTaskStageGroup917Radio, 378, {{5, 0}, {6, 53}, {7, 67}, {8, 93}}},
    };
    for (const Plan& plan : plans) {
        const PlanOutcome out = plan_of(plan.session);
        EXPECT_EQ(out.groups, plan.groups) << plan.name;
        EXPECT_EQ(out.total, plan.total) << plan.name;
        EXPECT_EQ(out.starts, plan.starts) << plan.name;
        // The last stage at 100 completes the bar; "Restarting..." leaves it where it is.
        EXPECT_EQ(out.end, 100) << plan.name;
        EXPECT_EQ(out.completed, 100) << plan.name;
    }
}

TEST(UpdateTaskProgress, ReportingRules) {
    auto card = fresh_card();
    // The callback is a plain function pointer, so its lambda can capture nothing and reaches this
    // record through the context argument.
    struct Seen {
        std::vector<std::string> statuses;
        std::vector<int> overall;
    } seen;
    on_card(card.get(), [&](Storage* storage) {
        // Only a DFU file is named, so the plan is firmware alone and the weights stay small
        // enough to check by hand.
        Package package;
        package.dfu = bytes("dfu");
        stage(storage, package);
        UpdateTask* task = update_task_alloc();
        update_task_set_progress_callback(
            task,
            [](const char* status, UpdateTaskStage, uint8_t overall, void* context) {
                static_cast<Seen*>(context)->statuses.push_back(status);
                static_cast<Seen*>(context)->overall.push_back(overall);
            },
            &seen);
        // Before the groups are known every report reads 1.
        update_task_set_progress(task, UpdateTaskStageReadManifest, 0);
        // A progress-only report changes the percentage within the current stage and keeps that
        // stage's text, as the status check below shows.
        update_task_set_progress(task, UpdateTaskStageProgress, 40);
        EXPECT_EQ(seen.overall, (std::vector<int>{1, 1}));
        EXPECT_EQ(seen.statuses.back(), "Loading update manifest");

        // Firmware only (24 points). Stage 1 weighs nothing: manifest reading reads 0 once the groups are known.
        ASSERT_TRUE(update_task_parse_manifest(task));
        EXPECT_EQ(task->state.total_progress_points, 24u);
        EXPECT_EQ(seen.overall.back(), 0);
        // Example: stage 3 at 50 % is (15 + 5 × 50 / 100) × 100 / 24.
        update_task_set_progress(task, UpdateTaskStageFlashWrite, 50);
        // The division inside the brackets is also an integer one: 5 × 50 / 100 is 2, so the
        // result is 17 × 100 / 24 = 70. With fractions kept it would be 72.
        EXPECT_EQ(seen.overall.back(), 70);
        EXPECT_EQ(seen.statuses.back(), "Writing flash");
        // A stage outside the plan still adds its weight: the result is capped.
        update_task_set_progress(task, UpdateTaskStage917RadioWrite, 100);
        EXPECT_EQ(seen.overall.back(), 100);
        // Going back to an earlier stage lowers the value again, because it is computed afresh
        // from the reported stage. Here it is 20 + 4 × 37 / 100 = 21 points, and 21 × 100 / 24 is
        // 87.
        update_task_set_progress(task, UpdateTaskStageFlashValidate, 37);
        EXPECT_EQ(seen.overall.back(), 87);

        // The first failure keeps the stage percentage and the overall percentage; a second one is ignored.
        const size_t calls = seen.overall.size();
        update_task_set_progress(task, UpdateTaskStageError, 0);
        // The code names the stage and percentage that were current before the error report. The 0
        // passed along with the error is not used.
        EXPECT_EQ(seen.statuses.back(), "Flash compare error\n#[4-37]");
        EXPECT_EQ(seen.overall.back(), 87);
        EXPECT_EQ(task->state.stage, UpdateTaskStageError);
        EXPECT_EQ(task->state.stage_progress, 37);
        update_task_set_progress(task, UpdateTaskStageError, 0);
        // Two error reports produce one callback, so a later failure cannot overwrite the code of
        // the first.
        EXPECT_EQ(seen.overall.size(), calls + 1);
        EXPECT_EQ(update_task_get_state(task)->stage_progress, 37);

        update_task_set_progress_callback(task, nullptr, nullptr);
        update_task_free(task);
    });
}

// Each case damages one thing in an otherwise complete package, so the checks before it pass and
// the code shows exactly where reading stopped. The percentage matters as much as the text: both
// co-processor files read "No Radio file", and only 70 against 80 tells which one is absent.
TEST(UpdateTaskManifest, EachFailureReportedInItsOwnRow) {
    struct Case {
        const char* what;
        std::function<void(Package&)> change;
        const char* status;
    };
    const Case cases[] = {
        {"no pointer file", [](Package& p) { p.pointer = false; }, "Manifest pointer error\n#[1-14]"},
        {"pointer to a missing manifest", [](Package& p) { p.missing = {"manifest.json"}; },
         "Manifest load error\n#[1-21]"},
        {"manifest not JSON", [](Package& p) { p.manifest_text = "{\"version\": 1,"; }, "Manifest load error\n#[1-23]"},
        {"stage file missing", [](Package& p) { p.missing = {"stage.bin"}; }, "Manifest load error\n#[1-24]"},
        {"stage CRC wrong", [](Package& p) { p.stage_crc_ok = false; }, "Manifest load error\n#[1-25]"},
        {"version 2", [](Package& p) { p.version = 2; }, "Wrong package version\n#[1-31]"},
        {"target 19", [](Package& p) { p.target = 19; }, "HW Target mismatch\n#[1-41]"},
        {"DFU file missing", [](Package& p) { p.missing = {"firmware.dfu"}; }, "No DFU file\n#[1-60]"},
        {"917 firmware missing", [](Package& p) { p.missing = {"fw.rps"}; }, "No Radio file\n#[1-70]"},
        {"radio stack missing", [](Package& p) { p.missing = {"nwp.rps"}; }, "No Radio file\n#[1-80]"},
        {"resources missing", [](Package& p) { p.missing = {"resources.tar"}; }, "No resources file\n#[1-90]"},
    };
    for (const Case& c : cases) {
        // A new card for each case keeps files from an earlier package from hiding one that should
        // be missing.
        auto card = fresh_card();
        Package package = full_package("");
        c.change(package);
        on_card(card.get(), [&](Storage* storage) { stage(storage, package); });
        const UpdateRun run = run_update(card.get());
        // The worker must come back with a result here. A successful update ends in a board reset
        // instead, so a case that wrongly passed would stop at this check and print its log.
        ASSERT_TRUE(run.board.returned) << c.what << ": " << run.board.run.reason << "\n" << run.board.log;
        EXPECT_EQ(run.worker_result, -1) << c.what;
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.board.log;
        // The worker reports the error last, after restoring the co-processor, so the final state
        // holds the error stage while the failed stage survives only in the status text.
        EXPECT_EQ(run.last.stage, UpdateTaskStageError) << c.what;
        // Nothing was planned yet when the pointer or the manifest failed; after that the plan weighs stage 1 at 0.
        EXPECT_EQ(run.reports.back().overall, run.last.total_progress_points == 0 ? 1 : 0) << c.what;
    }
}

}  // namespace
