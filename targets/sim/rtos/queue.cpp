// Queues, semaphores and mutexes (with priority inheritance) on one record.
#include <cstring>
#include <new>

#include "kernel.h"
#include "queue.h"
#include "sim_cpu.h"

using rtos::List;
using rtos::Tcb;

// Implements queues, semaphores and mutexes on one record: a count bounded by a length, plus a
// ring buffer when items have a size. Creators set the record up through init; sends go through
// copy_in and receives through copy_out, and a completed transfer wakes the first task waiting on
// the other side. A task call that cannot proceed joins a wait list and retries until its
// deadline, while the FromISR calls try once. Sends and receives change the record inside a
// critical section or under the interrupt mask. Handles must come from the creators here, because
// the calls assert on the magic number.
struct QueueDefinition {
    uint32_t magic;
    uint8_t type;
    bool dynamic;
    UBaseType_t length;     // items, or the maximum count of a semaphore
    UBaseType_t item_size;  // 0 for semaphores and mutexes
    UBaseType_t count;      // items waiting, or the semaphore's count
    // No write index is stored; the free slot follows from read + count. With length 4, read 3 and
    // count 2, the items are in slots 3 and 0 and the next goes to slot 1.
    UBaseType_t read;       // index of the oldest item
    uint8_t* storage;
    // Null while the mutex is free, and also when an interrupt took it.
    Tcb* holder;  // mutexes
    UBaseType_t recursion;
    List senders;
    // Tasks waiting to receive, peek or take. Both lists are ordered by priority, so the front
    // task is the most urgent.
    List receivers;
};

static_assert(sizeof(QueueDefinition) <= sizeof(StaticQueue_t), "StaticQueue_t too small for the queue record");

namespace {

constexpr uint32_t kQueueMagic = 0x9E0E0E01;

bool is_mutex(const QueueDefinition* q) {
    return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

void check(const QueueDefinition* q) { configASSERT(q != nullptr && q->magic == kQueueMagic); }

// Wraps the index itself, so callers may pass read + count without reducing it first. The length
// must not be zero, which the creators assert.
uint8_t* slot(QueueDefinition* q, UBaseType_t index) { return q->storage + (index % q->length) * q->item_size; }

// Copies an item in; returns true when a mutex give made the running task drop its inherited priority.
bool copy_in(QueueDefinition* q, const void* item, BaseType_t position) {
    bool disinherited = false;
    // Without a payload the count carries all the state. For a mutex, the inherited priority has
    // to be dropped before the holder is cleared, since the holder is the task it applies to.
    if (q->item_size == 0) {
        if (is_mutex(q)) {
            disinherited = rtos::priority_disinherit(q->holder);
            q->holder = nullptr;
        }
    } else if (position == queueSEND_TO_FRONT) {
        // Adds the length before subtracting so that the unsigned index cannot go below zero: read
        // 0 in a queue of 5 becomes 4.
        q->read = (q->read + q->length - 1) % q->length;
        std::memcpy(slot(q, q->read), item, q->item_size);
    } else if (position == queueOVERWRITE && q->count == q->length) {
        std::memcpy(slot(q, q->read + q->count - 1), item, q->item_size);
        return false;  // replaced the only item: the count stays
    } else {
        std::memcpy(slot(q, q->read + q->count), item, q->item_size);
    }
    ++q->count;
    return disinherited;
}

// With remove false it is a peek: the item is copied, while read, count and holder stay as they
// were.
void copy_out(QueueDefinition* q, void* buffer, bool remove) {
    if (q->item_size != 0 && buffer != nullptr) std::memcpy(buffer, slot(q, q->read), q->item_size);
    if (!remove) return;
    if (q->item_size != 0) q->read = (q->read + 1) % q->length;
    --q->count;
    // Taken from an interrupt, a mutex has no holder (nor priority inheritance).
    if (is_mutex(q) && !rtos::in_isr()) {
        q->holder = rtos::current_task();
        // There may be no current task, in which case the mutex is taken without a holder. The
        // count records how many mutexes the task holds, for the priority inheritance.
        if (q->holder != nullptr) ++q->holder->mutexes_held;
    }
}

QueueDefinition* init(void* memory, UBaseType_t length, UBaseType_t item_size, uint8_t* storage, uint8_t type) {
    // Value initialisation clears the fields not set below, so every object starts empty, not
    // dynamic and with no waiters. Creators of semaphores and mutexes then adjust the count.
    auto* q = new (memory) QueueDefinition{};
    q->magic = kQueueMagic;
    q->type = type;
    q->length = length;
    q->item_size = item_size;
    q->storage = storage;
    return q;
}

// Reads just the front of the receivers, which is enough because the list is sorted by priority:
// with waiters at 7 and 4 it gives 7. An empty list gives the idle priority.
UBaseType_t highest_waiting_priority(const QueueDefinition* q) {
    const Tcb* t = q->receivers.front_owner<Tcb>();
    return t != nullptr ? t->priority : tskIDLE_PRIORITY;
}

}  // namespace

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                        StaticQueue_t* buffer, uint8_t type) {
    rtos::KernelCall call;
    configASSERT(length > 0 && buffer != nullptr);
    // Storage must be given exactly when items have a size; a semaphore or mutex passes null.
    configASSERT((item_size == 0) == (storage == nullptr));
    return init(buffer, length, item_size, storage, type);
}

