// Upload efficiency of the Kermit sender against the SiWx917 bootloader model over the UART link:
// image bytes / (line rate / 10 x upload time), for a 1.5 MiB random image and a zero image, at the four
// fast rates of the bootloader's list. The board's side is the test port (the USART model will replace
// it): frames at the board's actual rate, no transmit FIFO limit, the task woken per received byte.
// Counters: efficiency and simulated upload seconds; the wall time is the host's cost of the simulation.
#include <benchmark/benchmark.h>

#include "kelo_test.h"
#include "kermit_test_support.h"
#include "siwx917_bootloader.h"

namespace {

struct Rate {
    char choice;
    uint32_t nominal;
    uint32_t actual;  // from the board's 160 MHz clock
};
constexpr Rate kRates[] = {{'4', 921600, 919540}, {'3', 460800, 461095}, {'2', 230400, 230548}, {'5', 115200, 115191}};

void BM_UploadEfficiency(benchmark::State& state) {
    const Rate rate = kRates[state.range(0)];
    const bool random = state.range(1) != 0;
    const std::vector<uint8_t> image =
        random ? kermit_test::random_bytes(1536 * 1024, 61) : std::vector<uint8_t>(1536 * 1024, 0);
    double seconds = 0;
    bool ok = true;
    for (auto _ : state) {
        sim::UartLink link;
        sim::Si917Bootloader model(link);
        kermit_test::BoardPort port(link, 115200);
        auto run = kelo_test::run(
            [&] {
                port.attach();
                if (!kermit_test::walk_to_upload(port, model, sim::Si917Image::Wireless, rate.choice, rate.actual))
                    return 1;
                kermit_test::MemoryImage source{image};
                const sim::Nanos start = sim::now();
                ok = kermit_test::send_over(port, source).ok;
                seconds = static_cast<double>(sim::now() - start) / sim::kSecond;
                return 0;
            },
            {.log_to_console = false});
        ok = ok && run.returned && run.result == 0;
    }
    if (!ok) state.SkipWithError("the upload failed");
    state.counters["efficiency"] = image.size() / (rate.actual / 10.0 * seconds);
    state.counters["sim_s"] = seconds;
    state.SetLabel(std::to_string(rate.nominal) + (random ? " random" : " zeros"));
}
BENCHMARK(BM_UploadEfficiency)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
