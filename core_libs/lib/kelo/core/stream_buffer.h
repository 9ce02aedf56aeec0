// Stream buffers: bytes from one writer (typically a receive interrupt) to one reader thread; a blocked
// reader wakes once the trigger level is stored. Subscribable by an event loop.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOS.h"
#include "kelo/core/event_loop_link.h"
#include "kelo/core/kernel.h"
#include <stream_buffer.h>  // the kernel's (this header shares its name)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    StaticStreamBuffer_t container;  // first: the kernel's handle is the wrapper's address
    KeloEventLoopLink event_loop_link;
    uint8_t* buffer;  // size + 1 bytes, allocated with the object
    size_t trigger_level;
} KeloStreamBuffer;

extern const KeloEventLoopContract kelo_stream_buffer_event_loop_contract;

KeloStreamBuffer* kelo_stream_buffer_alloc(size_t size, size_t trigger_level);
void kelo_stream_buffer_free(KeloStreamBuffer* stream_buffer);
size_t kelo_stream_buffer_send(KeloStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout);
size_t kelo_stream_buffer_receive(KeloStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout);
size_t kelo_stream_buffer_bytes_available(KeloStreamBuffer* stream_buffer);

#ifdef __cplusplus
}
#endif
