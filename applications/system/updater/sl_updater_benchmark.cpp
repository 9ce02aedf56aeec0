// Upload efficiency of the bootloader dialog on the virtual board: the image read from the card through
// the storage service, sent by the Kermit sender through the serial driver and the USART2 model to the
// SiWx917 bootloader model. Efficiency = image bytes / (line rate / 10 x upload time), the upload being
// the Kermit transfer from the Send-Init to the acknowledgement of the break; for a 1.5 MiB random image
// and a zero image at the four fast rows of the rate table.
// Counters: efficiency, simulated upload seconds and the whole attempt's; the wall time is the host's cost.
#include <benchmark/benchmark.h>

#include "chip.h"
#include "kermit_test_support.h"
#include "siwx917_bootloader.h"
#include "sl_updater_test_support.h"

namespace {

constexpr const char* kRandom = "/ext/update/bench_random.rps";
constexpr const char* kZeros = "/ext/update/bench_zeros.rps";
constexpr size_t kImageSize = 1536 * 1024;

sim::SdCard* bench_card() {
    static sim::SdCard* card = nullptr;
    if (card == nullptr) {
        card = sl_test::image_card();
        sl_test::put_file(card, kRandom, kermit_test::random_bytes(kImageSize, 61));
        sl_test::put_file(card, kZeros, std::vector<uint8_t>(kImageSize, 0));
    }
    return card;
}

void BM_DialogUploadEfficiency(benchmark::State& state) {
    const uint8_t throttle = static_cast<uint8_t>(state.range(0));
    const bool random = state.range(1) != 0;
    const uint32_t nominal = sl_updater_baudrate[throttle].baudrate;
    const uint32_t actual = sl_test::actual_rate(nominal);
    sim::SdCard* card = bench_card();
    double upload = 0, attempt = 0;
    bool ok = true;
    for (auto _ : state) {
        sim::Si917Bootloader model(sim::chip().usart2.link());
        sl_test::CoProcessorLines lines(&model);
        sim::chip().usart2.set_traffic_limit(0);
        const sl_test::Attempt a =
            sl_test::run_attempt(card, {.path = random ? kRandom : kZeros, .stack = true, .throttle = throttle});
        ok = ok && a.result;
        sim::Nanos first = 0, last = 0;
        for (const sim::Si917PacketRecord& p : model.packets()) {
            if (p.from_board && p.type == 'S' && first == 0) first = p.time;
            if (!p.from_board) last = p.time;
        }
        upload = static_cast<double>(last - first) / sim::kSecond;
        attempt = static_cast<double>(a.end - a.start) / sim::kSecond;
    }
    if (!ok) state.SkipWithError("the upload failed");
    state.counters["efficiency"] = kImageSize / (actual / 10.0 * upload);
    state.counters["upload_s"] = upload;
    state.counters["attempt_s"] = attempt;
    state.SetLabel(std::to_string(nominal) + (random ? " random" : " zeros"));
}
BENCHMARK(BM_DialogUploadEfficiency)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
