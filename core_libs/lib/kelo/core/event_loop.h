// Event loop: one thread waits on many sources at once (message queues, semaphores, stream buffers,
// timers, a periodic tick, custom event bits, posted callbacks) and runs a callback for each source
// that is ready, one ready object per pass, first notified first served.
//
// A loop belongs to the thread that allocated it: only that thread runs it, subscribes, unsubscribes,
// sets its tick and handles its timers. Other threads and interrupts make objects ready through the
// objects' own operations, set custom events, post callbacks or stop the loop. Wake-ups travel through
// the owner's task-notification slot KELO_THREAD_NOTIFY_INDEX_EVENT_LOOP as the loop flags below.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo/core/bptree.h"
#include "kelo/core/event_loop_link.h"
#include "kelo/core/event_loop_timer.h"
#include "kelo/core/message_queue.h"
#include "kelo/core/semaphore.h"
#include "kelo/core/stream_buffer.h"
#include "kelo/core/thread.h"

typedef enum : uint8_t {
    KeloEventLoopStateStopped = 0,
    KeloEventLoopStateRunning = 1,
} KeloEventLoopState;

// Bits of the owner's notification slot.
typedef enum : uint32_t {
    KeloEventLoopFlagEvent = 1,    // an item was queued on the waiting list
    KeloEventLoopFlagStop = 2,
    KeloEventLoopFlagTimer = 4,    // a timer request was queued
    KeloEventLoopFlagPending = 8,  // a callback was posted
    KeloEventLoopFlagCustom = 16,
    KeloEventLoopFlagAll = 0x1F,
} KeloEventLoopFlag;

typedef enum : uint8_t {
    KeloEventLoopProcessStatusComplete = 0,
    KeloEventLoopProcessStatusIncomplete = 1,  // still ready: process again after the others
    KeloEventLoopProcessStatusFreeLater = 2,   // unsubscribed during its own callback
} KeloEventLoopProcessStatus;

// Signals delivered to a thread's signal callback; the loop handles KeloSignalExit by stopping.
typedef enum : uint32_t {
    KeloSignalExit = 0,
    KeloSignalAboutToExit = 1,
    KeloSignalCustom = 100,  // and up
} KeloSignal;

typedef void (*KeloEventLoopEventCallback)(void* object, void* context);
typedef void (*KeloEventLoopTickCallback)(void* context);
typedef void (*KeloEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*KeloEventLoopPendingCallback)(void* context);

// One subscription. `owner` becomes null when the item is unsubscribed while its callback runs; it is
// freed once the callback has returned.
struct KeloEventLoopItem {
    KeloEventLoop* owner;
    KeloEventLoopEvent event;
    void* object;
    const KeloEventLoopContract* contract;
    KeloEventLoopEventCallback callback;
    void* callback_context;
    kelo::ListNode<KeloEventLoopItem> waiting_link;  // linked while the item is waiting
};

typedef struct KeloEventLoopPendingQueueItem KeloEventLoopPendingQueueItem;
struct KeloEventLoopPendingQueueItem {
    KeloEventLoopPendingCallback callback;
    void* context;
    KeloEventLoopPendingQueueItem* next;
};

typedef struct {
    KeloEventLoopPendingQueueItem* head;  // oldest
    KeloEventLoopPendingQueueItem* tail;
} KeloEventLoopPendingQueue;

typedef struct {
    uint32_t interval;
    uint32_t prev_time;
    KeloEventLoopTickCallback callback;  // null: no tick
    void* callback_context;
} KeloEventLoopTick;

typedef struct {
    uint32_t events;
    KeloEventLoopCustomCallback callback;
    void* context;
} KeloEventLoopCustom;

struct KeloEventLoop {
    using Tree = kelo::BPlusTree<uintptr_t, KeloEventLoopItem*>;  // object address -> item
    using WaitingList = kelo::IntrusiveList<KeloEventLoopItem, &KeloEventLoopItem::waiting_link>;
    using TimerList = kelo::IntrusiveList<KeloEventLoopTimer, &KeloEventLoopTimer::list_link>;
    using TimerQueue = kelo::IntrusiveList<KeloEventLoopTimer, &KeloEventLoopTimer::queue_link>;

