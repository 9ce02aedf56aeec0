// Tasks and the scheduler: fixed priorities, preemption, round robin on the tick, delays,
// notifications and thread-local storage.
#include <cstring>
#include <new>

#include "kernel.h"
#include "sim_cpu.h"
#include "sim_kernel.h"
#include "timers.h"

using rtos::List;
using rtos::ListItem;
using rtos::NotifyState;
using rtos::TaskState;
using rtos::Tcb;

// Keeps each task on a list that matches its state and decides which one runs on the simulated
// processor. API calls, time-outs and notifications move tasks between the lists inside critical
// sections, then only request a switch; switch_context later picks the task and hands over to the
// port. Time comes from the simulator's clock through process_ticks, called from the tick
// interrupt and when the scheduler is resumed. All of this shares the one Scheduler object g.
// Tasks can be created before vTaskStartScheduler, but blocking works only after it.
static_assert(sizeof(Tcb) <= sizeof(StaticTask_t), "StaticTask_t too small for the task record");

// ---- Lists -----------------------------------------------------------------------------------

namespace rtos {

// Basis of the other insertions; a null after means the front. The item must not be on a list
// already, since its links are overwritten without being undone.
void List::insert_after(ListItem* after, ListItem* item) {
    ListItem* next = after != nullptr ? after->next : head;
    item->container = this;
    item->prev = after;
    item->next = next;
    if (after != nullptr) after->next = item;
    else head = item;
    if (next != nullptr) next->prev = item;
    else tail = item;
    ++count;
}

void List::push_back(ListItem* item) { insert_after(tail, item); }
void List::push_front(ListItem* item) { insert_after(nullptr, item); }

// Searches from the tail and stops at the first value that is not larger, so equal values keep
// their order of arrival. Inserting 5 into 3, 5, 8 puts it behind the existing 5.
void List::insert_sorted(ListItem* item) {
    ListItem* after = tail;
    while (after != nullptr && after->value > item->value) after = after->prev;
    insert_after(after, item);
}

// The end of the rotation, not of the chain: just before index, the item served last. With A, B, C
// and index at B, D goes between A and B, and next() yields C, A, D, B.
void List::insert_end(ListItem* item) { insert_after(index != nullptr ? index->prev : tail, item); }

// Moves the round-robin position on, wrapping to the head, so each call changes whose turn it is.
// Returns null on an empty list.
ListItem* List::next() {
    index = index != nullptr && index->next != nullptr ? index->next : head;
    return index;
}

// Finds the list through the item itself and does nothing if it is on none, so callers need not
// know where a task waits.
void List::remove(ListItem* item) {
    List* list = item->container;
    if (list == nullptr) return;
    // Stepping back makes next() return the item after the removed one. If the head is removed,
    // index becomes null and next() starts at the new head.
    if (list->index == item) list->index = item->prev;
    if (item->prev != nullptr) item->prev->next = item->next;
    else list->head = item->next;
    if (item->next != nullptr) item->next->prev = item->prev;
    else list->tail = item->prev;
    item->next = item->prev = nullptr;
    item->container = nullptr;
    --list->count;
}

}  // namespace rtos

// ---- Scheduler state -------------------------------------------------------------------------

