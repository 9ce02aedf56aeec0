/*
 * Puts the OS hooks around the one mutex in lv_global and asserts that each reports success;
 * lv_os_init comes before any locking.
 */
#include "lv_os.h"

#include "../core/lv_global.h"
#include "../misc/lv_assert.h"

extern "C" {

void lv_os_init(void) { LV_ASSERT(lv_mutex_init(&lv_global.lock) == LV_RESULT_OK); }

void lv_lock(void) { LV_ASSERT(lv_mutex_lock(&lv_global.lock) == LV_RESULT_OK); }

void lv_unlock(void) { LV_ASSERT(lv_mutex_unlock(&lv_global.lock) == LV_RESULT_OK); }

}  // extern "C"
