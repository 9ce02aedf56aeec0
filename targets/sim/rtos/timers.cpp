// Software timers: the timer service task "TimersSrv" takes commands from its queue and runs the
// callbacks of expired timers, in expiry order.
#include <cstring>
#include <new>

#include "kernel.h"
#include "queue.h"
#include "timers.h"

using rtos::List;
using rtos::ListItem;

// One timer's record, built by init in the caller's StaticTimer_t or in a heap block of that size.
// Timer commands travel through the queue with a pointer to it, and the service task then links
// its item into the active list, unlinks it and runs the callback, so the record has to stay in
// place until its delete command has been processed.
struct tmrTimerControl {
    uint32_t magic;
    bool dynamic;
    bool auto_reload;
    // Follows the list: arm sets it, while a stop, a delete or an expiry clears it.
    bool active;
    const char* name;
    TickType_t period;
    void* id;
    TimerCallbackFunction_t callback;
    ListItem item;  // value: expiry tick (64-bit)
};

// init constructs the record inside a StaticTimer_t, so a larger record would write past the
// caller's buffer.
static_assert(sizeof(tmrTimerControl) <= sizeof(StaticTimer_t), "StaticTimer_t too small for the timer record");

namespace {

constexpr uint32_t kTimerMagic = 0x7131E500;

// The sign of id tells which union member is valid: negative ids carry a function call, the others
// a timer with a tick value or new period.
struct Command {
    BaseType_t id;
    union {
        struct {
            TickType_t value;
            tmrTimerControl* timer;
        } timer;
        struct {
            PendedFunction_t function;
            void* parameter1;
            uint32_t parameter2;
        } call;
    };
};

struct TimerService {
    List active;  // sorted by expiry
    QueueHandle_t queue = nullptr;
    TaskHandle_t task = nullptr;
    StaticQueue_t queue_record;
    uint8_t queue_storage[configTIMER_QUEUE_LENGTH * sizeof(Command)];
};

TimerService s;

// Asserts on a null handle and on a record whose magic a processed delete has cleared.
void check(const tmrTimerControl* t) { configASSERT(t != nullptr && t->magic == kTimerMagic); }

uint64_t now() { return rtos::tick_count64(); }

// Widens a 32-bit tick taken at most one wrap ago to the kernel's 64-bit count.
uint64_t widen(TickType_t tick) {
    // Takes the upper half from the present count and steps back one wrap if that lands in the
    // future. With a count of 0x100000005, tick 0xFFFFFFF0 first becomes 0x1FFFFFFF0 and then
    // 0xFFFFFFF0.
    const uint64_t n = now();
    uint64_t wide = (n & ~0xFFFFFFFFULL) | tick;
    if (wide > n) wide -= 0x100000000ULL;
    return wide;
}

// Also moves a timer that is already armed: the item leaves the list before its value changes,
// because the list is sorted by that value. On a first start the item is in no list yet.
void arm(tmrTimerControl* t, uint64_t expiry) {
    List::remove(&t->item);
    t->item.value = expiry;
    s.active.insert_sorted(&t->item);
    t->active = true;
}

// Runs an expired timer; an auto-reload timer runs once per period it missed and is armed again.
void expire(tmrTimerControl* t, uint64_t expiry) {
    List::remove(&t->item);
    t->active = false;
    if (t->auto_reload) {
        uint64_t next = expiry + t->period;
        // Catches up on missed periods without shifting the phase. With expiry 100, period 10 and
        // a count of 125, the loop runs the callback for 110 and 120 and arms the timer for 130;
        // the call after the block makes the third run.
        while (next <= now()) {
            t->callback(t);
            next += t->period;
        }
        arm(t, next);
    }
    t->callback(t);
}

// Counts the period from the tick at which the command was given, not from when the task handles
// it. From 1000 with period 50, a command handled at 1060 is already due and expires at once, with
// 1050 as its expiry.
void start(tmrTimerControl* t, TickType_t from) {
    const uint64_t expiry = widen(from) + t->period;
    if (expiry <= now()) expire(t, expiry);
    else arm(t, expiry);
}

void process(const Command& c) {
    // Has to come before c.timer is read, since a pended call fills the other union member.
    if (c.id < 0) {
        c.call.function(c.call.parameter1, c.call.parameter2);
        return;
    }
    tmrTimerControl* t = c.timer.timer;
    if (t->magic != kTimerMagic) return;  // deleted meanwhile
    switch (c.id) {
        case tmrCOMMAND_START:
        case tmrCOMMAND_START_FROM_ISR:
        case tmrCOMMAND_RESET:
        case tmrCOMMAND_RESET_FROM_ISR: start(t, c.timer.value); break;
        case tmrCOMMAND_STOP:
        case tmrCOMMAND_STOP_FROM_ISR:
            List::remove(&t->item);
            t->active = false;
            break;
        case tmrCOMMAND_CHANGE_PERIOD:
        case tmrCOMMAND_CHANGE_PERIOD_FROM_ISR:
            configASSERT(c.timer.value > 0);
            t->period = c.timer.value;
            // The new period counts from the moment of processing, and a stopped timer is started
            // by it too.
            arm(t, now() + t->period);
            break;
        case tmrCOMMAND_DELETE:
            List::remove(&t->item);
            t->active = false;
            t->magic = 0;
#if configSUPPORT_DYNAMIC_ALLOCATION
            if (t->dynamic) vPortFree(t);
#endif
            break;
        default: configASSERT(0);
    }
}

// Callbacks, pended functions and list changes take turns in this one task, so one that blocks
// delays the others.
void timer_task(void*) {
    for (;;) {
        TickType_t wait = portMAX_DELAY;
        if (!s.active.empty()) {
            const uint64_t expiry = s.active.head->value;
            // Due timers go before waiting commands, and after each one the head is read again,
            // since expire may have put a timer back in the list.
            if (expiry <= now()) {
                expire(s.active.front_owner<tmrTimerControl>(), expiry);
                continue;
            }
            wait = static_cast<TickType_t>(expiry - now());
        }
        Command c;
        if (xQueueReceive(s.queue, &c, wait) == pdPASS) {
            // Empties the queue before looking at the list again, so commands already waiting take
            // effect before the next expiry is judged.
            do {
                process(c);
            } while (xQueueReceive(s.queue, &c, 0) == pdPASS);
        }
    }
}

// The command queue exists from the first timer on, so that commands given before the scheduler starts
// wait for the service task.
void create_queue() {
    if (s.queue == nullptr)
        s.queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Command), s.queue_storage, &s.queue_record);
}

