// Fault handlers: decode the core's fault status, then the crash report.
#include "access/reg.h"
#include "access/regs/cortex_m33.h"
#include "kelo/core/check.h"
#include "kelo/core/log.h"

using namespace regs;

namespace {

// Pairs a bit of the fault status register with the line printed when it is set.
struct StatusLine {
    uint32_t bit;
    const char* text;
};

// The order of the entries is the order of the report, so moving one changes the printed text.
constexpr StatusLine kMemLines[] = {
    {scb::CFSR_MLSPERR, " - lazy stacking for exception entry\r\n"},
    {scb::CFSR_MSTKERR, " - stacking for exception entry\r\n"},
    {scb::CFSR_MUNSTKERR, " - unstacking for exception return\r\n"},
    {scb::CFSR_DACCVIOL, " - data access violation\r\n"},
    {scb::CFSR_IACCVIOL, " - instruction access violation\r\n"},
};

constexpr StatusLine kBusLines[] = {
    {scb::CFSR_LSPERR, " - lazy stacking for exception entry\r\n"},
    {scb::CFSR_STKERR, " - stacking for exception entry\r\n"},
    {scb::CFSR_UNSTKERR, " - unstacking for exception return\r\n"},
    {scb::CFSR_IMPRECISERR, " - imprecise data access\r\n"},
    {scb::CFSR_PRECISERR, " - precise data access\r\n"},
    {scb::CFSR_IBUSERR, " - instruction\r\n"},
};

constexpr StatusLine kUsageLines[] = {
    {scb::CFSR_DIVBYZERO, " - division by zero\r\n"}, {scb::CFSR_UNALIGNED, " - unaligned access\r\n"},
    {scb::CFSR_STKOF, " - stack overflow\r\n"},       {scb::CFSR_NOCP, " - no coprocessor\r\n"},
    {scb::CFSR_INVPC, " - invalid PC\r\n"},           {scb::CFSR_INVSTATE, " - invalid state\r\n"},
    {scb::CFSR_UNDEFINSTR, " - undefined instruction\r\n"},
};

template <size_t N>
void put_lines(uint32_t cfsr, const StatusLine (&lines)[N]) {
    // Several bits can be set at once, and each one gets its line; with none set nothing is
    // printed.
    for (const StatusLine& line : lines)
        if (cfsr & line.bit) kelo_log_puts(line.text);
}

void put_address(uint32_t address) {
    kelo_log_puts(" -- at 0x");
    // Leading zeros are left out: address 0x10 is printed as 0x10.
    kelo_log_puthex32(address);
    kelo_log_puts("\r\n");
}

}  // namespace

extern "C" {

// Prints no status lines. A bus, memory or usage fault also ends here when its own handler is not
// enabled.
void HardFault_Handler(void) { kelo_crash("HardFault"); }

void MemManage_Handler(void) {
    const uint32_t cfsr = reg_read32(scb::BASE + scb::CFSR);
    // MMFAR holds the faulting address only while MMARVALID is set, so the value is used only
    // under that test below.
    const uint32_t mmfar = reg_read32(scb::BASE + scb::MMFAR);
    kelo_log_puts("\r\n\033[0;31mMem fault:\r\n");
    put_lines(cfsr, kMemLines);
    if (cfsr & scb::CFSR_MMARVALID) {
        put_address(mmfar);
        // Addresses below 1 MiB count as null pointers because members and array elements lie at
        // an offset from 0: a member at offset 0x10 faults at 0x10.
        kelo_log_puts(mmfar < 0x00100000 ? " -- NULL pointer dereference" : " -- MPU fault, possibly stack overflow");
    }
    kelo_log_puts("\033[0m\r\n");
    kelo_crash("MemManage");
}

void BusFault_Handler(void) {
    const uint32_t cfsr = reg_read32(scb::BASE + scb::CFSR);
    const uint32_t bfar = reg_read32(scb::BASE + scb::BFAR);
    kelo_log_puts("\r\n\033[0;31mBus fault:\r\n");
    put_lines(cfsr, kBusLines);
    if (cfsr & scb::CFSR_BFARVALID) {
        put_address(bfar);
        // Only address 0 itself counts as a null pointer here, unlike the 1 MiB range of the
        // memory fault.
        if (bfar == 0) kelo_log_puts(" -- NULL pointer dereference");
    }
    kelo_log_puts("\033[0m\r\n");
    kelo_crash("BusFault");
}

// Usage faults have no fault address register, so the status lines are all there is to print.
void UsageFault_Handler(void) {
    const uint32_t cfsr = reg_read32(scb::BASE + scb::CFSR);
    kelo_log_puts("\r\n\033[0;31mUsage fault\r\n");
    put_lines(cfsr, kUsageLines);
    kelo_log_puts("\033[0m");
    kelo_crash("UsageFault");
}

}  // extern "C"
