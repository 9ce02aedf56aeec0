// Programming a full 8 KiB page through the driver on the flash controller model: the simulated time
// per page against the model's own erase + 64 bursts, the longest stretch with interrupts masked, and
// the host time per page.
#include <benchmark/benchmark.h>

#include <vector>

#include "chip.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_flash.h"
#include "kelo_test.h"

namespace {

// Page numbers run from 0 to 31, within the driver's uint8_t argument; the same count divides the
// totals into the per-page figures.
constexpr int kPages = 32;

void BM_ProgramPage(benchmark::State& state) {
    sim::FlashController& flash = sim::chip().flash;
    flash.blank_device();
    flash.config().keep_log = false;
    static std::vector<uint8_t> data(8192);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    // Static like the data buffer, because the body given to kelo_test::run captures nothing. Each
    // iteration overwrites it, so the counters show the last run.
    static sim::Nanos simulated;
    kelo_test::Options options;
    options.log_to_console = false;
    for (auto _ : state) {
        const auto run = kelo_test::run([] {
            kelo_hal_cortex_init_early();
            // Taken after the core set-up, so only the page programming is timed.
            const sim::Nanos start = sim::now();
            for (int page = 0; page < kPages; ++page) kelo_hal_flash_program_page(static_cast<uint8_t>(page), data.data(), 8192);
            simulated = sim::now() - start;
            return 0;
        }, options);
        if (!run.returned) state.SkipWithError(run.run.reason.c_str());
    }
    const sim::FlashConfig& c = flash.config();
    // 8192 / 128 = 64 bursts, with no quad-words left over.
    const double model_page = static_cast<double>(c.page_erase_time + 64 * c.burst_time);
    state.counters["sim_us/page"] = static_cast<double>(simulated) / kPages / 1e3;
    state.counters["model_us/page"] = model_page / 1e3;
    state.counters["masked_us"] = static_cast<double>(flash.counters().longest_masked) / 1e3;
    state.counters["overhead_%"] = (static_cast<double>(simulated) / kPages / model_page - 1) * 100;
    // The count is in millions of pages, so the inverted rate reads in microseconds: 320 pages in
    // 0.64 s give 0.00032 / 0.64 = 0.0005, inverted 2000.
    state.counters["host_us/page"] = benchmark::Counter(static_cast<double>(state.iterations() * kPages) / 1e6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    flash.blank_device();
}
BENCHMARK(BM_ProgramPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
