/*
 * Loading and deleting share only the file's path: the load fills the struct with defaults and
 * lets the JSON override them through one table of keys and member pointers, while the delete goes
 * straight to the storage service.
 */
#include "session/updater_session_config.h"

#include "kelo/core/check.h"
#include "kelo/core/record.h"
#include "storage.h"
#include "toolbox/json_helper.h"

namespace {

// A new flag needs a struct member and a row in the table; both loops in the load then cover it.
struct Flag {
    const char* key;
    bool UpdaterSessionConfig::*field;
};

// In the file's documented order.
constexpr Flag kFlags[] = {
    {"do_update_u5_firmware", &UpdaterSessionConfig::do_update_u5_firmware},
    {"do_update_917_firmware", &UpdaterSessionConfig::do_update_917_firmware},
    {"do_update_917_radio_stack", &UpdaterSessionConfig::do_update_917_radio_stack},
    {"do_update_resources", &UpdaterSessionConfig::do_update_resources},
};

}  // namespace

extern "C" {

bool updater_session_config_load(UpdaterSessionConfig* config) {
    kelo_check(config != nullptr);
    // Set before the open, so the early error return still leaves usable values.
    for (const Flag& flag : kFlags) config->*flag.field = true;

    JsonConfig* json = json_config_alloc();
    if (json_config_open(json, UPDATER_SESSION_CONFIG_PATH) == JsonConfigStatusError) {
        json_config_free(json);
        return false;
    }
    const bool fallback = true;
    // A missing or mistyped key takes the default, which the reader stores for the write at free.
    for (const Flag& flag : kFlags) json_config_read_bool(json, flag.key, &(config->*flag.field), &fallback);
    // The flags are already filled in here, so false means only that saving failed.
    return json_config_free(json) == JsonConfigStatusOk;
}

bool updater_session_config_delete(void) {
    Storage* storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
    const FS_Error error = storage_common_remove(storage, UPDATER_SESSION_CONFIG_PATH);
    kelo_record_close(RECORD_STORAGE);
    // A repeated delete therefore also succeeds.
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

}  // extern "C"
