// The update session file: whatever staged the update says which parts of the package to apply.
//
//   /ext/.update_session.json
//   {"do_update_u5_firmware": true, "do_update_917_firmware": true,
//    "do_update_917_radio_stack": true, "do_update_resources": false}
//
// Every flag defaults to true; a flag only allows its group, which runs when the manifest also names its
// file. The worker reads the file while reading the manifest; the task deletes it after a successful run.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATER_SESSION_CONFIG_PATH "/ext/.update_session.json"

typedef struct {
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
} UpdaterSessionConfig;

// Reads the four flags. A missing file is created, and a key that is missing or not a boolean (or a file
// that is empty or not JSON) is written back as true. When the file cannot be opened or read every flag is
// true and the result false; otherwise the result says whether a needed write succeeded.
bool updater_session_config_load(UpdaterSessionConfig* config);
// Removes the file; true when it is gone (removed, or there was none).
bool updater_session_config_delete(void);

#ifdef __cplusplus
}
#endif