#if configSUPPORT_DYNAMIC_ALLOCATION
QueueHandle_t xQueueGenericCreate(UBaseType_t length, UBaseType_t item_size, uint8_t type) {
    rtos::KernelCall call;
    configASSERT(length > 0);
    // One block holds the record followed by its items, so a single vPortFree releases both. Ten
    // items of 4 bytes add 40 bytes after the StaticQueue_t.
    auto* memory = static_cast<uint8_t*>(pvPortMalloc(sizeof(StaticQueue_t) + length * item_size));
    if (memory == nullptr) return nullptr;
    QueueDefinition* q =
        init(memory, length, item_size, item_size != 0 ? memory + sizeof(StaticQueue_t) : nullptr, type);
    q->dynamic = true;
    return q;
}

QueueHandle_t xQueueCreateMutex(uint8_t type) {
    rtos::KernelCall call;
    QueueHandle_t q = xQueueGenericCreate(1, 0, type);
    // A count of 1 means the mutex is free. It is set directly, as a new mutex has no holder or
    // waiters to deal with.
    if (q != nullptr) q->count = 1;
    return q;
}

QueueHandle_t xQueueCreateCountingSemaphore(UBaseType_t max_count, UBaseType_t initial) {
    rtos::KernelCall call;
    configASSERT(max_count > 0 && initial <= max_count);
    // The maximum count becomes the queue length, so a give beyond it finds the object full.
    QueueHandle_t q = xQueueGenericCreate(max_count, 0, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    if (q != nullptr) q->count = initial;
    return q;
}
#endif

QueueHandle_t xQueueCreateMutexStatic(uint8_t type, StaticQueue_t* buffer) {
    rtos::KernelCall call;
    QueueHandle_t q = xQueueGenericCreateStatic(1, 0, nullptr, buffer, type);
    q->count = 1;
    return q;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t max_count, UBaseType_t initial, StaticQueue_t* buffer) {
    rtos::KernelCall call;
    configASSERT(max_count > 0 && initial <= max_count);
    QueueHandle_t q = xQueueGenericCreateStatic(max_count, 0, nullptr, buffer, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    q->count = initial;
    return q;
}

void vQueueDelete(QueueHandle_t q) {
    rtos::KernelCall call;
    check(q);
    // Deleting an object that tasks wait on is a programming error.
    configASSERT(q->senders.empty() && q->receivers.empty());
    // Cleared before the memory is released, so a later call on a deleted static object fails its
    // magic check.
    q->magic = 0;
#if configSUPPORT_DYNAMIC_ALLOCATION
    if (q->dynamic) vPortFree(q);
#endif
}

// The second argument is ignored. Receivers stay blocked because the queue is now empty, but a
// waiting sender has room and is woken.
BaseType_t xQueueGenericReset(QueueHandle_t q, BaseType_t) {
    rtos::KernelCall call;
    check(q);
    taskENTER_CRITICAL();
    q->count = 0;
    q->read = 0;
    if (rtos::wake_first(&q->senders)) rtos::request_switch();
    taskEXIT_CRITICAL();
    return pdPASS;
}

BaseType_t xQueueGenericSend(QueueHandle_t q, const void* item, TickType_t ticks, BaseType_t position) {
    rtos::KernelCall call;
    check(q);
    configASSERT(!rtos::in_isr());
    configASSERT(item != nullptr || q->item_size == 0);
    configASSERT(position != queueOVERWRITE || q->length == 1);
    // Blocking needs a switch to another task, which a suspended scheduler would not make; a call
    // that does not wait is still allowed.
    configASSERT(ticks == 0 || !rtos::scheduler_suspended());
    // Fixed once, outside the loop, so that retries share one timeout. A call with 10 ticks that
    // wakes after 4 and finds the slot taken again waits at most 6 more.
    const rtos::Deadline deadline(ticks);
    for (;;) {
        taskENTER_CRITICAL();
        if (q->count < q->length || position == queueOVERWRITE) {
            // The item goes in before a receiver is woken, since that task runs its own loop again
            // and must find a nonzero count. A switch may be due for either reason: a dropped
            // inherited priority or a more urgent receiver.
            bool switch_due = copy_in(q, item, position);
            if (rtos::wake_first(&q->receivers)) switch_due = true;
            if (switch_due) rtos::request_switch();
            taskEXIT_CRITICAL();
            return pdPASS;
        }
        TickType_t remaining = 0;
        // Tested after the room check, so a call with 0 ticks still gets one try and a task whose
        // time ran out can still use a slot that has come free.
        if (!deadline.remaining(&remaining)) {
            taskEXIT_CRITICAL();
            return errQUEUE_FULL;
        }
        // This only marks the task as blocked; the switch happens on leaving the critical section
        // below. On waking, the loop tests again because another task may have filled the slot
        // first.
        rtos::block_current(&q->senders, remaining);
        taskEXIT_CRITICAL();
    }
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t q, const void* item, BaseType_t* woken, BaseType_t position) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    check(q);
    // An interrupt may give a mutex only when no task holds it.
    configASSERT(!(is_mutex(q) && q->holder != nullptr));
    configASSERT(position != queueOVERWRITE || q->length == 1);
    const UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    BaseType_t result = errQUEUE_FULL;
    if (q->count < q->length || position == queueOVERWRITE) {
        // The result can be dropped: a mutex with a holder was refused above, so no inherited
        // priority is given back here.
        copy_in(q, item, position);
        rtos::note_switch_from_isr(rtos::wake_first(&q->receivers), woken);
        result = pdPASS;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}

BaseType_t xQueueGiveFromISR(QueueHandle_t q, BaseType_t* woken) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    check(q);
    // Limited to objects without a payload, which is why the null item passed on is not read.
    configASSERT(q->item_size == 0);
    return xQueueGenericSendFromISR(q, nullptr, woken, queueSEND_TO_BACK);
}

// Receive, peek and semaphore take share one loop.
static BaseType_t receive(QueueHandle_t q, void* buffer, TickType_t ticks, bool remove) {
    rtos::KernelCall call;
    check(q);
    configASSERT(!rtos::in_isr());
    configASSERT(buffer != nullptr || q->item_size == 0);
    configASSERT(ticks == 0 || !rtos::scheduler_suspended());
    const rtos::Deadline deadline(ticks);
    // Remembers whether this wait raised the holder's priority, so that a timeout takes back only
    // a loan made here.
    bool inherited = false;
    for (;;) {
        taskENTER_CRITICAL();
        if (q->count > 0) {
            copy_out(q, buffer, remove);
            bool switch_due = false;
            // Removing an item frees a slot for a sender. A peek leaves it in place, so the next
            // waiting receiver is woken instead and the item serves each in turn.
            if (remove) switch_due = rtos::wake_first(&q->senders);
            else switch_due = rtos::wake_first(&q->receivers);  // the item is still there for others
            if (switch_due) rtos::request_switch();
            taskEXIT_CRITICAL();
            return pdPASS;
        }
        TickType_t remaining = 0;
        if (!deadline.remaining(&remaining)) {
            // A waiter that gives up no longer lends its priority to the holder.
            if (inherited) rtos::priority_disinherit_after_timeout(q->holder, highest_waiting_priority(q));
            taskEXIT_CRITICAL();
            return errQUEUE_EMPTY;
        }
        // Repeated before each block, because the mutex may have passed to another holder since
        // the last try.
        if (is_mutex(q) && rtos::priority_inherit(q->holder)) inherited = true;
        rtos::block_current(&q->receivers, remaining);
        taskEXIT_CRITICAL();
    }
}

BaseType_t xQueueReceive(QueueHandle_t q, void* buffer, TickType_t ticks) { return receive(q, buffer, ticks, true); }
BaseType_t xQueuePeek(QueueHandle_t q, void* buffer, TickType_t ticks) { return receive(q, buffer, ticks, false); }
// The null buffer limits this to semaphores and mutexes; on a queue with sized items it trips the
// assertion in receive.
BaseType_t xQueueSemaphoreTake(QueueHandle_t q, TickType_t ticks) { return receive(q, nullptr, ticks, true); }

BaseType_t xQueueReceiveFromISR(QueueHandle_t q, void* buffer, BaseType_t* woken) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    check(q);
    const UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    BaseType_t result = pdFAIL;
    if (q->count > 0) {
        copy_out(q, buffer, true);
        rtos::note_switch_from_isr(rtos::wake_first(&q->senders), woken);
        result = pdPASS;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}

// Changes nothing and wakes nobody, so it needs no woken argument. Semaphores are refused, having
// no item to look at.
BaseType_t xQueuePeekFromISR(QueueHandle_t q, void* buffer) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    check(q);
    configASSERT(q->item_size != 0);
    const UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    BaseType_t result = pdFAIL;
    if (q->count > 0) {
        copy_out(q, buffer, false);
        result = pdPASS;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}

// A snapshot taken without a critical section: the count may have changed by the time the caller
// acts on it.
UBaseType_t uxQueueMessagesWaiting(QueueHandle_t q) {
    rtos::KernelCall call;
    check(q);
    return q->count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t q) { return uxQueueMessagesWaiting(q); }

// For a semaphore this is the number of gives that still fit.
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t q) {
    rtos::KernelCall call;
    check(q);
    return q->length - q->count;
}

