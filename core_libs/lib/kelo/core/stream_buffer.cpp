/*
 * Wraps a statically created kernel stream buffer and adds event loop notification to it. Sending
 * and receiving pick the interrupt or the thread variant of the kernel call, then may tell the
 * event loop link that bytes arrived or space was freed. The loop in turn reads the present level
 * through the contract's two functions. The object owns its byte storage, and both are allocated
 * and released together, outside interrupts only.
 */
#include "kelo/core/stream_buffer.h"

#include "check.h"
#include "memmgr.h"

namespace {

StreamBufferHandle_t handle(KeloStreamBuffer* s) { return reinterpret_cast<StreamBufferHandle_t>(&s->container); }

bool in_isr() { return xPortIsInsideInterrupt() != pdFALSE; }

KeloEventLoopLink* get_link(void* object) {
    kelo_assert(object != nullptr);
    return &static_cast<KeloStreamBuffer*>(object)->event_loop_link;
}

bool get_level(void* object, KeloEventLoopEvent direction) {
    auto* s = static_cast<KeloStreamBuffer*>(object);
    if (direction == KeloEventLoopEventIn) return xStreamBufferBytesAvailable(handle(s)) > 0;
    if (direction == KeloEventLoopEventOut) return xStreamBufferSpacesAvailable(handle(s)) > 0;
    kelo_crash();
}

}  // namespace

extern "C" {

const KeloEventLoopContract kelo_stream_buffer_event_loop_contract = {get_link, get_level};

KeloStreamBuffer* kelo_stream_buffer_alloc(size_t size, size_t trigger_level) {
    kelo_check(size != 0);
    kelo_check(!in_isr());
    auto* s = static_cast<KeloStreamBuffer*>(kelo_malloc(sizeof(KeloStreamBuffer)));
    s->buffer = static_cast<uint8_t*>(kelo_malloc(size + 1));
    s->trigger_level = trigger_level;
    // A kernel stream buffer of length N holds N - 1 bytes: size + 1 makes exactly `size` fit.
    kelo_check(xStreamBufferCreateStatic(size + 1, trigger_level, s->buffer, &s->container) == handle(s));
    return s;
}

void kelo_stream_buffer_free(KeloStreamBuffer* s) {
    kelo_check(s != nullptr);
    kelo_check(!in_isr());
    // A subscribed event loop would keep a link into freed memory, so both directions must be
    // unsubscribed before the object goes.
    kelo_check(s->event_loop_link.item_in == nullptr && s->event_loop_link.item_out == nullptr);
    vStreamBufferDelete(handle(s));
    kelo_free(s->buffer);
    kelo_free(s);
}

size_t kelo_stream_buffer_send(KeloStreamBuffer* s, const void* data, size_t length, uint32_t timeout) {
    kelo_check(s != nullptr);
    size_t stored;
    // An interrupt must not block, so `timeout` is ignored there and fewer than `length` bytes may
    // be stored.
    if (in_isr()) {
        BaseType_t woken = pdFALSE;
        stored = xStreamBufferSendFromISR(handle(s), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        stored = xStreamBufferSend(handle(s), data, length, timeout);
    }
    // The loop hears of input under the same threshold as a blocked reader: with a trigger level
    // of 4, storing 3 bytes into an empty buffer stays silent and the next byte notifies.
    if (stored > 0 && xStreamBufferBytesAvailable(handle(s)) >= s->trigger_level) {
        kelo_event_loop_link_notify(&s->event_loop_link, KeloEventLoopEventIn);
    }
    return stored;
}

size_t kelo_stream_buffer_receive(KeloStreamBuffer* s, void* data, size_t length, uint32_t timeout) {
    kelo_check(s != nullptr);
    size_t taken;
    if (in_isr()) {
        BaseType_t woken = pdFALSE;
        taken = xStreamBufferReceiveFromISR(handle(s), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        taken = xStreamBufferReceive(handle(s), data, length, timeout);
    }
    if (taken > 0) kelo_event_loop_link_notify(&s->event_loop_link, KeloEventLoopEventOut);
    return taken;
}

size_t kelo_stream_buffer_bytes_available(KeloStreamBuffer* s) {
    kelo_check(s != nullptr);
    return xStreamBufferBytesAvailable(handle(s));
}

}  // extern "C"