namespace {

// A task's state_item is on at most one of these lists at a time; its event_item may also be on
// the wait list of some kernel object.
struct Scheduler {
    List ready[configMAX_PRIORITIES];
    UBaseType_t top_ready = 0;  // no ready task above this priority (the selection lowers it to the truth)
    List delayed;          // sorted by wake tick
    List blocked_forever;  // waiting without time limit
    List suspended;
    List pending_ready;  // readied while the scheduler was suspended
    Tcb* current = nullptr;
    Tcb* before_start = nullptr;  // the task that will run first, "current" until the scheduler starts
    Tcb* idle = nullptr;
    bool started = false;
    UBaseType_t suspend_depth = 0;
    // A switch is owed: a higher task was woken, or a switch came up while the scheduler was
    // suspended. switch_context clears it when it really selects a task.
    bool yield_pending = false;
    uint64_t tick_base = 0;  // processor tick at scheduler start
    // 64 bits wide, so wake ticks in the delayed list sort correctly even where TickType_t wraps.
    // It stands still while the scheduler is suspended.
    uint64_t ticks = 0;      // ticks since scheduler start
    UBaseType_t task_count = 0;
    uint32_t next_number = 1;
    sim::Nanos call_cost = SIM_KERNEL_CALL_COST_NS;
};

Scheduler g;

uint64_t processor_tick() { return sim::now() / sim::kTickPeriod; }

// The running task stays in its ready list, as in FreeRTOS: it leaves it only to block, be suspended or
// be deleted.
void add_to_ready_list(Tcb* t) {
    // Joins at the end of the rotation, so the others of this priority get their turn first.
    g.ready[t->priority].insert_end(&t->state_item);
    // Raising the mark here is what lets the selection search downwards only; an insertion that
    // skipped it could leave the task unseen.
    if (t->priority > g.top_ready) g.top_ready = t->priority;
}

void make_ready(Tcb* t) {
    t->state = TaskState::Ready;
    add_to_ready_list(t);
}

// The highest priority that has a ready task (idle's when none has).
UBaseType_t top_ready_priority() {
    while (g.top_ready > 0 && g.ready[g.top_ready].empty()) --g.top_ready;
    return g.top_ready;
}

// The next task of the highest priority that has a ready one; equal priorities take turns.
Tcb* select_next() {
    // Advances the rotation as a side effect, so call it only to make a real choice, not to look.
    List& list = g.ready[top_ready_priority()];
    return list.empty() ? nullptr : static_cast<Tcb*>(list.next()->owner);
}

// More ready tasks than the running one at its priority: they share the processor tick by tick.
bool others_ready_at_current_priority() {
    // The running task counts itself, being on its own ready list, hence more than 1.
    return g.current != nullptr && g.ready[g.current->priority].count > 1;
}

// The running task stops running for `ticks` (or for good): into the delayed or blocked list.
void put_current_to_sleep(TickType_t ticks) {
    Tcb* t = g.current;
    // Must leave the ready list first: the item has only one set of links.
    List::remove(&t->state_item);
    t->state = TaskState::Blocked;
    if (ticks == portMAX_DELAY) {
        g.blocked_forever.push_back(&t->state_item);
    } else {
        // Wake ticks are absolute: a sleep of 5 begun at tick 100 is stored as 105.
        t->state_item.value = g.ticks + ticks;
        g.delayed.insert_sorted(&t->state_item);
    }
    // Only a request: within a critical section the task runs on until it leaves the section, and
    // sleeps there.
    rtos::request_switch();
}

// Processes the ticks that have elapsed; returns true when a switch is due.
bool process_ticks() {
    if (!g.started) return false;
    // Several ticks may have passed since the last call. With ticks at 100 and target 103, tasks
    // due at 101 and 103 are readied in one go, and one due at 104 stays.
    const uint64_t target = processor_tick() - g.tick_base;
    if (target <= g.ticks) return false;
    g.ticks = target;
    bool switch_due = false;
    while (!g.delayed.empty() && g.delayed.head->value <= g.ticks) {
        Tcb* t = g.delayed.front_owner<Tcb>();
        List::remove(&t->state_item);
        // A timed-out waiter also leaves the object's wait list, or the object could later wake a
        // task that has given up.
        List::remove(&t->event_item);
        make_ready(t);
        // Strictly higher: an equal priority waits for its time slice.
        if (g.current != nullptr && t->priority > g.current->priority) switch_due = true;
    }
    if (configUSE_TIME_SLICING && others_ready_at_current_priority()) switch_due = true;
    return switch_due;
}

// A null handle means the calling task, or before the start the one chosen to run first.
Tcb* resolve(TaskHandle_t h) { return h != nullptr ? h : xTaskGetCurrentTaskHandle(); }

// vTaskDelete zeroes the magic, so a stale handle is caught here as long as its record has not
// been reused.
void check_task(const Tcb* t) { configASSERT(t != nullptr && t->magic == rtos::kTaskMagic); }

void task_entry(void* arg) {
    // The switch that led here may have left a task that deleted itself; it could not release its
    // own context while running on it.
    rtos::port::reap();
    Tcb* t = static_cast<Tcb*>(arg);
    t->code(t->parameters);
    // A task function must not return: it has to delete itself.
    configASSERT(0);
    for (;;) vTaskSuspend(nullptr);
}

// Changes the effective priority and repairs the two places ordered by it: the ready list, chosen
// by priority, and the wait list, sorted by it. Membership is tested before the field changes,
// because the old priority names the list. A sleeping task's wake tick is untouched.
void move_priority(Tcb* t, UBaseType_t priority) {
    const bool ready = t->state_item.container == &g.ready[t->priority];  // the running task too
    t->priority = priority;
    if (ready) {
        List::remove(&t->state_item);
        add_to_ready_list(t);
    }
    if (t->event_item.container != nullptr) {
        List* wait_list = t->event_item.container;
        List::remove(&t->event_item);
        // Wait lists sort upwards, so the priority is inverted to put the highest first: with
        // configMAX_PRIORITIES 8, priority 5 gives 3 and priority 2 gives 6.
        t->event_item.value = configMAX_PRIORITIES - priority;
        wait_list->insert_sorted(&t->event_item);
    }
}

}  // namespace

// ---- Services for the kernel's objects -------------------------------------------------------

