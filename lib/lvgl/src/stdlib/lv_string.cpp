/*
 * Wraps the C library's memory and string calls and adds a bounded copy and a heap copy. The
 * memory wrappers skip the library call for length 0, so their pointers are not used then.
 */
#include "lv_string.h"

#include <string.h>

#include "lv_mem.h"

extern "C" {

void* lv_memcpy(void* dst, const void* src, size_t len) { return len ? memcpy(dst, src, len) : dst; }

void lv_memset(void* dst, uint8_t v, size_t len) {
    if (len) memset(dst, v, len);
}

void lv_memzero(void* dst, size_t len) { lv_memset(dst, 0, len); }

void* lv_memmove(void* dst, const void* src, size_t len) { return len ? memmove(dst, src, len) : dst; }

int lv_memcmp(const void* p1, const void* p2, size_t len) { return len ? memcmp(p1, p2, len) : 0; }

size_t lv_strlen(const char* str) { return strlen(str); }

int lv_strcmp(const char* s1, const char* s2) { return strcmp(s1, s2); }

int lv_strncmp(const char* s1, const char* s2, size_t len) { return strncmp(s1, s2, len); }

size_t lv_strlcpy(char* dst, const char* src, size_t dst_size) {
    const size_t len = strlen(src);
    if (dst_size > 0) {
        // For "hello" and dst_size 4, n is 3: "hel" plus the terminator is stored and 5 returned,
        // so a result >= dst_size means truncation.
        const size_t n = len < dst_size - 1 ? len : dst_size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

char* lv_strdup(const char* src) {
    const size_t len = strlen(src) + 1;
    char* dst = static_cast<char*>(lv_malloc(len));
    memcpy(dst, src, len);
    return dst;
}

}  // extern "C"
