// Test support for the core runtime: boots the virtual board with the core initialised (thread
// layer, log with the console as its handler, a scrubber thread) and runs a test body as a task.
//
// The board's core set-up comes first (cycle counter, MPU on, fault handlers): with the processor's
// own vector table (the default; tests install handlers with sim::nvic::set_handler) its fault entries
// are the board's handlers; with options.run.vector_table = kelo_hal_interrupt_vector_table() the
// image's table serves every exception and handlers go through kelo_hal_interrupt_set_isr.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim_harness.h"

namespace kelo_test {

struct Options {
    sim::TaskRunOptions run;
    bool log_to_console = true;  // register the console as the log handler before the body starts
};

// Runs `body` on a fresh device as the task "Body" (priority 16).
sim::TaskRun run(const std::function<int32_t()>& body, Options options = {});

// The part of a console text from the crash marker on (empty when there is none).
std::string crash_report(const std::string& console);

// What a shell command prints on standard output, with its wait status (peer tests: sigrok-cli & co.).
std::string command_output(const std::string& command, int* status);

}  // namespace kelo_test
