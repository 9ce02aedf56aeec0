// The services table: the services the start-up thread starts, in order, each on its own thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kelo/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    MarlockInternalApplicationFlagDefault = 0,
    MarlockInternalApplicationFlagInsomniaSafe = 1,
} MarlockInternalApplicationFlag;

typedef struct {
    KeloThreadCallback app;  // runs as the thread body; must never return
    const char* name;
    const char* appid;
    size_t stack_size;
    MarlockInternalApplicationFlag flags;
} MarlockInternalApplication;

extern const MarlockInternalApplication MARLOCK_SERVICES[];
extern const size_t MARLOCK_SERVICES_COUNT;

// Starts every service of the table in table order.
void marlock_init_services(void);

// The services' entry points.
int32_t storage_srv(void* context);
int32_t power_srv_app(void* context);
int32_t back_display_srv(void* context);
int32_t front_display_srv(void* context);
int32_t gui_srv(void* context);
int32_t updater_srv(void* context);

#ifdef __cplusplus
}
#endif
