// Boots the updater image on the virtual board.
#pragma once

#include "sim_cpu.h"

namespace sim {

// Boots the image from reset (its main) on a fresh processor and kernel; RAM starts cleared, flash and
// backup SRAM keep what earlier boots of this process left.
RunResult boot_marlock(BootConfig config);

class SdCard;
// The card in the SD slot (null: an empty slot). It stays in the slot across boots; the caller owns it.
void sdmmc_attach(SdCard* card);
SdCard* sdmmc_card();
// The SD/MMC host's state at power-on (no card brought up); every boot starts with it.
void sdmmc_power_on_reset();

}  // namespace sim