namespace rtos {

// Before the scheduler starts, the task that will run first stands for the running one (none before
// the first task exists), as objects used during start-up expect.
Tcb* current_task() { return g.started ? g.current : g.before_start; }
uint64_t tick_count64() { return g.ticks; }
bool scheduler_suspended() { return g.suspend_depth != 0; }
bool scheduler_started() { return g.started; }
bool in_isr() { return sim::in_interrupt(); }

// Charges simulated time to an API call. The per-task counter makes nested calls free: a stream
// buffer send that waits through the notification calls pays once. Interrupt handlers and calls
// before the start pay nothing.
KernelCall::KernelCall() {
    if (!g.started || g.call_cost == 0 || in_isr()) return;
    task_ = g.current;
    // The time passes before the call does its work: an interrupt or a tick may come first.
    if (task_->kernel_calls++ == 0) sim::busy_wait(g.call_cost);
}

KernelCall::~KernelCall() {
    // task_ is only set when the constructor counted, so the counter stays balanced even if the
    // cost is changed during the call.
    if (task_ != nullptr) --task_->kernel_calls;
}

// The end is fixed at construction. Ten ticks from tick 100 end at 110, so a caller woken early at
// 104 is told 6 remain.
Deadline::Deadline(TickType_t ticks) : ticks_(ticks), end_(g.ticks + ticks) {}

bool Deadline::remaining(TickType_t* ticks) const {
    Tcb* t = current_task();
    if (t != nullptr && t->delay_aborted) {
        // Reading an abort uses it up, so it ends one wait only.
        t->delay_aborted = false;
        return false;
    }
    if (ticks_ == 0) return false;
    if (ticks_ == portMAX_DELAY) {
        *ticks = portMAX_DELAY;
        return true;
    }
    if (g.ticks >= end_) return false;
    *ticks = static_cast<TickType_t>(end_ - g.ticks);
    return true;
}

// Puts the running task on an object's wait list, if given, and to sleep. Call it inside a
// critical section and re-check the condition afterwards: the sleep takes place when the section
// is left, and the wake-up may be an event, a time-out or an abort.
void block_current(List* wait_list, TickType_t ticks) {
    configASSERT(g.started && g.suspend_depth == 0 && !in_isr());
    Tcb* t = g.current;
    if (wait_list != nullptr) {
        t->event_item.value = configMAX_PRIORITIES - t->priority;
        wait_list->insert_sorted(&t->event_item);
    }
    put_current_to_sleep(ticks);
}

// Ends a wait or suspension and tells whether the task outranks the running one. It does not
// request the switch: task code does so on true, and interrupt code passes it to its caller.
bool wake_task(Tcb* t) {
    List::remove(&t->event_item);
    List::remove(&t->state_item);
    if (g.suspend_depth != 0) {
        t->state = TaskState::Ready;
        // Ready lists are left alone during suspension; xTaskResumeAll moves these tasks over.
        g.pending_ready.push_back(&t->state_item);
    } else {
        make_ready(t);
    }
    const bool higher = g.current != nullptr && t->priority > g.current->priority;
    // Also remembered, so the next tick switches even if the caller drops the result.
    if (higher) g.yield_pending = true;
    return higher;
}

// The front is the highest-priority waiter and, among equals, the longest waiting.
bool wake_first(List* wait_list) {
    if (wait_list->empty()) return false;
    return wake_task(wait_list->front_owner<Tcb>());
}

void request_switch() {
    if (!g.started) return;
    sim::pend_pendsv();
}

void note_switch_from_isr(bool higher, BaseType_t* woken) {
    // Only ever sets the flag, so one handler can pass the same variable through several calls and
    // switch once at the end.
    if (higher && woken != nullptr) *woken = pdTRUE;
}

// True whenever the holder's own priority is below the caller's, also when an earlier waiter has already
// raised it this far: the caller's time-out must then give back what it lends.
bool priority_inherit(Tcb* holder) {
    if (holder == nullptr) return false;
    if (holder->priority < g.current->priority) {
        move_priority(holder, g.current->priority);
        return true;
    }
    // With a holder of base 1 already raised to 4, a caller of priority 3 lifts nothing but still
    // gets true, since 1 < 3.
    return holder->base_priority < g.current->priority;
}

// Counts a mutex as given back and drops inherited priority with the last one: a holder of two
// keeps its raise after the first. Returns true only when the priority changed, so that a switch
// may be due.
bool priority_disinherit(Tcb* holder) {
    if (holder == nullptr) return false;
    configASSERT(holder == current_task() && holder->mutexes_held > 0);
    --holder->mutexes_held;
    if (holder->priority == holder->base_priority || holder->mutexes_held != 0) return false;
    move_priority(holder, holder->base_priority);
    return true;
}

void priority_disinherit_after_timeout(Tcb* holder, UBaseType_t highest_waiting) {
    // With several mutexes held, the raise may come from another one, so it stays until
    // disinheritance.
    if (holder == nullptr || holder->mutexes_held != 1) return;
    // Falls only as far as the remaining waiters allow: base 1 raised to 5, with the highest
    // remaining waiter at 3, gives 3; with 0 it gives 1.
    UBaseType_t target = holder->base_priority > highest_waiting ? holder->base_priority : highest_waiting;
    if (holder->priority != target) move_priority(holder, target);
}

// Returns all scheduler state, including the call cost, to its defaults. Task records, stacks and
// contexts are not released here.
void tasks_reset() { g = Scheduler{}; }

}  // namespace rtos

// ---- Port hooks ------------------------------------------------------------------------------

