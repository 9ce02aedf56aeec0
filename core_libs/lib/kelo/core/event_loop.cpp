/*
 * Runs a thread's event loop, which sleeps on one task-notification slot until a flag is raised or
 * the nearer of the next timer and tick is due. Each wake-up serves the flagged work in a fixed
 * order: one waiting item, timer requests, posted callbacks, custom events; then expired timers
 * or, if there were none, the tick. Producers store their work before raising its flag, so a woken
 * loop finds it. State shared with them is changed in critical sections, and callbacks run outside
 * those sections.
 */
#include "event_loop.h"

#include "FreeRTOS.h"
#include "check.h"
#include "kernel.h"
#include "log.h"
#include "memmgr.h"
#include "task.h"

#define TAG "KeloEventLoop"

namespace {

constexpr UBaseType_t kSlot = KELO_THREAD_NOTIFY_INDEX_EVENT_LOOP;

// Critical section for the state shared with other threads and interrupts.
class Critical {
public:
    // Sections nest: kelo_event_loop_item_notify opens one while kelo_event_loop_link_notify or
    // the subscribe function already holds one.
    Critical() : info_(__kelo_critical_enter()) {}
    ~Critical() { __kelo_critical_exit(info_); }
    // A copy would leave the same section twice.
    Critical(const Critical&) = delete;
    Critical& operator=(const Critical&) = delete;

private:
    __KeloCriticalInfo info_;
};

// Only raises the stop flag, so the loop ends at its next wait, not inside this call. Returning
// false leaves other signals unhandled.
bool loop_signal(uint32_t signal, void*, void* context) {
    if (signal != KeloSignalExit) return false;
    kelo_event_loop_stop(static_cast<KeloEventLoop*>(context));
    return true;
}

// Strips the Edge and Once bits, leaving just In or Out.
uint32_t direction_of(const KeloEventLoopItem* item) { return item->event & KeloEventLoopEventMask; }

// The link field that holds the item subscribed in `direction`.
KeloEventLoopItem** link_slot(KeloEventLoopLink* link, uint32_t direction) {
    if (direction == KeloEventLoopEventIn) return &link->item_in;
    if (direction == KeloEventLoopEventOut) return &link->item_out;
    kelo_crash();
}

bool item_level(const KeloEventLoopItem* item) {
    return item->contract->get_level(item->object, static_cast<KeloEventLoopEvent>(direction_of(item)));
}

// Raises the Event flag again while items wait, so that the next pass serves the next one.
void rearm_waiting(KeloEventLoop* loop) {
    // Waiting clears the Event bit no matter how many items are queued. With three items queued,
    // one bit wakes the loop, one item is served, and this raises the bit again for the other two.
    Critical critical;
    if (!loop->waiting_list.empty()) kelo_event_loop_raise(loop, KeloEventLoopFlagEvent);
}

// One item per pass: the first one notified.
void process_waiting_list(KeloEventLoop* loop) {
    KeloEventLoopItem* item;
    {
        Critical critical;
        item = loop->waiting_list.pop_front();
    }
    // The list can be empty although the flag was raised, for example when the item was
    // unsubscribed in the meantime.
    if (item == nullptr) return;

    // Must be set before any unsubscribe below, which compares against it to decide whether it may
    // free the item.
    loop->current_item = item;
    // Unsubscribing the current item only marks it free-later, so the steps below still run once.
    if ((item->event & KeloEventLoopEventFlagOnce) != 0) kelo_event_loop_unsubscribe(loop, item->object);

    KeloEventLoopProcessStatus status = KeloEventLoopProcessStatusComplete;
    // An Edge item gets its callback without a look at the object. For others the level is read
    // first, because the object may have been drained since the notification.
    if ((item->event & KeloEventLoopEventFlagEdge) != 0) {
        item->callback(item->object, item->callback_context);
    } else if (item_level(item)) {
        item->callback(item->object, item->callback_context);
        // An item unsubscribed by its callback is done; its object may already be gone.
        if (item->owner != nullptr && item_level(item)) status = KeloEventLoopProcessStatusIncomplete;
    }
    loop->current_item = nullptr;
    // Overrides the status for Once items and for items whose callback unsubscribed them; both
    // have lost their owner and must not be queued again.
    if (item->owner == nullptr) status = KeloEventLoopProcessStatusFreeLater;

    switch (status) {
        case KeloEventLoopProcessStatusComplete: break;
        // Puts the item at the end of the list. If A holds three messages, B holds one and each
        // callback takes one, the order is A, B, A, A.
        case KeloEventLoopProcessStatusIncomplete: kelo_event_loop_item_notify(item); break;
        case KeloEventLoopProcessStatusFreeLater: kelo_free(item); break;
        default: kelo_crash();
    }
    rearm_waiting(loop);
}

void process_pending(KeloEventLoop* loop) {
    // Callbacks posted while these run wait for the next pass.
    KeloEventLoopPendingQueueItem* entry;
    {
        Critical critical;
        entry = loop->pending_queue.head;
        loop->pending_queue = {};
    }
    while (entry != nullptr) {
        // Read before the callback and the free, since the entry is gone afterwards.
        KeloEventLoopPendingQueueItem* next = entry->next;
        entry->callback(entry->context);
        kelo_free(entry);
        entry = next;
    }
}

void process_custom(KeloEventLoop* loop) {
    // Without a callback the event bits stay stored; kelo_event_loop_set_custom_event_callback
    // raises the flag again for them.
    if (loop->custom.callback == nullptr) return;
    uint32_t events;
    {
        Critical critical;
        // Reading and zeroing in one section keeps bits set in between from being lost. Events 1
        // and 4 set before the pass arrive as one call with 5.
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

uint32_t tick_wait_time(const KeloEventLoop* loop) {
    if (loop->tick.callback == nullptr) return KeloWaitForever;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ticks. With an interval of 100 that leaves 68 to wait; an overdue tick gives 0.
    const uint32_t elapsed = kelo_get_tick() - loop->tick.prev_time;
    return elapsed < loop->tick.interval ? loop->tick.interval - elapsed : 0;
}

void process_tick(KeloEventLoop* loop) {
    if (loop->tick.callback == nullptr) return;
    if (kelo_get_tick() - loop->tick.prev_time < loop->tick.interval) return;
    // Advance by one interval, not to now: the cadence does not drift and missed ticks are made up,
    // one per pass.
    loop->tick.prev_time += loop->tick.interval;
    // With prev_time 100, an interval of 10 and the time at 135, three passes call this with
    // prev_time at 110, 120 and 130. As prev_time is advanced beforehand, a callback may call
    // kelo_event_loop_tick_set without its new start being overwritten.
    loop->tick.callback(loop->tick.callback_context);
}

// Work left over from a previous run whose wake-up was dropped by a stop.
void rearm_leftovers(KeloEventLoop* loop) {
    // The wait that sees Stop clears the other flags too, but the queued work stays in its lists,
    // so the flags are rebuilt from those.
    uint32_t flags = 0;
    {
        Critical critical;
        if (!loop->waiting_list.empty()) flags |= KeloEventLoopFlagEvent;
        if (loop->pending_queue.head != nullptr) flags |= KeloEventLoopFlagPending;
        if (loop->custom.events != 0) flags |= KeloEventLoopFlagCustom;
    }
    if (!loop->timer_queue.empty()) flags |= KeloEventLoopFlagTimer;
    if (flags != 0) kelo_event_loop_raise(loop, flags);
}

void free_pending(KeloEventLoop* loop) {
    // Drops the posted callbacks without calling them; their contexts are not released here.
    KeloEventLoopPendingQueueItem* entry = loop->pending_queue.head;
    loop->pending_queue = {};
    while (entry != nullptr) {
        KeloEventLoopPendingQueueItem* next = entry->next;
        kelo_free(entry);
        entry = next;
    }
}

}  // namespace

extern "C" {

void kelo_event_loop_check_owner(const KeloEventLoop* loop) {
    kelo_check(loop != nullptr);
    // In an interrupt the current task is merely the one that was interrupted, which could be the
    // owner, so the handle alone would not be enough.
    kelo_check(xPortIsInsideInterrupt() == pdFALSE && xTaskGetCurrentTaskHandle() == loop->thread_id);
}

void kelo_event_loop_raise(KeloEventLoop* loop, uint32_t flags) {
    // eSetBits ORs into the slot, so flags raised before the loop wakes add up instead of
    // replacing each other.
    if (xPortIsInsideInterrupt() != pdFALSE) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(loop->thread_id, kSlot, flags, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(loop->thread_id, kSlot, flags, eSetBits);
    }
}

KeloEventLoop* kelo_event_loop_alloc(void) {
    KeloThread* thread = kelo_thread_get_current();
    kelo_check(thread != nullptr);
    auto* loop = static_cast<KeloEventLoop*>(kelo_malloc(sizeof(KeloEventLoop)));
    // The fields not set here, such as the lists, the tick callback and the custom events, rely on
    // kelo_malloc returning zeroed memory.
    loop->thread_id = kelo_thread_get_id(thread);
    loop->state = KeloEventLoopStateStopped;
    // Discards notifications that earlier use of this slot left on the thread; null means the
    // calling task.
    xTaskNotifyStateClearIndexed(nullptr, kSlot);
    ulTaskNotifyValueClearIndexed(nullptr, kSlot, 0xFFFFFFFFU);
    // A callback the thread already has is kept, and KeloSignalExit then stops the loop only if
    // that callback does so.
    if (kelo_thread_get_signal_callback(thread) == nullptr) kelo_thread_set_signal_callback(thread, loop_signal, loop);
    return loop;
}

void kelo_event_loop_free(KeloEventLoop* loop) {
    kelo_event_loop_check_owner(loop);
    kelo_check(loop->state == KeloEventLoopStateStopped);

    KeloThread* thread = kelo_thread_get_current();
    // Removes the callback only if it is this loop's own, so one installed by the thread or for
    // another loop survives.
    if (thread->signal_callback == loop_signal && thread->signal_context == loop) {
        kelo_thread_set_signal_callback(thread, nullptr, nullptr);
    }

    // Queued timer requests are carried out first, so that a timer whose stop is still pending
    // doesn't fail the check below.
    kelo_event_loop_process_timer_requests(loop);
    kelo_check(loop->timer_list.empty());
    {
        Critical critical;
        kelo_check(loop->waiting_list.empty());
    }
    // An item left in the tree would stay linked to its object and be notified after the loop is gone.
    kelo_check(loop->tree.empty());
    loop->tree.clear();
    free_pending(loop);

    uint32_t flags = 0;
    // A zero timeout only polls. It empties the slot, so leftover flags don't reach a later user
    // of it.
    if (xTaskNotifyWaitIndexed(kSlot, 0, 0xFFFFFFFFU, &flags, 0) == pdTRUE && (flags & KeloEventLoopFlagAll) != 0) {
        KELO_LOG_D(TAG, "Some events were not processed: 0x%lx", (unsigned long)(flags & KeloEventLoopFlagAll));
    }
    kelo_free(loop);
}

void kelo_event_loop_run(KeloEventLoop* loop) {
    kelo_event_loop_check_owner(loop);
    kelo_check(loop->state == KeloEventLoopStateStopped);
    // Restarts the cadence; otherwise the time spent stopped would count as missed ticks and be
    // made up one by one.
    if (loop->tick.callback != nullptr) loop->tick.prev_time = kelo_get_tick();
    loop->state = KeloEventLoopStateRunning;
    rearm_leftovers(loop);

    for (;;) {
        const uint32_t timer_wait = kelo_event_loop_get_timer_wait_time(loop);
        const uint32_t tick_wait = tick_wait_time(loop);
        const uint32_t wait = timer_wait < tick_wait ? timer_wait : tick_wait;

        uint32_t flags = 0;
        // Clears nothing on entry, so flags raised since the last pass end the wait at once. On a
        // timeout the flag handling is skipped and only timers and the tick are looked at.
        if (xTaskNotifyWaitIndexed(kSlot, 0, KeloEventLoopFlagAll, &flags, wait) == pdTRUE) {
            // Tested first: work flagged in the same word is not served now and stays queued for
            // the next run.
            if ((flags & KeloEventLoopFlagStop) != 0) {
                loop->state = KeloEventLoopStateStopped;
                return;
            }
            if ((flags & KeloEventLoopFlagEvent) != 0) process_waiting_list(loop);
            if ((flags & KeloEventLoopFlagTimer) != 0) kelo_event_loop_process_timer_requests(loop);
            if ((flags & KeloEventLoopFlagPending) != 0) process_pending(loop);
            if ((flags & KeloEventLoopFlagCustom) != 0) process_custom(loop);
        }
        // Looked at after every wake-up, so a loop busy with events still serves timers and the tick.
        if (!kelo_event_loop_process_expired_timers(loop)) process_tick(loop);
    }
}

// Returns before the loop has stopped. The flag stays in the slot, so a stop raised while the loop
// isn't running ends the next run at its first wait.
void kelo_event_loop_stop(KeloEventLoop* loop) {
    kelo_check(loop != nullptr);
    kelo_event_loop_raise(loop, KeloEventLoopFlagStop);
}

// Registers the item in the owner's tree, then links it to the object. A level subscription is
// queued at once if the object is already ready, while an Edge one waits for the next
// notification.
void kelo_event_loop_object_subscribe(KeloEventLoop* loop, void* object, const KeloEventLoopContract* contract,
                                      KeloEventLoopEvent event, KeloEventLoopEventCallback callback, void* context) {
    kelo_event_loop_check_owner(loop);
    kelo_check(object != nullptr && contract != nullptr && callback != nullptr);
    // The tree is the owner's alone; the heap is not touched inside the critical section.
    kelo_check(loop->tree.find(reinterpret_cast<uintptr_t>(object)) == nullptr);
    auto* item = static_cast<KeloEventLoopItem*>(kelo_malloc(sizeof(KeloEventLoopItem)));
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    kelo_check(loop->tree.insert(reinterpret_cast<uintptr_t>(object), item));

    // Held to the end of the function, so that linking the item and reading the level are one
    // step: new data either finds the link or is seen by the level check.
    Critical critical;
    KeloEventLoopItem** slot = link_slot(contract->get_link(object), direction_of(item));
    // Each direction of an object has one slot, shared by all loops, so a second loop can
    // subscribe only in the other direction.
    kelo_check(*slot == nullptr);
    *slot = item;
    // Data that arrived before the subscription is not missed.
    if ((event & KeloEventLoopEventFlagEdge) == 0 && item_level(item)) kelo_event_loop_item_notify(item);
}

void kelo_event_loop_subscribe_message_queue(KeloEventLoop* loop, KeloMessageQueue* queue, KeloEventLoopEvent event,
                                             KeloEventLoopEventCallback callback, void* context) {
    kelo_event_loop_object_subscribe(loop, queue, &kelo_message_queue_event_loop_contract, event, callback, context);
}

void kelo_event_loop_subscribe_semaphore(KeloEventLoop* loop, KeloSemaphore* semaphore, KeloEventLoopEvent event,
                                         KeloEventLoopEventCallback callback, void* context) {
    kelo_event_loop_object_subscribe(loop, semaphore, &kelo_semaphore_event_loop_contract, event, callback, context);
}

void kelo_event_loop_subscribe_stream_buffer(KeloEventLoop* loop, KeloStreamBuffer* stream_buffer,
                                             KeloEventLoopEvent event, KeloEventLoopEventCallback callback,
                                             void* context) {
    kelo_event_loop_object_subscribe(loop, stream_buffer, &kelo_stream_buffer_event_loop_contract, event, callback,
                                     context);
}

void kelo_event_loop_unsubscribe(KeloEventLoop* loop, void* object) {
    kelo_event_loop_check_owner(loop);
    KeloEventLoopItem* item = nullptr;
    // Halts if the object isn't subscribed in this loop, so a second unsubscribe is not tolerated.
    kelo_check(loop->tree.erase(reinterpret_cast<uintptr_t>(object), &item));
    kelo_check(item != nullptr && item->owner == loop);

    bool free_now;
    {
        Critical critical;
        // The link lies in the object, so the object must still exist here: unsubscribe before
        // freeing it.
        KeloEventLoopItem** slot = link_slot(item->contract->get_link(object), direction_of(item));
        kelo_check(*slot == item);
        *slot = nullptr;
        // Otherwise the loop would later take a freed item from its waiting list.
        if (KeloEventLoop::WaitingList::is_linked(item)) loop->waiting_list.remove(item);
        // From inside its own callback: freed once the callback has returned.
        free_now = item != loop->current_item;
        if (!free_now) item->owner = nullptr;
    }
    if (free_now) kelo_free(item);
}

void kelo_event_loop_item_notify(KeloEventLoopItem* item) {
    kelo_assert(item != nullptr);
    Critical critical;
    KeloEventLoop* loop = item->owner;
    kelo_assert(loop != nullptr);
    // Repeated notifications before the item is served make one entry. Three messages queue a
    // level item once, and its level check brings it back for the rest; an Edge item gets a single
    // callback for them.
    if (!KeloEventLoop::WaitingList::is_linked(item)) loop->waiting_list.push_back(item);
    // Raised before leaving the critical section: the loop cannot be unsubscribed and freed in between.
    kelo_event_loop_raise(loop, KeloEventLoopFlagEvent);
}

void kelo_event_loop_link_notify(KeloEventLoopLink* link, KeloEventLoopEvent direction) {
    kelo_assert(link != nullptr);
    Critical critical;
    // Null when nobody subscribed in this direction. The slot is read inside the section because
    // unsubscribing clears it and may then free the item.
    KeloEventLoopItem* item = *link_slot(link, direction);
    if (item != nullptr) kelo_event_loop_item_notify(item);
}

void kelo_event_loop_tick_set(KeloEventLoop* loop, uint32_t interval, KeloEventLoopTickCallback callback,
                              void* context) {
    kelo_event_loop_check_owner(loop);
    // An interval of 0 would make the tick due on every pass and the loop would never sleep.
    kelo_check(callback == nullptr || interval != 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    // The first callback comes a full interval from now, also when a running tick is replaced.
    loop->tick.prev_time = kelo_get_tick();
}

void kelo_event_loop_set_custom_event(KeloEventLoop* loop, uint32_t events) {
    kelo_check(loop != nullptr);
    {
        Critical critical;
        loop->custom.events |= events;
    }
    kelo_event_loop_raise(loop, KeloEventLoopFlagCustom);
}

void kelo_event_loop_set_custom_event_callback(KeloEventLoop* loop, KeloEventLoopCustomCallback callback,
                                               void* context) {
    kelo_event_loop_check_owner(loop);
    kelo_check(callback != nullptr);
    loop->custom.callback = callback;
    loop->custom.context = context;
    bool accumulated;
    {
        Critical critical;
        accumulated = loop->custom.events != 0;
    }
    // The flag for events set before there was a callback may already have been consumed, so it is
    // raised again.
    if (accumulated) kelo_event_loop_raise(loop, KeloEventLoopFlagCustom);
}

void kelo_event_loop_pend_callback(KeloEventLoop* loop, KeloEventLoopPendingCallback callback, void* context) {
    kelo_check(loop != nullptr && callback != nullptr);
    // The entry comes from the heap, so posting is refused in interrupts and while they are
    // masked.
    kelo_check(!kelo_kernel_is_irq_or_masked());
    auto* entry = static_cast<KeloEventLoopPendingQueueItem*>(kelo_malloc(sizeof(KeloEventLoopPendingQueueItem)));
    entry->callback = callback;
    entry->context = context;
    {
        Critical critical;
        if (loop->pending_queue.tail != nullptr) loop->pending_queue.tail->next = entry;
        else loop->pending_queue.head = entry;
        // The new entry becomes the tail in both cases; its null next, which ends the list, comes
        // from kelo_malloc's zeroed memory.
        loop->pending_queue.tail = entry;
    }
    kelo_event_loop_raise(loop, KeloEventLoopFlagPending);
}

}  // extern "C"
