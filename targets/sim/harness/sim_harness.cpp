#include "sim_harness.h"

#include <vector>

#include "FreeRTOS.h"
#include "chip.h"
#include "sim_kernel.h"
#include "task.h"

namespace sim {

RunResult boot_image(const std::function<void()>& main, BootConfig config) {
    sim_kernel_reset();
    config.reset_entry = main;
    // The chip comes out of reset before anything of the run happens.
    config.setup = [user_setup = std::move(config.setup)] {
        chip_reset();
        if (user_setup) user_setup();
    };
    return boot(config);
}

namespace {

struct BodyTask {
    const std::function<int32_t()>* body = nullptr;
    TaskRun* run = nullptr;
    StaticTask_t tcb;
    std::vector<StackType_t> large_stack;
};

// The body's nominal stack (its code runs on a host stack of its own): in the program's static data,
// so that the chip's bus reaches it like RAM (the stack guard points the MPU at it).
constexpr uint32_t kStaticStackWords = 64 * 1024;
StackType_t g_body_stack[kStaticStackWords];

void body_entry(void* arg) {
    auto* task = static_cast<BodyTask*>(arg);
    task->run->result = (*task->body)();
    task->run->returned = true;
    end_run(RunEnd::Finished, "body returned");
}

}  // namespace

TaskRun run_task(const std::function<int32_t()>& body, const TaskRunOptions& options) {
    TaskRun run;
    BodyTask task;
    task.body = &body;
    task.run = &run;
    StackType_t* stack = g_body_stack;
    if (options.stack_words > kStaticStackWords) {
        task.large_stack.resize(options.stack_words);
        stack = task.large_stack.data();
    }
    BootConfig config;
    config.time_limit = options.time_limit;
    config.pacing = options.pacing;
    config.stall_limit = options.stall_limit;
    config.echo_console = options.echo_console;
    config.console_watcher = options.console_watcher;
    config.vector_table = options.vector_table;
    run.run = boot_image(
        [&] {
            sim_kernel_set_call_cost(options.kernel_call_cost);
            xTaskCreateStatic(body_entry, "Body", options.stack_words, &task, options.priority, stack,
                              &task.tcb);
            if (options.before_scheduler) options.before_scheduler();
            vTaskStartScheduler();
        },
        config);
    return run;
}

}  // namespace sim
