// Interrupt dispatch: drivers install a handler with a context for one of the board's interrupt ids;
// the image's vector table calls it when the id's line fires. Also the exception names the crash report
// shows, and the image's vector table itself.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    KeloHalInterruptIdSdMmc1 = 0,
    KeloHalInterruptIdGPDMA1Channel0,
    KeloHalInterruptIdGPDMA1Channel1,
    KeloHalInterruptIdGPDMA1Channel2,
    KeloHalInterruptIdGPDMA1Channel3,
    KeloHalInterruptIdGPDMA1Channel4,
    KeloHalInterruptIdGPDMA1Channel5,
    KeloHalInterruptIdGPDMA1Channel6,
    KeloHalInterruptIdGPDMA1Channel7,
    KeloHalInterruptIdGPDMA1Channel8,
    KeloHalInterruptIdGPDMA1Channel9,
    KeloHalInterruptIdGPDMA1Channel10,
    KeloHalInterruptIdGPDMA1Channel11,
    KeloHalInterruptIdGPDMA1Channel12,
    KeloHalInterruptIdGPDMA1Channel13,
    KeloHalInterruptIdGPDMA1Channel14,
    KeloHalInterruptIdGPDMA1Channel15,
    KeloHalInterruptIdLPDMA1Channel0,
    KeloHalInterruptIdLPDMA1Channel1,
    KeloHalInterruptIdLPDMA1Channel2,
    KeloHalInterruptIdLPDMA1Channel3,
    KeloHalInterruptIdDMA2D,
    KeloHalInterruptIdGPU2D,
    KeloHalInterruptIdGPU2DError,
    KeloHalInterruptIdUsart1,
    KeloHalInterruptIdUsart2,
    KeloHalInterruptIdUsart3,
    KeloHalInterruptIdUsart6,
    KeloHalInterruptIdUart4,
    KeloHalInterruptIdUart5,
    KeloHalInterruptIdRcc,
    KeloHalInterruptIdLPUART1,
    KeloHalInterruptIdLPTIM1,
    KeloHalInterruptIdLPTIM2,
    KeloHalInterruptIdLPTIM3,
    KeloHalInterruptIdLPTIM4,
    KeloHalInterruptIdUCPD1,
    KeloHalInterruptIdUSBHS,
    KeloHalInterruptIdMax,
} KeloHalInterruptId;

// Priorities of installed handlers, and the core priority each gives (10 - value: 0 most urgent, 15
// least). The kernel masks core priorities 5..15 in its critical sections: Lowest..Highest may call
// the kernel's from-interrupt services; KamiSama runs even inside them and must not call the kernel.
typedef enum : int8_t {
    KeloHalInterruptPriorityLowest = -3,
    KeloHalInterruptPriorityLower = -2,
    KeloHalInterruptPriorityLow = -1,
    KeloHalInterruptPriorityNormal = 0,
    KeloHalInterruptPriorityHigh = 1,
    KeloHalInterruptPriorityHigher = 2,
    KeloHalInterruptPriorityHighest = 3,
    KeloHalInterruptPriorityKamiSama = 6,
} KeloHalInterruptPriority;

typedef void (*KeloHalInterruptISR)(void* context);

typedef struct {
    KeloHalInterruptISR isr;  // null: the entry is free
    void* context;
} KeloHalInterruptISRPair;

// Interrupt set-up at start-up: the tamper line (LSE clock security) most urgent, PendSV least urgent,
// the FPU line with its sources masked, the fault handlers enabled. Logs "Init OK".
void kelo_hal_interrupt_init(void);
// Installs (non-null isr) or removes (null isr) the handler of an id. An id above 37 or without a line,
// a priority outside -3..3 and 6, or an occupied entry crash.
void kelo_hal_interrupt_set_isr_ex(KeloHalInterruptId index, KeloHalInterruptPriority priority, KeloHalInterruptISR isr,
                                   void* context);
// The same at priority Normal once the scheduler has started, KamiSama before.
void kelo_hal_interrupt_set_isr(KeloHalInterruptId index, KeloHalInterruptISR isr, void* context);

// The interrupt line an id drives, or -1 when the chip has none.
int kelo_hal_interrupt_get_irq(KeloHalInterruptId id);

// True in a handler whose priority is above the kernel's masking priority (NMI, faults, KamiSama
// handlers): the kernel must not be called from there.
bool kelo_hal_interrupt_above_kernel(void);

// Name of an exception number (16 and up: interrupt line number - 16), or null when it has none.
const char* kelo_hal_interrupt_get_name(uint8_t exception_number);

// The image's vector table: 16 system exceptions and the chip's 141 interrupt lines. The loader that
// starts the image leaves its address in VTOR (reg_bus_address of this table).
#define KELO_HAL_VECTOR_COUNT (16 + 141)
typedef void (*KeloHalVector)(void);
const KeloHalVector* kelo_hal_interrupt_vector_table(void);

#ifdef __cplusplus
}
#endif
