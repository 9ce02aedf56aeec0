/*
 * Wraps FreeRTOS ticks, delays and critical sections so that the same calls work in threads, in
 * interrupt handlers and before the scheduler starts. Each function tests its context and picks
 * the matching kernel call; kelo_delay_ms spins where it can't sleep. Critical sections record the
 * path chosen on entry, and the exit must get that same record back.
 */
#include "kernel.h"

#include "FreeRTOS.h"
#include "access/cortex.h"
#include "check.h"
#include "kelo_hal_cortex.h"
#include "task.h"

namespace {

bool interrupts_masked() { return cortex_irq_disabled() || cortex_get_basepri() != 0; }

bool scheduler_started() { return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED; }

void busy_wait_ms(uint32_t milliseconds) {
    for (uint32_t i = 0; i < milliseconds; ++i) kelo_delay_us(1000);
}

}  // namespace

extern "C" {

// Outside a handler, masked interrupts count only once the scheduler has started.
bool kelo_kernel_is_irq_or_masked(void) {
    if (xPortIsInsideInterrupt() != pdFALSE) return true;
    return scheduler_started() && interrupts_masked();
}

bool kelo_kernel_is_running(void) { return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING; }

uint32_t kelo_get_tick(void) {
    return xPortIsInsideInterrupt() != pdFALSE ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
}

uint32_t kelo_ms_to_ticks(uint32_t milliseconds) { return milliseconds; }

void kelo_delay_tick(uint32_t ticks) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if (ticks == 0) taskYIELD();
    else vTaskDelay(ticks);
}

// Zero only yields. The bound 0xFFFFFFFD keeps the added tick from reaching KeloWaitForever or
// wrapping.
void kelo_delay_ms(uint32_t milliseconds) {
    if (kelo_kernel_is_irq_or_masked() || !kelo_kernel_is_running()) {
        busy_wait_ms(milliseconds);
        return;
    }
    // One tick more than asked, so that at least `milliseconds` pass whatever the tick phase.
    if (milliseconds >= 1 && milliseconds <= 0xFFFFFFFDU) kelo_delay_tick(milliseconds + 1);
    else kelo_delay_tick(milliseconds);
}

void kelo_delay_us(uint32_t microseconds) { kelo_hal_cortex_delay_us(microseconds); }

__KeloCriticalInfo __kelo_critical_enter(void) {
    __KeloCriticalInfo info{};
    // A nested entry finds interrupts already masked and takes this path, so its exit restores the
    // outer mask instead of unmasking.
    info.from_isr = xPortIsInsideInterrupt() != pdFALSE || interrupts_masked();
    info.kernel_running = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
    if (info.from_isr) info.isrm = taskENTER_CRITICAL_FROM_ISR();
    else if (info.kernel_running) taskENTER_CRITICAL();
    else cortex_disable_irq();
    return info;
}

void __kelo_critical_exit(__KeloCriticalInfo info) {
    if (info.from_isr) taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    else if (info.kernel_running) taskEXIT_CRITICAL();
    else cortex_enable_irq();
}

}  // extern "C"
