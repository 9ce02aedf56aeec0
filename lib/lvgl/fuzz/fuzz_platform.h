// What the image decoders need of the library outside the virtual board: the library's state, its
// memory hooks over the host heap (zeroed, like the firmware heap), an "M:" drive over one buffer,
// and a crash that aborts. Decoding then runs at host speed under the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lvgl_private.h"

namespace fuzz_platform {

// Sets up the state (once) and points "M:/in" at the bytes.
void reset(const uint8_t* data, size_t size);
// Bytes the library holds on the heap now (every decode must give all back).
size_t heap_in_use();
// Draws a decoded buffer into an ARGB8888 and an L8 target through the software renderer.
void draw(const lv_draw_buf_t* decoded);

}  // namespace fuzz_platform
