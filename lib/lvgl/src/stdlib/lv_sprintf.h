// Formatted text of the library (through the firmware's compact printf: no floating point).
#pragma once

#include <stdarg.h>

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int lv_snprintf(char* buffer, size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));
int lv_vsnprintf(char* buffer, size_t count, const char* format, va_list va) __attribute__((format(printf, 3, 0)));

#ifdef __cplusplus
}
#endif
