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

}  // namespace sim::detail
