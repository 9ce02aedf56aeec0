// Our printf against the host's snprintf on the formats the firmware logs most.
#include "printf/tiny_printf.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

namespace {

using Formatter = int (*)(char*, size_t, const char*, ...);

// The formatter is a template argument, so each implementation gets its own instance of the same
// loop and the two timings differ only by the formatter called.
template <Formatter format>
void log_header(benchmark::State& state) {
  char buffer[128];
  unsigned long tick = 1234567;
  for (auto _ : state) {
    // Advancing tick gives each pass a new number to convert. DoNotOptimize keeps the returned
    // length alive and ClobberMemory makes the buffer's contents count as used, so the formatting
    // cannot be dropped.
    benchmark::DoNotOptimize(format(buffer, sizeof buffer, "%lu %s[%s][%s] \x1b[0m", tick++, "\x1b[0;32m", "I", "UpdWorker"));
    benchmark::ClobberMemory();
  }
}

template <Formatter format>
void hex_words(benchmark::State& state) {
  char buffer[128];
  unsigned long address = 0x08000000;
  for (auto _ : state) {
    // The first address has seven significant hex digits, so %08lX has to add one zero: 08000000.
    benchmark::DoNotOptimize(format(buffer, sizeof buffer, "Processing update element at 0x%08lX, size %lu", address++, 8192ul));
    benchmark::ClobberMemory();
  }
}

template <Formatter format>
void text_and_pointers(benchmark::State& state) {
  char buffer[128];
  int object = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        format(buffer, sizeof buffer, "File %p - %p open (%s)", static_cast<void*>(buffer), static_cast<void*>(&object), "/ext/update/firmware.dfu"));
    benchmark::ClobberMemory();
  }
}

template <Formatter format>
void wide_decimal(benchmark::State& state) {
  char buffer[128];
  // Too large for 32 bits, so the decimal path of convert() needs a 64-bit division first. The
  // first value printed, 31914983425, becomes 3191498342 after one step, and the rest runs in 32
  // bits.
  unsigned long long size = 31914983424ull;
  for (auto _ : state) {
    ++size;
    benchmark::DoNotOptimize(format(buffer, sizeof buffer, "size: %lluMiB, free %llu, %d%%", size, size / 3, -42));
    benchmark::ClobberMemory();
  }
}

BENCHMARK_TEMPLATE(log_header, tiny_snprintf)->Name("log_header/tiny");
BENCHMARK_TEMPLATE(log_header, std::snprintf)->Name("log_header/libc");
BENCHMARK_TEMPLATE(hex_words, tiny_snprintf)->Name("hex_words/tiny");
BENCHMARK_TEMPLATE(hex_words, std::snprintf)->Name("hex_words/libc");
BENCHMARK_TEMPLATE(text_and_pointers, tiny_snprintf)->Name("text_and_pointers/tiny");
BENCHMARK_TEMPLATE(text_and_pointers, std::snprintf)->Name("text_and_pointers/libc");
BENCHMARK_TEMPLATE(wide_decimal, tiny_snprintf)->Name("wide_decimal/tiny");
BENCHMARK_TEMPLATE(wide_decimal, std::snprintf)->Name("wide_decimal/libc");

}  // namespace

BENCHMARK_MAIN();
