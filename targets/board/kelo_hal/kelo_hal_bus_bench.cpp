// Modelled throughput of the I2C and SPI drivers on the virtual board, against the buses' physical
// rates at the configured clocks, and the host time it costs.
//
//   I2C: a write of N bytes in one START..STOP (address, N data bytes, 9 SCL periods each, START and
//        STOP) at the 400 kHz of TIMINGR 0x10F02A89: at most 400000 / 9 = 44,444 bytes/s on the wire.
//   SPI: the back display's frame (6400 bytes) at the preset's 10 MHz SCK: 8 clocks a byte, at most
//        1,250,000 bytes/s.
#include <benchmark/benchmark.h>

#include <vector>

#include "chip.h"
#include "kelo_hal_i2c.h"
#include "kelo_hal_spi.h"
#include "kelo_test.h"

namespace {

kelo_test::Options quiet() {
    kelo_test::Options options;
    options.log_to_console = false;
    options.run.time_limit = sim::kNever;
    return options;
}

// Bytes per modelled second, and the wire's ceiling, as counters of the benchmark.
void report(benchmark::State& state, double bytes, sim::Nanos modelled, double wire_bytes_per_second) {
    const double rate = bytes / (static_cast<double>(modelled) / 1e9);
    state.counters["modelled_B/s"] = rate;
    state.counters["wire_B/s"] = wire_bytes_per_second;
    state.counters["of_wire_%"] = 100.0 * rate / wire_bytes_per_second;
    state.counters["host_B/s"] = benchmark::Counter(bytes * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_I2cWrite(benchmark::State& state) {
    static size_t size;
    static sim::Nanos modelled;
    size = static_cast<size_t>(state.range(0));
    sim::I2cRegisterDevice charger;
    sim::chip().i2c1.attach(0x6B, &charger);
    for (auto _ : state) {
        const auto run = kelo_test::run([] {
            kelo_hal_i2c_init_early();
            kelo_hal_i2c_acquire(&kelo_hal_i2c_handle_1);
            std::vector<uint8_t> data(size, 0xA5);
            const sim::Nanos t0 = sim::now();
            const bool ok = kelo_hal_i2c_tx(&kelo_hal_i2c_handle_1, 0xD6, data.data(), data.size(), 1000);
            modelled = sim::now() - t0;
            kelo_hal_i2c_release(&kelo_hal_i2c_handle_1);
            return ok ? 0 : 1;
        }, quiet());
        if (!run.returned || run.result != 0) state.SkipWithError("I2C transfer failed");
    }
    sim::chip().i2c1.detach(0x6B);
    report(state, static_cast<double>(size), modelled, 1e9 / (9.0 * static_cast<double>(sim::chip().i2c1.scl_period())));
}
BENCHMARK(BM_I2cWrite)->Arg(2)->Arg(32)->Arg(510)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpiBackDisplayFrame(benchmark::State& state) {
    static size_t size;
    static sim::Nanos modelled;
    size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        const auto run = kelo_test::run([] {
            kelo_hal_spi_config_init_early();
            kelo_hal_spi_config_init();
            kelo_hal_spi_acquire(&kelo_hal_spi_bus_handle_back_display);
            std::vector<uint8_t> frame(size, 0x3C);
            const sim::Nanos t0 = sim::now();
            kelo_hal_spi_bus_tx(&kelo_hal_spi_bus_handle_back_display, frame.data(), frame.size(), 100);
            modelled = sim::now() - t0;
            kelo_hal_spi_release(&kelo_hal_spi_bus_handle_back_display);
            return 0;
        }, quiet());
        if (!run.returned) state.SkipWithError("SPI transfer failed");
    }
    report(state, static_cast<double>(size), modelled, static_cast<double>(sim::chip().spi1.sck_hz()) / 8.0);
}
BENCHMARK(BM_SpiBackDisplayFrame)->Arg(6)->Arg(6400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
