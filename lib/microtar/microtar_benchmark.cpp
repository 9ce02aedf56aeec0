// Walking and reading throughput over an in-memory archive of resource-sized files, read in the unpacker's
// 16384-byte blocks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "microtar/microtar.h"

namespace {

// An archive held in memory, with `pos` as the stream position. Writes append to `data`, so while
// an archive is being built `pos` equals its size.
struct MemStream {
    std::vector<uint8_t> data;
    size_t pos = 0;
};

int mem_read(void* s, void* d, unsigned n) {
    auto* m = static_cast<MemStream*>(s);
    if (n > m->data.size() - m->pos) return MTAR_EREADFAIL;
    std::memcpy(d, m->data.data() + m->pos, n);
    m->pos += n;
    return static_cast<int>(n);
}
int mem_write(void* s, const void* d, unsigned n) {
    auto* m = static_cast<MemStream*>(s);
    m->data.insert(m->data.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
    m->pos += n;
    return static_cast<int>(n);
}
int mem_seek(void* s, unsigned offset) {
    static_cast<MemStream*>(s)->pos = offset;
    return 0;
}
// No close operation: the bytes belong to the MemStream, and the benchmarks never call mtar_close.
const mtar_ops_t kOps = {mem_read, mem_write, mem_seek, nullptr};

// The result holds files + 1 entries, because the directory header comes first.
MemStream make_archive(unsigned files, unsigned file_size) {
    MemStream ms;
    mtar_t tar;
    mtar_open(&tar, &kOps, &ms, "w");
    std::vector<uint8_t> data(file_size, 0x5a);
    mtar_write_dir_header(&tar, "assets/");
    for (unsigned i = 0; i < files; i++) {
        const std::string name = "assets/file" + std::to_string(i) + ".bin";
        mtar_write_file_header(&tar, name.c_str(), file_size);
        mtar_write_data(&tar, data.data(), file_size);
    }
    mtar_finalize(&tar);
    // Writing left the position at the end, and mtar_open expects a stream at offset 0.
    ms.pos = 0;
    return ms;
}

void BM_WalkAndRead(benchmark::State& state) {
    const auto files = static_cast<unsigned>(state.range(0));
    const auto file_size = static_cast<unsigned>(state.range(1));
    MemStream ms = make_archive(files, file_size);
    std::vector<uint8_t> block(16384);
    size_t bytes = 0;
    for (auto _ : state) {
        ms.pos = 0;
        mtar_t tar;
        mtar_open(&tar, &kOps, &ms, "r");
        mtar_header_t h;
        int err;
        while ((err = mtar_read_header(&tar, &h)) == MTAR_ESUCCESS) {
            for (unsigned left = h.size; left > 0;) {
                // The last piece is whatever remains: a 65536-byte file takes four full blocks, a
                // 600-byte file one short read.
                const unsigned n = left < block.size() ? left : static_cast<unsigned>(block.size());
                if (mtar_read_data(&tar, block.data(), n) != MTAR_ESUCCESS) state.SkipWithError("read");
                left -= n;
                bytes += n;
            }
            mtar_next(&tar);
        }
        // The loop ends on any error, and only the end-of-archive block is the expected one.
        if (err != MTAR_ENULLRECORD) state.SkipWithError(mtar_strerror(err));
        // Keeps the compiler from treating the copied data as unused.
        benchmark::DoNotOptimize(block.data());
    }
    // `bytes` runs on over all iterations, so it is already the total; headers and padding are not
    // in it.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Counts files only, whereas BM_WalkHeaders also counts the directory entry.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files));
}
BENCHMARK(BM_WalkAndRead)->ArgNames({"files", "size"})->Args({1000, 600})->Args({64, 65536})->Args({4, 4 << 20});

// Headers only (mtar_next skips the data), as in a listing.
void BM_WalkHeaders(benchmark::State& state) {
    MemStream ms = make_archive(1000, 600);
    for (auto _ : state) {
        ms.pos = 0;
        mtar_t tar;
        mtar_open(&tar, &kOps, &ms, "r");
        mtar_header_t h;
        unsigned entries = 0;
        while (mtar_read_header(&tar, &h) == MTAR_ESUCCESS && mtar_next(&tar) == MTAR_ESUCCESS) entries++;
        // The loop stops alike on an error and at the end, so the count tells them apart: 1
        // directory + 1000 files.
        if (entries != 1001) state.SkipWithError("walk ended early");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1001));
}
BENCHMARK(BM_WalkHeaders);

}  // namespace

BENCHMARK_MAIN();
