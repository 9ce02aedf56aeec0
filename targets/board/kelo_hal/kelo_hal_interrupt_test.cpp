// Interrupt dispatch through the image's vector table, installation rules, the special handlers, and
// the kernel's check of from-interrupt calls.
#include <gtest/gtest.h>

#include <string>

#include "access/reg.h"
#include "access/regs/cortex_m33.h"
#include "access/regs/rcc.h"
#include "access/regs/system.h"
#include "chip.h"
#include "kelo/core/kernel.h"
#include "kelo/core/semaphore.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_power.h"
#include "kelo_test.h"
#include "test_peripheral.h"

namespace {

constexpr uint32_t kTestBase = 0x4FFF0000;
constexpr int kUsart1Irq = 61;

// Runs the body on the image's real vector table, so interrupts pass through the dispatchers under
// test. The optional hook runs while the scheduler is not yet started, which changes the default
// priority of an installed handler.
sim::TaskRun run_image(const std::function<int32_t()>& body, std::function<void()> before_scheduler = nullptr) {
    kelo_test::Options options;
    options.run.vector_table = kelo_hal_interrupt_vector_table();
    options.run.before_scheduler = std::move(before_scheduler);
    return kelo_test::run(body, options);
}

uint32_t test_reg(uint32_t offset) { return kTestBase + offset; }

}  // namespace

