// Timers: callbacks run by lv_timer_handler once their period has elapsed on the tick.
//
// A timer is due when lv_tick_elaps(last_run) >= period; running it sets last_run to the time of
// the run, so with a handler called every 8 ms a 10 ms timer runs every 16 ms. New timers go to
// the front of the list and the handler walks it from the front.
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_NO_TIMER_READY 0xFFFFFFFF

typedef void (*lv_timer_cb_t)(lv_timer_t* timer);
typedef void (*lv_timer_handler_resume_cb_t)(void* data);

// Runs every due timer under the global lock; returns the milliseconds until the next timer is
// due (LV_NO_TIMER_READY when none runs).
uint32_t lv_timer_handler(void);
// Runs lv_timer_handler when a timer is due, else returns at once.
void lv_timer_periodic_handler(void);
// Called when a paused timer resumes or a timer is made ready (to wake a sleeping handler thread).
void lv_timer_handler_set_resume_cb(lv_timer_handler_resume_cb_t cb, void* data);

// Repeats without end, not paused, due first after `period` ms.
lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);
lv_timer_t* lv_timer_create_basic(void);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
// Due at the next handler run.
void lv_timer_ready(lv_timer_t* timer);
// -1: without end. After the last run the timer is deleted, or paused without auto-delete.
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data);
// The period starts again now.
void lv_timer_reset(lv_timer_t* timer);
// A disabled handler runs nothing.
void lv_timer_enable(bool en);
// Milliseconds until the next timer is due (0 when one is due, LV_NO_TIMER_READY with none).
uint32_t lv_timer_get_time_until_next(void);
lv_timer_t* lv_timer_get_next(lv_timer_t* timer);
void* lv_timer_get_user_data(lv_timer_t* timer);
bool lv_timer_get_paused(lv_timer_t* timer);

#ifdef __cplusplus
}
#endif
