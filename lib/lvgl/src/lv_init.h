// Start of the library.
#pragma once

#include "misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Clears all state, creates the global lock, the timers of the library and the draw units (their
// threads start). Once per boot; lv_deinit does not exist here (the OS layer never deletes threads).
void lv_init(void);
bool lv_is_initialized(void);

#ifdef __cplusplus
}
#endif
