/*
 * Boots the simulated board for a test: run wraps the caller's pre-scheduler hook in one that sets
 * up the core, threads, log and scrubber first, then lets the simulator run the body as a task.
 * The two text helpers serve the checks made afterwards, on console output and on external tools.
 */
#include "kelo_test.h"

#include <cstdio>

#include "access/reg.h"
#include "access/regs/cortex_m33.h"
#include "kelo/core/log.h"
#include "kelo/core/thread.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_mpu.h"
#include "sim_access.h"

namespace kelo_test {

namespace {

void console_handler(const uint8_t* data, size_t size, void*) { sim::console_write(data, size); }

int32_t scrubber(void*) { kelo_thread_scrub(); }

// The board's core set-up the runtime relies on, without the start-up's log lines: the cycle counter,
// the MPU (null region and stack guard), and the board's fault handlers in the processor's own vector
// table, where tests install their interrupt handlers.
void core_setup(bool image_vectors) {
    kelo_hal_cortex_init_early();
    kelo_hal_mpu_protect_read_only(KeloHalMpuRegionNull, 0x00000000, 0x00100000);
    kelo_hal_mpu_enable();
    reg_set32(regs::scb::BASE + regs::scb::SHCSR,
              regs::scb::SHCSR_MEMFAULTENA | regs::scb::SHCSR_BUSFAULTENA | regs::scb::SHCSR_USGFAULTENA);
    // The image's table already holds the board's handlers; the copying below is needed only for
    // the processor's own table.
    if (image_vectors) return;
    const KeloHalVector* image = kelo_hal_interrupt_vector_table();
    for (int exception : {sim::kExceptionNmi, sim::kExceptionHardFault, sim::kExceptionMemManage,
                          sim::kExceptionBusFault, sim::kExceptionUsageFault, sim::kExceptionDebugMonitor})
        sim::set_boot_vector(exception, image[exception]);
}

}  // namespace

sim::TaskRun run(const std::function<int32_t()>& body, Options options) {
    sim::access_reset();
    // Copied out before the hook is replaced. The new hook refers to this local by reference,
    // which holds because run_task is called while it is still in scope.
    const std::function<void()> user_setup = options.run.before_scheduler;
    const bool log_to_console = options.log_to_console;
    options.run.before_scheduler = [&user_setup, log_to_console, image_vectors = options.run.vector_table != nullptr] {
        core_setup(image_vectors);
        kelo_thread_init();
        kelo_log_init();
        if (log_to_console) kelo_log_add_handler({console_handler, nullptr});
        KeloThread* scrub = kelo_thread_alloc_ex("Init", 4096, scrubber, nullptr);
        kelo_thread_set_priority(scrub, KeloThreadPriorityInit);
        kelo_thread_start(scrub);
        // Comes last, so that the test's own set-up can already create threads and log.
        if (user_setup) user_setup();
    };
    return sim::run_task(body, options.run);
}

std::string crash_report(const std::string& console) {
    const size_t at = console.find("\r\n\033[0;31m[CRASH]");
    return at == std::string::npos ? std::string() : console.substr(at);
}

// The status is the raw one from pclose, to be read with WIFEXITED and WEXITSTATUS; it stays -1 if
// the shell could not be started.
std::string command_output(const std::string& command, int* status) {
    std::string out;
    *status = -1;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    *status = pclose(p);
    return out;
}

}  // namespace kelo_test
