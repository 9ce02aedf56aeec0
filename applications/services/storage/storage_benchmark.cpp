// Storage throughput through the service on the virtual board: a client writes and then reads one file
// on /ext with requests of one size; reported per simulated second (the card model's transfer time)
// and per wall second (the host's cost of the whole path: API, queue, service, FatFs, card model).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "kelo/core/memmgr.h"
#include "kelo/core/record.h"
#include "sim_cpu.h"
#include "storage.h"
#include "storage_card_tool.h"

namespace {

constexpr size_t kFileBytes = 4u << 20;

struct Measure {
    sim::Nanos sim_ns = 0;
    double wall_s = 0;
    size_t bytes = 0;
    bool ok = false;
};

std::unique_ptr<sim::SdCard> make_card() {
    std::unique_ptr<sim::SdCard> card = sim::SdCard::in_memory(320ull << 20);
    std::string error;
    if (!storage_sim::make_partitions(card.get(), &error)) return nullptr;
    return card;
}

// One boot: write the file with `request` bytes per call, then read it back the same way.
void transfer(sim::SdCard* card, size_t request, Measure* write, Measure* read) {
    storage_sim::boot_with_client(card, [request, write, read]() -> int32_t {
        Storage* storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
        File* file = storage_file_alloc(storage);
        uint8_t* buffer = static_cast<uint8_t*>(kelo_malloc(request));
        std::memset(buffer, 0x5A, request);
        for (int pass = 0; pass < 2; ++pass) {
            Measure* m = pass == 0 ? write : read;
            const bool writing = pass == 0;
            if (!storage_file_open(file, "/ext/bench.bin", writing ? FSAM_WRITE : FSAM_READ,
                                   writing ? FSOM_CREATE_ALWAYS : FSOM_OPEN_EXISTING))
                return 1;
            const sim::Nanos sim_start = sim::now();
            const auto wall_start = std::chrono::steady_clock::now();
            size_t done = 0;
            while (done < kFileBytes) {
                const size_t n = writing ? storage_file_write(file, buffer, request) : storage_file_read(file, buffer, request);
                if (n != request) return 2;
                done += n;
            }
            storage_file_close(file);
            m->sim_ns = sim::now() - sim_start;
            m->wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
            m->bytes = done;
            m->ok = true;
        }
        kelo_free(buffer);
        storage_file_free(file);
        kelo_record_close(RECORD_STORAGE);
        return 0;
    });
}

void BM_StorageThroughput(benchmark::State& state, bool writing) {
    const size_t request = static_cast<size_t>(state.range(0));
    std::unique_ptr<sim::SdCard> card = make_card();
    if (!card) {
        state.SkipWithError("card set-up failed");
        return;
    }
    double sim_s = 0, wall_s = 0, bytes = 0;
    for (auto _ : state) {
        Measure write, read;
        transfer(card.get(), request, &write, &read);
        const Measure& m = writing ? write : read;
        if (!m.ok) {
            state.SkipWithError("transfer failed");
            return;
        }
        sim_s += static_cast<double>(m.sim_ns) / sim::kSecond;
        wall_s += m.wall_s;
        bytes += static_cast<double>(m.bytes);
    }
    state.counters["sim_bytes_per_s"] = bytes / sim_s;
    state.counters["wall_bytes_per_s"] = bytes / wall_s;
}

void BM_StorageWrite(benchmark::State& state) { BM_StorageThroughput(state, true); }
void BM_StorageRead(benchmark::State& state) { BM_StorageThroughput(state, false); }

}  // namespace

BENCHMARK(BM_StorageWrite)->Arg(512)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StorageRead)->Arg(512)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
