// On the chip the standard library allocates from the firmware heap too: malloc and friends, and the
// reentrant variants newlib calls internally. The virtual board keeps the host's allocator.
#if defined(__arm__)

#include <stddef.h>

#include "memmgr.h"

struct _reent;

extern "C" {

void* malloc(size_t size) { return kelo_malloc(size); }
void free(void* pointer) { kelo_free(pointer); }
void* calloc(size_t count, size_t size) { return kelo_calloc(count, size); }
void* realloc(void* pointer, size_t size) { return kelo_realloc(pointer, size); }
char* strdup(const char* text) { return kelo_strdup(text); }

void* _malloc_r(struct _reent*, size_t size) { return kelo_malloc(size); }
void _free_r(struct _reent*, void* pointer) { kelo_free(pointer); }
void* _calloc_r(struct _reent*, size_t count, size_t size) { return kelo_calloc(count, size); }
void* _realloc_r(struct _reent*, void* pointer, size_t size) { return kelo_realloc(pointer, size); }

}  // extern "C"

#endif  // __arm__
