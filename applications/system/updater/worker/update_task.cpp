// The update task: stages, groups, weights, the error table, progress reports, manifest reading and the
// worker thread's life.
#include "worker/update_task.h"

#include <algorithm>

#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/record.h"
#include "kelo_hal_version.h"
#include "worker/update_board.h"
#include "worker/update_task_i.h"

// Turns the worker's progress reports into a status text, a stage and an overall percentage, and
// decides from the session flags and the manifest which groups of stages a run contains. Manifest
// reading resets the counters, loads session flags and manifest, then derives the groups and the
// total weight, on which later percentages rest. Failed steps return false and leave the stage
// percentage where it stood; a later error report looks up that stage and percentage in the error
// table. The state is shared by the reports, the planning and the callback. When the worker thread
// stops with code 0, the device is reset.
#define TAG "UpdWorker"

namespace {

// Rows are found by stage number, so their order must follow the UpdateTaskStage values. A stage
// added to the enum without a row here would shift the later texts and weights, or leave a null
// status at the end.
struct StageInfo {
    const char* status;
    UpdateTaskStageGroup group;
    // A relative cost, not a percentage: with firmware (15+5+4) and resources (3+4+18) planned,
    // the total is 49 points. The field holds at most 255.
    uint8_t weight;
};

// Per stage: status text, group and weight in the overall percentage (update_task_stage_progress).
constexpr StageInfo kStages[UpdateTaskStageMAX] = {
    {"...", UpdateTaskStageGroupMisc, 0},
    {"Loading update manifest", UpdateTaskStageGroupPrepare, 0},
    {"Checking DFU file", UpdateTaskStageGroupFirmware, 15},
    {"Writing flash", UpdateTaskStageGroupFirmware, 5},
    {"Validating flash", UpdateTaskStageGroupFirmware, 4},
    {"Writing 917 Radio FW", UpdateTaskStageGroup917Radio, 202},
    {"Installing 917 Radio FW", UpdateTaskStageGroup917Radio, 52},
    {"Writing 917 FW", UpdateTaskStageGroup917, 98},
    {"Installing 917 FW", UpdateTaskStageGroup917, 26},
    {"Cleaning up files", UpdateTaskStageGroupResources, 3},
    {"Cleaning up folders", UpdateTaskStageGroupResources, 4},
    {"Extracting resources", UpdateTaskStageGroupResources, 18},
    {"Restarting...", UpdateTaskStageGroupMisc, 1},
    {"Error", UpdateTaskStageGroupMisc, 1},
};

// Links a failure to its text purely by where the progress stood, so changing a percentage a stage
// reports can change the message shown. Ranges may overlap: percentage 1 of the DFU check fits two
// rows and gets the first, "Failed to open DFU file".
struct ErrorRow {
    UpdateTaskStage stage;
    uint8_t from;  // inclusive
    uint8_t to;    // inclusive
    const char* text;
};

// Searched in order; the first row that holds the stage and percentage wins (update_task_error_detail).
constexpr ErrorRow kErrors[] = {
    {UpdateTaskStageReadManifest, 0, 13, "Wrong Updater HW"},
    {UpdateTaskStageReadManifest, 14, 20, "Manifest pointer error"},
    {UpdateTaskStageReadManifest, 21, 30, "Manifest load error"},
    {UpdateTaskStageReadManifest, 31, 40, "Wrong package version"},
    {UpdateTaskStageReadManifest, 41, 50, "HW Target mismatch"},
    {UpdateTaskStageReadManifest, 51, 60, "No DFU file"},
    {UpdateTaskStageReadManifest, 61, 80, "No Radio file"},
    // A missing resources archive has its own row, after the SiWx917 images' checks.
    {UpdateTaskStageReadManifest, 81, 90, "No resources file"},
    {UpdateTaskStage917Write, 0, 100, "917 FW write: error"},
    {UpdateTaskStage917Install, 0, 10, "917 FW write: error"},
    {UpdateTaskStage917RadioWrite, 11, 100, "Stack install: wait failed"},
    {UpdateTaskStage917RadioInstall, 0, 10, "Failed to start C2"},
    {UpdateTaskStageValidateDFUImage, 0, 1, "Failed to open DFU file"},
    {UpdateTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateTaskStageResourcesFileCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesDirCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesFileUnpack, 0, 100, "SD I/O error"},
};

// Stage percentages of manifest reading: each failure is reported inside its own error row.
constexpr uint8_t kProgressDeviceCheck = 13;
// Lies in the 14..20 row, so a failed pointer read shows "Manifest pointer error".
constexpr uint8_t kProgressPointerFailed = 14;
constexpr uint8_t kProgressSessionLoaded = 20;
// Starts one below the 21..30 row because the loader's success result never gets this far.
constexpr uint8_t kProgressLoadFailedBase = 20;  // + the loader's result: 21..30
constexpr uint8_t kProgressVersionFailed = 31;
constexpr uint8_t kProgressTargetFailed = 41;
constexpr uint8_t kProgressManifestLoaded = 50;
constexpr uint8_t kProgressCheckDfu = 60;
constexpr uint8_t kProgressCheck917 = 70;
constexpr uint8_t kProgressCheck917Radio = 80;
constexpr uint8_t kProgressCheckResources = 90;
// Ends stage 1 only; its weight is 0, so this adds nothing to the overall percentage.
constexpr uint8_t kProgressDone = 100;

// Sum of the weights of the stages below `stage` whose group is in `groups`.
uint32_t points_below(uint8_t groups, uint8_t stage) {
    // Wider than the weights because the sum outgrows a byte: with all groups planned it reaches
    // 427.
    uint32_t points = 0;
    for (uint8_t s = 0; s < stage && s < UpdateTaskStageMAX; ++s)
        if ((kStages[s].group & groups) != 0) points += kStages[s].weight;
    return points;
}

// Picks the percentage whose error row describes the loader's result. An outdated version gives 31
// and a target mismatch 41; another result with the value 3 would give 23, "Manifest load error".
uint8_t load_failure_progress(UpdateConfigValidation result) {
    switch (result) {
        case UpdateConfigValidationOutdatedManifestVersion: return kProgressVersionFailed;
        case UpdateConfigValidationTargetMismatch: return kProgressTargetFailed;
        // The cap at 10 keeps the sum at 30 or less, so an unusually large result cannot slip into
        // the row for a wrong package version.
        default: return static_cast<uint8_t>(kProgressLoadFailedBase + std::min<uint8_t>(result, 10));
    }
}

// The file checks of manifest reading, one step per planned group with its file.
struct FileCheck {
    // Reported before the file is looked for, so that a missing file fails inside its own range.
    uint8_t progress;
    UpdateTaskStageGroup group;
    UpdateManifestPath path;
};
constexpr FileCheck kFileChecks[] = {
    {kProgressCheckDfu, UpdateTaskStageGroupFirmware, UpdateManifestPathDfu},
    {kProgressCheck917, UpdateTaskStageGroup917, UpdateManifestPath917},
    {kProgressCheck917Radio, UpdateTaskStageGroup917Radio, UpdateManifestPath917Radio},
    {kProgressCheckResources, UpdateTaskStageGroupResources, UpdateManifestPathResources},
};

// Steps 3 on of manifest reading; `pointer` receives the manifest's path.
bool read_package(UpdateTask* task, KeloString* pointer) {
    // Failures in this function only return false after setting the percentage; entering the error
    // stage is left to the caller.
    if (!update_config_read_pointer_file(task->storage, pointer)) {
        update_task_set_progress(task, UpdateTaskStageProgress, kProgressPointerFailed);
        return false;
    }
    // The flags fall back to true when the file cannot be read; that is not a failure of the run.
    updater_session_config_load(&task->session_config);
    update_task_set_progress(task, UpdateTaskStageProgress, kProgressSessionLoaded);

    const UpdateConfigValidation result = update_config_load(task->config, kelo_string_get_cstr(pointer));
    if (result != UpdateConfigValidationOK) {
        update_task_set_progress(task, UpdateTaskStageProgress, load_failure_progress(result));
        return false;
    }
    // A load that reports success without a manifest counts as a load error (30). The planning
    // below needs a manifest to read paths from.
    if (update_config_get_manifest(task->config) == nullptr) {
        update_task_set_progress(task, UpdateTaskStageProgress, kProgressLoadFailedBase + 10);
        return false;
    }

    update_task_set_progress(task, UpdateTaskStageProgress, kProgressManifestLoaded);
    // Needs both the session flags and the manifest loaded above. The groups must be set before
    // the total, which sums only the stages of planned groups.
    task->state.groups = update_task_get_task_groups(task);
    task->state.total_progress_points = points_below(task->state.groups, UpdateTaskStageMAX);

    for (const FileCheck& check : kFileChecks) {
        update_task_set_progress(task, UpdateTaskStageProgress, check.progress);
        // The percentage advances for unplanned groups too, but their files are not required to
        // exist.
        if (!update_task_is_planned(task, check.group)) continue;
        const char* path = update_task_get_manifest_path(task, check.path);
        if (!update_task_check_file_exists(task, path)) {
            KELO_LOG_E(TAG, "File not found: %s", path);
            return false;
        }
    }
    update_task_set_progress(task, UpdateTaskStageProgress, kProgressDone);
    return true;
}

}  // namespace