namespace rtos {

// The context switch (PendSV): runs in thread mode with nothing masked.
void switch_context() {
    if (g.suspend_depth != 0) {
        // Left set so that xTaskResumeAll or a later tick asks again.
        g.yield_pending = true;
        return;
    }
    g.yield_pending = false;
    Tcb* prev = g.current;
    Tcb* top = select_next();
    configASSERT(top != nullptr);  // the idle task is always ready
    if (top == prev) return;
    // Only a preempted task becomes Ready; Blocked, Suspended and Deleted were set before the
    // request and must survive the switch.
    if (prev->state == TaskState::Running) prev->state = TaskState::Ready;
    // The code still runs on this task's context, so it can only be handed over for release, not
    // destroyed here.
    if (prev->state == TaskState::Deleted) port::retire(prev);
    top->state = TaskState::Running;
    traceTASK_SWITCHED_OUT();
    // Set between the two trace hooks, so each sees the task it concerns as current, and before
    // the switch, so the new task finds itself there.
    g.current = top;
    traceTASK_SWITCHED_IN();
    port::switch_to(top);
}

// The tick interrupt.
void tick_interrupt() {
    // While the scheduler is suspended the ticks wait: resuming catches up with the clock.
    if (g.suspend_depth != 0) return;
    // process_ticks stands first because || would otherwise skip it, and the tick count with it,
    // whenever a switch is pending.
    if (process_ticks() || g.yield_pending) sim::pend_pendsv();
}

// The next tick that can change anything: a wake-up, or round robin among equal priorities.
uint64_t next_tick_needed() {
    uint64_t next = UINT64_MAX;
    if (!g.delayed.empty()) next = g.delayed.head->value;
    // Sharing a priority needs every tick, whatever the delayed list says.
    if (others_ready_at_current_priority() && g.ticks + 1 < next) next = g.ticks + 1;
    if (g.yield_pending && g.ticks + 1 < next) next = g.ticks + 1;
    // Converts from ticks since start to processor ticks; UINT64_MAX means none and must not be
    // added to. With base 50, ticks at 100 and the next wake at 120, the result is 170, or 151
    // with round robin.
    return next == UINT64_MAX ? next : next + g.tick_base;
}

}  // namespace rtos

// ---- Task API --------------------------------------------------------------------------------

namespace {

// The task may run (and even end) before this returns, so everything about it is set first.
TaskHandle_t create_task(TaskFunction_t code, const char* name, uint32_t depth, void* params, UBaseType_t priority,
                         StackType_t* stack, StaticTask_t* buffer, bool dynamic) {
    configASSERT(stack != nullptr && buffer != nullptr && code != nullptr && depth > 0);
    configASSERT(priority < configMAX_PRIORITIES);
    Tcb* t = new (buffer) Tcb{};
    t->magic = rtos::kTaskMagic;
    t->number = g.next_number++;
    t->priority = t->base_priority = priority;
    t->stack = stack;
    t->stack_depth = depth;
    t->code = code;
    t->parameters = params;
    t->dynamic = dynamic;
    std::memset(stack, 0xA5, depth * sizeof(StackType_t));
    if (name != nullptr) {
        // Longer names are cut to fit with their terminator; xTaskGetHandle compares the same
        // number of characters.
        std::strncpy(t->name, name, configMAX_TASK_NAME_LEN - 1);
        t->name[configMAX_TASK_NAME_LEN - 1] = '\0';
    }
    t->state_item.owner = t;
    t->event_item.owner = t;
    t->context = sim::context_create(task_entry, t);
    traceTASK_CREATE(t);
    taskENTER_CRITICAL();
    ++g.task_count;
    make_ready(t);
    // The >= lets the latest creation win among equals.
    if (!g.started && (g.before_start == nullptr || priority >= g.before_start->priority)) g.before_start = t;
    // A new task of equal priority does not preempt its creator; it joins the rotation.
    if (g.started && g.current != nullptr && priority > g.current->priority) rtos::request_switch();
    taskEXIT_CRITICAL();
    return t;
}

}  // namespace

extern "C" {

TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t depth, void* params,
                               UBaseType_t priority, StackType_t* stack, StaticTask_t* buffer) {
    rtos::KernelCall call;
    return create_task(code, name, depth, params, priority, stack, buffer, false);
}

#if configSUPPORT_DYNAMIC_ALLOCATION
// Takes stack and record from the heap and marks the task dynamic, which makes vTaskDelete free
// both. On failure, created is not written.
BaseType_t xTaskCreate(TaskFunction_t code, const char* name, configSTACK_DEPTH_TYPE depth, void* params,
                       UBaseType_t priority, TaskHandle_t* created) {
    rtos::KernelCall call;
    auto* stack = static_cast<StackType_t*>(pvPortMalloc(depth * sizeof(StackType_t)));
    auto* buffer = static_cast<StaticTask_t*>(pvPortMalloc(sizeof(StaticTask_t)));
    if (stack == nullptr || buffer == nullptr) {
        vPortFree(stack);
        vPortFree(buffer);
        return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
    }
    TaskHandle_t t = create_task(code, name, depth, params, priority, stack, buffer, true);
    if (created != nullptr) *created = t;
    return pdPASS;
}
#endif

