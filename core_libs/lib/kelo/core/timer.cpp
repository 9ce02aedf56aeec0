#include "timer.h"

#include "check.h"
#include "memmgr.h"

namespace {

TimerHandle_t handle(KeloTimer* timer) { return reinterpret_cast<TimerHandle_t>(&timer->container); }

void check_context(KeloTimer* timer) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(timer != nullptr);
}

// Every software timer expires through here, on the timer service task.
void trampoline(TimerHandle_t kernel_timer) {
    auto* timer = static_cast<KeloTimer*>(pvTimerGetTimerID(kernel_timer));
    kelo_check(timer != nullptr);
    timer->cb_func(timer->cb_context);
}

}  // namespace

extern "C" {

KeloTimer* kelo_timer_alloc(KeloTimerCallback callback, KeloTimerType type, void* context) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(callback != nullptr);
    kelo_check(type == KeloTimerTypeOnce || type == KeloTimerTypePeriodic);
    auto* timer = static_cast<KeloTimer*>(kelo_malloc(sizeof(KeloTimer)));
    timer->cb_func = callback;
    timer->cb_context = context;
    // The placeholder period is replaced by the first start.
    TimerHandle_t created = xTimerCreateStatic(nullptr, KeloWaitForever, type == KeloTimerTypePeriodic ? pdTRUE : pdFALSE,
                                               timer, trampoline, &timer->container);
    kelo_check(created == handle(timer));
    return timer;
}

KeloStatus kelo_timer_start(KeloTimer* timer, uint32_t ticks) {
    check_context(timer);
    kelo_check(ticks != KeloWaitForever);
    // Changing the period also starts a dormant timer and restarts a running one from now.
    return xTimerChangePeriod(handle(timer), ticks, portMAX_DELAY) == pdPASS ? KeloStatusOk : KeloStatusErrorResource;
}

KeloStatus kelo_timer_stop(KeloTimer* timer) {
    check_context(timer);
    kelo_check(xTimerStop(handle(timer), portMAX_DELAY) == pdPASS);
    return KeloStatusOk;
}

}  // extern "C"
