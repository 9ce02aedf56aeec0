// Memory and string helpers of the library.
#pragma once

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void* lv_memcpy(void* dst, const void* src, size_t len);
void lv_memset(void* dst, uint8_t v, size_t len);
void lv_memzero(void* dst, size_t len);
void* lv_memmove(void* dst, const void* src, size_t len);
int lv_memcmp(const void* p1, const void* p2, size_t len);
size_t lv_strlen(const char* str);
int lv_strcmp(const char* s1, const char* s2);
int lv_strncmp(const char* s1, const char* s2, size_t len);
// Copies at most dst_size - 1 characters and always terminates; returns the source's length.
size_t lv_strlcpy(char* dst, const char* src, size_t dst_size);
// A copy on the library's heap (lv_free releases it).
char* lv_strdup(const char* src);

#ifdef __cplusplus
}
#endif
