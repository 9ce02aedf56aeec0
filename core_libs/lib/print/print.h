// Formatted-print wrappers: the chip build links the standard library's sprintf, snprintf and
// vsnprintf to these (-Wl,--wrap=...), so that all formatting goes through our printf. Firmware code
// on any build may call tiny_snprintf and friends directly.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int __wrap_sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int __wrap_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int __wrap_vsnprintf(char* buffer, size_t size, const char* format, va_list args);

#ifdef __cplusplus
}
#endif