    KeloThreadId thread_id;
    volatile KeloEventLoopState state;
    KeloEventLoopItem* volatile current_item;
    Tree tree;
    WaitingList waiting_list;  // shared with other threads and interrupts: critical sections only
    TimerList timer_list;      // active timers, soonest first
    TimerQueue timer_queue;    // timers with a pending request, in request order
    KeloEventLoopPendingQueue pending_queue;  // shared: critical sections only
    KeloEventLoopTick tick;
    KeloEventLoopCustom custom;  // `events` is shared: critical sections only
};

#ifdef __cplusplus
extern "C" {
#endif

// The calling thread (a KeloThread) becomes the owner. Installs the loop's signal callback on the
// thread unless the thread already has one.
KeloEventLoop* kelo_event_loop_alloc(void);
// Owner only, loop stopped, every subscription removed and every started timer freed or stopped.
void kelo_event_loop_free(KeloEventLoop* loop);
// Owner only: runs until kelo_event_loop_stop.
void kelo_event_loop_run(KeloEventLoop* loop);
// Any thread or interrupt.
void kelo_event_loop_stop(KeloEventLoop* loop);

// Owner only. `event` is one direction (In or Out), optionally with KeloEventLoopEventFlagEdge
// (one callback per notification instead of while the level holds) and KeloEventLoopEventFlagOnce
// (unsubscribed at the first delivery). One subscription per object per loop.
void kelo_event_loop_subscribe_message_queue(KeloEventLoop* loop, KeloMessageQueue* queue, KeloEventLoopEvent event,
                                             KeloEventLoopEventCallback callback, void* context);
void kelo_event_loop_subscribe_semaphore(KeloEventLoop* loop, KeloSemaphore* semaphore, KeloEventLoopEvent event,
                                         KeloEventLoopEventCallback callback, void* context);
void kelo_event_loop_subscribe_stream_buffer(KeloEventLoop* loop, KeloStreamBuffer* stream_buffer,
                                             KeloEventLoopEvent event, KeloEventLoopEventCallback callback,
                                             void* context);
// Owner only: subscription of any object that has a contract.
void kelo_event_loop_object_subscribe(KeloEventLoop* loop, void* object, const KeloEventLoopContract* contract,
                                      KeloEventLoopEvent event, KeloEventLoopEventCallback callback, void* context);
// Owner only; also allowed from the object's own callback.
void kelo_event_loop_unsubscribe(KeloEventLoop* loop, void* object);
// Owner only. A null callback disables the tick; otherwise the interval must not be 0.
void kelo_event_loop_tick_set(KeloEventLoop* loop, uint32_t interval, KeloEventLoopTickCallback callback,
                              void* context);
// Any thread or interrupt: ORs `events` into the pending custom events.
void kelo_event_loop_set_custom_event(KeloEventLoop* loop, uint32_t events);
// Owner only.
void kelo_event_loop_set_custom_event_callback(KeloEventLoop* loop, KeloEventLoopCustomCallback callback,
                                               void* context);
// Owner or any other thread (not interrupts): runs `callback(context)` on the loop's thread at its next
// pass, after the callbacks posted before it.
void kelo_event_loop_pend_callback(KeloEventLoop* loop, KeloEventLoopPendingCallback callback, void* context);

// ---- Used by the core itself ----

// Queues the item on its owner's waiting list (at most once) and wakes the loop.
void kelo_event_loop_item_notify(KeloEventLoopItem* item);
// Sets loop flags in the owner's notification slot (thread or interrupt context).
void kelo_event_loop_raise(KeloEventLoop* loop, uint32_t flags);
// Crashes unless called by the loop's owner thread.
void kelo_event_loop_check_owner(const KeloEventLoop* loop);

#ifdef __cplusplus
}
#endif
