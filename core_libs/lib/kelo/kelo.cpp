/*
 * Brings the runtime up in a fixed order: kelo_init prepares the subsystems, kelo_run hands the
 * processor to the scheduler, and kelo_background turns the calling thread into the scrubber. The
 * application hooks are called by FreeRTOS itself, for the memory of its own tasks and for a
 * failed heap allocation.
 */
#include "kelo/kelo.h"

#include "FreeRTOS.h"
#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/record.h"
#include "kelo/core/thread.h"
#include "task.h"

namespace {

// Both entry points share these preconditions, so calling either of them from a running task fails
// the second check.
void check_startup_context() {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

}  // namespace

extern "C" {

void kelo_init(void) {
    check_startup_context();
    kelo_thread_init();
    kelo_log_init();
    kelo_record_init();
}

void kelo_run(void) {
    check_startup_context();
    vTaskStartScheduler();
}

void kelo_background(void) { kelo_thread_scrub(); }

// The kernel's idle and timer service tasks take their records and stacks from the static pool.
void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(configMINIMAL_STACK_SIZE * sizeof(StackType_t)));
    *depth = configMINIMAL_STACK_SIZE;
}

// The depth is reported in stack words, while the pool is asked for bytes, hence the
// multiplication only in the allocation.
void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(configTIMER_TASK_STACK_DEPTH * sizeof(StackType_t)));
    *depth = configTIMER_TASK_STACK_DEPTH;
}

void vApplicationMallocFailedHook(void) { kelo_crash("out of memory"); }

}  // extern "C"
