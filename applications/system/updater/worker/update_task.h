// The update task: owns one update run. It holds the update configuration, the session flags, a file
// handle for the stages and the worker thread "UpdateWorker", defines the stages with their groups and
// weights, the error table and the status texts, and turns every progress report of the worker into the
// status text and the overall percentage handed to the one registered progress callback.
//
//   UpdateTask* task = update_task_alloc();
//   update_task_set_progress_callback(task, on_progress, context);
//   update_task_start(task);  // the worker runs the stages; success resets the device
//
// Reports and manifest reading run on the worker thread only; the state has a single writer.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo/core/string.h"
#include "kelo/core/thread.h"
#include "session/updater_session_config.h"
#include "storage.h"
#include "toolbox/update_lib/update_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    UpdateTaskStageProgress = 0,  // not a stage: updates the current stage's percentage
    UpdateTaskStageReadManifest = 1,
    UpdateTaskStageValidateDFUImage = 2,
    UpdateTaskStageFlashWrite = 3,
    UpdateTaskStageFlashValidate = 4,
    UpdateTaskStage917RadioWrite = 5,
    UpdateTaskStage917RadioInstall = 6,
    UpdateTaskStage917Write = 7,
    UpdateTaskStage917Install = 8,
    UpdateTaskStageResourcesFileCleanup = 9,
    UpdateTaskStageResourcesDirCleanup = 10,
    UpdateTaskStageResourcesFileUnpack = 11,
    UpdateTaskStageCompleted = 12,
    UpdateTaskStageError = 13,
    UpdateTaskStageMAX = 14,
} UpdateTaskStage;

// Bit flags; Misc matches no set, so stages 0, 12 and 13 never count toward the overall percentage.
typedef enum : uint8_t {
    UpdateTaskStageGroupMisc = 0,
    UpdateTaskStageGroupPrepare = 2,
    UpdateTaskStageGroupFirmware = 4,
    UpdateTaskStageGroup917Radio = 8,
    UpdateTaskStageGroup917 = 16,
    UpdateTaskStageGroupResources = 32,
} UpdateTaskStageGroup;

typedef struct {
    UpdateTaskStage stage;
    uint8_t overall_progress;  // 0..100
    uint8_t stage_progress;    // the current stage's own percentage
    KeloString* status;        // the status text
    uint8_t groups;            // the run's set of UpdateTaskStageGroup bits
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateTaskState;

// The status text is valid until the next report.
typedef void (*UpdateProgressCallback)(const char* status, UpdateTaskStage stage, uint8_t overall_progress,
                                       void* context);

typedef struct {
    UpdateTaskState state;
    UpdateConfig* config;  // owned
    UpdaterSessionConfig session_config;
    KeloThread* thread;    // the worker, owned
    Storage* storage;      // the "storage" record
    File* file;            // owned; used by the stages
    UpdateProgressCallback status_change_callback;
    void* status_change_callback_context;
} UpdateTask;

#define UPDATE_TASK_WORKER_NAME "UpdateWorker"
#define UPDATE_TASK_WORKER_STACK_SIZE 5120

// The worker thread is created but not started.
UpdateTask* update_task_alloc(void);
// Joins the worker first.
void update_task_free(UpdateTask* task);
// Null clears it. The service clears it before freeing the task.
void update_task_set_progress_callback(UpdateTask* task, UpdateProgressCallback callback, void* context);
// Starting a task whose worker is not stopped stops the system.
void update_task_start(UpdateTask* task);
bool update_task_is_running(UpdateTask* task);
const UpdateTaskState* update_task_get_state(UpdateTask* task);

// The one reporting operation: stage 0 updates the current stage's percentage; stages 1..12 move the
// run on; stage 13 records the failure at the current stage and percentage (once).
void update_task_set_progress(UpdateTask* task, UpdateTaskStage stage, uint8_t progress);
// The error table's text for a failure at `stage` and `percent`, or "Unknown error".
const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent);

// For the worker.
// Stage 1: device check, pointer file, session flags, manifest checks, the run's groups, file checks.
bool update_task_parse_manifest(UpdateTask* task);
// Closes the task's file if open, then opens `path` read-only (existing only).
bool update_task_open_file(UpdateTask* task, const char* path);
void update_task_close_file(UpdateTask* task);
bool update_task_check_file_exists(UpdateTask* task, const char* path);

// The weight of a stage in the overall percentage and the group it belongs to.
uint8_t update_task_get_stage_weight(UpdateTaskStage stage);
UpdateTaskStageGroup update_task_get_stage_group(UpdateTaskStage stage);

#ifdef __cplusplus
}
#endif