extern "C" {

uint8_t update_task_get_stage_weight(UpdateTaskStage stage) {
    return stage < UpdateTaskStageMAX ? kStages[stage].weight : 0;
}

// An out-of-range stage maps to Misc, which has no bits and so is never planned.
UpdateTaskStageGroup update_task_get_stage_group(UpdateTaskStage stage) {
    return stage < UpdateTaskStageMAX ? kStages[stage].group : UpdateTaskStageGroupMisc;
}

// The thread comes last because it receives the task as its context. Its state callback is
// attached here, before anything can start the worker, so the final stop is not missed.
UpdateTask* update_task_alloc(void) {
    auto* task = static_cast<UpdateTask*>(kelo_malloc(sizeof(UpdateTask)));
    task->state.status = kelo_string_alloc();
    task->config = update_config_alloc();
    task->storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
    task->file = storage_file_alloc(task->storage);
    task->thread = kelo_thread_alloc_ex(UPDATE_TASK_WORKER_NAME, UPDATE_TASK_WORKER_STACK_SIZE,
                                        update_task_worker_general, task);
    kelo_thread_set_state_callback(task->thread, update_task_worker_state_callback);
    kelo_thread_set_state_context(task->thread, task);
    return task;
}

void update_task_free(UpdateTask* task) {
    kelo_check(task != nullptr);
    // The worker uses the file, configuration and status string, so it must have ended before any
    // of them is released.
    kelo_thread_join(task->thread);
    kelo_thread_free(task->thread);
    update_task_close_file(task);
    // The file handle was allocated from the storage record, so it goes before the record is
    // closed.
    storage_file_free(task->file);
    update_config_free(task->config);
    kelo_record_close(RECORD_STORAGE);
    kelo_string_free(task->state.status);
    kelo_free(task);
}

void update_task_set_progress_callback(UpdateTask* task, UpdateProgressCallback callback, void* context) {
    kelo_check(task != nullptr);
    task->status_change_callback = callback;
    task->status_change_callback_context = context;
}

void update_task_start(UpdateTask* task) {
    kelo_check(task != nullptr);
    kelo_check(kelo_thread_get_state(task->thread) == KeloThreadStateStopped);
    kelo_thread_start(task->thread);
}

bool update_task_is_running(UpdateTask* task) {
    kelo_check(task != nullptr);
    return kelo_thread_get_state(task->thread) == KeloThreadStateRunning;
}

// Returns the live state, not a copy: its fields change as the worker reports, and the pointer
// ends with the task.
const UpdateTaskState* update_task_get_state(UpdateTask* task) {
    kelo_check(task != nullptr);
    return &task->state;
}

// Expects the stage that was running when the failure occurred, not the error stage itself, which
// has no row.
const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent) {
    for (const ErrorRow& row : kErrors)
        if (row.stage == stage && percent >= row.from && percent <= row.to) return row.text;
    return "Unknown error";
}

