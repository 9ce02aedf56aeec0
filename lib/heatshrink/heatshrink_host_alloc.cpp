// Allocator hooks of heatshrink for host programs (tests, tools): the host heap.
#include <cstdlib>

#include "heatshrink/heatshrink_config.h"

extern "C" void* heatshrink_malloc(size_t size) {
    return std::malloc(size);
}

extern "C" void heatshrink_free(void* ptr) {
    std::free(ptr);
}
