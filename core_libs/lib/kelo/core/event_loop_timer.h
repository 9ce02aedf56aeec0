// Event-loop timers: one-shot or periodic timers whose callbacks run on their loop's thread, between
// the loop's other work. Start, restart and free are requests that the loop applies at its next pass,
// in the order they were made. Times are in ticks.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo/core/bptree.h"

typedef struct KeloEventLoop KeloEventLoop;

typedef enum : uint8_t {
    KeloEventLoopTimerTypeOnce = 0,
    KeloEventLoopTimerTypePeriodic = 1,
} KeloEventLoopTimerType;

typedef enum : uint8_t {
    KeloEventLoopTimerRequestNone = 0,
    KeloEventLoopTimerRequestStart = 1,
    KeloEventLoopTimerRequestStop = 2,
    KeloEventLoopTimerRequestFree = 3,
} KeloEventLoopTimerRequest;

typedef void (*KeloEventLoopTimerCallback)(void* context);

typedef struct KeloEventLoopTimer KeloEventLoopTimer;

struct KeloEventLoopTimer {
    KeloEventLoop* owner;
    KeloEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;       // the interval in force
    uint32_t start_time;     // start of the current period
    uint32_t next_interval;  // used by the next applied start request
    kelo::ListNode<KeloEventLoopTimer> list_link;   // in the loop's sorted timer list while active
    kelo::ListNode<KeloEventLoopTimer> queue_link;  // in the loop's request queue while a request is pending
    KeloEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

#ifdef __cplusplus
extern "C" {
#endif

// Owner thread only. The timer is not started.
KeloEventLoopTimer* kelo_event_loop_timer_alloc(KeloEventLoop* loop, KeloEventLoopTimerCallback callback,
                                                KeloEventLoopTimerType type, void* context);
// Owner thread only. Requests a start with a new interval (a periodic timer needs a non-zero one).
void kelo_event_loop_timer_start(KeloEventLoopTimer* timer, uint32_t interval);
// Owner thread only. Requests a start with the timer's interval; the new period begins when the
// request is applied.
void kelo_event_loop_timer_restart(KeloEventLoopTimer* timer);
// Owner thread only. Requests a stop.
void kelo_event_loop_timer_stop(KeloEventLoopTimer* timer);
// Owner thread only. Requests the release of the timer; it must not be used after this call.
void kelo_event_loop_timer_free(KeloEventLoopTimer* timer);
// Ticks left in the current period (0 once it has passed), also for a timer that is not running.
uint32_t kelo_event_loop_timer_get_remaining_time(const KeloEventLoopTimer* timer);
uint32_t kelo_event_loop_timer_get_interval(const KeloEventLoopTimer* timer);
bool kelo_event_loop_timer_is_running(const KeloEventLoopTimer* timer);

// ---- Used by the event loop itself ----

// Queues a request (the new one replaces a pending one) and wakes the loop.
void kelo_event_loop_timer_enqueue_request(KeloEventLoopTimer* timer, KeloEventLoopTimerRequest request);
// Applies every queued request in request order.
void kelo_event_loop_process_timer_requests(KeloEventLoop* loop);
// Fires at most one expired timer; true when one fired.
bool kelo_event_loop_process_expired_timers(KeloEventLoop* loop);
// Ticks until the first timer expires; KeloWaitForever without active timers.
uint32_t kelo_event_loop_get_timer_wait_time(const KeloEventLoop* loop);

#ifdef __cplusplus
}
#endif
