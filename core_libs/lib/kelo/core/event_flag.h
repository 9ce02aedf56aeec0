// Event flags: 24 usable bits over a kernel event group. The usual use is a one-shot completion
// signal: allocate, hand over with a request, wait for bit 0, free.
#pragma once

#include <stdint.h>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "kelo/core/event_loop_link.h"
#include "kelo/core/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    StaticEventGroup_t container;  // first: the kernel's handle is the wrapper's address
    KeloEventLoopLink event_loop_link;
} KeloEventFlag;

// Requesters allocate one, send it with the request and wait on bit 0; the service sets bit 0.
typedef KeloEventFlag* KeloApiLock;

#define KELO_EVENT_FLAG_MASK 0x00FFFFFFU

KeloEventFlag* kelo_event_flag_alloc(void);
void kelo_event_flag_free(KeloEventFlag* flag);
uint32_t kelo_event_flag_set(KeloEventFlag* flag, uint32_t flags);
uint32_t kelo_event_flag_clear(KeloEventFlag* flag, uint32_t flags);
uint32_t kelo_event_flag_get(KeloEventFlag* flag);
uint32_t kelo_event_flag_wait(KeloEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
