/*
 * Keeps a small record at the start of backup SRAM and rewrites it when its magic or version does
 * not match. kelo_hal_nvm_init_early has to come first, since it unlocks the backup domain and
 * clocks the SRAM that the other calls access directly.
 */
#include "kelo_hal_nvm.h"

#include <string.h>

#include "access/memory_map.h"
#include "access/reg.h"
#include "access/regs/rcc.h"
#include "kelo/core/log.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_power.h"

#define TAG "KeloHalNvm"

namespace {

constexpr uint32_t kMagic = 0xB00B0005;
constexpr uint32_t kVersion = 1;

// The sum is 8 for the header, 4 for flags, 1 for boot_mode, 3 of padding, then 4 and 4.
static_assert(sizeof(NvmData) == 24, "the persistent record is 24 bytes");

NvmData* record() { return reinterpret_cast<NvmData*>(memory_map_backup_sram_start()); }

}  // namespace

extern "C" {

void kelo_hal_nvm_reset(void) {
    NvmData* nvm = record();
    memset(nvm, 0, sizeof(NvmData));
    nvm->header.magic = kMagic;
    nvm->header.version = kVersion;
    nvm->boot_mode = KeloHalNvmBootModeNormal;
}

void kelo_hal_nvm_init_early(void) {
    kelo_hal_power_backup_domain_unlock();
    reg_set32(regs::rcc::BASE + regs::rcc::AHB1ENR, regs::rcc::AHB1ENR_BKPSRAMEN);
    const NvmData* nvm = record();
    if (nvm->header.magic != kMagic || nvm->header.version != kVersion) kelo_hal_nvm_reset();
    // Read after the validity check, so a debug bit in a rejected record has no effect.
    if (kelo_hal_nvm_is_flag_set(KeloHalNvmFlagDebug)) {
        kelo_hal_debug_enable();
        kelo_log_set_level(KeloLogLevelDebug);
    } else {
        kelo_hal_debug_disable();
        kelo_log_set_level(KeloLogLevelDefault);
    }
}

void kelo_hal_nvm_init(void) { KELO_LOG_I(TAG, "Init OK"); }

// The range test comes first because shifting a 32-bit value by 32 or more is undefined.
bool kelo_hal_nvm_is_flag_set(uint32_t flag) { return flag < 32 && (record()->flags & (1u << flag)) != 0; }

KeloHalNvmBootMode kelo_hal_nvm_get_boot_mode(void) { return static_cast<KeloHalNvmBootMode>(record()->boot_mode); }

}  // extern "C"