// Deleting another task releases its context, and its heap memory if dynamic, before returning.
// Deleting oneself does not return: switch_context retires the record once another task takes
// over.
void vTaskDelete(TaskHandle_t handle) {
    rtos::KernelCall call;
    taskENTER_CRITICAL();
    Tcb* t = resolve(handle);
    check_task(t);
    List::remove(&t->state_item);
    List::remove(&t->event_item);
    traceTASK_DELETE(t);
    t->state = TaskState::Deleted;
    // From here on, check_task refuses the handle.
    t->magic = 0;
    --g.task_count;
    if (t == g.current) {
        // The switch happens on leaving the critical section; the next task releases this one.
        configASSERT(g.suspend_depth == 0);
        rtos::request_switch();
        taskEXIT_CRITICAL();
        configASSERT(0);
    }
    taskEXIT_CRITICAL();
    sim::context_destroy(t->context);
#if configSUPPORT_DYNAMIC_ALLOCATION
    if (t->dynamic) {
        vPortFree(t->stack);
        vPortFree(t);
    }
#endif
}

// Counts tick boundaries, so a delay of 1 ends at the next tick and may last almost no time. A
// delay of 0 just offers the processor to equal priorities.
void vTaskDelay(TickType_t ticks) {
    rtos::KernelCall call;
    configASSERT(!rtos::in_isr() && g.suspend_depth == 0);
    if (ticks == 0) {
        taskYIELD();
        return;
    }
    taskENTER_CRITICAL();
    put_current_to_sleep(ticks);
    taskEXIT_CRITICAL();
}

BaseType_t xTaskDelayUntil(TickType_t* previous, TickType_t increment) {
    rtos::KernelCall call;
    configASSERT(previous != nullptr && increment > 0 && !rtos::in_isr() && g.suspend_depth == 0);
    taskENTER_CRITICAL();
    const TickType_t now = static_cast<TickType_t>(g.ticks);
    // Computed from the previous wake, not from now, so a late caller does not shift the later
    // periods.
    const TickType_t wake = *previous + increment;
    // Sleep only if the wake time lies ahead, allowing for the tick counter's wrap.
    bool sleep;
    // now below *previous means the counter has wrapped since, so the wake must have wrapped too.
    // With a 32-bit counter, previous 0xFFFFFFF0 and increment 0x20, wake is 0x10: at 0xFFFFFFF8
    // the task sleeps 0x18 ticks, at 0x05 it sleeps 0x0B, at 0x20 it is late and does not sleep.
    if (now < *previous) sleep = wake < *previous && wake > now;
    else sleep = wake < *previous || wake > now;
    *previous = wake;
    if (sleep) put_current_to_sleep(wake - now);
    taskEXIT_CRITICAL();
    if (!sleep) taskYIELD();
    return sleep ? pdTRUE : pdFALSE;
}

BaseType_t xTaskAbortDelay(TaskHandle_t handle) {
    rtos::KernelCall call;
    Tcb* t = handle;
    check_task(t);
    taskENTER_CRITICAL();
    BaseType_t done = pdFALSE;
    if (t->state == TaskState::Blocked) {
        // Checked before wake_task empties the container. A plain delay sets no flag: nothing in
        // vTaskDelay would clear it, and it would cut short a later timed wait.
        if (t->event_item.container != nullptr) t->delay_aborted = true;
        for (auto& s : t->notify_state)
            if (s == NotifyState::Waiting) t->delay_aborted = true;
        if (rtos::wake_task(t)) rtos::request_switch();
        done = pdTRUE;
    }
    taskEXIT_CRITICAL();
    return done;
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t handle) {
    rtos::KernelCall call;
    Tcb* t = resolve(handle);
    check_task(t);
    // The effective priority, including any that was inherited.
    return t->priority;
}

// Can share the task version because KernelCall charges nothing in an interrupt.
UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t handle) { return uxTaskPriorityGet(handle); }

void vTaskPrioritySet(TaskHandle_t handle, UBaseType_t priority) {
    rtos::KernelCall call;
    configASSERT(priority < configMAX_PRIORITIES);
    taskENTER_CRITICAL();
    Tcb* t = resolve(handle);
    check_task(t);
    if (priority != t->base_priority) {
        // A switch is due when another task rises above the running one, or the running one goes down.
        const bool yield = g.current != nullptr &&
                           (t == g.current ? priority < t->base_priority : priority > g.current->priority);
        const bool inherited = t->base_priority != t->priority;
        t->base_priority = priority;
        // While a raise is inherited, a new base at or below it only waits for disinheritance:
        // base 1 raised to 5 and set to 3 keeps running at 5, and set to 6 moves to 6.
        if (!inherited || priority > t->priority) move_priority(t, priority);
        if (yield) rtos::request_switch();
    }
    taskEXIT_CRITICAL();
}

