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

}  // namespace sim::detail
