// Tar unpacking onto the virtual board's card through the storage service (plain and heatshrink-compressed
// archives), and the stream decoder on its own. Rates per simulated second (what the card model and the
// service allow) and per wall second (the host's cost of the whole path).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "kelo_test.h"
#include "sim_cpu.h"
#include "toolbox/compress.h"
#include "toolbox/tar/tar_archive.h"
#include "toolbox_test_support.h"

using namespace toolbox_test;

namespace {

// Together the files hold 64 * 32768 = 2097152 bytes, the payload on which the unpack rates are
// based.
constexpr int kFiles = 64;
constexpr size_t kFileBytes = 32 << 10;

// 64 files of 32 KiB in one folder, made by GNU tar.
const Bytes& archive() {
    // Built on first use and shared by the plain and the compressed run, so both unpack the same
    // content.
    static const Bytes tar = [] {
        const std::string d = temp_dir() + "/bench";
        sh("rm -rf " + d + " && mkdir -p " + d + "/res");
        for (int i = 0; i < kFiles; ++i) {
            // The file's index is the seed of its pattern.
            const Bytes data = pattern(kFileBytes, static_cast<uint32_t>(i));
            FILE* f = fopen((d + "/res/f" + std::to_string(i) + ".bin").c_str(), "wb");
            fwrite(data.data(), 1, data.size(), f);
            fclose(f);
        }
        // The archive is written beside res, not inside it, so tar does not try to pack its own
        // output.
        sh("tar --format=ustar --sort=name -C " + d + " -cf " + d + "/res.tar res");
        return read_host_file(d + "/res.tar");
    }();
    return tar;
}

void BM_TarUnpack(benchmark::State& state) {
    const bool compressed = state.range(0) != 0;
    // The card outlives the loop. Each iteration boots on it again, finds the archive already
    // there and, after the first, unpacks over the files of the one before.
    auto card = fresh_card();
    const Bytes& tar = archive();
    double sim_s = 0, wall_s = 0;
    // Both flags live outside the client's body because they must carry over from one boot to the
    // next.
    bool ok = true;
    bool first = true;
    for (auto _ : state) {
        run_on_card(card.get(), [&] {
            if (first) {
                // The compressed form is made with the firmware heap's encoder, once.
                ok = write_file("/ext/res.tar", compressed ? compressed_archive(tar, 13, 6) : tar);
                first = false;
            }
            TarArchive* a = tar_archive_alloc(storage());
            // The clocks start after the archive has been written, so the two counters leave out
            // the boot, the compression and that write. The benchmark's own time column covers the
            // whole loop body.
            const sim::Nanos sim_start = sim::now();
            const auto wall_start = std::chrono::steady_clock::now();
            // An earlier failure short-circuits the open and the unpack, and the check after the
            // run then ends the benchmark.
            ok = ok && tar_archive_open(a, "/ext/res.tar", compressed ? TarOpenModeReadHeatshrink : TarOpenModeRead) &&
                 tar_archive_unpack_to(a, "/ext", nullptr);
            wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
            sim_s += static_cast<double>(sim::now() - sim_start) / sim::kSecond;
            tar_archive_free(a);
            return 0;
        });
        if (!ok) {
            state.SkipWithError("unpack failed");
            return;
        }
    }
    // Counts file contents only, not tar headers or compressed size, so the rates of the two forms
    // compare directly. Two iterations give 4194304 bytes.
    const double bytes = static_cast<double>(kFiles * kFileBytes) * static_cast<double>(state.iterations());
    state.counters["sim_bytes_per_s"] = bytes / sim_s;
    state.counters["wall_bytes_per_s"] = bytes / wall_s;
}

// A read position over borrowed bytes; the buffer must outlive it.
struct Memory {
    const Bytes* data;
    size_t pos;
};

// Hands out at most what is left and returns 0 at the end. With 100 bytes left, a request for 512
// gets 100 and the next gets 0. The position never passes the size, so the subtraction cannot
// wrap.
int32_t memory_read(void* context, uint8_t* buffer, size_t size) {
    Memory* m = static_cast<Memory*>(context);
    const size_t n = std::min(size, m->data->size() - m->pos);
    std::copy(m->data->begin() + static_cast<long>(m->pos), m->data->begin() + static_cast<long>(m->pos + n), buffer);
    m->pos += n;
    return static_cast<int32_t>(n);
}

void BM_StreamDecoder(benchmark::State& state) {
    const uint8_t w = static_cast<uint8_t>(state.range(0));
    const uint8_t l = static_cast<uint8_t>(state.range(1));
    const size_t read_size = static_cast<size_t>(state.range(2));
    const Bytes plain = pattern(4 << 20, 9);
    double wall_s = 0;
    bool ok = true;
    for (auto _ : state) {
        kelo_test::run([&] {
            const Bytes packed = heatshrink_encode(plain, w, l);
            // The decoder pulls its input through this object, so it and the packed bytes must
            // stay alive until the decoder is freed.
            Memory source{&packed, 0};
            const CompressConfigHeatshrink config = {w, l, 16384};
            CompressStreamDecoder* d =
                compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, memory_read, &source);
            Bytes out(read_size);
            const auto start = std::chrono::steady_clock::now();
            // The last read is cut to what remains. Reads of 512 take 8192 rounds for the 4 MiB,
            // reads of 16384 take 256, and a failed read stops the loop.
            for (size_t done = 0; ok && done < plain.size(); done += read_size) {
                ok = compress_stream_decoder_read(d, out.data(), std::min(read_size, plain.size() - done));
            }
            wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            compress_stream_decoder_free(d);
            return 0;
        });
        if (!ok) {
            state.SkipWithError("decode failed");
            return;
        }
    }
    // The rate counts decoded bytes, not the packed bytes read.
    state.counters["wall_bytes_per_s"] = static_cast<double>(plain.size()) * state.iterations() / wall_s;
}

}  // namespace

BENCHMARK(BM_TarUnpack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
// The arguments are window, lookahead and read size. The first two runs differ only in the
// heatshrink settings, the last two only in the read size, so each pair isolates one cost.
BENCHMARK(BM_StreamDecoder)->Args({8, 4, 512})->Args({13, 6, 512})->Args({13, 6, 16384})->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
