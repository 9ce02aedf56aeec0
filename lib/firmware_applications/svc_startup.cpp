#include "firmware_applications/applications.h"
#include "kelo/core/log.h"

#define TAG "SvcStartup"

extern "C" void marlock_init_services(void) {
    KELO_LOG_I(TAG, "Starting %d services", static_cast<int>(MARLOCK_SERVICES_COUNT));
    for (size_t i = 0; i < MARLOCK_SERVICES_COUNT; ++i) {
        const MarlockInternalApplication& service = MARLOCK_SERVICES[i];
        KELO_LOG_D(TAG, "Starting service %s", service.name);
        KeloThread* thread = kelo_thread_alloc_service(service.name, service.stack_size, service.app, nullptr);
        kelo_thread_set_appid(thread, service.appid);
        // A service outranks this thread: it runs until it first blocks before start returns.
        kelo_thread_start(thread);
    }
}
