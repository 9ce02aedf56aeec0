/* Compact printf for firmware code: no floating point, no allocation, no host calls, 64-bit integers.
 *
 * Conversions: d i u x X o c s p %, flags - + space # 0, width and precision (also as *), length
 * modifiers hh h l ll j z t (L and q act as ll on integers). Results match the C library's
 * snprintf, except:
 *  - f F e E g G a A: the argument (double, or long double with L) is consumed so that later
 *    arguments stay aligned, and the conversion is printed as written, e.g. "%.3f".
 *  - n: the pointer argument is consumed and nothing is written through it; prints nothing.
 *  - lc and ls (wide characters): the argument is consumed and the conversion printed as written.
 *  - p: "0x" and lowercase hex digits, no padding to the pointer width; width, precision, - and 0
 *    apply as for %#x; + and space are ignored. A null pointer prints "(nil)", padded with spaces
 *    to the width (precision and 0 do not apply to it).
 *  - s: a null pointer prints "(null)", or nothing when a precision below 6 is given.
 *  - an unknown or unfinished conversion consumes nothing and is printed as written.
 * The return value is the length of the full text, or -1 when that exceeds INT_MAX or the format
 * is null. Stack use is bounded (about 220 bytes on the Cortex-M33 plus the output callback's).
 */
#ifndef MARLOCK_TINY_PRINTF_H
#define MARLOCK_TINY_PRINTF_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes at most `size` bytes including the terminating zero; with size 0 nothing is written and
 * `buffer` may be null. Returns the length the full text would have. */
int tiny_vsnprintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int tiny_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/* No size limit: the caller guarantees room for the whole text and its terminating zero. */
int tiny_vsprintf(char* buffer, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
int tiny_sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* Hands every character of the text (no terminating zero) to `out`; returns the count. With a
 * null `out` the text is only counted. */
int tiny_vfctprintf(void (*out)(char c, void* arg), void* arg, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int tiny_fctprintf(void (*out)(char c, void* arg), void* arg, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif /* MARLOCK_TINY_PRINTF_H */
