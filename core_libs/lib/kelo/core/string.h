// KeloString: a growable, zero-terminated byte string with printf-style formatting, for every dynamic
// text of the firmware. A string belongs to one thread at a time (no lock).
//
// Up to 6 bytes of text sit in place inside the object (the eighth byte holds the length); longer
// text lives in a heap block that grows to n + n/2 bytes when it must hold n bytes (text plus zero)
// and never shrinks until kelo_string_reset. Broken invariants and out-of-range arguments crash with
// the failed condition's text; a capacity that would overflow crashes with "AbortHandler".
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// "Not found" of the search operations.
#define KELO_STRING_FAILURE ((size_t)0xFFFFFFFFu)

// Three machine words on the chip. In place while `ptr` is null.
typedef struct KeloString {
    union {
        struct {
            uint32_t size;   // length in bytes
            uint32_t alloc;  // capacity of the heap block, terminating zero included
        } heap;
        char buffer[8];  // in place: text, zero, ..., length in buffer[7]
    } u;
    char* ptr;  // heap block, or null in place
} KeloString;

KeloString* kelo_string_alloc(void);
KeloString* kelo_string_alloc_set_str(const char* text);
KeloString* kelo_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
KeloString* kelo_string_alloc_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void kelo_string_free(KeloString* string);

// Releases the heap block; the string becomes the empty in-place string.
void kelo_string_reset(KeloString* string);
// Ensures a capacity of at least `alloc` bytes (terminating zero included).
void kelo_string_reserve(KeloString* string, size_t alloc);

size_t kelo_string_size(const KeloString* string);
bool kelo_string_empty(const KeloString* string);
// Valid until the string is next changed or freed.
const char* kelo_string_get_cstr(const KeloString* string);
// `index` must be below the length.
char kelo_string_get_char(const KeloString* string, size_t index);

void kelo_string_set(KeloString* string, const KeloString* source);
void kelo_string_set_str(KeloString* string, const char* text);
void kelo_string_cat(KeloString* string, const KeloString* other);
void kelo_string_cat_str(KeloString* string, const char* text);
void kelo_string_push_back(KeloString* string, char c);

// Replace the contents with the formatted text; return its length (negative on a formatting error,
// the string is then empty). The arguments must not point into `string` itself (the text is
// formatted in place); the appending forms below allow it.
int kelo_string_printf(KeloString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int kelo_string_vprintf(KeloString* string, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// Append the formatted text; return the appended length (negative on a formatting error, nothing is
// appended then).
int kelo_string_cat_printf(KeloString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int kelo_string_cat_vprintf(KeloString* string, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Byte-wise, as strcmp: negative, 0 or positive.
int kelo_string_cmp(const KeloString* a, const KeloString* b);
int kelo_string_cmp_str(const KeloString* a, const char* text);
bool kelo_string_start_with_str(const KeloString* string, const char* text);
bool kelo_string_end_with_str(const KeloString* string, const char* text);

// First occurrence at or after `start` (which must not exceed the length), else KELO_STRING_FAILURE.
size_t kelo_string_search_str(const KeloString* string, const char* needle, size_t start);
size_t kelo_string_search_char(const KeloString* string, char c, size_t start);
// Last occurrence at or after `start`, else KELO_STRING_FAILURE.
size_t kelo_string_search_rchar(const KeloString* string, char c, size_t start);

// Keeps the first `index` bytes (nothing changes when `index` is not below the length).
void kelo_string_left(KeloString* string, size_t index);
// Removes the first `index` bytes (the string becomes empty when `index` is not below the length).
void kelo_string_right(KeloString* string, size_t index);
// Replaces the `len` bytes at `pos` with `text`; `pos` + `len` must not exceed the length.
void kelo_string_replace_at(KeloString* string, size_t pos, size_t len, const char* text);
// Removes every leading and trailing byte that occurs in `chars`.
void kelo_string_trim(KeloString* string, const char* chars);

#ifdef __cplusplus
}
#endif
