// Block transfers of the SD/MMC host over the SDMMC1 model and an SD card: simulated throughput by
// transfer size and buffer alignment against the bus limit, and what a simulated megabyte costs the
// host in processor time (steadier than wall time on a shared machine).
//
// Arguments: blocks per call, aligned (1) or at an odd address (0), read (0) or write (1). Every run
// moves 4 MiB after the card is up; bring-up is not counted.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

#include "chip.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_sdmmc.h"
#include "kelo_test.h"
#include "sd_card.h"

namespace {

constexpr uint32_t kBytes = 4 << 20;
constexpr uint32_t kBlocks = kBytes / 512;
// The 4-bit bus at 25 MHz: a block is 1024 data clocks plus start bit, CRC16 and end bit.
constexpr double kBusLimitMBs = 512.0 / (1042.0 / 25e6) / 1e6;

void BM_Transfer(benchmark::State& state) {
    static uint32_t per_call;
    static bool aligned, write;
    static sim::Nanos simulated;
    static double host_s;
    per_call = static_cast<uint32_t>(state.range(0));
    aligned = state.range(1) != 0;
    write = state.range(2) != 0;
    auto card = sim::SdCard::in_memory(64ull << 20);
    sim::chip().sdmmc1.attach(card.get());
    kelo_test::Options options;
    options.log_to_console = false;
    options.run.vector_table = kelo_hal_interrupt_vector_table();
    options.run.time_limit = sim::kNever;
    sim::Nanos total_sim = 0;
    double total_host = 0;
    for (auto _ : state) {
        const auto run = kelo_test::run([] {
            kelo_hal_sdmmc_init(false);
            if (!kelo_hal_sdmmc_init_card()) return 1;
            alignas(4) static uint8_t buffer[128 * 512 + 1];
            uint8_t* at = aligned ? buffer : buffer + 1;
            const sim::Nanos start = sim::now();
            const std::clock_t host = std::clock();
            for (uint32_t block = 0; block < kBlocks; block += per_call) {
                const bool ok = write ? kelo_hal_sdmmc_write_blocks(at, block, per_call, 10000)
                                      : kelo_hal_sdmmc_read_blocks(at, block, per_call, 10000);
                if (!ok) return 2;
            }
            host_s = static_cast<double>(std::clock() - host) / CLOCKS_PER_SEC;
            simulated = sim::now() - start;
            return 0;
        }, options);
        if (!run.returned || run.result != 0) {
            state.SkipWithError("transfer failed");
            break;
        }
        total_sim += simulated;
        total_host += host_s;
    }
    sim::chip().sdmmc1.attach(nullptr);
    const double iterations = static_cast<double>(state.iterations());
    const double sim_s = static_cast<double>(total_sim) / sim::kSecond;
    state.counters["sim_MB/s"] = iterations * kBytes / 1e6 / sim_s;
    state.counters["bus_%"] = 100.0 * (iterations * kBytes / 1e6 / sim_s) / kBusLimitMBs;
    state.counters["host_ms/MB"] = 1e3 * total_host / (iterations * kBytes / 1e6);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int write : {0, 1})
        for (int aligned : {1, 0})
            for (int blocks : {1, 8, 64, 128}) b->Args({blocks, aligned, write});
}
BENCHMARK(BM_Transfer)->Apply(Sizes)->ArgNames({"blocks", "aligned", "write"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
