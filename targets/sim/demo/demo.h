// The virtual board's demonstration program: tasks at different priorities, a mutex they contend
// for, a periodic device interrupt and a long sleep, traced tick by tick.
#pragma once

namespace sim {

struct DemoOptions {
    double pacing = 0.0;  // 1.0 follows wall time
};

// Runs the demo on a fresh device, printing its trace to stdout; returns the process exit status.
int run_kernel_demo(const DemoOptions& options);

}  // namespace sim
