// The crash routine and the library hooks that end in it.
#include "check.h"

#include "FreeRTOS.h"
#include "access/cortex.h"
#include "access/reg.h"
#include "access/regs/cortex_m33.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_interrupt.h"
#include "log.h"
#include "memmgr_heap.h"
#include "task.h"

namespace {

// The message of the crash, written only on the crash path, for a debugger to find.
uintptr_t g_crash_message;

const char* message_text(uintptr_t message) {
    switch (message) {
        case KELO_CRASH_MESSAGE_FATAL: return "Fatal Error";
        case KELO_CRASH_MESSAGE_ASSERT: return "kelo_assert failed";
        case KELO_CRASH_MESSAGE_CHECK: return "kelo_check failed";
        default: return reinterpret_cast<const char*>(message);
    }
}

void put_context_name(bool in_isr) {
    if (in_isr) {
        const uint32_t exception = cortex_get_ipsr();
        kelo_log_puts("[ISR ");
        const char* name = kelo_hal_interrupt_get_name(static_cast<uint8_t>(exception));
        if (name != nullptr) kelo_log_puts(name);
        else kelo_log_putu32(exception);
        kelo_log_puts("] ");
    } else if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        kelo_log_puts("[main] ");
    } else {
        kelo_log_puts("[");
        kelo_log_puts(pcTaskGetName(nullptr));
        kelo_log_puts("] ");
    }
}

}  // namespace

extern "C" {

// r0..r11 and lr of the failing code, stored by the crash entry before anything else runs.
uint32_t kelo_crash_registers[13];

[[noreturn]] void kelo_crash_halt(void);

// The report; interrupts are already disabled and the registers saved.
[[noreturn]] void kelo_crash_report(uintptr_t message) {
    g_crash_message = message;
    const bool in_isr = cortex_get_ipsr() != 0;

    kelo_log_puts("\r\n\033[0;31m[CRASH]");
    put_context_name(in_isr);
    kelo_log_puts(message_text(message));
    for (uint32_t i = 0; i < 12; ++i) {
        kelo_log_puts("\r\n\tr");
        kelo_log_putu32(i);
        kelo_log_puts(" : ");
        kelo_log_puthex32(kelo_crash_registers[i]);
    }
    kelo_log_puts("\r\n\tlr : ");
    kelo_log_puthex32(kelo_crash_registers[12]);
    if (!in_isr) {
        kelo_log_puts("\r\n\tstack watermark: ");
        // Before the first task exists there is no stack to measure.
        kelo_log_putu32(xTaskGetCurrentTaskHandle() != nullptr ? uxTaskGetStackHighWaterMark(nullptr) * 4 : 0);
    }
    kelo_log_puts("\r\n\t     heap total: ");
    kelo_log_putu32(xPortGetTotalHeapSize());
    kelo_log_puts("\r\n\t      heap free: ");
    kelo_log_putu32(xPortGetFreeHeapSize());
    kelo_log_puts("\r\n\t heap watermark: ");
    kelo_log_putu32(xPortGetMinimumEverFreeHeapSize());
    kelo_log_puts("\r\n\n");
    kelo_crash_handler();
    kelo_log_puts("\r\nSystem halted. Connect debugger for more info\r\n\033[0m\r\n");
    kelo_hal_debug_enable();
    kelo_crash_halt();
}

__attribute__((weak)) void kelo_crash_handler(void) { kelo_log_puts("No additional crash handler defined.\r\n"); }

#if defined(__arm__)
// Entry with the message in r12 (see check.h): interrupts off, then r0..r11 and lr saved untouched.
__attribute__((naked, noreturn)) void __kelo_crash_implementation(void) {
    __asm__ volatile(
        "cpsid i\n"
        "push {r1}\n"
        "ldr r1, =kelo_crash_registers\n"
        "str r0, [r1, #0]\n"
        "pop {r0}\n"
        "str r0, [r1, #4]\n"
        "add r1, r1, #8\n"
        "stmia r1!, {r2-r11}\n"
        "str lr, [r1]\n"
        "mov r0, r12\n"
        "b kelo_crash_report\n");
}

// Registers back as the failing code had them, then breakpoint (debugger attached) and sleep forever.
__attribute__((naked, noreturn)) void kelo_crash_halt(void) {
    __asm__ volatile(
        "ldr r12, =kelo_crash_registers\n"
        "ldmia r12, {r0-r11}\n"
        "ldr r12, =0xE000EDF0\n"
        "1: ldr lr, [r12]\n"
        "tst lr, #1\n"
        "beq 2f\n"
        "bkpt #0\n"
        "2: wfi\n"
        "b 1b\n");
}
#else
void __kelo_crash_with_message(uintptr_t message) {
    cortex_disable_irq();
    cortex_read_crash_registers(kelo_crash_registers);
    kelo_crash_report(message);
}

void __kelo_crash_implementation(void) { __kelo_crash_with_message(KELO_CRASH_MESSAGE_FATAL); }

void kelo_crash_halt(void) {
    // Interrupts stay disabled: only an external reset leaves this loop.
    for (;;) {
        if (reg_read32(regs::dcb::BASE + regs::dcb::DHCSR) & regs::dcb::DHCSR_C_DEBUGEN) cortex_bkpt();
        cortex_wfi();
    }
}
#endif

// The kernel's assertion hook. Reached from a handler above the kernel's masking priority, the assertion
// is the kernel's check of that priority (a from-interrupt service called where it must not be): say so.
void vAssertCalled(const char*, int) {
    if (kelo_hal_interrupt_above_kernel()) kelo_crash("Kernel called from an interrupt above its priority");
    kelo_crash("FreeRTOS Assert");
}

#if defined(__arm__)
// The standard library's abort and failed assertions end in the crash report too.
void abort(void) { kelo_crash("AbortHandler"); }
void __wrap___assert_func(const char*, int, const char*, const char* expression) { kelo_crash(expression); }
#endif

}  // extern "C"
