// Stream buffers: one writer, one reader. Each side blocks on its task notification (index 0); the
// reader is woken once the trigger level is reached. As in FreeRTOS, a buffer of length N (its storage
// bytes) holds N - 1 bytes: one byte always stays free so that full and empty differ.
#include <cstring>
#include <new>

#include "kernel.h"
#include "stream_buffer.h"

using rtos::Tcb;

// Moves bytes from a writer to a reader through a ring in caller-supplied or heap storage. Task
// and interrupt calls share write_bytes, which advances tail, and read_bytes, which advances head;
// after a transfer, release notifies the task recorded as waiting on the other side. A task call
// records itself inside a critical section and then sleeps in xTaskGenericNotifyWait, while the
// FromISR calls mask interrupts and do not block. A create call has to come first, since it sets
// the magic that the other calls check; deleting clears it again.
struct StreamBufferDef_t {
    uint32_t magic;
    bool dynamic;
    size_t length;  // storage bytes: the capacity is one less
    size_t head;    // next byte to read
    size_t tail;    // next byte to write
    size_t trigger;
    uint8_t* storage;
    Tcb* waiting_receive;
    Tcb* waiting_send;
};

// init constructs the control record inside memory sized as StaticStreamBuffer_t, so it has to fit
// there.
static_assert(sizeof(StreamBufferDef_t) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t too small");

namespace {

constexpr uint32_t kStreamMagic = 0x5B5B0001;

void check(const StreamBufferDef_t* s) { configASSERT(s != nullptr && s->magic == kStreamMagic); }

// Adding length before subtracting keeps the unsigned difference from going negative once tail has
// wrapped. With length 8, head 6 and tail 2, it gives (2 + 8 - 6) % 8 = 4; head == tail gives 0,
// which means empty.
size_t available(const StreamBufferDef_t* s) { return (s->tail + s->length - s->head) % s->length; }
size_t capacity(const StreamBufferDef_t* s) { return s->length - 1; }
size_t space(const StreamBufferDef_t* s) { return capacity(s) - available(s); }

// Copies at most the free space and returns the number copied, so a short write is normal. The
// caller must keep the other side out, by critical section or interrupt mask. With length 8, head
// 3, tail 6 and count 4, space is 4: two bytes go to offsets 6 and 7, tail wraps to 0, two more go
// to 0 and 1, and tail ends at 2.
size_t write_bytes(StreamBufferDef_t* s, const uint8_t* data, size_t count) {
    count = count < space(s) ? count : space(s);
    for (size_t done = 0; done < count;) {
        // A chunk stops at the end of the storage, so the loop runs at most twice: up to the end,
        // then from offset 0.
        size_t chunk = s->length - s->tail;
        if (chunk > count - done) chunk = count - done;
        std::memcpy(s->storage + s->tail, data + done, chunk);
        s->tail = (s->tail + chunk) % s->length;
        done += chunk;
    }
    return count;
}

// Mirror of write_bytes: takes at most what is stored and moves only head. A count of 0 skips the
// loop, so a null data pointer is not touched then.
size_t read_bytes(StreamBufferDef_t* s, uint8_t* data, size_t count) {
    count = count < available(s) ? count : available(s);
    for (size_t done = 0; done < count;) {
        size_t chunk = s->length - s->head;
        if (chunk > count - done) chunk = count - done;
        std::memcpy(data + done, s->storage + s->head, chunk);
        s->head = (s->head + chunk) % s->length;
        done += chunk;
    }
    return count;
}

// Notifies and forgets the waiting side, if any.
void release(Tcb** waiting, BaseType_t* woken, bool from_isr) {
    if (*waiting == nullptr) return;
    Tcb* t = *waiting;
    *waiting = nullptr;
    // eNoAction leaves the task's notification value alone; only the state becomes Received, which
    // ends the wait.
    if (from_isr) xTaskGenericNotifyFromISR(t, tskDEFAULT_INDEX_TO_NOTIFY, 0, eNoAction, nullptr, woken);
    else xTaskGenericNotify(t, tskDEFAULT_INDEX_TO_NOTIFY, 0, eNoAction, nullptr);
}

// The value-initialisation zeroes the rest of the record: head and tail equal (empty), nobody
// waiting, not dynamic. A trigger of 0 becomes 1, so the reader is not woken without data.
StreamBufferDef_t* init(void* memory, size_t length, size_t trigger, uint8_t* storage) {
    auto* s = new (memory) StreamBufferDef_t{};
    s->magic = kStreamMagic;
    s->length = length;
    s->trigger = trigger == 0 ? 1 : trigger;
    s->storage = storage;
    return s;
}

}  // namespace

extern "C" {

StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t size, size_t trigger, BaseType_t is_message_buffer,
                                                      uint8_t* const storage, StaticStreamBuffer_t* const buffer) {
    rtos::KernelCall call;
    configASSERT(is_message_buffer == pdFALSE);  // message buffers are not used by this image
    configASSERT(storage != nullptr && buffer != nullptr && size > 0 && trigger <= size);
    return init(buffer, size, trigger, storage);  // holds size - 1 bytes
}

#if configSUPPORT_DYNAMIC_ALLOCATION
// Record and storage share one allocation, with the record at its start, so freeing the handle
// frees both. A size of 16 gives length 17 and room for 16 bytes. Returns null when the heap
// cannot supply the block.
StreamBufferHandle_t xStreamBufferGenericCreate(size_t size, size_t trigger, BaseType_t is_message_buffer) {
    rtos::KernelCall call;
    configASSERT(is_message_buffer == pdFALSE && size > 0 && trigger <= size);
    // One byte more than asked, so that `size` bytes fit.
    auto* memory = static_cast<uint8_t*>(pvPortMalloc(sizeof(StaticStreamBuffer_t) + size + 1));
    if (memory == nullptr) return nullptr;
    StreamBufferDef_t* s = init(memory, size + 1, trigger, memory + sizeof(StaticStreamBuffer_t));
    s->dynamic = true;
    return s;
}
#endif

void vStreamBufferDelete(StreamBufferHandle_t s) {
    rtos::KernelCall call;
    check(s);
    // Cleared before the memory goes back, so that check rejects a static buffer's handle after
    // deletion. Static storage stays with its creator.
    s->magic = 0;
#if configSUPPORT_DYNAMIC_ALLOCATION
    if (s->dynamic) vPortFree(s);
#endif
}

// Waits until the whole request fits, or the whole capacity if the request is larger, then writes
// once. When time runs out it still writes what fits, so the result may be anything from 0 to
// count. With ticks 0 the first failed space test ends the loop at once.
size_t xStreamBufferSend(StreamBufferHandle_t s, const void* data, size_t count, TickType_t ticks) {
    rtos::KernelCall call;
    check(s);
    configASSERT(data != nullptr || count == 0);
    configASSERT(!rtos::in_isr());
    // More than the buffer can ever hold: wait until it is empty, then write what fits.
    const size_t required = count < capacity(s) ? count : capacity(s);
    // Fixed once before the loop: a wake-up that freed too little space goes round again with only
    // the time left, not a fresh time-out.
    const rtos::Deadline deadline(ticks);
    for (;;) {
        taskENTER_CRITICAL();
        if (space(s) >= required) {
            taskEXIT_CRITICAL();
            break;
        }
        TickType_t remaining = 0;
        if (!deadline.remaining(&remaining)) {
            taskEXIT_CRITICAL();
            break;
        }
        // Drops a stale notification, which would otherwise end the next wait immediately. It has
        // to happen before the task is recorded as waiting: a reader that runs between leaving the
        // critical section and the wait then leaves the state Received, and the wait returns
        // without sleeping.
        xTaskGenericNotifyStateClear(nullptr, tskDEFAULT_INDEX_TO_NOTIFY);
        configASSERT(s->waiting_send == nullptr);  // one writer at a time
        s->waiting_send = rtos::current_task();
        taskEXIT_CRITICAL();
        xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, 0, 0, nullptr, remaining);
        // After a time-out no reader has cleared the slot, and the next pass or call asserts that
        // it is empty.
        s->waiting_send = nullptr;
    }
    taskENTER_CRITICAL();
    const size_t written = write_bytes(s, static_cast<const uint8_t*>(data), count);
    // The test is on the total stored, not on this write: with trigger 4 and 3 bytes waiting, a
    // single further byte wakes the reader.
    if (written > 0 && available(s) >= s->trigger) release(&s->waiting_receive, nullptr, false);
    taskEXIT_CRITICAL();
    return written;
}

