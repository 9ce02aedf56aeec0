/*
 * Keeps timers in a linked list and runs the due ones from lv_timer_handler. The handler walks
 * from the head and passes each timer to exec; when a callback or a finished timer changes the
 * list, the walk starts over, because saved pointers may be stale. Afterwards time_until_next
 * tells the caller how long it can wait. List, flags and resume callback live in lv_global.timer.
 */
#include "lv_timer_private.h"

#include "../core/lv_global.h"
#include "../osal/lv_os.h"
#include "../stdlib/lv_mem.h"
#include "../tick/lv_tick.h"
#include "lv_assert.h"

namespace {

lv_timer_state_t& state() { return lv_global.timer; }

void finish(lv_timer_t* timer) {
    if (timer->auto_delete) lv_timer_delete(timer);
    else timer->paused = 1;
}

// Runs the timer if it is due; true when it ran or went (the list may have changed).
bool exec(lv_timer_t* timer) {
    if (timer->paused) return false;
    // A count of 0 before the run ends the timer without calling its callback.
    if (timer->repeat_count == 0) {
        finish(timer);
        return true;
    }
    if (lv_tick_elaps(timer->last_run) < timer->period) return false;
    // Set before the callback, so a lv_timer_ready or lv_timer_reset made inside it is not
    // overwritten.
    timer->last_run = lv_tick_get();
    // Negative counts are left alone, which makes -1 endless.
    if (timer->repeat_count > 0) timer->repeat_count--;
    if (timer->timer_cb) timer->timer_cb(timer);
    // A callback that changed the list may have deleted this timer: leave it to the next walk.
    if (!state().list_changed && timer->repeat_count == 0) finish(timer);
    return true;
}

uint32_t time_until_next() {
    uint32_t next = LV_NO_TIMER_READY;
    for (lv_timer_t* t = state().head; t != NULL; t = t->next) {
        if (t->paused) continue;
        if (t->repeat_count == 0) return 0;
        const uint32_t elapsed = lv_tick_elaps(t->last_run);
        // The comparison keeps the unsigned subtraction from wrapping: period 10 leaves 7 after 3
        // ms and 0 after 12.
        const uint32_t left = elapsed >= t->period ? 0 : t->period - elapsed;
        if (left < next) next = left;
    }
    return next;
}

void notify_resume() {
    if (state().resume_cb) state().resume_cb(state().resume_data);
}

}  // namespace

extern "C" {

uint32_t lv_timer_handler(void) {
    lv_lock();
    // The disabled flag is read only on entry, so a callback that disables the handler does not
    // stop the walk in progress.
    if (state().running || state().disabled) {
        lv_unlock();
        return 1;
    }
    state().running = true;
    bool again = true;
    while (again) {
        again = false;
        state().list_changed = false;
        for (lv_timer_t* t = state().head; t != NULL;) {
            lv_timer_t* next = t->next;
            // Timers that already ran have a fresh last_run, so with a nonzero period they wait
            // for it to elapse again despite the restart.
            if (exec(t) && state().list_changed) {
                again = true;
                break;
            }
            t = next;
        }
    }
    const uint32_t next = time_until_next();
    state().running = false;
    lv_unlock();
    return next;
}

void lv_timer_periodic_handler(void) {
    lv_lock();
    const bool due = !state().disabled && time_until_next() == 0;
    lv_unlock();
    if (due) lv_timer_handler();
}

void lv_timer_handler_set_resume_cb(lv_timer_handler_resume_cb_t cb, void* data) {
    state().resume_cb = cb;
    state().resume_data = data;
}

lv_timer_t* lv_timer_create_basic(void) { return lv_timer_create(NULL, 500, NULL); }

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data) {
    auto* timer = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    timer->period = period;
    timer->timer_cb = timer_xcb;
    timer->repeat_count = -1;
    timer->auto_delete = 1;
    timer->last_run = lv_tick_get();
    timer->user_data = user_data;
    timer->next = state().head;
    state().head = timer;
    // Makes a walk in progress start over and reach the new front timer.
    state().list_changed = true;
    notify_resume();
    return timer;
}

void lv_timer_delete(lv_timer_t* timer) {
    LV_ASSERT_NULL(timer);
    // p points at the link itself, so the head and later nodes are unlinked the same way.
    for (lv_timer_t** p = &state().head; *p != NULL; p = &(*p)->next) {
        if (*p == timer) {
            *p = timer->next;
            state().list_changed = true;
            lv_free(timer);
            return;
        }
    }
    LV_ASSERT_MSG(false, "not a timer");
}

void lv_timer_pause(lv_timer_t* timer) { timer->paused = 1; }

// last_run is kept, so a timer whose period elapsed during the pause is due at once.
void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = 0;
    notify_resume();
}

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) { timer->timer_cb = timer_cb; }

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) { timer->period = period; }

void lv_timer_ready(lv_timer_t* timer) {
    // Makes the elapsed time period + 1; the unsigned subtraction may wrap below zero, as with
    // period 10 at tick 3.
    timer->last_run = lv_tick_get() - timer->period - 1;
    notify_resume();
}

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) { timer->repeat_count = repeat_count; }

void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete) { timer->auto_delete = auto_delete; }

void lv_timer_set_user_data(lv_timer_t* timer, void* user_data) { timer->user_data = user_data; }

void lv_timer_reset(lv_timer_t* timer) { timer->last_run = lv_tick_get(); }

void lv_timer_enable(bool en) {
    state().disabled = !en;
    if (en) notify_resume();
}

uint32_t lv_timer_get_time_until_next(void) { return time_until_next(); }

lv_timer_t* lv_timer_get_next(lv_timer_t* timer) { return timer == NULL ? state().head : timer->next; }

void* lv_timer_get_user_data(lv_timer_t* timer) { return timer->user_data; }

bool lv_timer_get_paused(lv_timer_t* timer) { return timer->paused != 0; }

}  // extern "C"
