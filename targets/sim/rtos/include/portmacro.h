// Port layer of the virtual board: the Cortex-M33 port's interface over the processor model.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Supplies the types, constants and macros that FreeRTOS code expects from a port. The macros for
// critical sections, interrupt masks and yields forward to functions, so the same source lines act
// on the processor model.
typedef uint32_t StackType_t;
// long is 64 bits wide on a 64-bit Linux host and 32 on the chip, while ticks stay at 32 bits on
// both.
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;
#define portMAX_DELAY ((TickType_t)0xffffffffUL)
#define portTICK_TYPE_IS_ATOMIC 1
#define portSTACK_GROWTH (-1)
#define portBYTE_ALIGNMENT 8
// Integer division: 100 Hz gives 10, and a tick rate above 1000 Hz gives 0.
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)

void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t ulNewMaskValue);
void vPortDisableInterrupts(void);
void vPortEnableInterrupts(void);
void vPortYield(void);
void vPortYieldFromISR(BaseType_t xSwitchRequired);
BaseType_t xPortIsInsideInterrupt(void);
uint32_t ulPortGetIPSR(void);
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime);
void vPortValidateInterruptPriority(void);
void xPortSysTickHandler(void);
void xPortPendSVHandler(void);
void vPortSVCHandler(void);

#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
// Returns the earlier mask, which must be handed to portCLEAR_INTERRUPT_MASK_FROM_ISR so that
// nested masking unwinds correctly.
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
#define portDISABLE_INTERRUPTS() vPortDisableInterrupts()
#define portENABLE_INTERRUPTS() vPortEnableInterrupts()
#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() vPortYield()
#define portEND_SWITCHING_ISR(xSwitchRequired) vPortYieldFromISR(xSwitchRequired)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)
#define portASSERT_IF_INTERRUPT_PRIORITY_INVALID() vPortValidateInterruptPriority()
#define portNOP()
#define portMEMORY_BARRIER()

#ifdef __cplusplus
}
#endif
