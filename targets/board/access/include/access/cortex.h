// The Cortex-M33 core's special registers and instructions: what board and core code cannot reach
// through memory-mapped registers (those go through access/reg.h and access/regs/cortex_m33.h). The
// chip backend maps these onto the core's instructions; the virtual board's onto its processor model.
#pragma once

#include <stdbool.h>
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
// Wait for interrupt; breakpoint.
void cortex_wfi(void);
void cortex_bkpt(void);
// Barriers: all memory accesses done (DSB), then the instruction stream resynchronised (ISB).
void cortex_dsb(void);
void cortex_isb(void);
// The general registers r0..r11 and lr of the failing code, for the host's crash path (on the chip the
// crash entry saves them itself).
void cortex_read_crash_registers(uint32_t registers[13]);
// Starts the image whose vector table is at `vector_table`: main stack pointer from its first word,
// CONTROL cleared (main stack, privileged), branch to the address in its second word. Returns only if
// control comes back.
void cortex_start_image(uint32_t vector_table);
// What a handler that must never run does: loops forever.
__attribute__((noreturn)) void cortex_spin_forever(void);

#ifdef __cplusplus
}
#endif