tmrTimerControl* init(void* memory, const char* name, TickType_t period, BaseType_t auto_reload, void* id,
                      TimerCallbackFunction_t callback) {
    configASSERT(period > 0 && callback != nullptr);
    create_queue();
    // Value initialisation leaves active and dynamic false: a new timer is dormant until a start,
    // reset or period change is processed.
    auto* t = new (memory) tmrTimerControl{};
    t->magic = kTimerMagic;
    t->name = name;
    t->period = period;
    t->auto_reload = auto_reload != pdFALSE;
    t->id = id;
    t->callback = callback;
    // The service task gets from the list head back to the record through this pointer.
    t->item.owner = t;
    return t;
}

}  // namespace

namespace rtos {
// Forgets the armed timers without running them. The queue handle has to be cleared too, because
// create_queue builds a queue only when it is null.
void timers_reset() {
    s.active = List{};
    s.queue = nullptr;
    s.task = nullptr;
}
}  // namespace rtos

extern "C" {

BaseType_t xTimerCreateTimerTask(void) {
    // The task receives from this queue as soon as it runs, so the queue comes first; it may
    // already exist if a timer was created earlier.
    create_queue();
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    if (tcb == nullptr || stack == nullptr) return pdFAIL;
    s.task = xTaskCreateStatic(timer_task, configTIMER_SERVICE_TASK_NAME, depth, nullptr, configTIMER_TASK_PRIORITY,
                               stack, tcb);
    return s.task != nullptr ? pdPASS : pdFAIL;
}

TimerHandle_t xTimerCreateStatic(const char* name, const TickType_t period, const BaseType_t auto_reload,
                                 void* const id, TimerCallbackFunction_t callback, StaticTimer_t* buffer) {
    rtos::KernelCall call;
    configASSERT(buffer != nullptr);
    return init(buffer, name, period, auto_reload, id, callback);
}

#if configSUPPORT_DYNAMIC_ALLOCATION
TimerHandle_t xTimerCreate(const char* name, const TickType_t period, const BaseType_t auto_reload, void* const id,
                           TimerCallbackFunction_t callback) {
    rtos::KernelCall call;
    void* memory = pvPortMalloc(sizeof(StaticTimer_t));
    if (memory == nullptr) return nullptr;
    tmrTimerControl* t = init(memory, name, period, auto_reload, id, callback);
    // Set after init, which starts the record with false; the delete command frees the block only
    // when this is true.
    t->dynamic = true;
    return t;
}
#endif

// Success means that the command was queued; the timer changes when the service task gets to it.
BaseType_t xTimerGenericCommand(TimerHandle_t t, const BaseType_t id, const TickType_t value, BaseType_t* const woken,
                                const TickType_t ticks) {
    rtos::KernelCall call;
    check(t);
    if (s.queue == nullptr) return pdFAIL;
    Command c{};
    c.id = id;
    c.timer.value = value;
    c.timer.timer = t;
    if (id >= tmrFIRST_FROM_ISR_COMMAND) return xQueueGenericSendFromISR(s.queue, &c, woken, queueSEND_TO_BACK);
    // Without a running scheduler a full queue fails at once, whatever wait was asked for.
    const TickType_t wait = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING ? ticks : 0;
    return xQueueGenericSend(s.queue, &c, wait, queueSEND_TO_BACK);
}

void* pvTimerGetTimerID(const TimerHandle_t t) {
    rtos::KernelCall call;
    check(t);
    return t->id;
}

void vTimerSetTimerID(TimerHandle_t t, void* id) {
    rtos::KernelCall call;
    check(t);
    t->id = id;
}

// Shows what the service task has processed so far: a start still in the queue reads as pdFALSE.
BaseType_t xTimerIsTimerActive(TimerHandle_t t) {
    rtos::KernelCall call;
    check(t);
    return t->active ? pdTRUE : pdFALSE;
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) { return s.task; }

TickType_t xTimerGetPeriod(TimerHandle_t t) {
    rtos::KernelCall call;
    check(t);
    return t->period;
}

TickType_t xTimerGetExpiryTime(TimerHandle_t t) {
    rtos::KernelCall call;
    check(t);
    // Keeps the low 32 bits, so an expiry of 0x100000010 is reported as 0x10.
    return static_cast<TickType_t>(t->item.value);
}

const char* pcTimerGetName(TimerHandle_t t) {
    rtos::KernelCall call;
    check(t);
    return t->name;
}

void vTimerSetReloadMode(TimerHandle_t t, const BaseType_t auto_reload) {
    rtos::KernelCall call;
    check(t);
    // Written directly, not queued. expire reads it at the next expiry, so switching it off makes
    // that run the last one.
    t->auto_reload = auto_reload != pdFALSE;
}

UBaseType_t uxTimerGetReloadMode(TimerHandle_t t) {
    rtos::KernelCall call;
    check(t);
    return t->auto_reload ? 1 : 0;
}

// The function runs in the service task, in queue order with the timer commands. The queue must
// exist already, through a created timer or the service task.
BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* p1, uint32_t p2, TickType_t ticks) {
    rtos::KernelCall call;
    configASSERT(s.queue != nullptr && function != nullptr);
    Command c{};
    c.id = tmrCOMMAND_EXECUTE_CALLBACK;
    c.call.function = function;
    c.call.parameter1 = p1;
    c.call.parameter2 = p2;
    return xQueueGenericSend(s.queue, &c, ticks, queueSEND_TO_BACK);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* p1, uint32_t p2, BaseType_t* woken) {
    configASSERT(s.queue != nullptr && function != nullptr);
    Command c{};
    c.id = tmrCOMMAND_EXECUTE_CALLBACK_FROM_ISR;
    c.call.function = function;
    c.call.parameter1 = p1;
    c.call.parameter2 = p2;
    return xQueueGenericSendFromISR(s.queue, &c, woken, queueSEND_TO_BACK);
}

}  // extern "C"
