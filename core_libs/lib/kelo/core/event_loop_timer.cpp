#include "event_loop_timer.h"

#include "check.h"
#include "event_loop.h"
#include "kernel.h"
#include "memmgr.h"

namespace {

// All tick arithmetic is modulo 2^32, so it holds across the wrap of the tick counter.
uint32_t time_left(const KeloEventLoopTimer* timer, uint32_t now) {
    const uint32_t elapsed = now - timer->start_time;
    return elapsed < timer->interval ? timer->interval - elapsed : 0;
}

// Sorted insertion: behind every timer with less or equal time left, so equal ones fire in the order
// they were scheduled.
void schedule_timer(KeloEventLoop* loop, KeloEventLoopTimer* timer) {
    __KeloCriticalInfo info = __kelo_critical_enter();
    const uint32_t now = kelo_get_tick();
    const uint32_t left = time_left(timer, now);
    KeloEventLoopTimer* position = loop->timer_list.back();
    while (position != nullptr && time_left(position, now) > left) position = KeloEventLoop::TimerList::prev(position);
    loop->timer_list.insert_after(position, timer);
    __kelo_critical_exit(info);
}

void check_timer(const KeloEventLoopTimer* timer) {
    kelo_check(timer != nullptr);
    kelo_event_loop_check_owner(timer->owner);
}

}  // namespace

extern "C" {

KeloEventLoopTimer* kelo_event_loop_timer_alloc(KeloEventLoop* loop, KeloEventLoopTimerCallback callback,
                                                KeloEventLoopTimerType type, void* context) {
    kelo_event_loop_check_owner(loop);
    kelo_check(callback != nullptr);
    kelo_check(type == KeloEventLoopTimerTypeOnce || type == KeloEventLoopTimerTypePeriodic);
    auto* timer = static_cast<KeloEventLoopTimer*>(kelo_malloc(sizeof(KeloEventLoopTimer)));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == KeloEventLoopTimerTypePeriodic;
    return timer;
}

void kelo_event_loop_timer_start(KeloEventLoopTimer* timer, uint32_t interval) {
    check_timer(timer);
    // A periodic timer of no interval would fire on every pass and never let its grid advance.
    kelo_check(!timer->periodic || interval != 0);
    timer->next_interval = interval;
    kelo_event_loop_timer_enqueue_request(timer, KeloEventLoopTimerRequestStart);
}

void kelo_event_loop_timer_restart(KeloEventLoopTimer* timer) {
    check_timer(timer);
    // `next_interval` is the interval in force, or the one of a start still waiting to be applied.
    kelo_check(!timer->periodic || timer->next_interval != 0);
    kelo_event_loop_timer_enqueue_request(timer, KeloEventLoopTimerRequestStart);
}

void kelo_event_loop_timer_stop(KeloEventLoopTimer* timer) {
    check_timer(timer);
    kelo_event_loop_timer_enqueue_request(timer, KeloEventLoopTimerRequestStop);
}

void kelo_event_loop_timer_free(KeloEventLoopTimer* timer) {
    check_timer(timer);
    kelo_event_loop_timer_enqueue_request(timer, KeloEventLoopTimerRequestFree);
}

uint32_t kelo_event_loop_timer_get_remaining_time(const KeloEventLoopTimer* timer) {
    kelo_check(timer != nullptr);
    return time_left(timer, kelo_get_tick());
}

uint32_t kelo_event_loop_timer_get_interval(const KeloEventLoopTimer* timer) {
    kelo_check(timer != nullptr);
    return timer->interval;
}

bool kelo_event_loop_timer_is_running(const KeloEventLoopTimer* timer) {
    kelo_check(timer != nullptr);
    return timer->active;
}

void kelo_event_loop_timer_enqueue_request(KeloEventLoopTimer* timer, KeloEventLoopTimerRequest request) {
    check_timer(timer);
    kelo_check(timer->request != KeloEventLoopTimerRequestFree);  // it is being freed
    KeloEventLoop* loop = timer->owner;
    if (timer->request != KeloEventLoopTimerRequestNone) loop->timer_queue.remove(timer);
    timer->request = request;
    loop->timer_queue.push_back(timer);
    kelo_event_loop_raise(loop, KeloEventLoopFlagTimer);
}

void kelo_event_loop_process_timer_requests(KeloEventLoop* loop) {
    const uint32_t now = kelo_get_tick();
    while (KeloEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        if (timer->active) loop->timer_list.remove(timer);
        switch (timer->request) {
            case KeloEventLoopTimerRequestStart:
                timer->active = true;
                timer->interval = timer->next_interval;
                timer->start_time = now;
                timer->request = KeloEventLoopTimerRequestNone;
                schedule_timer(loop, timer);
                break;
            case KeloEventLoopTimerRequestStop:
                timer->active = false;
                timer->request = KeloEventLoopTimerRequestNone;
                break;
            case KeloEventLoopTimerRequestFree: kelo_free(timer); break;
            default: kelo_crash();
        }
    }
}

bool kelo_event_loop_process_expired_timers(KeloEventLoop* loop) {
    KeloEventLoopTimer* timer = loop->timer_list.front();
    if (timer == nullptr) return false;
    const uint32_t now = kelo_get_tick();
    if (time_left(timer, now) != 0) return false;
    // A pending stop or free is applied first.
    if (timer->request == KeloEventLoopTimerRequestStop || timer->request == KeloEventLoopTimerRequestFree) {
        return false;
    }
    loop->timer_list.remove(timer);
    if (timer->periodic) {
        // Missed periods are skipped, not fired in a burst; expiries stay on the grid of the first start.
        timer->start_time += (now - timer->start_time) / timer->interval * timer->interval;
        schedule_timer(loop, timer);
    } else {
        timer->active = false;
    }
    // Already rescheduled or inactive: the callback may start, restart or free its timer.
    timer->callback(timer->context);
    return true;
}

uint32_t kelo_event_loop_get_timer_wait_time(const KeloEventLoop* loop) {
    const KeloEventLoopTimer* first = loop->timer_list.front();
    return first != nullptr ? time_left(first, kelo_get_tick()) : KeloWaitForever;
}

}  // extern "C"
