// Host-only convenience: a microtar archive over a stdio file (tests and tools; not in the firmware).
#pragma once

#include "microtar/microtar.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens `filename` for reading ("r") or writing ("w", created or emptied); MTAR_EOPENFAIL if it cannot be
// opened. mtar_close closes the file.
int mtar_open_file(mtar_t* tar, const char* filename, const char* mode);

#ifdef __cplusplus
}
#endif
