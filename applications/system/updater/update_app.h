// The updater service ("UpdaterSvc"): creates the update task, starts its worker and then only follows
// the task's progress reports. A successful run ends in a device reset (by the task); after a failure
// the device stays as it is.
//
// The install, success and fail scenes on the two displays come with the GUI; until then a report is
// kept as the last status text and overall percentage.
#pragma once

#include <stdint.h>

#include "kelo/core/event_loop.h"
#include "storage.h"
#include "worker/update_task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Storage* storage;            // the "storage" record
    KeloEventLoop* event_loop;   // the service's own loop; nothing is subscribed
    UpdateTask* update_task;     // owned
    const char* update_status;   // the last status text; borrowed from the task, valid during one report
    uint8_t update_percent;      // the last overall percentage
} UpdaterApp;

// The service thread's body: allocates the application, runs its event loop, frees it, returns 0.
int32_t updater_srv(void* context);

// Opens "storage", allocates the task and the event loop, registers the progress callback and starts the
// worker. Runs on the service thread.
UpdaterApp* updater_alloc(void);
void updater_free(UpdaterApp* app);

// The task's progress callback (on the worker thread).
void updater_task_on_progress(const char* status, UpdateTaskStage stage, uint8_t percent, void* context);

#ifdef __cplusplus
}
#endif