// Also ends any wait: the task leaves the object's wait list and loses its time-out. Calls do not
// nest, so one resume undoes any number of suspends.
void vTaskSuspend(TaskHandle_t handle) {
    rtos::KernelCall call;
    taskENTER_CRITICAL();
    Tcb* t = resolve(handle);
    check_task(t);
    List::remove(&t->state_item);
    List::remove(&t->event_item);
    for (auto& s : t->notify_state)
        if (s == NotifyState::Waiting) s = NotifyState::NotWaiting;
    t->state = TaskState::Suspended;
    g.suspended.push_back(&t->state_item);
    if (t == g.current) {
        configASSERT(g.suspend_depth == 0);
        rtos::request_switch();
    }
    taskEXIT_CRITICAL();
}

void vTaskResume(TaskHandle_t handle) {
    rtos::KernelCall call;
    Tcb* t = handle;
    check_task(t);
    taskENTER_CRITICAL();
    // Only a suspended task is resumed; one blocked without time limit has state Blocked and is
    // left waiting.
    if (t->state == TaskState::Suspended && t != g.current) {
        if (rtos::wake_task(t)) rtos::request_switch();
    }
    taskEXIT_CRITICAL();
}

// Returns pdTRUE when the resumed task outranks the interrupted one and the handler should request
// a switch.
BaseType_t xTaskResumeFromISR(TaskHandle_t handle) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    Tcb* t = handle;
    check_task(t);
    const UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    BaseType_t yield = pdFALSE;
    if (t->state == TaskState::Suspended) yield = rtos::wake_task(t) ? pdTRUE : pdFALSE;
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return yield;
}

// Does not check the magic, so a deleted task whose record still exists reports eDeleted. A wait
// without time limit reports eBlocked.
eTaskState eTaskGetState(TaskHandle_t handle) {
    rtos::KernelCall call;
    const Tcb* t = handle;
    if (t == nullptr) return eInvalid;
    if (t == g.current && t->state == TaskState::Running) return eRunning;
    switch (t->state) {
        case TaskState::Ready: return eReady;
        case TaskState::Running: return eRunning;
        case TaskState::Blocked: return eBlocked;
        case TaskState::Suspended: return eSuspended;
        case TaskState::Deleted: return eDeleted;
    }
    return eInvalid;
}

// Creates the idle and timer tasks, fixes the time base and starts the first task. It returns
// early, with the scheduler not started, if the idle memory is missing or the timer task cannot be
// created.
void vTaskStartScheduler(void) {
    StaticTask_t* idle_tcb = nullptr;
    StackType_t* idle_stack = nullptr;
    uint32_t idle_depth = 0;
    vApplicationGetIdleTaskMemory(&idle_tcb, &idle_stack, &idle_depth);
    if (idle_tcb == nullptr || idle_stack == nullptr) return;
    extern void rtos_idle_task(void*);
    // Created like any other task before the start, so this task and the timer task also compete
    // to run first.
    g.idle = xTaskCreateStatic(rtos_idle_task, configIDLE_TASK_NAME, idle_depth, nullptr, tskIDLE_PRIORITY,
                               idle_stack, idle_tcb);
    if (xTimerCreateTimerTask() != pdPASS) return;
    // Masked before started is set, so that no tick or switch meets a half-set state without a
    // current task.
    portDISABLE_INTERRUPTS();
    g.started = true;
    g.tick_base = processor_tick();
    g.ticks = 0;
    // The last created of the highest priority runs first (unless it was suspended, deleted or lowered
    // meanwhile); it stays in its ready list.
    Tcb* first = g.before_start;
    const bool still_first = first != nullptr && first->state_item.container == &g.ready[first->priority] &&
                             first->priority == top_ready_priority();
    if (!still_first) first = select_next();
    first->state = TaskState::Running;
    g.current = first;
    traceTASK_SWITCHED_IN();
    rtos::port::start_first_task(first);
}

// Stops switching and tick processing, not interrupts: tasks these wake collect in pending_ready.
// Calls nest, and blocking in between is an error.
void vTaskSuspendAll(void) {
    rtos::KernelCall call;
    ++g.suspend_depth;
}

// Only the outermost call does the work: it readies the collected tasks, then catches up on missed
// ticks, then honours a switch asked for meanwhile. pdTRUE means a switch was requested, which
// happens as the critical section is left.
BaseType_t xTaskResumeAll(void) {
    rtos::KernelCall call;
    configASSERT(g.suspend_depth > 0);
    taskENTER_CRITICAL();
    --g.suspend_depth;
    bool switch_due = false;
    if (g.suspend_depth == 0) {
        while (!g.pending_ready.empty()) {
            Tcb* t = g.pending_ready.front_owner<Tcb>();
            List::remove(&t->state_item);
            make_ready(t);
            if (g.current != nullptr && t->priority > g.current->priority) switch_due = true;
        }
        if (process_ticks()) switch_due = true;
        if (g.yield_pending) switch_due = true;
    }
    if (switch_due) rtos::request_switch();
    taskEXIT_CRITICAL();
    return switch_due ? pdTRUE : pdFALSE;
}

