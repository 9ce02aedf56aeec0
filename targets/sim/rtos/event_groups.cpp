// Event groups. Tasks wait on a list in arrival order; setting bits wakes every task whose condition
// now holds. From interrupts, set and clear are deferred to the timer service task.
#include <new>

#include "event_groups.h"
#include "kernel.h"

using rtos::List;
using rtos::ListItem;
using rtos::Tcb;

// Keeps a word of bits and a list of waiting tasks for a group. A waiter writes its wanted bits
// and options into event_bits of its own task record, joins the list and blocks. Setting bits
// overwrites that word with the group's bits and a released flag, so the waiter finds its result
// in its own record. After creation, bits and waiters change inside critical sections. The magic
// word is set on creation, checked on use and zeroed on deletion.
struct EventGroupDef_t {
    uint32_t magic;
    bool dynamic;
    EventBits_t bits;
    List waiters;
};

static_assert(sizeof(EventGroupDef_t) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t too small");

namespace {

constexpr uint32_t kGroupMagic = 0xE7E7B175;
// These flags share event_bits with the bits waited for, so callers may not use the top byte.
// Waiting for all of 0x05 with clear on exit stores 0x05000005.
constexpr EventBits_t kClearOnExit = 0x01000000UL;
constexpr EventBits_t kUnblockedBySet = 0x02000000UL;
constexpr EventBits_t kWaitForAll = 0x04000000UL;
constexpr EventBits_t kControlBits = 0xFF000000UL;

void check(const EventGroupDef_t* g) { configASSERT(g != nullptr && g->magic == kGroupMagic); }

bool satisfied(EventBits_t current, EventBits_t wanted, bool all) {
    return all ? (current & wanted) == wanted : (current & wanted) != 0;
}

// Must run in a critical section. Clears are gathered and applied after the walk, so one waiter's
// clear cannot hide a bit from the next. With the group at 0x1, setting 0x2 releases a clearing
// waiter for 0x2 and a waiter for all of 0x3; both get 0x3 and the group ends at 0x1.
EventBits_t set_bits(EventGroupDef_t* g, EventBits_t bits, bool* switch_due) {
    g->bits |= bits;
    EventBits_t to_clear = 0;
    for (ListItem* i = g->waiters.head; i != nullptr;) {
        // Read before the wake, which takes the item off this list.
        ListItem* next = i->next;
        Tcb* t = static_cast<Tcb*>(i->owner);
        const EventBits_t wanted = t->event_bits & ~kControlBits;
        if (satisfied(g->bits, wanted, (t->event_bits & kWaitForAll) != 0)) {
            if (t->event_bits & kClearOnExit) to_clear |= wanted;
            t->event_bits = g->bits | kUnblockedBySet;
            if (rtos::wake_task(t)) *switch_due = true;
        }
        i = next;
    }
    g->bits &= ~to_clear;
    return g->bits;
}

// Waits until the condition holds; the bits returned are those that satisfied it (or, after a
// time-out, the group's bits then).
EventBits_t wait_bits(EventGroupDef_t* g, EventBits_t set_first, EventBits_t wanted, bool clear, bool all,
                      TickType_t ticks) {
    rtos::KernelCall call;
    check(g);
    // With no wanted bits, waiting for all would hold at once and waiting for any would never
    // hold.
    configASSERT((wanted & kControlBits) == 0 && wanted != 0);
    configASSERT(!rtos::in_isr());
    configASSERT(ticks == 0 || !rtos::scheduler_suspended());
    Tcb* self = rtos::current_task();
    taskENTER_CRITICAL();
    bool switch_due = false;
    // A rendezvous is judged on the bits with the caller's own set, before the tasks that the set
    // releases clear theirs on exit.
    const EventBits_t judged = g->bits | set_first;
    if (set_first != 0) set_bits(g, set_first, &switch_due);
    // If A waits in a sync for 0x3 and B then sets 0x2, set_bits releases A and clears both bits.
    // B still succeeds, because judged is 0x3.
    if (satisfied(judged, wanted, all)) {
        const EventBits_t result = judged;
        if (clear) g->bits &= ~wanted;
        if (switch_due) rtos::request_switch();
        taskEXIT_CRITICAL();
        return result;
    }
    if (ticks == 0) {
        const EventBits_t result = g->bits;
        if (switch_due) rtos::request_switch();
        taskEXIT_CRITICAL();
        return result;
    }
    self->event_bits = wanted | (clear ? kClearOnExit : 0) | (all ? kWaitForAll : 0);
    self->event_item.value = 0;  // arrival order
    g->waiters.push_back(&self->event_item);
    rtos::block_current(nullptr, ticks);
    // Leaving the critical section lets the task be switched out; the code below runs once it is
    // released or its time runs out.
    taskEXIT_CRITICAL();
    taskENTER_CRITICAL();
    EventBits_t result;
    if (self->event_bits & kUnblockedBySet) {
        // Taken from the task's own record, because a delete may have freed the group by now: g
        // must not be touched on this path.
        result = self->event_bits & ~kControlBits;
    } else {
        // Timed out: report the bits as they are, clearing them if the condition holds after all.
        List::remove(&self->event_item);
        result = g->bits;
        if (satisfied(result, wanted, all) && clear) g->bits &= ~wanted;
    }
    self->event_bits = 0;
    taskEXIT_CRITICAL();
    return result;
}

}  // namespace

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer) {
    rtos::KernelCall call;
    configASSERT(buffer != nullptr);
    // The group lives in the caller's buffer, which must outlast it. Value initialisation leaves
    // no bits set and dynamic false.
    auto* g = new (buffer) EventGroupDef_t{};
    g->magic = kGroupMagic;
    return g;
}

