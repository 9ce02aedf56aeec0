// Boots the updater image on the virtual board.
#pragma once

#include "sim_cpu.h"

namespace sim {

// Boots the image from reset (its main) on a fresh processor and kernel; RAM starts cleared, flash and
// backup SRAM keep what earlier boots of this process left.
RunResult boot_marlock(BootConfig config);

}  // namespace sim
