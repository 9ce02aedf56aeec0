#pragma once

#include "lv_anim.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_anim_t* head;
    lv_timer_t* timer;
    bool list_changed;  // an animation was started or deleted while the list was walked
} lv_anim_state_t;

// Creates the animation timer (part of lv_init).
void lv_anim_core_init(void);

#ifdef __cplusplus
}
#endif
