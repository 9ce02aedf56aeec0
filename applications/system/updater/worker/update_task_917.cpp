// Uploading the SiWx917's images: the radio stack ("917 NWP") and the firmware ("917 FW").
//
// The upload runs the co-processor's bootloader dialog (sl_updater: reset into the bootloader, the text
// menu, the Kermit transfer, the install verdict) up to three times down the baud ladder. That dialog is
// not part of this build yet, so an upload cannot succeed: the stage is entered and fails, and a package
// that plans a co-processor group ends in the error state instead of reporting an image it never sent.
#include "kelo/core/check.h"
#include "kelo/core/log.h"
#include "worker/update_task_i.h"

#define TAG "UpdateTask"

extern "C" {

bool update_task_write_917(UpdateTask* task, bool use_stack_image) {
    kelo_check(task != nullptr);
    const char* kind = use_stack_image ? "917 NWP" : "917 FW";
    const UpdateManifestPath image = use_stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917;
    const char* path = update_task_get_manifest_path(task, image);
    KELO_LOG_I(TAG, "Starting %s update from: %s", kind, path);
    update_task_set_progress(task, use_stack_image ? UpdateTaskStage917RadioWrite : UpdateTaskStage917Write, 0);
    KELO_LOG_E(TAG, "%s update failed: no SiWx917 bootloader dialog in this build", kind);
    return false;
}

}  // extern "C"
