/*
 * Runs a callback as a kernel task whose handle is the address of its KeloThread object. An object
 * is configured while stopped, then started, and moves through Starting, Running and Stopping. The
 * finished task still stands on its own stack, so it puts its pointer on the scrub queue and
 * suspends. kelo_thread_scrub deletes it from there and reports Stopped, which joining waits for
 * and restarting and freeing require. kelo_thread_init has to create the queue before either side
 * uses it. A thread-local slot leads from the task back to its object.
 */
#include "thread.h"

#include <string.h>

#include "check.h"
#include "kelo_hal_memory.h"
#include "log.h"
#include "memmgr.h"
#include "memmgr_heap.h"
#include "message_queue.h"
#include "kelo/core/string.h"

#define TAG "KeloThread"

namespace {

constexpr size_t kMaxStackSize = 0x3FFFC;
constexpr uint32_t kScrubQueueLength = 8;
constexpr uint32_t kFlagsMask = 0x7FFFFFFF;

KeloMessageQueue* g_scrub_queue;

bool in_isr() { return xPortIsInsideInterrupt() != pdFALSE; }

// The state is stored before the callback hears of it. The callback runs wherever the change
// happens: Starting in the caller of kelo_thread_start, Running and Stopping in the thread itself,
// Stopped in the scrub loop.
void set_state(KeloThread* thread, KeloThreadState state) {
    thread->state = state;
    if (thread->state_callback != nullptr) thread->state_callback(thread, state, thread->state_context);
}

char* copy_text(const char* text) { return text != nullptr ? kelo_strdup(text) : nullptr; }

void check_stopped(const KeloThread* thread) {
    kelo_check(thread != nullptr);
    kelo_check(thread->state == KeloThreadStateStopped);
}

void flush_output(KeloThread* thread) {
    KeloString* buffer = thread->output.buffer;
    const size_t size = kelo_string_size(buffer);
    if (size == 0) return;
    if (thread->output.write_callback != nullptr) {
        thread->output.write_callback(kelo_string_get_cstr(buffer), size, thread->output.context);
    } else {
        kelo_log_tx(reinterpret_cast<const uint8_t*>(kelo_string_get_cstr(buffer)), size);
    }
    kelo_string_reset(buffer);
}

void thread_body(void* argument) {
    auto* thread = static_cast<KeloThread*>(argument);
    kelo_check(thread != nullptr);
    kelo_check(pvTaskGetThreadLocalStoragePointer(nullptr, KELO_THREAD_TLS_INDEX) == nullptr);
    // From here on kelo_thread_get_current finds the object; without it, threads created by this
    // one would get the appid "unknown".
    vTaskSetThreadLocalStoragePointer(nullptr, KELO_THREAD_TLS_INDEX, thread);

    kelo_check(thread->state == KeloThreadStateStarting);
    set_state(thread, KeloThreadStateRunning);
    if (thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(thread);

    thread->ret = thread->callback(thread->context);
    if (thread->is_service) kelo_crash("Service threads MUST NOT return");

    if (thread->heap_trace_enabled) {
        kelo_delay_ms(33);  // let whatever the thread handed over settle
        thread->heap_size = memmgr_heap_get_thread_memory(thread);
        const char* name = thread->name != nullptr ? thread->name : "Thread";
        if (thread->heap_size != 0) KELO_LOG_E(TAG, "%s allocation balance: %zu", name, thread->heap_size);
        else KELO_LOG_I(TAG, "%s allocation balance: %zu", name, thread->heap_size);
        memmgr_heap_disable_thread_trace(thread);
    }

    kelo_check(thread->state == KeloThreadStateRunning);
    flush_output(thread);
    set_state(thread, KeloThreadStateStopping);
    // Hands the object to the scrub loop by pointer. With 8 entries waiting, a ninth finishing
    // thread blocks here until one is taken.
    kelo_check(kelo_message_queue_put(g_scrub_queue, &thread, KeloWaitForever) == KeloStatusOk);
    // The stack stays in use until the scrub loop deletes the task, so the thread must stop here
    // rather than return.
    vTaskSuspend(nullptr);
    kelo_crash("You are doing it wrong");
}

// Neither the state nor the name is set here, yet the setters called next demand Stopped and free
// the old name. The block therefore has to come zero-filled, with Stopped as the zero state.
void init_common(KeloThread* thread) {
    thread->output.buffer = kelo_string_alloc();
    thread->input.unread_buffer = kelo_string_alloc();
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        thread->appid = copy_text("driver");
    } else {
        const KeloThread* parent = kelo_thread_get_current();
        thread->appid = copy_text(parent != nullptr && parent->appid != nullptr ? parent->appid : "unknown");
    }
    thread->priority = KeloThreadPriorityNormal;
    switch (kelo_hal_memory_get_heap_track_mode()) {
        case KeloHalMemoryHeapTrackModeAll: thread->heap_trace_enabled = true; break;
        case KeloHalMemoryHeapTrackModeTree: {
            const KeloThread* parent = kelo_thread_get_current();
            // In tree mode tracing spreads from a traced thread to the threads it creates.
            thread->heap_trace_enabled = parent != nullptr && parent->heap_trace_enabled;
            break;
        }
        default: thread->heap_trace_enabled = false; break;
    }
}

}  // namespace

