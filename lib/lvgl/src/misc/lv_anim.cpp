/*
 * Keeps the running animations in a linked list inside lv_global and advances them from one timer.
 * lv_anim_start appends a heap copy and resumes the timer; timer_cb passes entries to step, which
 * gets a value from the path, hands it out through apply and lets run_ended decide what follows a
 * finished run. Callbacks can start or delete animations in the middle of a walk, so list_changed
 * warns that held pointers may be stale. The timer pauses itself when the list is empty, and
 * lv_anim_core_init has to create it before the first start.
 */
#include "lv_anim_private.h"

#include "../core/lv_global.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "../tick/lv_tick.h"
#include "lv_assert.h"
#include "lv_timer.h"

namespace {

lv_anim_state_t& state() { return lv_global.anim; }

void apply(lv_anim_t* a, int32_t value) {
    // Stored before the callbacks run, so a callback that reads the animation sees the new value.
    a->current_value = value;
    if (a->exec_cb) a->exec_cb(a->var, value);
    if (a->custom_exec_cb) a->custom_exec_cb(a, value);
}

void unlink_and_free(lv_anim_t* a) {
    // Walking the links rather than the nodes lets the head be removed like any other entry.
    for (lv_anim_t** p = &state().head; *p != NULL; p = &(*p)->next) {
        if (*p == a) {
            *p = a->next;
            break;
        }
    }
    state().list_changed = true;
    // Called after unlinking but before the free: the callback can still read the animation, while
    // lv_anim_get no longer finds it.
    if (a->deleted_cb) a->deleted_cb(a);
    lv_free(a);
}

// Turns the animation around: values and durations swap (the path reads `duration`).
void swap_direction(lv_anim_t* a) {
    const int32_t start = a->start_value;
    a->start_value = a->end_value;
    a->end_value = start;
    const uint32_t duration = (uint32_t)a->duration;
    a->duration = (int32_t)a->reverse_duration;
    a->reverse_duration = duration;
    // A second swap restores the original values and durations, which run_ended relies on before a
    // repeat.
    a->reverse_play_in_progress = !a->reverse_play_in_progress;
}

// The end of one run: reverse, repeat or finish. False when the animation went.
bool run_ended(lv_anim_t* a) {
    // A forward run with a reverse duration turns back first; the repeat count is touched only
    // after the way back.
    if (!a->reverse_play_in_progress && a->reverse_duration > 0) {
        swap_direction(a);
        a->act_time = -(int32_t)a->reverse_delay;
        return true;
    }
    if (a->reverse_play_in_progress) swap_direction(a);  // forward again for a repeat
    // The count includes the run just ended: 3 goes to 2, then to 1, and the third end completes
    // the animation.
    if (a->repeat_cnt == LV_ANIM_REPEAT_INFINITE || a->repeat_cnt > 1) {
        if (a->repeat_cnt != LV_ANIM_REPEAT_INFINITE) a->repeat_cnt--;
        a->act_time = -(int32_t)a->repeat_delay;
        return true;
    }
    if (a->completed_cb) a->completed_cb(a);
    unlink_and_free(a);
    return false;
}

void step(lv_anim_t* a, uint32_t elapsed) {
    a->act_time += (int32_t)elapsed;
    if (a->act_time < 0) return;
    if (!a->start_cb_called) {
        a->start_cb_called = 1;
        if (a->start_cb) a->start_cb(a);
        // The callback may have deleted this very animation, so it is not touched again; if it
        // still exists, it continues at the next timer run.
        if (state().list_changed) return;
    }
    // Clamped so that a late timer cannot push the path beyond the end value.
    if (a->act_time > a->duration) a->act_time = a->duration;
    const lv_anim_path_cb_t path = a->path_cb ? a->path_cb : lv_anim_path_linear;
    apply(a, path(a));
    // A run that has reached its end stays clamped there, so its end is handled at the next timer
    // run.
    if (state().list_changed) return;
    if (a->act_time >= a->duration) run_ended(a);
}

void timer_cb(lv_timer_t*) {
    const uint32_t now = lv_tick_get();
    bool again = true;
    while (again) {
        again = false;
        state().list_changed = false;
        for (lv_anim_t* a = state().head; a != NULL;) {
            lv_anim_t* next = a->next;
            // After a restart from the head, entries already stepped in this run carry the same
            // tick and are skipped, so no time is counted twice.
            if (a->last_timer_run != now) {
                // The unsigned difference stays right when the tick counter wraps.
                const uint32_t elapsed = now - a->last_timer_run;
                a->last_timer_run = now;
                step(a, elapsed);
                if (state().list_changed) {
                    again = true;
                    break;
                }
            }
            a = next;
        }
    }
    if (state().head == NULL) lv_timer_pause(state().timer);
}

// Value along the path for a 0..LV_ANIM_RESOLUTION progress.
int32_t interpolate(const lv_anim_t* a, int32_t progress) {
    // 64 bits hold the full int32_t span and its product; from 0 to 100, a progress of 256 gives
    // 25.
    const int64_t delta = (int64_t)a->end_value - a->start_value;
    return (int32_t)(a->start_value + (delta * progress >> LV_ANIM_RES_SHIFT));
}

int32_t progress(const lv_anim_t* a) {
    // Counts as finished, which also avoids a division by zero.
    if (a->duration <= 0) return LV_ANIM_RESOLUTION;
    return (int32_t)((int64_t)a->act_time * LV_ANIM_RESOLUTION / a->duration);
}

}  // namespace