BaseType_t xTaskGetSchedulerState(void) {
    if (!g.started) return taskSCHEDULER_NOT_STARTED;
    return g.suspend_depth == 0 ? taskSCHEDULER_RUNNING : taskSCHEDULER_SUSPENDED;
}

// The low part of the 64-bit count, so it wraps with the width of TickType_t.
TickType_t xTaskGetTickCount(void) {
    rtos::KernelCall call;
    return static_cast<TickType_t>(g.ticks);
}
TickType_t xTaskGetTickCountFromISR(void) { return static_cast<TickType_t>(g.ticks); }
UBaseType_t uxTaskGetNumberOfTasks(void) {
    rtos::KernelCall call;
    return g.task_count;
}

char* pcTaskGetName(TaskHandle_t handle) {
    rtos::KernelCall call;
    Tcb* t = resolve(handle);
    check_task(t);
    return t->name;
}

// With duplicate names the running task wins, then the ready ones from the highest priority down,
// then the delayed, blocked, suspended and pending lists. Returns null if none matches.
TaskHandle_t xTaskGetHandle(const char* name) {
    rtos::KernelCall call;
    auto search = [name](const List& list) -> Tcb* {
        // Walks the links directly, since next() would move the round-robin position.
        for (ListItem* i = list.head; i != nullptr; i = i->next) {
            Tcb* t = static_cast<Tcb*>(i->owner);
            if (std::strncmp(t->name, name, configMAX_TASK_NAME_LEN - 1) == 0) return t;
        }
        return nullptr;
    };
    if (g.current != nullptr && std::strncmp(g.current->name, name, configMAX_TASK_NAME_LEN - 1) == 0) return g.current;
    for (int p = configMAX_PRIORITIES - 1; p >= 0; --p)
        if (Tcb* t = search(g.ready[p])) return t;
    for (const List* l : {&g.delayed, &g.blocked_forever, &g.suspended, &g.pending_ready})
        if (Tcb* t = search(*l)) return t;
    return nullptr;
}

StackType_t* pxTaskGetStackStart(TaskHandle_t handle) {
    Tcb* t = resolve(handle);
    check_task(t);
    return t->stack;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) { return g.started ? g.current : g.before_start; }
TaskHandle_t xTaskGetIdleTaskHandle(void) { return g.idle; }

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t handle) {
    rtos::KernelCall call;
    Tcb* t = resolve(handle);
    check_task(t);
    // Host frames stand in for the chip's: the figure is the nominal stack less the host bytes used.
    const size_t nominal = t->stack_depth * sizeof(StackType_t);
    const size_t used = sim::context_stack_used(t->context);
    // In words, and 0 once the nominal stack is used up. For 256 words of 4 bytes with 600 bytes
    // used, (1024 - 600) / 4 = 106.
    return used >= nominal ? 0 : static_cast<UBaseType_t>((nominal - used) / sizeof(StackType_t));
}

// Thread-local storage stays readable after a task is deleted: its record belongs to its creator.
void vTaskSetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index, void* value) {
    rtos::KernelCall call;
    configASSERT(index >= 0 && index < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    Tcb* t = resolve(handle);
    // Tests only for null: check_task would refuse a deleted task, whose slots must stay
    // accessible.
    configASSERT(t != nullptr);
    t->tls[index] = value;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index) {
    rtos::KernelCall call;
    configASSERT(index >= 0 && index < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    Tcb* t = resolve(handle);
    configASSERT(t != nullptr);
    return t->tls[index];
}

// ---- Notifications ---------------------------------------------------------------------------

static BaseType_t notify(Tcb* t, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous,
                         bool* woke_higher) {
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    check_task(t);
    if (previous != nullptr) *previous = t->notify_value[index];
    // Kept because the state is overwritten next, and both the no-overwrite rule and the wake-up
    // depend on what it was.
    const NotifyState original = t->notify_state[index];
    t->notify_state[index] = NotifyState::Received;
    BaseType_t result = pdPASS;
    switch (action) {
        case eNoAction: break;
        case eSetBits: t->notify_value[index] |= value; break;
        case eIncrement: ++t->notify_value[index]; break;
        case eSetValueWithOverwrite: t->notify_value[index] = value; break;
        case eSetValueWithoutOverwrite:
            // An unread notification keeps its value and the caller gets pdFAIL.
            if (original != NotifyState::Received) t->notify_value[index] = value;
            else result = pdFAIL;
            break;
    }
    *woke_higher = false;
    // Both tests are needed: a waiter whose time has just run out is already Ready but still
    // marked Waiting. It is not woken twice, yet finds the state Received and reports success.
    if (original == NotifyState::Waiting && t->state == TaskState::Blocked) *woke_higher = rtos::wake_task(t);
    return result;
}

BaseType_t xTaskGenericNotify(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                              uint32_t* previous) {
    rtos::KernelCall call;
    taskENTER_CRITICAL();
    bool higher = false;
    const BaseType_t result = notify(task, index, value, action, previous, &higher);
    if (higher) rtos::request_switch();
    taskEXIT_CRITICAL();
    return result;
}

// Masks interrupts instead of entering a critical section, and reports a due switch through woken
// instead of requesting it.
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     uint32_t* previous, BaseType_t* woken) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    const UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    bool higher = false;
    const BaseType_t result = notify(task, index, value, action, previous, &higher);
    rtos::note_switch_from_isr(higher, woken);
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t task, UBaseType_t index, BaseType_t* woken) {
    xTaskGenericNotifyFromISR(task, index, 0, eIncrement, nullptr, woken);
}