extern "C" {

void kelo_thread_init(void) {
    g_scrub_queue = kelo_message_queue_alloc(kScrubQueueLength, sizeof(KeloThread*));
}

KeloThread* kelo_thread_alloc(void) {
    auto* thread = static_cast<KeloThread*>(kelo_malloc(sizeof(KeloThread)));
    init_common(thread);
    return thread;
}

KeloThread* kelo_thread_alloc_ex(const char* name, size_t stack_size, KeloThreadCallback callback, void* context) {
    KeloThread* thread = kelo_thread_alloc();
    kelo_thread_set_name(thread, name);
    kelo_thread_set_stack_size(thread, stack_size);
    kelo_thread_set_callback(thread, callback);
    kelo_thread_set_context(thread, context);
    return thread;
}

// Object and stack come from the pool and are kept for good: freeing, joining and returning from
// the callback each crash for a service. The stack is set directly because
// kelo_thread_set_stack_size allocates from the heap and refuses services.
KeloThread* kelo_thread_alloc_service(const char* name, size_t stack_size, KeloThreadCallback callback, void* context) {
    auto* thread = static_cast<KeloThread*>(memmgr_alloc_from_pool(sizeof(KeloThread)));
    init_common(thread);
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    kelo_thread_set_name(thread, name);
    kelo_thread_set_callback(thread, callback);
    kelo_thread_set_context(thread, context);
    return thread;
}

void kelo_thread_free(KeloThread* thread) {
    check_stopped(thread);
    kelo_check(!thread->is_service);
    kelo_free(thread->name);
    kelo_free(thread->appid);
    kelo_free(thread->stack_buffer);
    kelo_string_free(thread->output.buffer);
    kelo_string_free(thread->input.unread_buffer);
    kelo_free(thread);
}

void kelo_thread_set_name(KeloThread* thread, const char* name) {
    check_stopped(thread);
    kelo_free(thread->name);
    thread->name = copy_text(name);
}

void kelo_thread_set_appid(KeloThread* thread, const char* appid) {
    check_stopped(thread);
    kelo_free(thread->appid);
    thread->appid = copy_text(appid);
}

void kelo_thread_set_stack_size(KeloThread* thread, size_t stack_size) {
    check_stopped(thread);
    kelo_check(!thread->is_service);
    // Multiples of 4 only, as kelo_thread_start gives the kernel the size in words: 2048 bytes
    // become 512.
    kelo_check(stack_size != 0 && stack_size <= kMaxStackSize && stack_size % 4 == 0);
    kelo_free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(kelo_malloc(stack_size));
    thread->stack_size = stack_size;
}

void kelo_thread_set_callback(KeloThread* thread, KeloThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void kelo_thread_set_context(KeloThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void kelo_thread_set_state_callback(KeloThread* thread, KeloThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

void kelo_thread_set_state_context(KeloThread* thread, void* context) {
    check_stopped(thread);
    thread->state_context = context;
}

void kelo_thread_set_priority(KeloThread* thread, KeloThreadPriority priority) {
    check_stopped(thread);
    kelo_check(priority <= KeloThreadPriorityIsr);
    thread->priority = priority;
}

void kelo_thread_set_current_priority(KeloThreadPriority priority) {
    kelo_check(priority <= KeloThreadPriorityIsr);
    vTaskPrioritySet(nullptr, priority);
}

void kelo_thread_set_signal_callback(KeloThread* thread, KeloThreadSignalCallback callback, void* context) {
    kelo_check(thread != nullptr);
    kelo_check(thread->state == KeloThreadStateStopped || thread == kelo_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

KeloThreadSignalCallback kelo_thread_get_signal_callback(KeloThread* thread) {
    kelo_check(thread != nullptr);
    return thread->signal_callback;
}

void kelo_thread_start(KeloThread* thread) {
    kelo_check(thread != nullptr);
    kelo_check(thread->callback != nullptr);
    kelo_check(thread->state == KeloThreadStateStopped);
    kelo_check(thread->stack_size != 0);
    // Has to precede the creation, since a new task of higher priority may run at once and
    // thread_body insists on Starting.
    set_state(thread, KeloThreadStateStarting);
    TaskHandle_t task = xTaskCreateStatic(thread_body, thread->name, thread->stack_size / 4, thread, thread->priority,
                                          thread->stack_buffer, &thread->container);
    // Other functions cast between object and handle, which holds only while the control block
    // sits at the very start of the object.
    kelo_check(task == reinterpret_cast<TaskHandle_t>(thread));
}

// Polls every 2 ticks. A thread that was never started is already stopped, so the call returns at
// once; a service or the caller itself would never get there, hence the checks.
bool kelo_thread_join(KeloThread* thread) {
    kelo_check(thread != nullptr);
    kelo_check(!thread->is_service);
    kelo_check(thread != kelo_thread_get_current());
    while (thread->state != KeloThreadStateStopped) kelo_delay_tick(2);
    return true;
}

KeloThreadState kelo_thread_get_state(KeloThread* thread) {
    kelo_check(thread != nullptr);
    return thread->state;
}

int32_t kelo_thread_get_return_code(KeloThread* thread) {
    kelo_check(thread != nullptr);
    kelo_check(thread->state == KeloThreadStateStopped);
    return thread->ret;
}

KeloThreadId kelo_thread_get_id(KeloThread* thread) {
    kelo_check(thread != nullptr);
    return reinterpret_cast<KeloThreadId>(thread);
}

KeloThread* kelo_thread_get_current(void) {
    if (xTaskGetCurrentTaskHandle() == nullptr) return nullptr;
    return static_cast<KeloThread*>(pvTaskGetThreadLocalStoragePointer(nullptr, KELO_THREAD_TLS_INDEX));
}

KeloThreadId kelo_thread_get_current_id(void) { return xTaskGetCurrentTaskHandle(); }

const char* kelo_thread_get_appid(KeloThreadId thread_id) {
    if (in_isr() || thread_id == nullptr) return "system";
    const auto* thread = static_cast<KeloThread*>(pvTaskGetThreadLocalStoragePointer(thread_id, KELO_THREAD_TLS_INDEX));
    if (thread == nullptr) return "system";
    return thread->appid;
}

void kelo_thread_yield(void) {
    kelo_check(!in_isr());
    taskYIELD();
}

uint32_t kelo_thread_flags_set(KeloThreadId thread_id, uint32_t flags) {
    // Returned values share one word with the error codes, so a flag that overlaps KeloFlagError
    // is refused.
    if (thread_id == nullptr || (flags & KeloFlagError) != 0) return KeloFlagErrorParameter;
    uint32_t previous = 0;
    if (in_isr()) {
        BaseType_t woken = pdFALSE;
        xTaskGenericNotifyFromISR(thread_id, KELO_THREAD_NOTIFY_INDEX_FLAGS, flags, eSetBits, &previous, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskGenericNotify(thread_id, KELO_THREAD_NOTIFY_INDEX_FLAGS, flags, eSetBits, &previous);
    }
    // Computed from the value before the call; the target may already have run and cleared the
    // bits.
    return previous | flags;
}

uint32_t kelo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (in_isr()) return KeloFlagErrorISR;
    if ((flags & KeloFlagError) != 0) return KeloFlagErrorParameter;
    // Only the bits waited for are cleared on leaving the wait; others stay set in the word.
    const uint32_t clear = (options & KeloFlagNoClear) != 0 ? 0 : flags;
    const bool all = (options & KeloFlagWaitAll) != 0;
    const TickType_t start = xTaskGetTickCount();
    TickType_t remaining = timeout;
    uint32_t collected = 0;
    for (;;) {
        uint32_t word = 0;
        if (xTaskNotifyWaitIndexed(KELO_THREAD_NOTIFY_INDEX_FLAGS, 0, clear, &word, remaining) != pdTRUE) {
            return timeout == 0 ? KeloFlagErrorResource : KeloFlagErrorTimeout;
        }
        // Gathered over several passes, because a pass may clear the bits it saw. Waiting for all
        // of 0x3, a first word of 0x1 is kept here, and 0x2 in the next pass completes it.
        collected |= word & flags & kFlagsMask;
        if (all ? (collected & flags) == flags : collected != 0) return collected;
        if (timeout == 0) return KeloFlagErrorResource;
        if (timeout != KeloWaitForever) {
            // Unsigned subtraction stays right when the tick counter wraps. With a timeout of 100,
            // a wake after 30 ticks that does not complete the wait leaves 70.
            const TickType_t elapsed = xTaskGetTickCount() - start;
            remaining = elapsed >= timeout ? 0 : timeout - elapsed;
        }
    }
}

void kelo_thread_scrub(void) {
    for (;;) {
        KeloThread* thread = nullptr;
        kelo_check(kelo_message_queue_get(g_scrub_queue, &thread, KeloWaitForever) == KeloStatusOk);
        // Only the kernel's hold on the task ends here. The control block lies in the object, so
        // its slot can still be read below.
        vTaskDelete(reinterpret_cast<TaskHandle_t>(thread));
        kelo_check(pvTaskGetThreadLocalStoragePointer(reinterpret_cast<TaskHandle_t>(thread),
                                                      KELO_THREAD_TLS_INDEX) == thread);
        // Has to come before Stopped: from that state on the owner may restart or free the object.
        vTaskSetThreadLocalStoragePointer(reinterpret_cast<TaskHandle_t>(thread), KELO_THREAD_TLS_INDEX, nullptr);
        set_state(thread, KeloThreadStateStopped);
    }
}

}  // extern "C"
