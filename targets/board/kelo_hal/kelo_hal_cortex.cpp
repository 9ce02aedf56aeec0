/*
 * Starts the core's cycle counter, sets up the instruction cache, and provides busy-wait timing,
 * register polling, reset and the jump into another image. A timer is a plain value, a start count
 * and a length in cycles, which delays and register waits poll in a loop. They depend on
 * kelo_hal_cortex_init_early having started the counter: while it stands still, a nonzero timeout
 * never runs out.
 */
#include "kelo_hal_cortex.h"

#include "access/cortex.h"
#include "access/reg.h"
#include "access/regs/cortex_m33.h"
#include "access/regs/flash.h"
#include "access/regs/pwr.h"
#include "access/regs/rcc.h"
#include "access/regs/system.h"
#include "kelo/core/check.h"

using namespace regs;

namespace {

constexpr uint32_t kCoreClockHz = 160000000;
// 160 cycles per microsecond, which holds only while the core runs at 160 MHz; a slower clock
// stretches every timeout in proportion.
constexpr uint32_t kCyclesPerUs = kCoreClockHz / 1000000;
constexpr uint32_t kNvicBanksCleared = 5;  // lines 0..159
constexpr uint32_t kCacheInvalidateTimeoutUs = 1000;

uint32_t cycle_count() { return reg_read32(dwt::BASE + dwt::CYCCNT); }

}  // namespace

extern "C" {

void kelo_hal_cortex_init_early(void) {
    // TRCENA comes first because the DWT registers written next need it.
    reg_set32(dcb::BASE + dcb::DEMCR, dcb::DEMCR_TRCENA | dcb::DEMCR_MON_EN);
    reg_write32(dwt::BASE + dwt::CYCCNT, 0);
    reg_set32(dwt::BASE + dwt::CTRL, dwt::CTRL_CYCCNTENA);
    reg_set32(flash::BASE + flash::ACR, flash::ACR_PRFTEN);
    // The way count is chosen while the cache is off.
    reg_clear32(icache::BASE + icache::CR, icache::CR_EN);
    reg_clear32(icache::BASE + icache::CR, icache::CR_WAYSEL);
    reg_set32(icache::BASE + icache::CR, icache::CR_EN);
}

// 100 us becomes 16000 cycles. The largest timeout accepted is 26843544 us, about 26.8 s.
KeloHalCortexTimer kelo_hal_cortex_timer_get(uint32_t timeout_us) {
    kelo_check(timeout_us < 0xFFFFFFFFU / kCyclesPerUs);  // the cycle count would overflow
    return {cycle_count(), timeout_us * kCyclesPerUs};
}

// From start 0xFFFFFF00 to count 0x00000100 the difference is 0x200. Expiry is not latched, so
// poll within one counter period.
bool kelo_hal_cortex_timer_is_expired(KeloHalCortexTimer timer) {
    // Unsigned difference: a counter wrap is harmless.
    return cycle_count() - timer.start >= timer.value;
}

void kelo_hal_cortex_delay_us(uint32_t microseconds) {
    const KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(microseconds);
    while (!kelo_hal_cortex_timer_is_expired(timer)) {
    }
}

bool kelo_hal_cortex_wait_register(uint32_t address, uint32_t mask, uint32_t expected, uint32_t timeout_us) {
    const KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(timeout_us);
    for (;;) {
        if ((reg_read32(address) & mask) == expected) return true;
        // Reads once more after expiry, since the caller may have been held up between the read
        // and the timer check.
        if (kelo_hal_cortex_timer_is_expired(timer)) return (reg_read32(address) & mask) == expected;
    }
}

void kelo_hal_cortex_icache_invalidate(void) {
    if ((reg_read32(icache::BASE + icache::CR) & icache::CR_EN) == 0) return;
    reg_set32(icache::BASE + icache::CR, icache::CR_CACHEINV);
    kelo_check(kelo_hal_cortex_wait_register(icache::BASE + icache::SR, icache::SR_BUSYF, 0, kCacheInvalidateTimeoutUs));
}

void kelo_hal_cortex_system_reset(void) {
    cortex_dsb();
    const uint32_t aircr = reg_read32(scb::BASE + scb::AIRCR);
    // The write is ignored without the key in VECTKEY; PRIGROUP is carried over so that the
    // priority grouping is unchanged.
    reg_write32(scb::BASE + scb::AIRCR, scb::AIRCR_VECTKEY(scb::AIRCR_VECTKEY_VALUE) |
                                            (aircr & scb::AIRCR_PRIGROUP.mask()) | scb::AIRCR_SYSRESETREQ);
    cortex_dsb();
    cortex_spin_forever();
}

void kelo_hal_cortex_jump(KeloHalCortexJumpType target) {
    cortex_disable_irq();
    reg_write32(systick::BASE + systick::CTRL, 0);
    for (uint32_t b = 0; b < kNvicBanksCleared; ++b) {
        // Disables the lines before clearing their pending state, so that nothing is left to fire
        // in the new image.
        reg_write32(nvic::BASE + nvic::ICER + 4 * b, 0xFFFFFFFF);
        reg_write32(nvic::BASE + nvic::ICPR + 4 * b, 0xFFFFFFFF);
    }
    // PWR needs its bus clock before UCPDR can be changed.
    reg_set32(rcc::BASE + rcc::AHB3ENR, rcc::AHB3ENR_PWREN);
    reg_clear32(pwr::BASE + pwr::UCPDR, pwr::UCPDR_UCPD_DBDIS);
    reg_set32(icache::BASE + icache::CR, icache::CR_CACHEINV);
    // Unlike kelo_hal_cortex_icache_invalidate, a timeout here is ignored and the jump goes ahead.
    kelo_hal_cortex_wait_register(icache::BASE + icache::SR, icache::SR_BUSYF, 0, kCacheInvalidateTimeoutUs);
    reg_clear32(icache::BASE + icache::CR, icache::CR_EN);
    uint32_t table = 0;
    switch (target) {
        case KeloHalCortexJumpDFU: table = SYSTEM_BOOTLOADER_BASE; break;
        case KeloHalCortexJumpSRAM: table = SRAM_BASE; break;
        case KeloHalCortexJumpFlash: table = FLASH_MEMORY_BASE; break;
        default: kelo_crash("Invalid parameter");
    }
    reg_write32(scb::BASE + scb::VTOR, table);
    cortex_set_basepri(0);
    cortex_start_image(table);
    kelo_crash("Jump failed");
}

void kelo_hal_debug_enable(void) {
    reg_set32(dbgmcu::BASE + dbgmcu::CR, dbgmcu::CR_DBG_STOP | dbgmcu::CR_DBG_STANDBY);
}

void kelo_hal_debug_disable(void) {
    reg_clear32(dbgmcu::BASE + dbgmcu::CR, dbgmcu::CR_DBG_STOP | dbgmcu::CR_DBG_STANDBY);
}

}  // extern "C"
