/*
 * Runs the update as a service: the service thread sets up the task, starts its worker and then
 * stays in an event loop, while progress reports arrive on the worker thread and are stored in the
 * app and logged when they are final. The callback is in place before the worker starts and is
 * removed before the task is freed.
 */
#include "update_app.h"

#include "kelo/core/check.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/record.h"

#define TAG "Updater"

namespace {

// Until the scenes show it, the outcome of the run goes to the log: the error text and its code
// ("#[stage-percent]") on one line.
void log_outcome(const char* status, UpdateTaskStage stage) {
    if (stage == UpdateTaskStageCompleted) {
        KELO_LOG_I(TAG, "Update complete, restarting device");
    } else if (stage > UpdateTaskStageCompleted) {
        // Works on a copy, since the status text belongs to the task. Only the first line break is
        // replaced: "HW Target mismatch\n#[1-41]" is logged as "HW Target mismatch #[1-41]".
        KeloString* line = kelo_string_alloc_set_str(status);
        const size_t at = kelo_string_search_char(line, '\n', 0);
        if (at != KELO_STRING_FAILURE) kelo_string_replace_at(line, at, 1, " ");
        KELO_LOG_E(TAG, "Update failed: %s", kelo_string_get_cstr(line));
        kelo_string_free(line);
    }
}

}  // namespace

extern "C" {

UpdaterApp* updater_alloc(void) {
    auto* app = static_cast<UpdaterApp*>(kelo_malloc(sizeof(UpdaterApp)));
    app->storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
    app->update_task = update_task_alloc();
    app->event_loop = kelo_event_loop_alloc();
    update_task_set_progress_callback(app->update_task, updater_task_on_progress, app);
    update_task_start(app->update_task);
    return app;
}

// Reached once the event loop returns. Removing the callback first keeps later reports from
// touching the freed app.
void updater_free(UpdaterApp* app) {
    kelo_check(app != nullptr);
    kelo_event_loop_free(app->event_loop);
    update_task_set_progress_callback(app->update_task, nullptr, nullptr);
    update_task_free(app->update_task);
    kelo_record_close(RECORD_STORAGE);
    kelo_free(app);
}

void updater_task_on_progress(const char* status, UpdateTaskStage stage, uint8_t percent, void* context) {
    auto* app = static_cast<UpdaterApp*>(context);
    kelo_check(app != nullptr);
    app->update_status = status;
    app->update_percent = percent;
    log_outcome(status, stage);
}

int32_t updater_srv(void*) {
    UpdaterApp* app = updater_alloc();
    kelo_event_loop_run(app->event_loop);
    updater_free(app);
    return 0;
}

}  // extern "C"