// Does not wait for space: bytes that do not fit are left to the caller, who sees them missing
// from the result. woken is set when the released reader outranks the running task.
size_t xStreamBufferSendFromISR(StreamBufferHandle_t s, const void* data, size_t count, BaseType_t* const woken) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    check(s);
    configASSERT(data != nullptr || count == 0);
    const UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    const size_t written = write_bytes(s, static_cast<const uint8_t*>(data), count);
    if (written > 0 && available(s) >= s->trigger) release(&s->waiting_receive, woken, true);
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return written;
}

// Sleeps only when the buffer is empty; bytes already there are returned at once, even below the
// trigger level. It waits a single time, so after a time-out it returns whatever has arrived,
// possibly fewer bytes than the trigger, or 0.
size_t xStreamBufferReceive(StreamBufferHandle_t s, void* data, size_t count, TickType_t ticks) {
    rtos::KernelCall call;
    check(s);
    configASSERT(data != nullptr || count == 0);
    configASSERT(!rtos::in_isr());
    if (ticks != 0) {
        taskENTER_CRITICAL();
        const bool empty = available(s) == 0;
        if (empty) {
            // Same order as in the send: clear the old notification, then register, both in one
            // critical section with the empty test, so a write in between cannot be missed.
            xTaskGenericNotifyStateClear(nullptr, tskDEFAULT_INDEX_TO_NOTIFY);
            configASSERT(s->waiting_receive == nullptr);  // one reader at a time
            s->waiting_receive = rtos::current_task();
        }
        taskEXIT_CRITICAL();
        if (empty) {
            xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, 0, 0, nullptr, ticks);
            s->waiting_receive = nullptr;
        }
    }
    taskENTER_CRITICAL();
    const size_t received = read_bytes(s, static_cast<uint8_t*>(data), count);
    // Each read of at least one byte wakes the writer, even if the space is still too small; the
    // writer's loop tests again.
    if (received > 0) release(&s->waiting_send, nullptr, false);
    taskEXIT_CRITICAL();
    return received;
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t s, void* data, size_t count, BaseType_t* const woken) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    check(s);
    configASSERT(data != nullptr || count == 0);
    const UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    const size_t received = read_bytes(s, static_cast<uint8_t*>(data), count);
    if (received > 0) release(&s->waiting_send, woken, true);
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return received;
}

