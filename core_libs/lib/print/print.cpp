/*
 * Forwards the wrapped formatting calls to the tiny printf; the variadic ones pack their arguments
 * into a va_list first, and each returns the formatter's own result unchanged.
 */
#include "print.h"

#include "printf/tiny_printf.h"

extern "C" {

int __wrap_sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = tiny_vsprintf(buffer, format, args);
    va_end(args);
    return n;
}

int __wrap_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = tiny_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

int __wrap_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return tiny_vsnprintf(buffer, size, format, args);
}

}  // extern "C"
