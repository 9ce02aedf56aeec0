// One image decoder (FUZZ_PNG: libspng, else the binary-image decoder) over a file of arbitrary
// bytes: nothing may stop the system or touch memory it does not own; a decoded image matches its
// header and is drawn through the renderer; a refusal says why; everything is freed.
#include <cstdlib>

#include "fuzz_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > LV_IMAGE_DECODE_MAX_BYTES) return 0;
    fuzz_platform::reset(data, size);
    const size_t before = fuzz_platform::heap_in_use();
    lv_image_decoder_dsc_t dsc;
    if (lv_image_decoder_open(&dsc, "M:/in", nullptr) == LV_RESULT_OK) {
        const lv_draw_buf_t* d = dsc.decoded;
        if (d->header.w == 0 || d->header.h == 0 || d->header.stride * d->header.h > d->data_size + 0u) std::abort();
        fuzz_platform::draw(d);
        lv_image_decoder_close(&dsc);
    } else if (dsc.error_msg == nullptr) {
        std::abort();  // a refusal always says why
    }
    if (fuzz_platform::heap_in_use() != before) std::abort();
    return 0;
}