// A snapshot: the other side may change the figure before the caller uses it.
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t s) {
    rtos::KernelCall call;
    check(s);
    return available(s);
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t s) {
    rtos::KernelCall call;
    check(s);
    return space(s);
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t s) { return xStreamBufferBytesAvailable(s) == 0 ? pdTRUE : pdFALSE; }
// Full means length - 1 bytes stored.
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t s) { return xStreamBufferSpacesAvailable(s) == 0 ? pdTRUE : pdFALSE; }

// Empties the buffer by moving both offsets to 0; trigger level and storage contents stay. With a
// task waiting it changes nothing and returns pdFAIL.
BaseType_t xStreamBufferReset(StreamBufferHandle_t s) {
    rtos::KernelCall call;
    check(s);
    taskENTER_CRITICAL();
    BaseType_t result = pdFAIL;
    // Only while nobody waits on it.
    if (s->waiting_receive == nullptr && s->waiting_send == nullptr) {
        s->head = s->tail = 0;
        result = pdPASS;
    }
    taskEXIT_CRITICAL();
    return result;
}

// Applies from the next write on; it does not itself wake a reader whose data already reaches the
// new level. A level above the storage length is refused and the old one kept.
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t s, size_t trigger) {
    rtos::KernelCall call;
    check(s);
    if (trigger == 0) trigger = 1;
    if (trigger > s->length) return pdFALSE;
    s->trigger = trigger;
    return pdTRUE;
}

}  // extern "C"
