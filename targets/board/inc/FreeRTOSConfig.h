// Kernel configuration of the updater image (the same on the chip and on the virtual board).
#pragma once

#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configUSE_PORT_OPTIMISED_TASK_SELECTION 0
#define configUSE_TICKLESS_IDLE 1
#define configCPU_CLOCK_HZ 160000000UL
#define configTICK_RATE_HZ 1000
#define configMAX_PRIORITIES 32
#define configMINIMAL_STACK_SIZE 128
#define configMAX_TASK_NAME_LEN 32 /* 31 characters and the terminating zero */
#define configUSE_16_BIT_TICKS 0
#define configIDLE_SHOULD_YIELD 1
#define configUSE_TASK_NOTIFICATIONS 1
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configQUEUE_REGISTRY_SIZE 0
#define configUSE_QUEUE_SETS 0
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 3
#define configSTACK_DEPTH_TYPE uint32_t
#define configMESSAGE_BUFFER_LENGTH_TYPE size_t

#define configSUPPORT_STATIC_ALLOCATION 1
/* Dynamic creation needs pvPortMalloc, which the image's heap provides. The virtual board also
   builds a bare kernel without the image (MARLOCK_IMAGE_KERNEL unset) for its own tests. */
#if MARLOCK_IMAGE_KERNEL
#define configSUPPORT_DYNAMIC_ALLOCATION 1
#else
#define configSUPPORT_DYNAMIC_ALLOCATION 0
#endif

#define configUSE_IDLE_HOOK 0
#define configUSE_TICK_HOOK 0
#define configUSE_MALLOC_FAILED_HOOK 1
#define configCHECK_FOR_STACK_OVERFLOW 0 /* the memory protection unit guards task stacks */

#define configUSE_TIMERS 1
#define configTIMER_TASK_PRIORITY 2
#define configTIMER_QUEUE_LENGTH 32
#define configTIMER_TASK_STACK_DEPTH 256
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"
#define configIDLE_TASK_NAME "(-_-)"

/* Interrupt priorities: 4 bits on the STM32U5. Interrupts at 5..15 may call FromISR services and are
   masked by critical sections; 0..4 are never masked by the kernel. */
#define configPRIO_BITS 4
#define configLIBRARY_LOWEST_INTERRUPT_PRIORITY 15
#define configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY 5
#define configKERNEL_INTERRUPT_PRIORITY (configLIBRARY_LOWEST_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))
#define configMAX_SYSCALL_INTERRUPT_PRIORITY (configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))

#define INCLUDE_vTaskPrioritySet 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_vTaskDelete 1
#define INCLUDE_vTaskSuspend 1
#define INCLUDE_xTaskDelayUntil 1
#define INCLUDE_vTaskDelay 1
#define INCLUDE_xTaskGetSchedulerState 1
#define INCLUDE_xTaskGetCurrentTaskHandle 1
#define INCLUDE_uxTaskGetStackHighWaterMark 1
#define INCLUDE_xTaskGetIdleTaskHandle 1
#define INCLUDE_eTaskGetState 1
#define INCLUDE_xTaskResumeFromISR 1
#define INCLUDE_xTimerPendFunctionCall 1
#define INCLUDE_xTaskAbortDelay 1
#define INCLUDE_xTaskGetHandle 1
#define INCLUDE_xSemaphoreGetMutexHolder 1

#ifdef __cplusplus
extern "C" {
#endif
/* Assertion hook: the image routes it into its crash report. */
void vAssertCalled(const char* file, int line);
#ifdef __cplusplus
}
#endif
#define configASSERT(x)                           \
    do {                                          \
        if ((x) == 0) vAssertCalled(__FILE__, __LINE__); \
    } while (0)

/* The image's kernel hooks. */
#if MARLOCK_IMAGE_KERNEL
#ifdef __cplusplus
extern "C" {
#endif
void kelo_hal_mpu_set_stack_protection(void* stack);
void kelo_hal_os_idle(uint32_t expected_idle_ticks);
#ifdef __cplusplus
}
#endif
/* Low-power idle: the board decides whether to wait for an interrupt. (The virtual board's kernel
   idles its processor model until the next event instead: the same outcome without the power.) */
#define portSUPPRESS_TICKS_AND_SLEEP(xExpectedIdleTime) kelo_hal_os_idle(xExpectedIdleTime)
/* Every task switch moves the stack guard to the lowest 32 bytes of the incoming task's stack. */
#define traceTASK_SWITCHED_IN() kelo_hal_mpu_set_stack_protection(pxTaskGetStackStart(xTaskGetCurrentTaskHandle()))
#endif
