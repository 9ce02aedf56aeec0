// Message queues: fixed-size messages copied by value, first in first out, over a kernel queue.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOS.h"
#include "kelo/core/event_loop_link.h"
#include "kelo/core/kernel.h"
#include "queue.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    StaticQueue_t container;  // first: the kernel's handle is the wrapper's address
    KeloEventLoopLink event_loop_link;
    uint8_t* buffer;  // msg_count * msg_size bytes, allocated with the object
} KeloMessageQueue;

// In: at least one message is queued. Out: at least one slot is free.
extern const KeloEventLoopContract kelo_message_queue_event_loop_contract;

KeloMessageQueue* kelo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
KeloStatus kelo_message_queue_put(KeloMessageQueue* queue, const void* message, uint32_t timeout);
KeloStatus kelo_message_queue_get(KeloMessageQueue* queue, void* message, uint32_t timeout);
uint32_t kelo_message_queue_get_count(KeloMessageQueue* queue);
uint32_t kelo_message_queue_get_space(KeloMessageQueue* queue);

#ifdef __cplusplus
}
#endif
