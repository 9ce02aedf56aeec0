// Build-time configuration of heatshrink.
#pragma once

#include <stddef.h>

// Sizes are chosen at run time (heatshrink_decoder_alloc / heatshrink_encoder_alloc).
#define HEATSHRINK_DYNAMIC_ALLOC 1

#ifdef __cplusplus
extern "C" {
#endif

// Allocator hooks. The library never calls the host allocator: the program that links it defines these
// (the firmware over its heap, host tests and tools over malloc, see heatshrink_host_alloc.cpp).
// A null result makes the alloc call return null.
void* heatshrink_malloc(size_t size);
void heatshrink_free(void* ptr);

#ifdef __cplusplus
}
#endif

#define HEATSHRINK_MALLOC(SZ) heatshrink_malloc(SZ)
#define HEATSHRINK_FREE(P, SZ) heatshrink_free(P)
