// Fault handlers: decode the core's fault status, then the crash report.
#include "access/cortex.h"
#include "kelo/core/check.h"
#include "kelo/core/log.h"

namespace {

struct StatusLine {
    uint32_t bit;
    const char* text;
};

// CFSR bits: memory-management fault in 0..7, bus fault in 8..15, usage fault in 16..31.
constexpr StatusLine kMemLines[] = {
    {1u << 5, " - lazy stacking for exception entry\r\n"}, {1u << 4, " - stacking for exception entry\r\n"},
    {1u << 3, " - unstacking for exception return\r\n"},   {1u << 1, " - data access violation\r\n"},
    {1u << 0, " - instruction access violation\r\n"},
};
constexpr uint32_t kMmarValid = 1u << 7;

constexpr StatusLine kBusLines[] = {
    {1u << 13, " - lazy stacking for exception entry\r\n"}, {1u << 12, " - stacking for exception entry\r\n"},
    {1u << 11, " - unstacking for exception return\r\n"},   {1u << 10, " - imprecise data access\r\n"},
    {1u << 9, " - precise data access\r\n"},                {1u << 8, " - instruction\r\n"},
};
constexpr uint32_t kBfarValid = 1u << 15;

constexpr StatusLine kUsageLines[] = {
    {1u << 25, " - division by zero\r\n"}, {1u << 24, " - unaligned access\r\n"},
    {1u << 20, " - stack overflow\r\n"},   {1u << 19, " - no coprocessor\r\n"},
    {1u << 18, " - invalid PC\r\n"},       {1u << 17, " - invalid state\r\n"},
    {1u << 16, " - undefined instruction\r\n"},
};

template <size_t N>
void put_lines(uint32_t cfsr, const StatusLine (&lines)[N]) {
    for (const StatusLine& line : lines)
        if (cfsr & line.bit) kelo_log_puts(line.text);
}

void put_address(uint32_t address) {
    kelo_log_puts(" -- at 0x");
    kelo_log_puthex32(address);
    kelo_log_puts("\r\n");
}

}  // namespace

extern "C" {

void HardFault_Handler(void) { kelo_crash("HardFault"); }

void MemManage_Handler(void) {
    uint32_t cfsr, mmfar, bfar;
    cortex_read_fault_status(&cfsr, &mmfar, &bfar);
    kelo_log_puts("\r\n\033[0;31mMem fault:\r\n");
    put_lines(cfsr, kMemLines);
    if (cfsr & kMmarValid) {
        put_address(mmfar);
        kelo_log_puts(mmfar < 0x00100000 ? " -- NULL pointer dereference" : " -- MPU fault, possibly stack overflow");
    }
    kelo_log_puts("\033[0m\r\n");
    kelo_crash("MemManage");
}

void BusFault_Handler(void) {
    uint32_t cfsr, mmfar, bfar;
    cortex_read_fault_status(&cfsr, &mmfar, &bfar);
    kelo_log_puts("\r\n\033[0;31mBus fault:\r\n");
    put_lines(cfsr, kBusLines);
    if (cfsr & kBfarValid) {
        put_address(bfar);
        if (bfar == 0) kelo_log_puts(" -- NULL pointer dereference");
    }
    kelo_log_puts("\033[0m\r\n");
    kelo_crash("BusFault");
}

void UsageFault_Handler(void) {
    uint32_t cfsr, mmfar, bfar;
    cortex_read_fault_status(&cfsr, &mmfar, &bfar);
    kelo_log_puts("\r\n\033[0;31mUsage fault\r\n");
    put_lines(cfsr, kUsageLines);
    kelo_log_puts("\033[0m");
    kelo_crash("UsageFault");
}

}  // extern "C"
