// CRC-32 throughput: over a buffer (the nibble table's cost), and over a file read through the storage
// service on the virtual board (512-byte pieces: API, queue, service, FAT library, card model), per wall
// second and per simulated second (the card model's transfer time).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "package_board.h"
#include "toolbox/crc32_calc.h"

namespace {

void BM_Crc32Buffer(benchmark::State& state) {
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = crc32_calc_buffer(crc, data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Buffer)->Arg(512)->Arg(64 << 10);

void BM_Crc32File(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::string error;
    std::unique_ptr<sim::SdCard> card = update_host::make_memory_card(320ull << 20, &error);
    if (!card) {
        state.SkipWithError(error.c_str());
        return;
    }
    sim::Nanos simulated = 0;
    const update_host::BoardRun run = update_host::run_with_storage(card.get(), [&](Storage* storage) -> int32_t {
        std::vector<uint8_t> data(size, 0x5A);
        if (!update_host::board_write_file(storage, "/ext/crc.bin", data.data(), data.size())) return 1;
        File* file = storage_file_alloc(storage);
        if (!storage_file_open(file, "/ext/crc.bin", FSAM_READ, FSOM_OPEN_EXISTING)) return 2;
        for (auto _ : state) {
            const sim::Nanos start = sim::now();
            benchmark::DoNotOptimize(crc32_calc_file(file, nullptr, nullptr));
            simulated += sim::now() - start;
        }
        storage_file_free(file);
        return 0;
    });
    if (!run.returned || run.result != 0) {
        state.SkipWithError("the board run failed");
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.counters["sim_MiB_per_s"] =
        static_cast<double>(state.iterations()) * static_cast<double>(size) / 1048576.0 / (static_cast<double>(simulated) / 1e9);
}
BENCHMARK(BM_Crc32File)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
