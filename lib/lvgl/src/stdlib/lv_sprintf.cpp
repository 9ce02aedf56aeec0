/*
 * Both functions end in tiny_vsnprintf and return its result unchanged; lv_snprintf only packs its
 * variable arguments into a va_list first.
 */
#include "lv_sprintf.h"

#include "printf/tiny_printf.h"

extern "C" {

int lv_snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list va;
    va_start(va, format);
    const int ret = tiny_vsnprintf(buffer, count, format, va);
    va_end(va);
    return ret;
}

int lv_vsnprintf(char* buffer, size_t count, const char* format, va_list va) {
    return tiny_vsnprintf(buffer, count, format, va);
}

}  // extern "C"