void update_task_set_progress(UpdateTask* task, UpdateTaskStage stage, uint8_t progress) {
    kelo_check(task != nullptr);
    UpdateTaskState& state = task->state;
    // Stage 0 leaves the status text and current stage alone, then falls through to the overall
    // calculation and the callback.
    if (stage == UpdateTaskStageProgress) {
        state.stage_progress = progress;
    } else {
        KELO_LOG_I(TAG, "Stage %d, progress %d", static_cast<int>(stage), static_cast<int>(progress));
        if (stage <= UpdateTaskStageCompleted) {
            kelo_string_set_str(state.status, kStages[stage].status);
        } else {
            // The first failure is the one shown; later ones change nothing.
            if (state.stage > UpdateTaskStageCompleted) return;
            // Must run before the stage is overwritten below, since both the lookup and the code
            // use the failed stage. A missing DFU file at 60 gives "No DFU file" and "#[1-60]" on
            // the next line.
            kelo_string_printf(state.status, "%s\n#[%d-%d]", update_task_get_error_message(state.stage, state.stage_progress),
                               static_cast<int>(state.stage), static_cast<int>(state.stage_progress));
        }
        state.stage = stage;
        // Completion and error keep the points already reached.
        if (stage >= UpdateTaskStageReadManifest && stage <= UpdateTaskStageResourcesFileUnpack)
            state.completed_stages_points = points_below(state.groups, stage);
        // A failure keeps the percentage at which it happened.
        if (stage <= UpdateTaskStageCompleted) state.stage_progress = progress;
    }

    if (state.total_progress_points == 0) {
        // No points are known early in manifest reading, or when no weighted group is planned;
        // this also avoids dividing by zero.
        state.overall_progress = 1;
    } else if (stage <= UpdateTaskStageResourcesFileUnpack) {
        // Uses the stored stage, because a stage-0 report carries no stage of its own. With
        // firmware and resources planned, unpacking at 50 gives 18 * 50 / 100 = 9 points.
        const uint32_t current = static_cast<uint32_t>(update_task_get_stage_weight(state.stage)) * state.stage_progress / 100;
        // Continuing that example, 24 firmware and 7 cleanup points are complete: (31 + 9) * 100 /
        // 49 = 81, rounded down.
        const uint32_t overall = (state.completed_stages_points + current) * 100 / state.total_progress_points;
        state.overall_progress = static_cast<uint8_t>(std::min<uint32_t>(overall, 100));
    }

    if (task->status_change_callback != nullptr)
        task->status_change_callback(kelo_string_get_cstr(state.status), state.stage, state.overall_progress,
                                     task->status_change_callback_context);
}

