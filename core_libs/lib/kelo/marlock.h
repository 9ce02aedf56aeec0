// Start-up of the updater image: the start-up thread's body, the build block and the services.
#pragma once

#include <stdint.h>

#include "version/version.h"

#ifdef __cplusplus
extern "C" {
#endif

// Body of the "Init" thread: board initialisation, log port, services, then the scrubber.
int32_t init_task(void* context);
// Prints the build block and the boot mode, starts the services, prints completion.
void marlock_init(void);
// Logs the build block of one component (or "No build info for ..." without a record).
void marlock_print_version(const char* target, const Version* version);

#ifdef __cplusplus
}
#endif
