/*
 * Programs the Armv8-M MPU one region slot at a time. The protect calls choose a permission and
 * hand over to set_region, which rewrites the slot with the unit off and then puts the control
 * register back as found. The stack guard has a slot of its own, so each new guard replaces the
 * last one.
 */
#include "kelo_hal_mpu.h"

#include "access/cortex.h"
#include "access/reg.h"
#include "access/regs/cortex_m33.h"
#include "kelo/core/check.h"
#include "kelo/core/log.h"

using namespace regs;

namespace {

constexpr uintptr_t kGranule = mpu::GRANULE;
constexpr uint32_t kNullRegionSize = 0x00100000;
// MAIR attribute 0: normal memory, write-back, read and write allocate (inner and outer).
constexpr uint32_t kAttrNormal = 0;
constexpr uint32_t kMair0 = 0xFF;
constexpr uint32_t kApReadWritePrivileged = 0;
constexpr uint32_t kApReadOnlyPrivileged = 2;

uint32_t mpu_reg(uint32_t offset) { return mpu::BASE + offset; }

// Every region update: unit off, base and limit, unit back as it was, with barriers around.
void set_region(KeloHalMpuRegion region, uintptr_t address, size_t size, uint32_t access) {
    // The region registers hold no address bits below bit 5, so an unaligned value would be cut
    // silently; a zero size would put the limit below the base.
    kelo_assert(address % kGranule == 0 && size % kGranule == 0 && size != 0);
    const auto base = static_cast<uint32_t>(address);
    // The limit is inclusive: address 0 with size 0x00100000 gives 0x000FFFFF.
    const auto limit = static_cast<uint32_t>(address + size - 1);
    cortex_dsb();
    const uint32_t ctrl = reg_read32(mpu_reg(mpu::CTRL));
    reg_write32(mpu_reg(mpu::CTRL), ctrl & ~mpu::CTRL_ENABLE);
    // RNR selects the slot that the RBAR and RLAR writes below go to, so it is written first.
    reg_write32(mpu_reg(mpu::RNR), region);
    reg_write32(mpu_reg(mpu::RBAR), (base & mpu::RBAR_BASE_MASK) | mpu::RBAR_AP(access) | mpu::RBAR_XN);
    reg_write32(mpu_reg(mpu::RLAR), (limit & mpu::RLAR_LIMIT_MASK) | mpu::RLAR_ATTRINDX(kAttrNormal) | mpu::RLAR_EN);
    // Restoring the saved value means that a call made while the unit is off leaves it off.
    reg_write32(mpu_reg(mpu::CTRL), ctrl);
    cortex_dsb();
    cortex_isb();
}

}  // namespace

extern "C" {

void kelo_hal_mpu_init(void) {
    reg_write32(mpu_reg(mpu::MAIR0), kMair0);
    // Writes and calls through a null pointer fault.
    kelo_hal_mpu_protect_read_only(KeloHalMpuRegionNull, 0x00000000, kNullRegionSize);
    kelo_hal_mpu_enable();
    KELO_LOG_I("MPU", "Initialization successful");
}

void kelo_hal_mpu_protect_read_only(KeloHalMpuRegion region, uintptr_t address, size_t size) {
    set_region(region, address, size, kApReadOnlyPrivileged);
}

void kelo_hal_mpu_protect_no_access(KeloHalMpuRegion region, uintptr_t address, size_t size) {
    set_region(region, address, size, kApReadWritePrivileged);
}

void kelo_hal_mpu_set_stack_protection(void* stack) {
    // Rounding up keeps the guard inside the stack: a bus address of 0x20000104 gives a guard at
    // 0x20000120 to 0x2000013F.
    const uintptr_t start = (uintptr_t{reg_bus_address(stack)} + kGranule - 1) & ~(kGranule - 1);
    kelo_hal_mpu_protect_read_only(KeloHalMpuRegionStack, start, kGranule);
}

void kelo_hal_mpu_enable(void) {
    cortex_dsb();
    // Without PRIVDEFENA, privileged accesses outside the regions would fault as soon as the unit
    // is on.
    reg_write32(mpu_reg(mpu::CTRL), mpu::CTRL_ENABLE | mpu::CTRL_PRIVDEFENA);
    cortex_dsb();
    cortex_isb();
}

void kelo_hal_mpu_disable(void) {
    cortex_dsb();
    reg_write32(mpu_reg(mpu::CTRL), 0);
    cortex_dsb();
    cortex_isb();
}

}  // extern "C"
