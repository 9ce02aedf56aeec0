/*
 * Wraps a kernel queue and its message storage in one object that threads, interrupts and an event
 * loop can share. Put and get choose the kernel's blocking or interrupt form from the calling
 * context, and after a successful transfer they notify the event loop link of the direction that
 * changed. The contract lets a loop ask for the current state, which it answers through the count
 * and space calls.
 */
#include "message_queue.h"

#include "check.h"
#include "memmgr.h"

namespace {

QueueHandle_t handle(KeloMessageQueue* queue) { return reinterpret_cast<QueueHandle_t>(&queue->container); }

// In interrupt context, or with interrupts masked in a thread, only the non-blocking forms apply.
bool isr_rules() { return kelo_kernel_is_irq_or_masked(); }

// A timeout of 0 means the queue was full or empty at that moment; with any other value the wait
// ran out.
KeloStatus failure(uint32_t timeout) { return timeout == 0 ? KeloStatusErrorResource : KeloStatusErrorTimeout; }

KeloEventLoopLink* get_link(void* object) {
    kelo_assert(object != nullptr);
    return &static_cast<KeloMessageQueue*>(object)->event_loop_link;
}

// A direction other than exactly In or Out ends in a crash, not in false.
bool get_level(void* object, KeloEventLoopEvent direction) {
    auto* queue = static_cast<KeloMessageQueue*>(object);
    if (direction == KeloEventLoopEventIn) return kelo_message_queue_get_count(queue) > 0;
    if (direction == KeloEventLoopEventOut) return kelo_message_queue_get_space(queue) > 0;
    kelo_crash();
}

// Called only once the kernel queue has changed, so a level check made in response already sees
// the new message or free slot.
KeloStatus notify(KeloMessageQueue* queue, KeloEventLoopEvent direction) {
    kelo_event_loop_link_notify(&queue->event_loop_link, direction);
    return KeloStatusOk;
}

}  // namespace

extern "C" {

const KeloEventLoopContract kelo_message_queue_event_loop_contract = {get_link, get_level};

KeloMessageQueue* kelo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    kelo_check(msg_count != 0 && msg_size != 0);
    kelo_check(!isr_rules());
    auto* queue = static_cast<KeloMessageQueue*>(kelo_malloc(sizeof(KeloMessageQueue)));
    // Two messages of 4 bytes need 8 bytes here. The kernel queue works directly in this storage,
    // so it must live as long as the queue.
    queue->buffer = static_cast<uint8_t*>(kelo_malloc(msg_count * msg_size));
    QueueHandle_t created = xQueueCreateStatic(msg_count, msg_size, queue->buffer, &queue->container);
    // handle() computes the handle by a cast instead of storing it, which holds only if the kernel
    // returns the container's own address.
    kelo_check(created == handle(queue));
    return queue;
}

KeloStatus kelo_message_queue_put(KeloMessageQueue* queue, const void* message, uint32_t timeout) {
    kelo_check(queue != nullptr);
    if (message == nullptr) return KeloStatusErrorParameter;
    if (isr_rules()) {
        // Waiting is impossible here, so a non-zero timeout is refused before the queue is
        // touched, even if there is room.
        if (timeout != 0) return KeloStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueSendToBackFromISR(handle(queue), message, &woken) != pdPASS) return KeloStatusErrorResource;
        portYIELD_FROM_ISR(woken);
        return notify(queue, KeloEventLoopEventIn);
    }
    if (xQueueSendToBack(handle(queue), message, timeout) != pdPASS) return failure(timeout);
    return notify(queue, KeloEventLoopEventIn);
}

KeloStatus kelo_message_queue_get(KeloMessageQueue* queue, void* message, uint32_t timeout) {
    kelo_check(queue != nullptr);
    if (message == nullptr) return KeloStatusErrorParameter;
    if (isr_rules()) {
        if (timeout != 0) return KeloStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueReceiveFromISR(handle(queue), message, &woken) != pdPASS) return KeloStatusErrorResource;
        portYIELD_FROM_ISR(woken);
        // Removing a message frees a slot, hence Out where put reports In.
        return notify(queue, KeloEventLoopEventOut);
    }
    if (xQueueReceive(handle(queue), message, timeout) != pdPASS) return failure(timeout);
    return notify(queue, KeloEventLoopEventOut);
}

uint32_t kelo_message_queue_get_count(KeloMessageQueue* queue) {
    kelo_check(queue != nullptr);
    if (xPortIsInsideInterrupt() != pdFALSE) return uxQueueMessagesWaitingFromISR(handle(queue));
    return uxQueueMessagesWaiting(handle(queue));
}

uint32_t kelo_message_queue_get_space(KeloMessageQueue* queue) {
    kelo_check(queue != nullptr);
    if (xPortIsInsideInterrupt() != pdFALSE) {
        // The previous mask is kept and put back, so an interrupt that was already masked stays so
        // afterwards.
        const UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
        const uint32_t space = uxQueueSpacesAvailable(handle(queue));
        taskEXIT_CRITICAL_FROM_ISR(mask);
        return space;
    }
    return uxQueueSpacesAvailable(handle(queue));
}

}  // extern "C"
