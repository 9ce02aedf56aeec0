/*
 * Carries the start-up thread from bare board to running services. init_task initialises the
 * hardware and the log port, has marlock_init report the build and start the services, and then
 * stays in the scrubber for good.
 */
#include "kelo/marlock.h"

#include "firmware_applications/applications.h"
#include "kelo/core/log.h"
#include "kelo/kelo.h"
#include "kelo_hal_init.h"
#include "kelo_hal_nvm.h"
#include "kelo_hal_serial.h"
#include "kelo_hal_version.h"

#define TAG "Marlock"

extern "C" {

void marlock_print_version(const char* target, const Version* version) {
    // version_get_version answers null with the running build's own text, so without this exit an
    // absent record would be printed as this build.
    if (version == nullptr) {
        KELO_LOG_I(TAG, "No build info for %s", target);
        return;
    }
    KELO_LOG_I(TAG, "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
               target, version_get_version(version), version_get_builddate(version), version_get_githash(version),
               version_get_gitbranchnum(version), version_get_dirty_flag(version) ? " (dirty)" : "",
               version_get_gitbranch(version));
}

void marlock_init(void) {
    marlock_print_version("Firmware", kelo_hal_version_get_firmware_version());
    KELO_LOG_I(TAG, "Boot mode %d", static_cast<int>(kelo_hal_nvm_get_boot_mode()));
    marlock_init_services();
    KELO_LOG_I(TAG, "Startup complete");
}

// No return value is needed at the end, because kelo_background is declared noreturn.
int32_t init_task(void*) {
    kelo_hal_init();
    // From here the log goes out on its serial port; everything logged before reached no output.
    kelo_hal_serial_control_set_logging_config(KeloHalSerialIdUsart6, 230400);
    marlock_init();
    kelo_background();
}

}  // extern "C"
