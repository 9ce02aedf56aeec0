// The tar walk over arbitrary bytes: headers, data in irregular pieces, mtar_next, and mtar_find. The
// stream refuses backward seeks, as the decompressing source does.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "microtar/microtar.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int src_read(void* s, void* d, unsigned n) {
    auto* src = static_cast<Source*>(s);
    if (src->pos > src->size || n > src->size - src->pos) return MTAR_EREADFAIL;
    std::memcpy(d, src->data + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

int src_seek(void* s, unsigned offset) {
    auto* src = static_cast<Source*>(s);
    if (offset != 0 && offset < src->pos) abort();  // the walk must only move forward
    src->pos = offset;
    return 0;
}

const mtar_ops_t kOps = {src_read, nullptr, src_seek, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Source src{data, size, 0};
    mtar_t tar;
    if (mtar_open(&tar, &kOps, &src, "r") != MTAR_ESUCCESS) abort();
    static uint8_t buf[4096];
    mtar_header_t h;
    unsigned chunk = 1;
    while (mtar_read_header(&tar, &h) == MTAR_ESUCCESS) {
        if (strlen(h.name) > MTAR_NAME_MAX || strlen(h.linkname) > MTAR_NAME_MAX) abort();
        unsigned left = h.size;
        // Read part of the data in growing pieces; mtar_next skips the rest.
        for (int pieces = 0; left > 0 && pieces < 4; pieces++) {
            const unsigned n = left < chunk ? left : chunk;
            if (mtar_read_data(&tar, buf, n) != MTAR_ESUCCESS) break;
            left -= n;
            chunk = (chunk * 7 + 3) % sizeof buf + 1;
        }
        if (mtar_read_data(&tar, buf, left + 1) != MTAR_EFAILURE) abort();  // past the entry
        if (mtar_next(&tar) != MTAR_ESUCCESS) break;
    }
    mtar_find(&tar, "a", &h);
    return 0;
}
