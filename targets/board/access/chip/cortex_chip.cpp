// The chip backend of the core access layer: the Cortex-M33's instructions.
#include "access/cortex.h"

extern "C" {

uint32_t cortex_get_ipsr(void) {
    uint32_t value;
    __asm__ volatile("mrs %0, ipsr" : "=r"(value));
    return value;
}

// The "memory" clobber stops the compiler from moving memory accesses across the instruction,
// which would let them slip out of the masked section.
void cortex_disable_irq(void) { __asm__ volatile("cpsid i" ::: "memory"); }
void cortex_enable_irq(void) { __asm__ volatile("cpsie i" ::: "memory"); }

bool cortex_irq_disabled(void) {
    uint32_t value;
    __asm__ volatile("mrs %0, primask" : "=r"(value));
    return (value & 1) != 0;
}

uint32_t cortex_get_basepri(void) {
    uint32_t value;
    __asm__ volatile("mrs %0, basepri" : "=r"(value));
    return value;
}

void cortex_set_basepri(uint32_t value) { __asm__ volatile("msr basepri, %0" : : "r"(value) : "memory"); }
void cortex_wfi(void) { __asm__ volatile("wfi"); }
void cortex_bkpt(void) { __asm__ volatile("bkpt #0"); }
void cortex_dsb(void) { __asm__ volatile("dsb 0xF" ::: "memory"); }
void cortex_isb(void) { __asm__ volatile("isb 0xF" ::: "memory"); }

void cortex_start_image(uint32_t vector_table) {
    // Both words are read before the assembly starts, because changing the stack pointer may cut
    // this function off from its own stack; the operands are therefore all held in registers. Bit
    // 0 of the entry word must be set, as `bx` takes it as the Thumb state.
    const uint32_t stack = *reinterpret_cast<volatile const uint32_t*>(vector_table);
    const uint32_t entry = *reinterpret_cast<volatile const uint32_t*>(vector_table + 4);
    __asm__ volatile(
        "msr msp, %0\n"
        "msr control, %2\n"
        "isb\n"
        "bx %1\n"
        :
        : "r"(stack), "r"(entry), "r"(0u)
        : "memory");
}

void cortex_spin_forever(void) {
    for (;;) {
    }
}

}  // extern "C"
