/*
 * Boots a small FreeRTOS program on the simulated chip and prints a line for each step it takes.
 * demo_main resets the shared g_demo, creates the semaphores and tasks in it, sets up the
 * interrupt and queues the pulses before it starts the scheduler. From then on each pulse pends
 * the interrupt, its handler gives a semaphore, and the sensor task wakes to compete with the
 * logger task for the mutex. The sleeper task, lowest in priority, ends the run, which brings
 * control back to run_kernel_demo.
 */
#include "demo.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "FreeRTOS.h"
#include "semphr.h"
#include "sim_harness.h"
#include "task.h"

namespace sim {

namespace {

constexpr int kSensorIrq = 45;  // a timer line of the chip
// When the sensor's samples arrive: some while Logger holds the bus.
constexpr Nanos kPulses[] = {150500 * kMicro, 415500 * kMicro, 700500 * kMicro, 845500 * kMicro, 1275500 * kMicro};
constexpr int kFlushes = 3;

// The kernel keeps pointers into these buffers, so they must outlive every task; that is why they
// sit in a global and not on demo_main's stack.
struct Demo {
    SemaphoreHandle_t sample_ready;
    SemaphoreHandle_t bus;  // the shared resource: a mutex
    StaticSemaphore_t sample_ready_buffer, bus_buffer;
    StaticTask_t tcb[5];
    StackType_t stack[5][1024];
};

Demo g_demo;

void trace(const char* format, ...) {
    char line[160];
    // In an interrupt the kernel would still name the interrupted task, so the handler's lines are
    // marked [isr] instead.
    int n = std::snprintf(line, sizeof line, "%8lu  %-8s ", static_cast<unsigned long>(xTaskGetTickCount()),
                          xPortIsInsideInterrupt() ? "[isr]" : pcTaskGetName(nullptr));
    va_list args;
    va_start(args, format);
    n += std::vsnprintf(line + n, sizeof line - n, format, args);
    va_end(args);
    line[n++] = '\n';
    console_write(line, n);
}

void pulse() { nvic::set_pending(kSensorIrq); }

void sensor_isr() {
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(g_demo.sample_ready, &woken);
    trace("sensor interrupt, wakes Sensor=%ld", static_cast<long>(woken));
    // woken is true only when the give unblocked a task more urgent than the interrupted one.
    // Without this request that task would not run directly after the interrupt.
    portYIELD_FROM_ISR(woken);
}

void sensor_task(void*) {
    for (;;) {
        xSemaphoreTake(g_demo.sample_ready, portMAX_DELAY);
        trace("sample ready, wants the bus");
        xSemaphoreTake(g_demo.bus, portMAX_DELAY);
        trace("has the bus, 2 ms transfer");
        busy_wait(2 * kMilli);
        xSemaphoreGive(g_demo.bus);
        trace("released the bus");
    }
}

void logger_task(void*) {
    for (int flush = 0; flush < kFlushes; ++flush) {
        // Ticks are 1 ms, so the flushes run at about 400 to 430, 832 to 862 and 1264 to 1294 ms,
        // and the pulses at 415.5, 845.5 and 1275.5 ms each fall inside one.
        vTaskDelay(400);
        xSemaphoreTake(g_demo.bus, portMAX_DELAY);
        trace("has the bus, 30 ms flush at priority %lu", static_cast<unsigned long>(uxTaskPriorityGet(nullptr)));
        for (int i = 0; i < 3; ++i) busy_wait(10 * kMilli);
        // While Sensor waits for the mutex, its holder inherits priority 20, so this prints 20
        // where the line before the flush printed 10.
        trace("flush done at priority %lu", static_cast<unsigned long>(uxTaskPriorityGet(nullptr)));
        xSemaphoreGive(g_demo.bus);
        // The give lets Sensor preempt at once, so this line appears after Sensor's whole
        // transfer.
        trace("released the bus, back at priority %lu", static_cast<unsigned long>(uxTaskPriorityGet(nullptr)));
    }
    // A FreeRTOS task must not return from its function, so a finished one suspends itself.
    vTaskSuspend(nullptr);
}

void worker_task(void*) {
    for (int round = 0; round < 3; ++round) {
        trace("computing (round %d)", round);
        busy_wait(kMilli);  // one tick of work: equal priorities take turns
    }
    trace("done");
    vTaskSuspend(nullptr);
}

void sleeper_task(void*) {
    trace("sleeping 10,000,000 ticks");
    vTaskDelay(10000000);
    trace("woke up after %lu ticks", static_cast<unsigned long>(xTaskGetTickCount()));
    // The run counts as successful only through this call, since run_kernel_demo returns 0 for
    // Finished alone.
    end_run(RunEnd::Finished, "demo done");
}

void demo_main() {
    g_demo = Demo{};
    g_demo.sample_ready = xSemaphoreCreateBinaryStatic(&g_demo.sample_ready_buffer);
    g_demo.bus = xSemaphoreCreateMutexStatic(&g_demo.bus_buffer);
    struct Spec {
        TaskFunction_t code;
        const char* name;
        UBaseType_t priority;
    };
    const Spec specs[] = {{sensor_task, "Sensor", 20}, {logger_task, "Logger", 10}, {worker_task, "WorkerA", 5},
                          {worker_task, "WorkerB", 5}, {sleeper_task, "Sleeper", 3}};
    // The depth of 1024 counts StackType_t elements and must match the second dimension of
    // Demo::stack.
    for (int i = 0; i < 5; ++i)
        xTaskCreateStatic(specs[i].code, specs[i].name, 1024, nullptr, specs[i].priority, g_demo.stack[i], &g_demo.tcb[i]);
    nvic::set_handler(kSensorIrq, sensor_isr);
    nvic::set_priority(kSensorIrq, 6);
    nvic::enable(kSensorIrq);
    for (Nanos at : kPulses) schedule_at(at, pulse);
    vTaskStartScheduler();
}

}  // namespace

int run_kernel_demo(const DemoOptions& options) {
    std::printf("Virtual board: Sensor (20), Logger (10), WorkerA and WorkerB (5), Sleeper (3);\n"
                "sensor interrupts at 150, 415, 700, 845 and 1275 ms; Logger and Sensor share a mutex.\n\n"
                "    tick  task     event\n");
    const auto wall_start = std::chrono::steady_clock::now();
    BootConfig config;
    config.pacing = options.pacing;
    config.echo_console = true;
    const RunResult result = boot_image(demo_main, config);
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    std::printf("\nrun ended: %s (%s)\nsimulated time: %llu.%03llu s\n", run_end_name(result.end), result.reason.c_str(),
                static_cast<unsigned long long>(result.time / kSecond),
                static_cast<unsigned long long>(result.time % kSecond / kMilli));
    std::printf("wall time: %.3f s\n", std::chrono::duration<double>(wall).count());
    return result.end == RunEnd::Finished ? 0 : 1;
}

}  // namespace sim
