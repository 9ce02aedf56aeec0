// Internals of the virtual board's kernel, shared by its object files. Not for firmware code.
#pragma once

#include <cstdint>

#include "FreeRTOS.h"
#include "task.h"

namespace sim {
struct Context;
}

namespace rtos {

struct List;

// Intrusive list node. `value` orders sorted lists (wake tick, inverted priority).
struct ListItem {
    ListItem* next = nullptr;
    ListItem* prev = nullptr;
    List* container = nullptr;
    uint64_t value = 0;
    void* owner = nullptr;
};

struct List {
    ListItem* head = nullptr;
    ListItem* tail = nullptr;
    uint32_t count = 0;
    // Ready lists: the item selected last (null: before the head), as FreeRTOS's list index. Selection
    // takes the item after it, so equal priorities rotate at every selection.
    ListItem* index = nullptr;

    bool empty() const { return count == 0; }
    void insert_after(ListItem* after, ListItem* item);  // after null: at the head
    void push_back(ListItem* item);
    void push_front(ListItem* item);
    // Inserts where the rotation reaches it last: just before the index (at the tail without one).
    void insert_end(ListItem* item);
    // Advances the index to the next item, round the end; the list must not be empty.
    ListItem* next();
    // Inserts after every item whose value is <= item->value (FIFO among equals).
    void insert_sorted(ListItem* item);
    static void remove(ListItem* item);  // no-op when the item is in no list
    template <typename T>
    T* front_owner() const {
        return head != nullptr ? static_cast<T*>(head->owner) : nullptr;
    }
};

enum class TaskState : uint8_t { Ready, Running, Blocked, Suspended, Deleted };
enum class NotifyState : uint8_t { NotWaiting, Waiting, Received };

}  // namespace rtos

// The task control block. Lives in the creator's StaticTask_t (the core keeps it inside its thread
// objects), so it holds only plain data and a pointer to the host context.
struct tskTaskControlBlock {
    rtos::ListItem state_item;  // ready, delayed, blocked-forever, suspended or pending-ready list
    rtos::ListItem event_item;  // the wait list of the object the task waits on
    UBaseType_t priority;
    UBaseType_t base_priority;
    UBaseType_t mutexes_held;
    rtos::TaskState state;
    bool delay_aborted;
    bool dynamic;
    uint8_t kernel_calls;  // kernel calls of this task under way (nested ones are charged once)
    uint32_t magic;
    uint32_t number;  // creation order
    StackType_t* stack;
    uint32_t stack_depth;
    TaskFunction_t code;
    void* parameters;
    sim::Context* context;
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    rtos::NotifyState notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    TickType_t event_bits;  // event groups: what the task waits for, then what woke it
    char name[configMAX_TASK_NAME_LEN];
};

namespace rtos {

using Tcb = tskTaskControlBlock;
constexpr uint32_t kTaskMagic = 0x7A5C0DE1;

// Wait deadline of a blocking call, on the kernel's 64-bit tick count.
class Deadline {
public:
    explicit Deadline(TickType_t ticks);
    // Ticks left to wait; false when the call must give up (no wait asked, expired or aborted).
    bool remaining(TickType_t* ticks) const;

private:
    TickType_t ticks_;
    uint64_t end_;
};

// Put first in every kernel call a task can make: charges the call's modelled time (sim_kernel.h), once
// for the outermost call. Calls from interrupts, before the scheduler starts and the kernel's own
// lookups during a switch cost nothing.
class KernelCall {
public:
    KernelCall();
    ~KernelCall();
    KernelCall(const KernelCall&) = delete;
    KernelCall& operator=(const KernelCall&) = delete;

private:
    Tcb* task_ = nullptr;
};

// ---- Scheduler services for the kernel's objects (call inside a critical section) -----------

Tcb* current_task();
uint64_t tick_count64();
bool scheduler_suspended();
bool scheduler_started();
bool in_isr();

// Blocks the running task: on `wait_list` (may be null) ordered by priority, and for at most `ticks`
// (portMAX_DELAY: forever). The switch happens when the caller leaves its critical section.
void block_current(List* wait_list, TickType_t ticks);
// Wakes the first task of a wait list. Returns true when it outranks the running task.
bool wake_first(List* wait_list);
// Wakes a task that waits (on a list or a notification). Returns true when it outranks the running task.
bool wake_task(Tcb* task);
// Asks for a context switch: now from a task (when unmasked), on interrupt exit from a handler.
void request_switch();
// From a handler: records that a switch is due and sets *woken when given.
void note_switch_from_isr(bool higher, BaseType_t* woken);

// Mutex priority inheritance.
bool priority_inherit(Tcb* holder);
bool priority_disinherit(Tcb* holder);
void priority_disinherit_after_timeout(Tcb* holder, UBaseType_t highest_waiting);

// Reset of every kernel module at boot.
void tasks_reset();
void timers_reset();
void switch_context();
void tick_interrupt();
uint64_t next_tick_needed();

}  // namespace rtos

// Entry points of the port (port.cpp) used by tasks.cpp.
namespace rtos::port {
void start_first_task(Tcb* first);
void switch_to(Tcb* next);
// A task that deleted itself: its context is released by the next task to run.
void retire(Tcb* task);
void reap();
}  // namespace rtos::port
