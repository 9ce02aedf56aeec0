// Decoding throughput with the firmware's settings: 16384-byte input buffer, the tar reader pulling
// 512-byte headers and 16384-byte data blocks, over a mix of compressible and random data.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "heatshrink/heatshrink_decoder.h"
#include "heatshrink/heatshrink_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fixed seed makes every call return the same bytes. About one round in four adds 4096 random
// bytes; the others add 200 slices of the text, each starting at offset 0 to 19 and ending at 40,
// so 21 to 40 bytes long. The size is checked only between rounds, so the result can run slightly
// past 4 MiB.
Bytes sample_data() {
    std::mt19937 rng(42);
    Bytes out;
    const char* text = "resource image animation frame storage manifest update ";
    while (out.size() < (4u << 20)) {
        if (rng() % 4 == 0) {
            for (int i = 0; i < 4096; i++) out.push_back(static_cast<uint8_t>(rng()));
        } else {
            for (int i = 0; i < 200; i++) out.insert(out.end(), text + rng() % 20, text + 40);
        }
    }
    return out;
}

Bytes compress(const Bytes& input, uint8_t w, uint8_t l) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(w, l);
    Bytes out;
    uint8_t buf[4096];
    size_t offset = 0, n = 0;
    // The poll that ends the loop may also have produced bytes, so they are appended after it.
    auto drain = [&] {
        while (heatshrink_encoder_poll(hse, buf, sizeof buf, &n) == HSER_POLL_MORE) out.insert(out.end(), buf, buf + n);
        out.insert(out.end(), buf, buf + n);
    };
    while (offset < input.size()) {
        heatshrink_encoder_sink(hse, const_cast<uint8_t*>(input.data()) + offset, input.size() - offset, &n);
        // Must come before drain(), which overwrites the same n with its own output counts.
        offset += n;
        drain();
    }
    while (heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) drain();
    heatshrink_encoder_free(hse);
    return out;
}

void BM_Decode(benchmark::State& state) {
    const auto w = static_cast<uint8_t>(state.range(0));
    const auto l = static_cast<uint8_t>(state.range(1));
    const size_t read_size = static_cast<size_t>(state.range(2));
    // Built once and shared by all argument sets; packing also happens before the timed loop, so
    // only decoding is measured.
    static const Bytes plain = sample_data();
    Bytes packed = compress(plain, w, l);
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(16384, w, l);
    Bytes out(read_size);
    for (auto _ : state) {
        // Each iteration decodes the stream from its start, so the time includes clearing the
        // input buffer and window.
        heatshrink_decoder_reset(hsd);
        size_t offset = 0, n = 0, total = 0;
        for (;;) {
            const HSD_poll_res pres = heatshrink_decoder_poll(hsd, out.data(), out.size(), &n);
            total += n;
            if (pres == HSDR_POLL_MORE) continue;
            // Reached only after a poll that had no more to give, so with all input sunk the
            // output is complete.
            if (offset == packed.size()) break;
            heatshrink_decoder_sink(hsd, packed.data() + offset, packed.size() - offset, &n);
            offset += n;
        }
        // Compares lengths only, not contents.
        if (total != plain.size()) state.SkipWithError("size mismatch");
        benchmark::DoNotOptimize(out.data());
    }
    heatshrink_decoder_free(hsd);
    // Throughput counts decompressed bytes, while the ratio is packed over plain, so smaller means
    // better compression.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
    state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(plain.size());
}

BENCHMARK(BM_Decode)
    ->ArgNames({"window", "lookahead", "read"})
    ->Args({8, 4, 512})
    ->Args({10, 5, 512})
    ->Args({13, 6, 512})
    ->Args({13, 6, 16384})
    ->Args({15, 8, 16384})
    ->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
    static const Bytes plain = sample_data();
    for (auto _ : state) {
        // The time covers the whole compress() call, including allocating the encoder and growing
        // the output vector.
        benchmark::DoNotOptimize(compress(plain, static_cast<uint8_t>(state.range(0)), static_cast<uint8_t>(state.range(1))));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}

BENCHMARK(BM_Encode)->Args({13, 6})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