// Waits for the state to become Received, whatever the value. A notification that came earlier is
// taken at once, without sleeping and without applying clear_on_entry. With ticks 0 it only polls.
BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                                  uint32_t* value, TickType_t ticks) {
    rtos::KernelCall call;
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES && !rtos::in_isr());
    Tcb* t = g.current;
    taskENTER_CRITICAL();
    if (t->notify_state[index] != NotifyState::Received) {
        t->notify_value[index] &= ~clear_on_entry;
        t->notify_state[index] = NotifyState::Waiting;
        if (ticks > 0) rtos::block_current(nullptr, ticks);
    }
    taskEXIT_CRITICAL();
    // The sleep happens between the two critical sections; once the task is back, state and value
    // are read afresh.
    taskENTER_CRITICAL();
    // Read before clear_on_exit is applied, so the caller sees the bits it asked to clear.
    if (value != nullptr) *value = t->notify_value[index];
    BaseType_t result = pdFALSE;
    if (t->notify_state[index] == NotifyState::Received) {
        t->notify_value[index] &= ~clear_on_exit;
        result = pdTRUE;
    }
    t->notify_state[index] = NotifyState::NotWaiting;
    // An abort just looks like a time-out here; left set, the flag would end the task's next
    // Deadline early.
    t->delay_aborted = false;
    taskEXIT_CRITICAL();
    return result;
}

// Uses the notification value as a counting semaphore and so tests the value, not the state. From
// 3 it returns 3 and leaves 2, or leaves 0 with clear_on_exit; 0 means the wait ended with nothing
// to take.
uint32_t ulTaskGenericNotifyTake(UBaseType_t index, BaseType_t clear_on_exit, TickType_t ticks) {
    rtos::KernelCall call;
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES && !rtos::in_isr());
    Tcb* t = g.current;
    taskENTER_CRITICAL();
    if (t->notify_value[index] == 0) {
        t->notify_state[index] = NotifyState::Waiting;
        if (ticks > 0) rtos::block_current(nullptr, ticks);
    }
    taskEXIT_CRITICAL();
    taskENTER_CRITICAL();
    const uint32_t result = t->notify_value[index];
    if (result != 0) t->notify_value[index] = clear_on_exit != pdFALSE ? 0 : result - 1;
    t->notify_state[index] = NotifyState::NotWaiting;
    t->delay_aborted = false;
    taskEXIT_CRITICAL();
    return result;
}

// Forgets an unread notification without touching its value; pdFAIL means there was none. A task
// marked Waiting stays so.
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t handle, UBaseType_t index) {
    rtos::KernelCall call;
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* t = resolve(handle);
    taskENTER_CRITICAL();
    BaseType_t result = pdFAIL;
    if (t->notify_state[index] == NotifyState::Received) {
        t->notify_state[index] = NotifyState::NotWaiting;
        result = pdPASS;
    }
    taskEXIT_CRITICAL();
    return result;
}

// Returns the value from before the clearing; the notification state does not change.
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t handle, UBaseType_t index, uint32_t bits) {
    rtos::KernelCall call;
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* t = resolve(handle);
    taskENTER_CRITICAL();
    const uint32_t previous = t->notify_value[index];
    t->notify_value[index] &= ~bits;
    taskEXIT_CRITICAL();
    return previous;
}

// 0 makes API calls free of simulated time. The setting lasts until tasks_reset.
void sim_kernel_set_call_cost(uint64_t nanoseconds) { g.call_cost = nanoseconds; }

}  // extern "C"

// ---- Idle task -------------------------------------------------------------------------------

void rtos_idle_task(void*) {
    for (;;) {
        // Runs on every pass, so a deleted task is released even if no new task starts to do it.
        rtos::port::reap();
#if configUSE_IDLE_HOOK
        vApplicationIdleHook();
#endif
        if (g.ready[tskIDLE_PRIORITY].count > 1) {
            taskYIELD();  // other idle-priority tasks first
            continue;
        }
        uint64_t next = rtos::next_tick_needed();
        // Back from an absolute processor tick to a distance: with base 50, ticks at 100 and next
        // 170, the processor may sleep for 20 ticks. portMAX_DELAY means no tick is needed and
        // only another interrupt can bring work.
        const TickType_t expected =
            next == UINT64_MAX ? portMAX_DELAY : static_cast<TickType_t>(next - g.tick_base - g.ticks);
        vPortSuppressTicksAndSleep(expected);
    }
}
