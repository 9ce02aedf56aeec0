// Access to the Cortex-M33 core: the one place where board and core code touch the processor's
// registers. The chip backend maps these onto the core's instructions and registers; the virtual
// board's backend onto its processor model.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Exception number of the running handler (IPSR); 0 in thread mode.
uint32_t cortex_get_ipsr(void);
// PRIMASK: all configurable interrupts.
void cortex_disable_irq(void);
void cortex_enable_irq(void);
bool cortex_irq_disabled(void);
// BASEPRI (8-bit priority value, 0 = no masking).
uint32_t cortex_get_basepri(void);
void cortex_set_basepri(uint32_t value);
// Wait for interrupt; breakpoint; whether a debugger is attached (DHCSR.C_DEBUGEN).
void cortex_wfi(void);
void cortex_bkpt(void);
bool cortex_debugger_attached(void);
// Keeps the debug interface alive in low-power modes.
void cortex_debug_keep_alive(void);
// DWT cycle counter of the 160 MHz core.
uint32_t cortex_cycle_count(void);
// The general registers r0..r11 and lr as the crash routine found them.
void cortex_read_crash_registers(uint32_t registers[13]);
// System reset request (SCB.AIRCR.SYSRESETREQ).
void cortex_system_reset(void) __attribute__((noreturn));

// Fault status: CFSR (memory-management, bus and usage fault bits), MMFAR and BFAR.
void cortex_read_fault_status(uint32_t* cfsr, uint32_t* mmfar, uint32_t* bfar);

// Interrupt controller lines (external interrupt numbers) and the core's exception set-up.
void cortex_nvic_set_priority(uint32_t irq, uint32_t priority);  // 0..15, 0 most urgent
void cortex_nvic_enable(uint32_t irq);
void cortex_nvic_disable(uint32_t irq);
void cortex_nvic_clear_pending(uint32_t irq);
void cortex_set_pendsv_priority(uint32_t priority);
// Masks the six floating-point exception sources of the FPU interrupt line.
void cortex_mask_fpu_exceptions(void);
// Enables the usage, bus and memory-management fault handlers (otherwise they escalate to hard fault).
void cortex_enable_fault_handlers(void);

// MPU regions used by the core: base and size in bytes, read-only.
void cortex_mpu_set_read_only_region(uint32_t region, uintptr_t base, size_t size);
void cortex_mpu_clear_region(uint32_t region);

#ifdef __cplusplus
}
#endif
