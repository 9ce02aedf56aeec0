// Fault reports: the bus's faults (an unmapped address, a peripheral without its clock), a null pointer,
// the usage fault's line order, and escalation to HardFault without the fault handlers.
#include <gtest/gtest.h>

#include <string>

#include "access/reg.h"
#include "access/regs/cortex_m33.h"
#include "access/regs/pwr.h"
#include "access/regs/rcc.h"
#include "chip.h"
#include "kelo_hal_mpu.h"
#include "kelo_test.h"

using namespace regs;

namespace {

// Cuts the console output at the first red sequence, which starts either a fault report or the
// crash line. Without one the result is empty and matches none of the expected reports.
std::string report_text(const sim::TaskRun& run) {
    const std::string& console = run.run.console;
    const size_t at = console.find("\r\n\033[0;31m");
    return at == std::string::npos ? std::string() : console.substr(at);
}

}  // namespace

TEST(Fault, ReportsOfTheBusTheNullPointerAndTheUsageFault) {
    struct Case {
        const char* what;
        int32_t (*body)();
        const char* report;  // from the fault report to the crash line's message
    };
    const Case cases[] = {
        {"unmapped address", [] { return static_cast<int32_t>(reg_read32(0x5FFF0010)); },
         "\r\n\033[0;31mBus fault:\r\n - precise data access\r\n -- at 0x5fff0010\r\n\033[0m\r\n"
         "\r\n\033[0;31m[CRASH][ISR BusFault] BusFault"},
        {"peripheral without its clock", [] {
             // With its clock off the PWR block does not answer, so the write that follows faults
             // at the register's own address, 0x46020828.
             reg_clear32(rcc::BASE + rcc::AHB3ENR, rcc::AHB3ENR_PWREN);
             reg_write32(pwr::BASE + pwr::DBPR, pwr::DBPR_DBP);
             return int32_t{0};
         },
         "\r\n\033[0;31mBus fault:\r\n - precise data access\r\n -- at 0x46020828\r\n\033[0m\r\n"
         "\r\n\033[0;31m[CRASH][ISR BusFault] BusFault"},
        {"write through a null pointer", [] {
             // Sets up the region at address 0 first: it is what turns the write to 0x10 into a
             // memory fault.
             kelo_hal_mpu_init();
             // Volatile keeps the compiler from seeing a constant address near null and treating
             // the write as undefined.
             volatile uintptr_t null_member = 0x10;  // as a null struct pointer's member would be
             *reinterpret_cast<volatile uint32_t*>(null_member) = 1;
             return int32_t{0};
         },
         "\r\n\033[0;31mMem fault:\r\n - data access violation\r\n -- at 0x10\r\n -- NULL pointer "
         "dereference\033[0m\r\n\r\n\033[0;31m[CRASH][ISR MemMgmt] MemManage"},
        {"invalid state and undefined instruction", []() -> int32_t {
             // Both flags are raised together. The report names the invalid state first although
             // it is given second here, because the handler's table decides the order.
             sim::raise_fault(sim::kExceptionUsageFault, sim::fault::kUndefInstr | sim::fault::kInvState);
         },
         "\r\n\033[0;31mUsage fault\r\n - invalid state\r\n - undefined instruction\r\n\033[0m"
         "\r\n\033[0;31m[CRASH][ISR UsageFault] UsageFault"},
        {"bus fault without its handler enabled", [] {
             // Clearing SHCSR disables the separate fault handlers, so the bus fault escalates to
             // HardFault and the report begins directly with the crash line.
             reg_write32(scb::BASE + scb::SHCSR, 0);
             return static_cast<int32_t>(reg_read32(0x5FFF0000));
         },
         "\r\n\033[0;31m[CRASH][ISR HardFault] HardFault"},
    };
    for (const Case& c : cases) {
        const auto run = kelo_test::run(c.body);
        EXPECT_EQ(run.run.end, sim::RunEnd::Halted) << c.what;
        // A reverse search from position 0 can match only at the very start, so this is a prefix
        // test and the text after the message may differ.
        EXPECT_EQ(report_text(run).rfind(c.report, 0), 0u) << c.what << ":\n" << run.run.console;
    }
}

TEST(Fault, AnUnclockedAccessIsAlsoRecordedAsAViolation) {
    const auto run = kelo_test::run([] {
        reg_clear32(rcc::BASE + rcc::AHB3ENR, rcc::AHB3ENR_PWREN);
        return static_cast<int32_t>(reg_read32(pwr::BASE + pwr::DBPR));
    });
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    // The access both faults and leaves an entry in the bus model's list. Exactly one is expected,
    // so neither the fault handler nor the crash report may add another.
    ASSERT_EQ(sim::bus::violations().size(), 1u);
    EXPECT_EQ(sim::bus::violations_text(), "PWR: access to 0x46020828 while the peripheral's bus clock is off\n");
}
