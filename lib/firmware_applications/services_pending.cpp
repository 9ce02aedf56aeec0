// Services whose implementation has not landed yet: each waits forever without logging, so that
// start-up and the services table behave as they will with the real service. A service's own folder
// replaces its entry here when it lands.
#include "firmware_applications/applications.h"

namespace {

int32_t wait_forever() {
    for (;;) vTaskSuspend(nullptr);
}

}  // namespace

extern "C" {

int32_t power_srv_app(void*) { return wait_forever(); }
int32_t back_display_srv(void*) { return wait_forever(); }
int32_t front_display_srv(void*) { return wait_forever(); }
int32_t gui_srv(void*) { return wait_forever(); }

}  // extern "C"
