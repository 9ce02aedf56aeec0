// Port layer: critical sections, interrupt masking and context switching over the processor model,
// plus the default application hooks and the kernel's reset between boots.
#include "kernel.h"
#include "sim_cpu.h"
#include "sim_kernel.h"

#include <cstdio>
#include <cstring>

namespace {

UBaseType_t g_critical_nesting = 0;
sim::Context* g_zombie = nullptr;
void* g_zombie_stack = nullptr;
void* g_zombie_tcb = nullptr;

}  // namespace

namespace rtos::port {

const char* running_task_name() { return rtos::current_task()->name; }

void start_first_task(Tcb* first) {
    sim::set_kernel_hooks({.systick = rtos::tick_interrupt,
                           .pendsv = rtos::switch_context,
                           .next_tick_needed = rtos::next_tick_needed,
                           .running_task_name = running_task_name});
    sim::set_systick_priority(configLIBRARY_LOWEST_INTERRUPT_PRIORITY);
    sim::start_systick();
    g_critical_nesting = 0;
    sim::set_basepri(0);
    sim::context_switch(first->context);
    // The reset context is never resumed.
    sim::halt("scheduler returned to main");
}

void switch_to(Tcb* next) {
    sim::context_switch(next->context);
    reap();
}

void retire(Tcb* task) {
    g_zombie = task->context;
    g_zombie_stack = task->dynamic ? task->stack : nullptr;
    g_zombie_tcb = task->dynamic ? task : nullptr;
}

void reap() {
    if (g_zombie == nullptr || g_zombie == sim::context_current()) return;
    sim::context_destroy(g_zombie);
    g_zombie = nullptr;
#if configSUPPORT_DYNAMIC_ALLOCATION
    vPortFree(g_zombie_stack);
    vPortFree(g_zombie_tcb);
#endif
    g_zombie_stack = g_zombie_tcb = nullptr;
}

}  // namespace rtos::port

extern "C" {

void vPortEnterCritical(void) {
    sim::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    ++g_critical_nesting;
    // Handlers use the FromISR mask instead: the nesting count belongs to tasks.
    if (g_critical_nesting == 1) configASSERT(!sim::in_interrupt());
}

void vPortExitCritical(void) {
    configASSERT(g_critical_nesting > 0);
    if (--g_critical_nesting == 0) sim::set_basepri(0);
}

uint32_t ulPortRaiseBASEPRI(void) {
    const uint32_t previous = sim::get_basepri();
    sim::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    return previous;
}

void vPortSetBASEPRI(uint32_t value) { sim::set_basepri(static_cast<uint8_t>(value)); }

void vPortDisableInterrupts(void) { sim::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY); }

void vPortEnableInterrupts(void) { sim::set_basepri(0); }

void vPortYield(void) {
    rtos::KernelCall call;  // taskYIELD from a task
    rtos::request_switch();
}

void vPortYieldFromISR(BaseType_t switch_required) {
    if (switch_required != pdFALSE) rtos::request_switch();
}

BaseType_t xPortIsInsideInterrupt(void) { return sim::in_interrupt() ? pdTRUE : pdFALSE; }

uint32_t ulPortGetIPSR(void) { return static_cast<uint32_t>(sim::active_exception()); }

void vPortSuppressTicksAndSleep(TickType_t) { sim::wait_for_interrupt(); }

// The port's handlers under their Cortex-M33 port names, for an image's own vector table (the
// processor model's table gets them through the kernel hooks).
void xPortSysTickHandler(void) { rtos::tick_interrupt(); }
void xPortPendSVHandler(void) { rtos::switch_context(); }
void vPortSVCHandler(void) {}

// A handler may call the kernel only when its priority is at or below the kernel's masking priority
// (numerically at or above it): a more urgent one would run inside the kernel's critical sections.
void vPortValidateInterruptPriority(void) {
    if (sim::in_interrupt()) configASSERT(sim::active_priority() >= configMAX_SYSCALL_INTERRUPT_PRIORITY);
}

// ---- Default hooks (the image provides its own) ---------------------------------------------

__attribute__((weak)) void vAssertCalled(const char* file, int line) {
    const char* base = std::strrchr(file, '/');
    sim_kernel_crash("FreeRTOS Assert", base != nullptr ? base + 1 : file, line);
}

__attribute__((weak)) void vApplicationMallocFailedHook(void) { sim_kernel_crash("out of memory", nullptr, 0); }

__attribute__((weak)) void vApplicationIdleHook(void) {}

__attribute__((weak)) void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    static StaticTask_t idle_tcb;
    static StackType_t idle_stack[configMINIMAL_STACK_SIZE];
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *depth = configMINIMAL_STACK_SIZE;
}

__attribute__((weak)) void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    static StaticTask_t timer_tcb;
    static StackType_t timer_stack[configTIMER_TASK_STACK_DEPTH];
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *depth = configTIMER_TASK_STACK_DEPTH;
}

void sim_kernel_reset(void) {
    rtos::tasks_reset();
    rtos::timers_reset();
    g_critical_nesting = 0;
    g_zombie = nullptr;
    g_zombie_stack = g_zombie_tcb = nullptr;
}

void sim_kernel_crash(const char* text, const char* file, int line) {
    char report[256];
    int n = file != nullptr ? std::snprintf(report, sizeof report, "\r\n[CRASH] %s at %s:%d\r\n", text, file, line)
                            : std::snprintf(report, sizeof report, "\r\n[CRASH] %s\r\n", text);
    if (n > static_cast<int>(sizeof report) - 1) n = sizeof report - 1;
    sim::console_write(report, static_cast<size_t>(n));
    sim::halt(text);
}

}  // extern "C"