extern "C" {

void lv_anim_core_init(void) {
    state().timer = lv_timer_create(timer_cb, LV_DEF_REFR_PERIOD, NULL);
    // Nothing to animate yet; lv_anim_start resumes it.
    lv_timer_pause(state().timer);
}

void lv_anim_init(lv_anim_t* a) {
    lv_memzero(a, sizeof(*a));
    a->duration = 500;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

lv_anim_t* lv_anim_start(const lv_anim_t* a) {
    // Without an exec_cb nothing is replaced, so animations that use only custom_exec_cb can
    // coexist on one variable.
    if (a->exec_cb) lv_anim_delete(a->var, a->exec_cb);
    if (a->act_time >= 0 && a->duration <= 0 && a->reverse_duration == 0) {
        // Works on a stack copy that never enters the list, yet the callbacks run in the usual
        // order.
        lv_anim_t done = *a;
        done.act_time = 0;
        done.start_cb_called = 1;
        if (done.start_cb) done.start_cb(&done);
        apply(&done, done.end_value);
        if (done.completed_cb) done.completed_cb(&done);
        if (done.deleted_cb) done.deleted_cb(&done);
        return NULL;
    }
    auto* n = static_cast<lv_anim_t*>(lv_malloc(sizeof(lv_anim_t)));
    *n = *a;
    // The first step then counts only the time since this start.
    n->last_timer_run = lv_tick_get();
    n->start_cb_called = 0;
    n->reverse_play_in_progress = 0;
    // Appended: animations run in the order they were started.
    n->next = NULL;
    lv_anim_t** tail = &state().head;
    while (*tail != NULL) tail = &(*tail)->next;
    *tail = n;
    // Makes a walk in progress begin again, so it also meets the new entry.
    state().list_changed = true;
    // Early apply shows the start value at once, also while a delay runs.
    if (n->early_apply) apply(n, n->start_value);
    lv_timer_resume(state().timer);
    return n;
}

bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    bool deleted = false;
    for (lv_anim_t* a = state().head; a != NULL;) {
        lv_anim_t* next = a->next;
        if (a->var == var && (exec_cb == NULL || a->exec_cb == exec_cb)) {
            unlink_and_free(a);
            deleted = true;
            // A deleted callback may have changed the list: start over.
            next = state().head;
        }
        a = next;
    }
    return deleted;
}

void lv_anim_delete_all(void) {
    while (state().head != NULL) unlink_and_free(state().head);
}

// Returns the first match in start order; a NULL exec_cb matches any callback.
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    for (lv_anim_t* a = state().head; a != NULL; a = a->next) {
        if (a->var == var && (exec_cb == NULL || a->exec_cb == exec_cb)) return a;
    }
    return NULL;
}

uint16_t lv_anim_count_running(void) {
    uint16_t n = 0;
    for (lv_anim_t* a = state().head; a != NULL; a = a->next) n++;
    return n;
}

int32_t lv_anim_path_linear(const lv_anim_t* a) {
    if (a->duration <= 0) return a->end_value;
    const int64_t delta = (int64_t)a->end_value - a->start_value;
    return (int32_t)(a->start_value + delta * a->act_time / a->duration);
}

// The squared progress starts slowly: halfway, 512 becomes 256, a quarter of the distance.
int32_t lv_anim_path_ease_in(const lv_anim_t* a) {
    const int32_t t = progress(a);
    return interpolate(a, (int32_t)((int64_t)t * t >> LV_ANIM_RES_SHIFT));
}

// Squares the remaining part instead: halfway, 512 remains, giving 1024 - 256 = 768, three
// quarters of the distance.
int32_t lv_anim_path_ease_out(const lv_anim_t* a) {
    const int32_t t = LV_ANIM_RESOLUTION - progress(a);
    return interpolate(a, LV_ANIM_RESOLUTION - (int32_t)((int64_t)t * t >> LV_ANIM_RES_SHIFT));
}

// Two mirrored halves that meet at 512: progress 256 gives 128, and 768 gives 896.
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a) {
    const int32_t t = progress(a);
    if (t < LV_ANIM_RESOLUTION / 2) return interpolate(a, (int32_t)((int64_t)2 * t * t >> LV_ANIM_RES_SHIFT));
    const int32_t u = LV_ANIM_RESOLUTION - t;
    return interpolate(a, LV_ANIM_RESOLUTION - (int32_t)((int64_t)2 * u * u >> LV_ANIM_RES_SHIFT));
}

// Holds the start value for the whole duration, then jumps.
int32_t lv_anim_path_step(const lv_anim_t* a) { return a->act_time >= a->duration ? a->end_value : a->start_value; }

}  // extern "C"
