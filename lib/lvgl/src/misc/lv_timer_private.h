#pragma once

#include "lv_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count;
    volatile int paused;
    uint32_t auto_delete;
    lv_timer_t* next;
};

typedef struct {
    lv_timer_t* head;
    bool running;          // the handler is on the stack (a nested call does nothing)
    bool list_changed;     // a callback created or deleted a timer: walk again
    bool disabled;
    lv_timer_handler_resume_cb_t resume_cb;
    void* resume_data;
} lv_timer_state_t;

#ifdef __cplusplus
}
#endif