#if configSUPPORT_DYNAMIC_ALLOCATION
EventGroupHandle_t xEventGroupCreate(void) {
    rtos::KernelCall call;
    auto* buffer = static_cast<StaticEventGroup_t*>(pvPortMalloc(sizeof(StaticEventGroup_t)));
    if (buffer == nullptr) return nullptr;
    EventGroupHandle_t g = xEventGroupCreateStatic(buffer);
    g->dynamic = true;
    return g;
}
#endif

void vEventGroupDelete(EventGroupHandle_t g) {
    rtos::KernelCall call;
    check(g);
    taskENTER_CRITICAL();
    // Waiters are released with no bits.
    bool switch_due = false;
    // The loop ends because wake_task takes the task off the list.
    while (!g->waiters.empty()) {
        Tcb* t = g->waiters.front_owner<Tcb>();
        t->event_bits = kUnblockedBySet;
        if (rtos::wake_task(t)) switch_due = true;
    }
    g->magic = 0;
    if (switch_due) rtos::request_switch();
    taskEXIT_CRITICAL();
#if configSUPPORT_DYNAMIC_ALLOCATION
    if (g->dynamic) vPortFree(g);
#endif
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t g, const EventBits_t wanted, const BaseType_t clear,
                                const BaseType_t all, TickType_t ticks) {
    return wait_bits(g, 0, wanted, clear != pdFALSE, all != pdFALSE, ticks);
}

EventBits_t xEventGroupSync(EventGroupHandle_t g, const EventBits_t to_set, const EventBits_t wanted,
                            TickType_t ticks) {
    return wait_bits(g, to_set, wanted, true, true, ticks);
}

// The result is read after waiters have cleared their bits, so it can lack the bits just set:
// setting 0x4 for a clearing waiter on an empty group returns 0.
EventBits_t xEventGroupSetBits(EventGroupHandle_t g, const EventBits_t bits) {
    rtos::KernelCall call;
    check(g);
    configASSERT((bits & kControlBits) == 0);
    taskENTER_CRITICAL();
    bool switch_due = false;
    const EventBits_t result = set_bits(g, bits, &switch_due);
    if (switch_due) rtos::request_switch();
    taskEXIT_CRITICAL();
    return result;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t g, const EventBits_t bits) {
    rtos::KernelCall call;
    check(g);
    configASSERT((bits & kControlBits) == 0);
    taskENTER_CRITICAL();
    const EventBits_t before = g->bits;
    g->bits &= ~bits;
    taskEXIT_CRITICAL();
    return before;
}

// Runs later in the timer service task, so the group must still exist then; the magic word is
// checked again there.
static void deferred_set(void* group, uint32_t bits) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits);
}

static void deferred_clear(void* group, uint32_t bits) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits);
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t g, const EventBits_t bits, BaseType_t* woken) {
    check(g);
    return xTimerPendFunctionCallFromISR(deferred_set, g, bits, woken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t g, const EventBits_t bits) {
    check(g);
    return xTimerPendFunctionCallFromISR(deferred_clear, g, bits, nullptr);
}

// Reads the group directly instead of deferring, with interrupts masked and the earlier mask put
// back afterwards.
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t g) {
    check(g);
    const UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    const EventBits_t bits = g->bits;
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return bits;
}

}  // extern "C"
