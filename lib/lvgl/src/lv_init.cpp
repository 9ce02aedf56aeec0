/*
 * Brings the library up in a fixed order: the shared state is zeroed first, because
 * lv_anim_core_init then stores its timer there, and the initialised flag comes last.
 */
#include "lv_init.h"

#include "core/lv_global.h"
#include "draw/lv_draw.h"
#include "misc/lv_anim_private.h"
#include "stdlib/lv_mem.h"
#include "stdlib/lv_string.h"

lv_global_t lv_global;

extern "C" {

void lv_init(void) {
    lv_memzero(&lv_global, sizeof(lv_global));
    lv_mem_init();
    lv_os_init();
    lv_anim_core_init();
    lv_draw_init();
    lv_bin_decoder_init();
#if LV_USE_LIBSPNG
    lv_libspng_init();
#endif
    lv_global.inited = true;
}

bool lv_is_initialized(void) { return lv_global.inited; }

}  // extern "C"
