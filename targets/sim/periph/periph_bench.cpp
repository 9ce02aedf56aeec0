// Host cost of the virtual board's register level: one register access, one interrupt delivery through
// the image's vector table, a peripheral's level interrupt end to end, a task switch of the image
// (whose stack guard moves through the MPU's registers), a GPDMA1 beat, and one byte through a USART to its far end.
#include <benchmark/benchmark.h>

#include "FreeRTOS.h"
#include "access/reg.h"
#include "access/regs/cortex_m33.h"
#include "access/regs/gpdma.h"
#include "access/regs/rcc.h"
#include "access/regs/usart.h"
#include "chip.h"
#include "kelo_hal_interrupt.h"
#include "kelo_test.h"
#include "semphr.h"
#include "task.h"
#include "test_peripheral.h"
#include "uart_link.h"

namespace {

constexpr uint32_t kBase = 0x4FFF0000;
constexpr int kUsart1Irq = 61;

kelo_test::Options image_options() {
    kelo_test::Options options;
    options.log_to_console = false;
    options.run.vector_table = kelo_hal_interrupt_vector_table();
    options.run.time_limit = sim::kNever;
    return options;
}

// One byte through a USART at 921600: the TDR write, the polling of TXFNF, the frame on the link and the
// far end's receiver sampling it.
void BM_UsartByte(benchmark::State& state) {
    static int64_t bytes;
    bytes = state.range(0);
    uint64_t received = 0;
    sim::UartPort far(sim::chip().usart2.link(), sim::UartSide::Device, 921600,
                      [&received](const sim::UartByte&) { ++received; });
    static sim::UartPort* far_end;
    far_end = &far;
    for (auto _ : state) {
        const auto run = kelo_test::run([] {
            using namespace regs;
            far_end->forget();
            reg_set32(rcc::BASE + rcc::APB1ENR1, rcc::APB1ENR1_USART2EN);
            reg_write32(USART2_BASE + usart::BRR, 174);
            reg_write32(USART2_BASE + usart::CR1, usart::CR1_FIFOEN | usart::CR1_TE | usart::CR1_UE);
            for (int64_t i = 0; i < bytes; ++i) {
                while ((reg_read32(USART2_BASE + usart::ISR) & usart::ISR_TXFNF) == 0) {
                }
                reg_write8(USART2_BASE + usart::TDR, static_cast<uint8_t>(i));
            }
            while ((reg_read32(USART2_BASE + usart::ISR) & usart::ISR_TC) == 0) {
            }
            return 0;
        }, image_options());
        benchmark::DoNotOptimize(run.result);
    }
    state.counters["ns/byte"] = benchmark::Counter(static_cast<double>(state.iterations() * bytes),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(received);
}
BENCHMARK(BM_UsartByte)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two different registers in turn (a loop on one register that never changes would idle instead).
void BM_RegisterRead(benchmark::State& state) {
    static int64_t reads;
    reads = state.range(0);
    for (auto _ : state) {
        const auto run = kelo_test::run([] {
            uint32_t sum = 0;
            for (int64_t i = 0; i < reads; i += 2) {
                sum += reg_read32(regs::rcc::BASE + regs::rcc::AHB1ENR);
                sum += reg_read32(regs::rcc::BASE + regs::rcc::APB1ENR1);
            }
            return static_cast<int32_t>(sum);
        }, image_options());
        benchmark::DoNotOptimize(run.result);
    }
    state.counters["ns/access"] = benchmark::Counter(static_cast<double>(state.iterations() * reads),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RegisterRead)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RegisterWrite(benchmark::State& state) {
    static int64_t writes;
    writes = state.range(0);
    sim::TestPeripheral testp(kUsart1Irq);
    testp.map(kBase, sim::TestPeripheral::SIZE);
    for (auto _ : state) {
        const auto run = kelo_test::run([] {
            for (int64_t i = 0; i < writes; ++i)
                reg_write32(kBase + sim::TestPeripheral::DELAY, static_cast<uint32_t>(i));
            return 0;
        }, image_options());
        benchmark::DoNotOptimize(run.result);
    }
    state.counters["ns/access"] = benchmark::Counter(static_cast<double>(state.iterations() * writes),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RegisterWrite)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A task pends USART1's line through NVIC_ISPR; the line's vector dispatches to the installed handler.
// Per round: one register write and one delivery.
void BM_InterruptDelivery(benchmark::State& state) {
    static int64_t rounds;
    rounds = state.range(0);
    for (auto _ : state) {
        const auto run = kelo_test::run([] {
            static int64_t taken;
            taken = 0;
            kelo_hal_interrupt_set_isr_ex(KeloHalInterruptIdUsart1, KeloHalInterruptPriorityNormal,
                                          [](void*) { ++taken; }, nullptr);
            for (int64_t i = 0; i < rounds; ++i)
                reg_write32(regs::nvic::BASE + regs::nvic::ISPR + 4, 1u << (kUsart1Irq - 32));
            return static_cast<int32_t>(taken);
        }, image_options());
        benchmark::DoNotOptimize(run.result);
    }
    state.counters["ns/interrupt"] = benchmark::Counter(static_cast<double>(state.iterations() * rounds),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InterruptDelivery)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The test peripheral's operation end to end: START, its completion event raises the level line, the
// handler clears DONE (ICR) and starts the next one; the task waits on a semaphore for the last.
void BM_LevelInterruptRoundTrip(benchmark::State& state) {
    static int64_t rounds;
    rounds = state.range(0);
    sim::TestPeripheral testp(kUsart1Irq);
    testp.map(kBase, sim::TestPeripheral::SIZE);
    for (auto _ : state) {
        const auto run = kelo_test::run([] {
            static int64_t left;
            static SemaphoreHandle_t done;
            static StaticSemaphore_t done_buffer;
            left = rounds;
            done = xSemaphoreCreateBinaryStatic(&done_buffer);
            kelo_hal_interrupt_set_isr_ex(KeloHalInterruptIdUsart1, KeloHalInterruptPriorityNormal, [](void*) {
                reg_write32(kBase + sim::TestPeripheral::ICR, sim::TestPeripheral::SR_DONE);
                if (--left > 0) {
                    reg_write32(kBase + sim::TestPeripheral::CR, sim::TestPeripheral::CR_EN | sim::TestPeripheral::CR_IE |
                                                                     sim::TestPeripheral::CR_START);
                } else {
                    BaseType_t woken = pdFALSE;
                    xSemaphoreGiveFromISR(done, &woken);
                    portYIELD_FROM_ISR(woken);
                }
            }, nullptr);
            reg_write32(kBase + sim::TestPeripheral::DELAY, 1);
            reg_write32(kBase + sim::TestPeripheral::CR,
                        sim::TestPeripheral::CR_EN | sim::TestPeripheral::CR_IE | sim::TestPeripheral::CR_START);
            xSemaphoreTake(done, portMAX_DELAY);
            return 0;
        }, image_options());
        benchmark::DoNotOptimize(run.result);
    }
    state.counters["ns/interrupt"] = benchmark::Counter(static_cast<double>(state.iterations() * rounds),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LevelInterruptRoundTrip)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two tasks of the image hand a semaphore back and forth; every switch moves the stack guard.
void BM_ImageContextSwitch(benchmark::State& state) {
    static int64_t rounds;
    rounds = state.range(0);
    for (auto _ : state) {
        const auto run = kelo_test::run([] {
            static StaticTask_t partner_tcb;
            static StackType_t partner_stack[512];
            static SemaphoreHandle_t ping, pong;
            static StaticSemaphore_t ping_buffer, pong_buffer;
            ping = xSemaphoreCreateBinaryStatic(&ping_buffer);
            pong = xSemaphoreCreateBinaryStatic(&pong_buffer);
            xTaskCreateStatic([](void*) {
                for (;;) {
                    xSemaphoreTake(ping, portMAX_DELAY);
                    xSemaphoreGive(pong);
                }
            }, "Partner", 512, nullptr, 16, partner_stack, &partner_tcb);
            for (int64_t i = 0; i < rounds; ++i) {
                xSemaphoreGive(ping);
                xSemaphoreTake(pong, portMAX_DELAY);
            }
            return 0;
        }, image_options());
        benchmark::DoNotOptimize(run.result);
    }
    state.counters["switches/s"] = benchmark::Counter(static_cast<double>(state.iterations() * rounds * 2),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageContextSwitch)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// GPDMA1 memory-to-memory: word beats, each one model event (read, write, flags), 64 KiB per transfer.
void BM_GpdmaBeat(benchmark::State& state) {
    using namespace regs::gpdma;
    static uint32_t source[16384], destination[16384];
    for (auto _ : state) {
        const auto run = kelo_test::run([] {
            reg_set32(regs::rcc::BASE + regs::rcc::AHB1ENR, regs::rcc::AHB1ENR_GPDMA1EN);
            const uint32_t c = BASE + ch(0);
            reg_write32(c + CTR1, CTR1_SDW_LOG2(2) | CTR1_SINC | CTR1_DDW_LOG2(2) | CTR1_DINC);
            reg_write32(c + CTR2, CTR2_SWREQ);
            reg_write32(c + CBR1, 0xFFFC);
            reg_write32(c + CSAR, reg_bus_address(source));
            reg_write32(c + CDAR, reg_bus_address(destination));
            reg_write32(c + CCR, CCR_EN);
            while ((reg_read32(c + CSR) & CSR_IDLEF) == 0) {
            }
            return 0;
        }, image_options());
        benchmark::DoNotOptimize(run.result);
    }
    state.counters["ns/beat"] = benchmark::Counter(static_cast<double>(state.iterations() * (0xFFFC / 4)),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GpdmaBeat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
