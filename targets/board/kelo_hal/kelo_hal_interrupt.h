// Interrupt ids of the board, their lines, and the exception names shown by crash reports.
#pragma once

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

// The interrupt line an id drives, or -1 when the chip has none.
int kelo_hal_interrupt_get_irq(KeloHalInterruptId id);

// Name of an exception number (16 and up: interrupt line number - 16), or null when it has none.
const char* kelo_hal_interrupt_get_name(uint8_t exception_number);

#ifdef __cplusplus
}
#endif
