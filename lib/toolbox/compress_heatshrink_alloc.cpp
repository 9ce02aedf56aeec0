// heatshrink's allocator hooks for the firmware: its heap (zero-filled, never null; exhaustion stops the
// system). Host tools link heatshrink_host_alloc instead; a program links exactly one of the two.
#include "heatshrink/heatshrink_config.h"
#include "kelo/core/memmgr.h"

extern "C" void* heatshrink_malloc(size_t size) { return kelo_malloc(size); }

extern "C" void heatshrink_free(void* ptr) { kelo_free(ptr); }
