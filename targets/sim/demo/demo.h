// Demonstrations on the virtual board.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "sim_cpu.h"

namespace sim {

struct DemoOptions {
    double pacing = 0.0;             // 1.0 follows wall time
    Nanos until = 5 * kSecond;       // image demo: simulated time to run
    std::string card;                // image demo: SD card image in the slot (empty: no card)
    std::string card_label;          // how the summary names the card (default: its path)
    // Sees the board's console as it is written (none: copied to standard output as it is).
    std::function<void(std::string_view)> console;
    RunEnd success_end = RunEnd::TimeLimit;  // image demo: the end that counts as success (exit status 0)
    bool print_wall_time = true;             // the caller may print it last itself
    std::function<void(const RunResult&)> finished;  // sees how the run ended, before the summary
};

// The updater image from reset: its log, then how the run ended and the simulated and wall time.
int run_image_demo(const DemoOptions& options);

// The kernel alone: tasks at different priorities, a mutex they contend for, a periodic device
// interrupt and a long sleep, traced tick by tick.
int run_kernel_demo(const DemoOptions& options);

}  // namespace sim
