// Boots the virtual board for a test, a benchmark or a demo and reports how the run ended.
//
//   sim::TaskRun run = sim::run_task([] { vTaskDelay(10); return 7; });
//   EXPECT_EQ(run.result, 7);
//
// Each call is a fresh device: processor, kernel and RAM are reset; a crash, a halt or a reset ends only
// that run, never the host process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim_cpu.h"
#include "sim_kernel.h"

namespace sim {

// Boots an image: resets the kernel, the processor and the chip's models and runs `main` in the reset
// context.
RunResult boot_image(const std::function<void()>& main, BootConfig config = {});

struct TaskRunOptions {
    uint32_t priority = 16;
    uint32_t stack_words = 2048;
    Nanos time_limit = 24 * 3600 * kSecond;
    double pacing = 0.0;  // see BootConfig
    Nanos stall_limit = BootConfig{}.stall_limit;  // see BootConfig
    // Modelled time of each kernel call the tasks make (see sim_kernel.h).
    uint64_t kernel_call_cost = SIM_KERNEL_CALL_COST_NS;
    bool echo_console = false;
    std::function<void(std::string_view chunk)> console_watcher;
    // Runs in the reset context before the scheduler starts (create tasks, install handlers).
    std::function<void()> before_scheduler;
    // The image's vector table (see BootConfig::vector_table); null: the processor's own.
    const void* vector_table = nullptr;
};

struct TaskRun {
    RunResult run;
    bool returned = false;  // the body returned (run.end is Finished)
    int32_t result = 0;     // what it returned
};

// Runs `body` as a task named "Body" on a fresh device until it returns or the run ends otherwise. Its
// nominal stack (up to 64 Ki words) is in the program's static data, where the bus reaches it.
TaskRun run_task(const std::function<int32_t()>& body, const TaskRunOptions& options = {});

}  // namespace sim
