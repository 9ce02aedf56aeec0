// Internals shared by the processor model's own files.
#pragma once

#include "sim_cpu.h"

namespace sim::detail {

// Runs `first` from the host thread; returns when the run ends.
void contexts_enter_from_host(Context* first);
// Leaves the run for good: the running context is abandoned and the host resumes.
[[noreturn]] void contexts_return_to_host();
// Frees every context of the finished run.
void contexts_free_all();
// The processor is about to run another context: a switch requested through PendSV is complete.
void context_switching();
// Bus addresses of the contexts' host stacks (each in its window slot), and back.
bool context_bus_address(uintptr_t host, uint32_t* bus_address);
void* context_host_address(uint32_t bus_address, size_t size);

// Stall watch (stall_watch.cpp): a timer on the host thread's CPU time that ends the run when simulated
// time has not advanced for `limit` of it.
void stall_watch_start(Nanos limit);
void stall_watch_stop();
// From the watch's signal handler: ends the run as Stalled. Allocates nothing; boot() keeps the reason.
[[noreturn]] void end_run_stalled();

}  // namespace sim::detail
