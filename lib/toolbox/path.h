// Path joining for storage paths ("/ext/pkg" + "firmware.dfu").
#pragma once

#include "kelo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

// Removes spaces, line feeds, carriage returns and tabs from both ends, then every trailing "/".
void path_cleanup(KeloString* path);
// `dirname` = the cleaned `path` cut before its last "/"; a path without "/" is kept whole.
void path_extract_dirname(const char* path, KeloString* dirname);
// Cleans `path`, then appends "/" and `suffix` stripped of whitespace and then of "/" at both ends.
void path_append(KeloString* path, const char* suffix);
// `out_path` = `path` with `suffix` appended as path_append does.
void path_concat(const char* path, const char* suffix, KeloString* out_path);

#ifdef __cplusplus
}
#endif
