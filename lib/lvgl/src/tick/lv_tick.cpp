/*
 * Keeps the tick state in lv_global; a set get_cb replaces the counter that lv_tick_inc advances.
 */
#include "lv_tick.h"

#include "../core/lv_global.h"

extern "C" {

void lv_tick_inc(uint32_t tick_period) { lv_global.tick.sys_time = lv_global.tick.sys_time + tick_period; }

uint32_t lv_tick_get(void) {
    if (lv_global.tick.get_cb) return lv_global.tick.get_cb();
    return lv_global.tick.sys_time;
}

// Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x10 gives 32.
uint32_t lv_tick_elaps(uint32_t prev_tick) { return lv_tick_get() - prev_tick; }

void lv_tick_set_cb(lv_tick_get_cb_t cb) { lv_global.tick.get_cb = cb; }

lv_tick_get_cb_t lv_tick_get_cb(void) { return lv_global.tick.get_cb; }

void lv_delay_set_cb(lv_delay_cb_t cb) { lv_global.tick.delay_cb = cb; }

void lv_delay_ms(uint32_t ms) {
    if (lv_global.tick.delay_cb) {
        lv_global.tick.delay_cb(ms);
        return;
    }
    const uint32_t start = lv_tick_get();
    // Ends only if the tick advances meanwhile, through get_cb or lv_tick_inc from another
    // context.
    while (lv_tick_elaps(start) < ms) {
    }
}

}  // extern "C"
