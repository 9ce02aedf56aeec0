// Inside the update task: the worker's stages and callbacks (update_task_worker.cpp) and the task's own
// helpers. Stage operations log under the tag "UpdateTask".
#pragma once

#include "toolbox/tar/tar_archive.h"
#include "worker/update_task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Context of the unpack callback.
typedef struct {
    UpdateTask* update_task;
    TarArchive* archive;
} TarUnpackProgress;

// The worker thread's body (context: the task): 0 when the run succeeded, -1 when it failed.
int32_t update_task_worker_general(void* context);
// After the thread stops: a successful run deletes the session file, waits 10 ms and resets the device.
void update_task_worker_state_callback(KeloThread* thread, KeloThreadState state, void* context);

// The stages, in the order the worker runs them.
bool update_task_write_dfu(UpdateTask* task);
bool update_task_write_917(UpdateTask* task, bool use_stack_image);
bool update_task_handle_resources(UpdateTask* task);
void update_task_cleanup_resources(UpdateTask* task);

// The set of groups the loaded manifest and the session flags plan (Prepare always).
uint8_t update_task_get_task_groups(UpdateTask* task);
bool update_task_is_planned(const UpdateTask* task, UpdateTaskStageGroup group);
// A path of the loaded manifest (empty when it names none).
const char* update_task_get_manifest_path(UpdateTask* task, UpdateManifestPath path);

// Callbacks of the stages.
void update_task_file_progress(uint8_t progress, void* context);
bool update_task_flash_program_page(uint8_t page_index, const uint8_t* data, uint16_t length);
bool update_task_compare_flash(uint8_t page_index, const uint8_t* data, uint16_t length);
// An address the DfuSe walk may touch: from the flash base up to and including the flash end, so that an
// element may end exactly at the end.
bool check_address_boundaries(size_t address);
bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context);
// The unpack percentage at `position` of an archive of `size` bytes: position × 100 / (size + 1).
uint8_t update_task_unpack_percent(uint32_t position, uint32_t size);

#ifdef __cplusplus
}
#endif
