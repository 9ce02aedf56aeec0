/*
 * Wraps a kernel event group, stored inside the object, so that threads and interrupts can set,
 * clear and read bits and threads can wait for them. Called from a thread, set notifies a
 * subscribed event loop of In, while clear and a satisfied wait notify it of Out. Interrupt calls
 * use the kernel's FromISR variants, which hand changes to the timer service task, so the new bits
 * may not be visible on return.
 */
#include "event_flag.h"

#include "check.h"
#include "memmgr.h"

namespace {

EventGroupHandle_t handle(KeloEventFlag* f) { return reinterpret_cast<EventGroupHandle_t>(&f->container); }

bool in_isr() { return xPortIsInsideInterrupt() != pdFALSE; }

// The kernel keeps the top 8 bits for itself, so a value such as 0x01000000 halts here.
void check_flags(uint32_t flags) { kelo_check((flags & ~KELO_EVENT_FLAG_MASK) == 0); }

}  // namespace

extern "C" {

KeloEventFlag* kelo_event_flag_alloc(void) {
    kelo_check(!in_isr());
    auto* f = static_cast<KeloEventFlag*>(kelo_malloc(sizeof(KeloEventFlag)));
    kelo_check(xEventGroupCreateStatic(&f->container) == handle(f));
    return f;
}

void kelo_event_flag_free(KeloEventFlag* f) {
    kelo_check(f != nullptr);
    kelo_check(!in_isr());
    // Both directions must be unsubscribed first, or a loop item would keep pointing at freed
    // memory.
    kelo_check(f->event_loop_link.item_in == nullptr && f->event_loop_link.item_out == nullptr);
    vEventGroupDelete(handle(f));
    kelo_free(f);
}

uint32_t kelo_event_flag_set(KeloEventFlag* f, uint32_t flags) {
    kelo_check(f != nullptr);
    check_flags(flags);
    if (in_isr()) {
        // The kernel defers setting from an interrupt to its timer service task.
        BaseType_t woken = pdFALSE;
        if (xEventGroupSetBitsFromISR(handle(f), flags, &woken) != pdPASS) return KeloFlagErrorResource;
        portYIELD_FROM_ISR(woken);
        // The bits are not set yet, so the requested flags are returned instead of the resulting
        // word.
        return flags;
    }
    // The change and its notification are one step for an event loop.
    const __KeloCriticalInfo critical = __kelo_critical_enter();
    const uint32_t word = xEventGroupSetBits(handle(f), flags);
    // A waiting thread may have consumed the bits already: if one waits on bit 0 with clearing,
    // setting 1 returns a word without bit 0 and there is nothing to announce.
    if ((word & flags) != 0) kelo_event_loop_link_notify(&f->event_loop_link, KeloEventLoopEventIn);
    __kelo_critical_exit(critical);
    return word;
}

uint32_t kelo_event_flag_clear(KeloEventFlag* f, uint32_t flags) {
    kelo_check(f != nullptr);
    check_flags(flags);
    if (in_isr()) {
        const uint32_t before = xEventGroupGetBitsFromISR(handle(f));
        if (xEventGroupClearBitsFromISR(handle(f), flags) != pdPASS) return KeloFlagErrorResource;
        // The kernel call reports no woken task, so a switch is requested regardless.
        portYIELD_FROM_ISR(pdTRUE);
        return before;
    }
    const __KeloCriticalInfo critical = __kelo_critical_enter();
    const uint32_t before = xEventGroupClearBits(handle(f), flags);
    if ((before & flags) != 0) kelo_event_loop_link_notify(&f->event_loop_link, KeloEventLoopEventOut);
    __kelo_critical_exit(critical);
    return before;
}

uint32_t kelo_event_flag_get(KeloEventFlag* f) {
    kelo_check(f != nullptr);
    return in_isr() ? xEventGroupGetBitsFromISR(handle(f)) : xEventGroupGetBits(handle(f));
}

uint32_t kelo_event_flag_wait(KeloEventFlag* f, uint32_t flags, uint32_t options, uint32_t timeout) {
    kelo_check(f != nullptr);
    kelo_check(!in_isr());
    check_flags(flags);
    const bool all = (options & KeloFlagWaitAll) != 0;
    const bool clear = (options & KeloFlagNoClear) == 0;
    const uint32_t word = xEventGroupWaitBits(handle(f), flags, clear ? pdTRUE : pdFALSE, all ? pdTRUE : pdFALSE, timeout);
    // The kernel returns the word on a timeout too, so the condition is tested again. For flags 3
    // and word 1, waiting for any is satisfied and waiting for all is not.
    const bool satisfied = all ? (word & flags) == flags : (word & flags) != 0;
    if (!satisfied) return timeout == 0 ? KeloFlagErrorResource : KeloFlagErrorTimeout;
    kelo_event_loop_link_notify(&f->event_loop_link, KeloEventLoopEventOut);
    return word;
}

}  // extern "C"