TEST(Interrupt, LevelInterruptOfAPeripheralArrivesThroughTheImageTableUntilItsSourceIsCleared) {
    static int calls;
    static void* seen_context;
    static uint32_t done_at;
    // Statics outlive a run, so the count is set back before the handler can add to it.
    calls = 0;
    sim::TestPeripheral testp(kUsart1Irq);
    testp.map(kTestBase, sim::TestPeripheral::SIZE);
    const auto run = run_image([] {
        // Only its address counts: it must arrive in the handler unchanged. Being static, it stays
        // valid however late the interrupt comes.
        static int context_object;
        kelo_hal_interrupt_set_isr_ex(KeloHalInterruptIdUsart1, KeloHalInterruptPriorityNormal, [](void* context) {
            seen_context = context;
            // The first call leaves DONE set: the line is still high when it returns, so it comes again.
            if (++calls == 2) reg_write32(test_reg(sim::TestPeripheral::ICR), sim::TestPeripheral::SR_DONE);
        }, &context_object);
        reg_write32(test_reg(sim::TestPeripheral::DELAY), 100);
        // Started last, after the handler is installed and the delay is set, since the line would
        // otherwise meet a free entry and crash.
        reg_write32(test_reg(sim::TestPeripheral::CR), sim::TestPeripheral::CR_EN | sim::TestPeripheral::CR_IE |
                                                            sim::TestPeripheral::CR_START);
        // Blocks the task for a tick, during which the interrupt arrives twice.
        kelo_delay_tick(1);
        done_at = static_cast<uint32_t>(sim::now() / sim::kMicro);
        EXPECT_EQ(seen_context, &context_object);
        return calls;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    // Exactly two: fewer would mean that the still active line was not taken again, more that
    // clearing the source did not stop it.
    EXPECT_EQ(run.result, 2);
    EXPECT_GE(done_at, 1000u);
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
}

TEST(Interrupt, InstallationRules) {
    struct Case {
        const char* what;
        int32_t (*body)();
        const char* crash;  // null: the body returns 0
    };
    static const auto isr = [](void*) {};
    const Case cases[] = {
        {"installing twice", [] {
             // Even the same handler is refused the second time: the check looks at whether the
             // entry is occupied, not at who occupies it.
             kelo_hal_interrupt_set_isr(KeloHalInterruptIdUsart1, isr, nullptr);
             kelo_hal_interrupt_set_isr(KeloHalInterruptIdUsart1, isr, nullptr);
             return int32_t{0};
         }, "kelo_check failed"},
        {"removing then installing again", [] {
             kelo_hal_interrupt_set_isr(KeloHalInterruptIdUsart1, isr, nullptr);
             // A null handler disables the line and frees the entry, which is what lets the third
             // call pass.
             kelo_hal_interrupt_set_isr(KeloHalInterruptIdUsart1, nullptr, nullptr);
             kelo_hal_interrupt_set_isr(KeloHalInterruptIdUsart1, isr, nullptr);
             return int32_t{0};
         }, nullptr},
        {"priority 4", [] {
             // The accepted values are -3 to 3 and 6, so 4 falls into the gap between Highest and
             // KamiSama.
             kelo_hal_interrupt_set_isr_ex(KeloHalInterruptIdUsart1, static_cast<KeloHalInterruptPriority>(4), isr, nullptr);
             return int32_t{0};
         }, "kelo_check failed"},
        {"priority -4", [] {
             kelo_hal_interrupt_set_isr_ex(KeloHalInterruptIdUsart1, static_cast<KeloHalInterruptPriority>(-4), isr, nullptr);
             return int32_t{0};
         }, "kelo_check failed"},
        {"id 38", [] {
             // 38 equals KeloHalInterruptIdMax; the last valid id is 37. The range check has to
             // come before the id is used as a table index.
             kelo_hal_interrupt_set_isr(static_cast<KeloHalInterruptId>(38), isr, nullptr);
             return int32_t{0};
         }, "kelo_check failed"},
        {"an id without a line", [] {
             // This id is in range, but its table entry is -1, so it gets past the first check and
             // stops at the one on the line number.
             kelo_hal_interrupt_set_isr(KeloHalInterruptIdGPU2D, isr, nullptr);
             return int32_t{0};
         }, "kelo_check failed"},
        {"a line firing with a free entry", [] {
             // Enabled and made pending directly in the NVIC, as installing a handler would fill
             // the entry. The dispatcher then finds a null handler and its check fails.
             reg_write32(regs::nvic::BASE + regs::nvic::ISER + 4, 1u << (kUsart1Irq - 32));
             reg_write32(regs::nvic::BASE + regs::nvic::ISPR + 4, 1u << (kUsart1Irq - 32));
             return int32_t{0};
         }, "kelo_check failed"},
    };
    for (const Case& c : cases) {
        // Each case needs the USART1 entry to be free when it starts, although the case before may
        // have left a handler in it.
        const auto run = run_image(c.body);
        if (c.crash == nullptr) {
            EXPECT_TRUE(run.returned) << c.what << ": " << run.run.reason << run.run.console;
        } else {
            EXPECT_EQ(run.run.end, sim::RunEnd::Halted) << c.what;
            EXPECT_NE(kelo_test::crash_report(run.run.console).find(c.crash), std::string::npos)
                << c.what << ": " << run.run.console;
        }
    }
}

TEST(Interrupt, PriorityMappingAndTheDefaultBeforeAndAfterTheScheduler) {
    static uint8_t before, after, highest, lowest;
    static const auto isr = [](void*) {};
    const auto ipr = [](int irq) { return reg_read8(regs::nvic::BASE + regs::nvic::IPR + irq); };
    const auto run = run_image(
        [&] {
            // Called from a task, so the scheduler is running and the default is Normal: 10 - 0 =
            // 10, stored in the upper four bits as 0xA0.
            kelo_hal_interrupt_set_isr(KeloHalInterruptIdUsart2, isr, nullptr);
            after = reg_read8(regs::nvic::BASE + regs::nvic::IPR + 62);
            // Highest is 3, giving core priority 10 - 3 = 7, still within the range 5 to 15 that
            // the kernel masks.
            kelo_hal_interrupt_set_isr_ex(KeloHalInterruptIdUsart3, KeloHalInterruptPriorityHighest, isr, nullptr);
            highest = reg_read8(regs::nvic::BASE + regs::nvic::IPR + 63);
            kelo_hal_interrupt_set_isr_ex(KeloHalInterruptIdUart4, KeloHalInterruptPriorityLowest, isr, nullptr);
            lowest = reg_read8(regs::nvic::BASE + regs::nvic::IPR + 64);
            return 0;
        },
        [&] {
            // With the scheduler not started the default is KamiSama: 10 - 6 = 4, more urgent than
            // anything the kernel masks. The priority is chosen at installation and not revisited
            // when the scheduler starts.
            kelo_hal_interrupt_set_isr(KeloHalInterruptIdUsart1, isr, nullptr);
            before = ipr(kUsart1Irq);
        });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_EQ(before, 4 << 4);   // KamiSama for good
    EXPECT_EQ(after, 10 << 4);   // Normal
    EXPECT_EQ(highest, 7 << 4);
    EXPECT_EQ(lowest, 13 << 4);
}

TEST(Interrupt, FromInterruptCallAboveTheKernelPriorityCrashesWithItsText) {
    static KeloSemaphore* semaphore;
    struct Case {
        KeloHalInterruptPriority priority;
        bool crashes;
    };
    // The two priorities lie on either side of the kernel's limit of 5: KamiSama becomes core
    // priority 4, Highest becomes 7.
    for (const Case c : {Case{KeloHalInterruptPriorityKamiSama, true}, Case{KeloHalInterruptPriorityHighest, false}}) {
        static KeloHalInterruptPriority priority;
        priority = c.priority;
        const auto run = run_image([] {
            semaphore = kelo_semaphore_alloc(1, 0);
            kelo_hal_interrupt_set_isr_ex(KeloHalInterruptIdUsart1, priority,
                                          [](void*) { kelo_semaphore_release(semaphore); }, nullptr);
            // Pending the line by software needs no peripheral; the installation above has already
            // enabled it.
            reg_write32(regs::nvic::BASE + regs::nvic::ISPR + 4, 1u << (kUsart1Irq - 32));
            return kelo_semaphore_acquire(semaphore, 10) == KeloStatusOk ? 1 : 0;
        });
        if (c.crashes) {
            EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
            EXPECT_EQ(kelo_test::crash_report(run.run.console)
                          .rfind("\r\n\033[0;31m[CRASH][ISR USART1] Kernel called from an interrupt above its priority", 0),
                      0u)
                << run.run.console;
        } else {
            ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
            EXPECT_EQ(run.result, 1);
        }
    }
}

TEST(Interrupt, InitialisationSetsTheLinesTheFaultsAndMasksTheFpuSources) {
    static uint32_t shcsr, fpuimr, iser0, iser2;
    static uint8_t tamper, fpu, pendsv;
    const auto run = run_image([] {
        kelo_hal_interrupt_init();
        shcsr = reg_read32(regs::scb::BASE + regs::scb::SHCSR);
        fpuimr = reg_read32(regs::syscfg::BASE + regs::syscfg::FPUIMR);
        iser0 = reg_read32(regs::nvic::BASE + regs::nvic::ISER);
        iser2 = reg_read32(regs::nvic::BASE + regs::nvic::ISER + 8);
        tamper = reg_read8(regs::nvic::BASE + regs::nvic::IPR + 4);
        fpu = reg_read8(regs::nvic::BASE + regs::nvic::IPR + 95);
        pendsv = reg_read8(regs::scb::BASE + regs::scb::SHPR3 + 2);
        // An FPU exception no longer reaches the line.
        sim::chip().syscfg.fpu_exception(regs::syscfg::FPUIMR_DZC);
        return 0;
    });
    // If the FPU exception had reached its line, the handler would have crashed the run, so
    // returning at all shows that the mask holds.
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_NE(run.run.console.find("[I][KeloHalInterrupt] \033[0mInit OK\r\n"), std::string::npos);
    // Bits 16 to 18 are the enables of the memory-management, bus and usage faults.
    EXPECT_EQ(shcsr & 0x70000u, 0x70000u);
    EXPECT_EQ(fpuimr, 0u);
    EXPECT_EQ(iser0 & (1u << 4), 1u << 4);
    EXPECT_EQ(iser2 & (1u << (95 - 64)), 1u << (95 - 64));
    EXPECT_EQ(tamper, 0);
    EXPECT_EQ(fpu, 15 << 4);
    EXPECT_EQ(pendsv, 15 << 4);
}

TEST(Interrupt, SpecialHandlers) {
    struct Case {
        const char* what;
        void (*script)();
        sim::RunEnd end;
        const char* console;  // expected in the console (crash text)
    };
    const Case cases[] = {
        // The FPU line with its reset mask (all but inexact): a division by zero fires it.
        {"FPU exception", [] {
             // The line is enabled by hand because kelo_hal_interrupt_init would also mask the
             // sources, and the division by zero would then not fire.
             reg_write32(regs::nvic::BASE + regs::nvic::ISER + 8, 1u << (95 - 64));
             sim::chip().syscfg.fpu_exception(regs::syscfg::FPUIMR_DZC);
         }, sim::RunEnd::Halted, "[CRASH][ISR FPU] FpuFault"},
        // HSE clock security: NMI, flag cleared, reset (the Error line is not printed from an interrupt).
        {"HSE CSS", [] {
             // No NVIC enable is needed here: the event arrives as an NMI, which has none.
             reg_set32(regs::rcc::BASE + regs::rcc::CR, regs::rcc::CR_HSEON | regs::rcc::CR_CSSON);
             kelo_delay_tick(5);
             sim::chip().rcc.fail_hse();
         }, sim::RunEnd::Reset, nullptr},
        // LSE clock security with the crystal dead: tamper line, reset.
        {"LSE CSS, dead", [] {
             // Needed in this case because it enables the tamper line that carries the event. With
             // the crystal dead the ready bit is clear, so the handler takes its reset branch.
             kelo_hal_interrupt_init();
             reg_set32(regs::rcc::BASE + regs::rcc::BDCR, regs::rcc::BDCR_LSECSSON);
             sim::chip().rcc.fail_lse(true);
         }, sim::RunEnd::Reset, nullptr},
        // A line nobody installed loops forever in the default handler.
        {"default handler", [] {
             reg_write32(regs::nvic::BASE + regs::nvic::ISER, 1u);
             reg_write32(regs::nvic::BASE + regs::nvic::ISPR, 1u);
         }, sim::RunEnd::Halted, nullptr},
    };
    for (const Case& c : cases) {
        static void (*script)();
        script = c.script;
        const auto run = run_image([] {
            // The backup domain's write protection is lifted at start-up (persistent record).
            kelo_hal_power_backup_domain_unlock();
            script();
            // Gives the event time to end the run; the return below is reached only if the handler
            // came back.
            kelo_delay_tick(10);
            return 0;
        });
        EXPECT_EQ(run.run.end, c.end) << c.what << ": " << run.run.reason << run.run.console;
        if (c.console != nullptr) {
            EXPECT_NE(run.run.console.find(c.console), std::string::npos) << c.what;
        }
        EXPECT_EQ(run.run.console.find("CSS fired"), std::string::npos) << c.what;
    }
    EXPECT_EQ(sim::chip().rcc.reg(regs::rcc::CSR) & regs::rcc::CSR_SFTRSTF, regs::rcc::CSR_SFTRSTF);
    // Backup-domain state outlives a system reset, so the dead crystal and the changed BDCR bits
    // are undone here for the tests that follow.
    sim::backup_domain_power_loss();
    sim::chip().rcc.repair_lse();
    sim::chip().rcc.backup_domain_running();
}

TEST(Interrupt, LseCssWithTheCrystalAliveSwitchesClockSecurityBackOn) {
    static uint32_t bdcr;
    const auto run = run_image([] {
        kelo_hal_interrupt_init();
        // BDCR is write-protected until this call, so the clock-security bit can be set only after
        // it.
        kelo_hal_power_backup_domain_unlock();
        reg_set32(regs::rcc::BASE + regs::rcc::BDCR, regs::rcc::BDCR_LSECSSON);
        // The failure is reported while the ready bit stays set. The handler switches clock
        // security off, finds the crystal alive and switches it on again instead of resetting.
        sim::chip().rcc.fail_lse(false);
        bdcr = reg_read32(regs::rcc::BASE + regs::rcc::BDCR);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    // The detection flag is still expected because the handler clears only the enable bit, never
    // the flag.
    EXPECT_EQ(bdcr & (regs::rcc::BDCR_LSECSSON | regs::rcc::BDCR_LSECSSD | regs::rcc::BDCR_LSERDY),
              regs::rcc::BDCR_LSECSSON | regs::rcc::BDCR_LSECSSD | regs::rcc::BDCR_LSERDY);
    sim::chip().rcc.backup_domain_running();
}

TEST(Interrupt, ExceptionNames) {
    EXPECT_STREQ(kelo_hal_interrupt_get_name(2), "NMI");
    EXPECT_STREQ(kelo_hal_interrupt_get_name(15), "SysTick");
    // Exceptions 7 and 13 have null entries in the system table, so callers must be ready for a
    // null name even below 16.
    EXPECT_EQ(kelo_hal_interrupt_get_name(7), nullptr);
    EXPECT_EQ(kelo_hal_interrupt_get_name(13), nullptr);
    EXPECT_STREQ(kelo_hal_interrupt_get_name(16 + 61), "USART1");
    EXPECT_STREQ(kelo_hal_interrupt_get_name(16 + 131), "HSPI1");
    EXPECT_EQ(kelo_hal_interrupt_get_name(16 + 132), nullptr);
}
