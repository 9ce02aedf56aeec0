// FreeRTOS kernel interface (the subset this image uses), implemented by the virtual board's kernel.
// A chip build compiles against the real kernel's headers instead.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "portmacro.h"
#include "projdefs.h"

#ifndef configASSERT
#define configASSERT(x)
#endif

/* Trace hooks: empty unless the image's configuration defines them. */
#ifndef traceTASK_SWITCHED_IN
#define traceTASK_SWITCHED_IN()
#endif
#ifndef traceTASK_SWITCHED_OUT
#define traceTASK_SWITCHED_OUT()
#endif
#ifndef traceTASK_CREATE
#define traceTASK_CREATE(pxNewTCB)
#endif
#ifndef traceTASK_DELETE
#define traceTASK_DELETE(pxTaskToDelete)
#endif
#ifndef traceMALLOC
#define traceMALLOC(pvAddress, uiSize)
#endif
#ifndef traceFREE
#define traceFREE(pvAddress, uiSize)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Static object records: opaque, big enough for the kernel's own records. */
typedef struct xSTATIC_TCB {
    void* pvDummy[48];
} StaticTask_t;
typedef struct xSTATIC_QUEUE {
    void* pvDummy[16];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;
typedef struct xSTATIC_EVENT_GROUP {
    void* pvDummy[8];
} StaticEventGroup_t;
typedef struct xSTATIC_STREAM_BUFFER {
    void* pvDummy[12];
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;
typedef struct xSTATIC_TIMER {
    void* pvDummy[12];
} StaticTimer_t;

/* Heap of the image (the kernel's own heap is replaced by it). */
void* pvPortMalloc(size_t xSize);
void vPortFree(void* pv);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

/* Hooks the image provides. */
void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer, StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize);
void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer, StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize);
void vApplicationMallocFailedHook(void);
void vApplicationIdleHook(void);

#ifdef __cplusplus
}
#endif