// A group needs both its session flag and a non-empty path in the manifest; either one missing
// drops its stages. Firmware plus resources gives 2 + 4 + 32 = 38. The manifest must already be
// loaded.
uint8_t update_task_get_task_groups(UpdateTask* task) {
    kelo_check(task != nullptr);
    const UpdaterSessionConfig& session = task->session_config;
    UpdateManifest* manifest = update_config_get_manifest(task->config);
    auto named = [manifest](UpdateManifestPath path) {
        return !kelo_string_empty(updater_manifest_get_path(manifest, path));
    };
    uint8_t groups = UpdateTaskStageGroupPrepare;
    if (session.do_update_u5_firmware && named(UpdateManifestPathDfu)) groups |= UpdateTaskStageGroupFirmware;
    if (session.do_update_917_firmware && named(UpdateManifestPath917)) groups |= UpdateTaskStageGroup917;
    if (session.do_update_917_radio_stack && named(UpdateManifestPath917Radio)) groups |= UpdateTaskStageGroup917Radio;
    if (session.do_update_resources && named(UpdateManifestPathResources)) groups |= UpdateTaskStageGroupResources;
    return groups;
}

// Reads the groups stored by manifest reading; before that step has set them, no group counts as
// planned.
bool update_task_is_planned(const UpdateTask* task, UpdateTaskStageGroup group) {
    kelo_check(task != nullptr);
    return (task->state.groups & group) != 0;
}

// The text belongs to the loaded manifest, so callers must not free it or use it after the
// configuration is freed.
const char* update_task_get_manifest_path(UpdateTask* task, UpdateManifestPath path) {
    kelo_check(task != nullptr);
    return kelo_string_get_cstr(updater_manifest_get_path(update_config_get_manifest(task->config), path));
}

bool update_task_parse_manifest(UpdateTask* task) {
    kelo_check(task != nullptr);
    UpdateTaskState& state = task->state;
    // Cleared before the first report, which already reads the groups and the total; values left
    // from an earlier plan would distort it.
    state.stage_progress = 0;
    state.overall_progress = 0;
    state.total_progress_points = 0;
    state.completed_stages_points = 0;
    state.groups = 0;
    update_task_set_progress(task, UpdateTaskStageReadManifest, 0);

    // "Report progress N" here is progress within stage 1 (a stage-0 report): the stage was entered above.
    update_task_set_progress(task, UpdateTaskStageProgress, kProgressDeviceCheck);
    // Returns with the percentage at 13, the end of the "Wrong Updater HW" row, before any storage
    // is read.
    if (!kelo_hal_version_do_i_belong_here()) return false;

    // Allocated and freed here so that the early returns of read_package cannot leak it.
    KeloString* pointer = kelo_string_alloc();
    const bool ok = read_package(task, pointer);
    kelo_string_free(pointer);
    return ok;
}

bool update_task_open_file(UpdateTask* task, const char* path) {
    kelo_check(task != nullptr && path != nullptr);
    // The task has a single file handle shared by its stages, so opening a file ends the use of
    // the previous one.
    update_task_close_file(task);
    KELO_LOG_I(TAG, "Opening file: %s", path);
    return storage_file_open(task->file, path, FSAM_READ, FSOM_OPEN_EXISTING);
}

void update_task_close_file(UpdateTask* task) {
    kelo_check(task != nullptr);
    // Does nothing when no file is open, so it can be called after a failed open or during
    // teardown.
    if (storage_file_is_open(task->file)) storage_file_close(task->file);
}

bool update_task_check_file_exists(UpdateTask* task, const char* path) {
    kelo_check(task != nullptr && path != nullptr);
    return storage_file_exists(task->storage, path);
}

void update_task_worker_state_callback(KeloThread* thread, KeloThreadState state, void*) {
    // The return code is looked at only once the thread has stopped; earlier state changes are
    // ignored.
    if (state != KeloThreadStateStopped || kelo_thread_get_return_code(thread) != 0) return;
    // After a failure nothing happens here: the device stays on the failure and is not reset.
    updater_session_config_delete();
    kelo_delay_ms(10);
    update_board_reset_device();
}

}  // extern "C"