BaseType_t xQueueIsQueueEmptyFromISR(QueueHandle_t q) { return uxQueueMessagesWaiting(q) == 0 ? pdTRUE : pdFALSE; }

BaseType_t xQueueIsQueueFullFromISR(QueueHandle_t q) {
    check(q);
    return q->count == q->length ? pdTRUE : pdFALSE;
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t q, TickType_t ticks) {
    rtos::KernelCall call;
    check(q);
    configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    // Needs no critical section: copy_out records a task as holder when that task itself takes the
    // mutex, so another task cannot make this comparison true. A nested take raises only the depth
    // and cannot block.
    if (q->holder == rtos::current_task()) {
        ++q->recursion;
        return pdPASS;
    }
    const BaseType_t result = xQueueSemaphoreTake(q, ticks);
    if (result == pdPASS) q->recursion = 1;
    return result;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t q) {
    rtos::KernelCall call;
    check(q);
    configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if (q->holder != rtos::current_task() || q->recursion == 0) return pdFAIL;
    // Only the outermost give releases the mutex: after three takes, the first two gives just
    // lower the depth. It needs no timeout, as a held mutex has count 0 and so has room.
    if (--q->recursion == 0) xQueueGenericSend(q, nullptr, 0, queueSEND_TO_BACK);
    return pdPASS;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t q) {
    rtos::KernelCall call;
    check(q);
    // Other types report null. For a mutex the answer may be out of date once returned, unless the
    // caller is itself the holder.
    return is_mutex(q) ? q->holder : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t q) { return xQueueGetMutexHolder(q); }

}  // extern "C"
