// The core: early set-up, cycle-counter timing, reset, the jump, the debug interface, the idle hook,
// the tick glue and the memory protection regions, at register level.
#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "access/reg.h"
#include "access/regs/cortex_m33.h"
#include "access/regs/flash.h"
#include "access/regs/rcc.h"
#include "access/regs/system.h"
#include "chip.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_mpu.h"
#include "kelo_hal_os.h"
#include "kelo_hal_power.h"
#include "kelo/core/kernel.h"
#include "kelo_test.h"
#include "task.h"
#include "test_peripheral.h"

using namespace regs;

// The body lambda captures nothing and stands for the firmware's own code, so it hands its
// readings out through static variables; the expectations run on the host side once it has
// returned.
TEST(Cortex, EarlySetUpStartsTheCycleCounterPrefetchAndAOneWayInstructionCache) {
    static uint32_t demcr, cycles_a, cycles_b, acr, icache;
    const auto run = kelo_test::run([] {
        kelo_hal_cortex_init_early();
        demcr = reg_read32(dcb::BASE + dcb::DEMCR);
        cycles_a = reg_read32(dwt::BASE + dwt::CYCCNT);
        // The counter is sampled on both sides of a one-tick delay, which shows that it runs and
        // at what rate, not only that it was cleared.
        kelo_delay_tick(1);
        cycles_b = reg_read32(dwt::BASE + dwt::CYCCNT);
        acr = reg_read32(flash::BASE + flash::ACR);
        // The variable `icache` does not hide the namespace of the same name: a name in front of
        // `::` is looked up among namespaces and types only.
        icache = reg_read32(icache::BASE + icache::CR);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(demcr & (dcb::DEMCR_TRCENA | dcb::DEMCR_MON_EN), dcb::DEMCR_TRCENA | dcb::DEMCR_MON_EN);
    // 160,000 cycles are 1 ms at 160 MHz, so the first sample must come less than 1 ms after the
    // counter was set to 0.
    EXPECT_LT(cycles_a, 160u * 1000);           // from 0
    // The slack of 160 cycles is 1 µs. The unsigned subtraction gives the right distance even if
    // the counter wraps between the samples.
    EXPECT_GE(cycles_b - cycles_a, 160u * 1000 - 160);  // a tick of 1 ms at 160 MHz (less the phase)
    EXPECT_TRUE(acr & flash::ACR_PRFTEN);
    // Masking both bits and comparing with CR_EN alone asks for two things at once: the cache is
    // on and WAYSEL is clear.
    EXPECT_EQ(icache & (icache::CR_EN | icache::CR_WAYSEL), icache::CR_EN);  // direct mapped
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
}

TEST(Cortex, TimersAndDelays) {
    static sim::Nanos zero_delay, delay;
    static bool fresh, after;
    const auto run = kelo_test::run([] {
        sim::Nanos t = sim::now();
        // Zero must be accepted as a duration and return in under 1 µs.
        kelo_hal_cortex_delay_us(0);
        zero_delay = sim::now() - t;
        // The timer is created before a delay of the same 1000 µs, so it must be unexpired at
        // first and expired once that delay has returned.
        const KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(1000);
        fresh = kelo_hal_cortex_timer_is_expired(timer);
        t = sim::now();
        kelo_hal_cortex_delay_us(1000);
        delay = sim::now() - t;
        after = kelo_hal_cortex_timer_is_expired(timer);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_LT(zero_delay, sim::kMicro);
    EXPECT_FALSE(fresh);
    EXPECT_GE(delay, 1000 * sim::kMicro);
    // The delay may overshoot by less than 1 µs but must not end early: 1000 µs <= delay < 1001
    // µs.
    EXPECT_LT(delay, 1001 * sim::kMicro);
    EXPECT_TRUE(after);
}

TEST(Cortex, OverflowingTimeRequestsCrash) {
    const auto run = kelo_test::run([] {
        // The quotient is 26,843,545, and 160 times that is 4,294,967,200 cycles. This still fits
        // 32 bits, yet the request must be refused, so the accepted range ends below it.
        kelo_hal_cortex_delay_us(0xFFFFFFFFu / 160);
        return 0;
    });
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_NE(kelo_test::crash_report(run.run.console).find("kelo_check failed"), std::string::npos);
}

TEST(Cortex, PollingLoopAdvancesTimeAndItsLimitFires) {
    static bool early, in_time;
    static sim::Nanos waited_early, waited;
    sim::TestPeripheral testp(61);
    testp.map(0x4FFF0000, sim::TestPeripheral::SIZE);
    const auto run = kelo_test::run([] {
        const uint32_t cr = 0x4FFF0000 + sim::TestPeripheral::CR, sr = 0x4FFF0000 + sim::TestPeripheral::SR;
        reg_write32(0x4FFF0000 + sim::TestPeripheral::DELAY, 500);
        // Starting the peripheral is the last step before the clock is sampled, so its 500 µs and
        // the measured waits begin practically together.
        reg_write32(cr, sim::TestPeripheral::CR_EN | sim::TestPeripheral::CR_START);
        sim::Nanos t = sim::now();
        // The limit of 100 µs lies well inside the 500 µs the peripheral needs, so this wait has
        // to give up and return false.
        early = kelo_hal_cortex_wait_register(sr, sim::TestPeripheral::SR_DONE, sim::TestPeripheral::SR_DONE, 100);
        waited_early = sim::now() - t;
        t = sim::now();
        in_time = kelo_hal_cortex_wait_register(sr, sim::TestPeripheral::SR_DONE, sim::TestPeripheral::SR_DONE, 1000);
        waited = sim::now() - t;
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_FALSE(early);
    EXPECT_GE(waited_early, 100 * sim::kMicro);
    EXPECT_LT(waited_early, 101 * sim::kMicro);
    EXPECT_TRUE(in_time);
    // The peripheral keeps running across both waits: about 100 µs pass in the first and about 400
    // µs in the second. The sum is therefore what must come to 500 µs, not the second wait alone.
    EXPECT_GE(waited_early + waited, 500 * sim::kMicro);
    EXPECT_LT(waited_early + waited, 501 * sim::kMicro);
}

TEST(Cortex, PollingWhatNothingCanChangeEndsTheRunWithTheRegister) {
    const auto run = kelo_test::run([] {
        // No pending event can set this bit, so the loop would spin forever in simulated time. The
        // simulator has to notice that and halt the run, naming the register and the value it
        // reads.
        while ((reg_read32(rcc::BASE + rcc::CR) & rcc::CR_HSERDY) == 0) {  // HSE never switched on
        }
        return 0;
    });
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_EQ(run.run.reason, "polling 0x46020C00 (RCC), which reads 0x35, and nothing can ever change it");
}

TEST(Cortex, SystemResetSetsTheSoftwareResetFlag) {
    static uint32_t csr_before;
    const auto run = kelo_test::run([] {
        // RMVF clears the flags of earlier resets, so a software flag found afterwards can only
        // come from the reset requested below.
        reg_write32(rcc::BASE + rcc::CSR, rcc::CSR_RMVF);
        csr_before = reg_read32(rcc::BASE + rcc::CSR);
        kelo_hal_cortex_system_reset();
        return 0;
    });
    EXPECT_EQ(run.run.end, sim::RunEnd::Reset);
    EXPECT_EQ(run.run.reset, sim::ResetKind::Software);
    EXPECT_EQ(csr_before & rcc::CSR_SFTRSTF, 0u);
    // The body never gets past the reset, so the flags are read from the chip model. The pin flag
    // is expected too, because an internal reset on this chip family also drives the reset pin.
    EXPECT_EQ(sim::chip().rcc.reg(rcc::CSR) & (rcc::CSR_SFTRSTF | rcc::CSR_PINRSTF), rcc::CSR_SFTRSTF | rcc::CSR_PINRSTF);
}

TEST(Cortex, JumpEndsTheRunWithItsTargetOrCrashesOnAnUnknownOne) {
    struct Case {
        KeloHalCortexJumpType target;
        sim::RunEnd end;
        const char* text;
    };
    const Case cases[] = {
        {KeloHalCortexJumpDFU, sim::RunEnd::Jumped, "jump to the image at 0x0BF90000"},
        {KeloHalCortexJumpSRAM, sim::RunEnd::Jumped, "jump to the image at 0x20000000"},
        {KeloHalCortexJumpFlash, sim::RunEnd::Jumped, "jump to the image at 0x08000000"},
        {static_cast<KeloHalCortexJumpType>(3), sim::RunEnd::Halted, "Invalid parameter"},
    };
    for (const Case& c : cases) {
        static KeloHalCortexJumpType target;
        // Assigned on each turn instead of initialized, since the initializer of a static variable
        // runs only once for the whole loop.
        target = c.target;
        // The return type is spelled out because the body has no return statement and would
        // otherwise be deduced as void.
        const auto run = kelo_test::run([]() -> int32_t { kelo_hal_cortex_jump(target); });
        EXPECT_EQ(run.run.end, c.end) << c.text;
        if (c.end == sim::RunEnd::Jumped) {
            EXPECT_EQ(run.run.reason, c.text);
        } else {
            // For the unknown target the text is looked for in the crash report on the console;
            // for the valid ones it is the run's end reason.
            EXPECT_NE(kelo_test::crash_report(run.run.console).find("[CRASH][Body] Invalid parameter"), std::string::npos);
        }
    }
}

TEST(Cortex, DebugInterfaceInLowPower) {
    static bool on, off;
    const auto run = kelo_test::run([] {
        kelo_hal_debug_enable();
        // Asks the chip model for the effect instead of reading register bits back. The second
        // sample means something only because the first one was true.
        on = sim::chip().dbgmcu.debug_in_low_power();
        kelo_hal_debug_disable();
        off = sim::chip().dbgmcu.debug_in_low_power();
        return 0;
    });
    ASSERT_TRUE(run.returned);
    EXPECT_TRUE(on);
    EXPECT_FALSE(off);
}

TEST(Os, TickIsIgnoredBeforeTheSchedulerAndIdleWaitsOnlyWhenSleepIsUnavailable) {
    static TickType_t ticks_before;
    static sim::Nanos idle_available, idle_awake;
    sim::TaskRunOptions options;
    options.before_scheduler = [] {
        // A tick that arrives before the scheduler runs must not reach the kernel, so the count
        // read next stays 0.
        kelo_hal_os_tick();
        ticks_before = xTaskGetTickCount();
    };
    const auto run = kelo_test::run(
        [] {
            sim::Nanos t = sim::now();
            // With sleep available the hook returns without letting any simulated time pass.
            kelo_hal_os_idle(5);
            idle_available = sim::now() - t;
            // Holding the chip awake makes sleep unavailable, so the next idle call waits for an
            // interrupt instead. The matching exit below keeps the two calls balanced.
            kelo_hal_power_stay_awake_enter();
            sim::schedule_in(3 * sim::kMilli, [] {});  // something to wake up for
            t = sim::now();
            kelo_hal_os_idle(5);  // until the next interrupt: a tick, at the latest at that event
            idle_awake = sim::now() - t;
            kelo_hal_power_stay_awake_exit();
            return 0;
        },
        {.run = options});
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(ticks_before, 0u);
    EXPECT_EQ(idle_available, 0u);
    EXPECT_GT(idle_awake, 0u);
    EXPECT_LE(idle_awake, 3 * sim::kMilli);
}

TEST(Mpu, RegionsAtRegisterLevel) {
    static uint32_t ctrl, rbar[3], rlar[3];
    const auto run = kelo_test::run([] {
        kelo_hal_mpu_init();
        kelo_hal_mpu_protect_no_access(static_cast<KeloHalMpuRegion>(2), 0x20010000, 0x400);
        ctrl = reg_read32(mpu::BASE + mpu::CTRL);
        for (uint32_t r = 0; r < 3; ++r) {
            // RNR selects the region that RBAR and RLAR show, so it has to be written before each
            // pair of reads.
            reg_write32(mpu::BASE + mpu::RNR, r);
            rbar[r] = reg_read32(mpu::BASE + mpu::RBAR);
            rlar[r] = reg_read32(mpu::BASE + mpu::RLAR);
        }
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_NE(run.run.console.find("[I][MPU] \033[0mInitialization successful\r\n"), std::string::npos);
    // PRIVDEFENA leaves privileged code the default memory map wherever no region applies; without
    // it every address outside the regions would fault.
    EXPECT_EQ(ctrl, mpu::CTRL_ENABLE | mpu::CTRL_PRIVDEFENA);
    // The null region: read-only, never executable, 1 MiB from 0.
    EXPECT_EQ(rbar[0], mpu::RBAR_AP(2) | mpu::RBAR_XN);
    // The limit field holds the last address without its low five bits: 1 MiB from 0 ends at
    // 0x000FFFFF, which gives 0x000FFFE0.
    EXPECT_EQ(rlar[0], 0x000FFFE0u | mpu::RLAR_EN);
    // No access for unprivileged code, never executable.
    EXPECT_EQ(rbar[2], 0x20010000u | mpu::RBAR_AP(0) | mpu::RBAR_XN);
    // 0x20010000 + 0x400 - 1 is 0x200103FF, and without the low five bits 0x200103E0.
    EXPECT_EQ(rlar[2], 0x200103E0u | mpu::RLAR_EN);
}

TEST(Mpu, UnalignedRegionsCrash) {
    // Regions come in steps of 32 bytes: the first base is off by 16, the second size is one and a
    // half steps, and the third region is empty.
    for (auto region : {std::pair<uintptr_t, size_t>{0x20000010, 32}, {0x20000000, 48}, {0x20000000, 0}}) {
        static std::pair<uintptr_t, size_t> r;
        r = region;
        const auto run = kelo_test::run([] {
            kelo_hal_mpu_protect_read_only(static_cast<KeloHalMpuRegion>(3), r.first, r.second);
            return 0;
        });
        EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
        EXPECT_NE(kelo_test::crash_report(run.run.console).find("kelo_assert failed"), std::string::npos);
    }
}
