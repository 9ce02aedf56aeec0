// The processor model: virtual time, the device event queue, the interrupt controller and the run.
#include <sys/mman.h>
#include <time.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "cpu_internal.h"

namespace sim {

namespace {

constexpr int kExternalBase = 16;
constexpr int kThreadPriority = 256;  // execution priority of thread mode: below every exception
constexpr Nanos kCycleCounterReadCost = 50;  // 8 core cycles per read of the cycle counter

struct Active {
    int exception;
    int priority;  // 8-bit priority value
};

struct Irq {
    IrqHandler handler = nullptr;
    uint8_t priority = 0;  // 0..15
    bool enabled = false;
    bool pending = false;
};

struct Cpu {
    BootConfig config;
    bool running = false;
    RunResult result;

    Nanos now = 0;
    uint64_t last_tick_seen = 0;  // tick boundaries up to this one have pended SysTick
    timespec wall_start{};

    // Events ordered by (time, scheduling order); EventId is the scheduling order.
    std::map<std::pair<Nanos, EventId>, std::function<void()>> events;
    std::unordered_map<EventId, Nanos> event_times;
    EventId next_event_id = 1;

    std::array<Irq, kExternalIrqCount> irqs{};
    int pending_lines = 0;
    bool systick_enabled = false;
    bool systick_pending = false;
    uint8_t systick_priority = 15;
    bool pendsv_pending = false;
    bool primask = false;
    uint8_t basepri = 0;
    std::vector<Active> active;
    int in_device_event = 0;  // device callbacks run to completion before the processor reacts
    int holding_pendsv = 0;   // the interrupts due at one moment are taken before the switch they cause

    KernelHooks hooks;
    char stall_reason[192] = {};  // written in a signal handler, so not a std::string
};

Cpu g_cpu;

int priority_byte(uint8_t level) { return level << (8 - kPriorityBits); }

int execution_priority() {
    int p = g_cpu.active.empty() ? kThreadPriority : g_cpu.active.back().priority;
    if (g_cpu.basepri != 0 && g_cpu.basepri < p) p = g_cpu.basepri;
    if (g_cpu.primask) p = 0;
    return p;
}

void deliver(int exception, int priority) {
    g_cpu.active.push_back({exception, priority});
    IrqHandler handler = nullptr;
    if (exception == kExceptionSysTick) {
        g_cpu.systick_pending = false;
        handler = g_cpu.hooks.systick;
    } else {
        Irq& irq = g_cpu.irqs[exception - kExternalBase];
        irq.pending = false;
        --g_cpu.pending_lines;
        handler = irq.handler;
    }
    if (handler == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "unhandled exception %d", exception);
        halt(text);
    }
    handler();
    g_cpu.active.pop_back();
}

uint64_t current_tick() { return g_cpu.now / kTickPeriod; }

Nanos next_event_time() { return g_cpu.events.empty() ? kNever : g_cpu.events.begin()->first.first; }

Nanos next_tick_time() {
    if (!g_cpu.systick_enabled || g_cpu.hooks.next_tick_needed == nullptr) return kNever;
    uint64_t tick = g_cpu.hooks.next_tick_needed();
    if (tick == UINT64_MAX) return kNever;
    // A tick that is due already is pending; keep time moving to the boundary after it.
    if (tick <= current_tick()) tick = current_tick() + 1;
    return tick * kTickPeriod;
}

void pace_to(Nanos t) {
    timespec target = g_cpu.wall_start;
    const double wall = static_cast<double>(t) / g_cpu.config.pacing;
    const auto ns = static_cast<uint64_t>(wall);
    target.tv_sec += static_cast<time_t>(ns / kSecond);
    target.tv_nsec += static_cast<long>(ns % kSecond);
    if (target.tv_nsec >= 1000000000L) {
        target.tv_sec += 1;
        target.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) != 0) {
    }
}

// Moves the clock to t. A crossed tick boundary is taken first (the tick interrupt runs before
// anything else that happens at t), then the device events due by t run. A context switch asked for
// by the tick waits until the interrupts those events raise have been taken, as on the chip, where
// PendSV comes after every pending interrupt.
void move_time(Nanos t) {
    if (t > g_cpu.config.time_limit) {
        g_cpu.now = g_cpu.config.time_limit;
        end_run(RunEnd::TimeLimit, "simulated time limit reached");
    }
    if (g_cpu.config.pacing > 0.0 && t > g_cpu.now) pace_to(t);
    if (t > g_cpu.now) g_cpu.now = t;
    ++g_cpu.holding_pendsv;
    if (g_cpu.systick_enabled && current_tick() > g_cpu.last_tick_seen) {
        g_cpu.last_tick_seen = current_tick();
        g_cpu.systick_pending = true;
        take_pending_interrupts();
    }
    ++g_cpu.in_device_event;
    while (!g_cpu.events.empty() && g_cpu.events.begin()->first.first <= g_cpu.now) {
        auto it = g_cpu.events.begin();
        std::function<void()> callback = std::move(it->second);
        g_cpu.event_times.erase(it->first.second);
        g_cpu.events.erase(it);
        callback();
    }
    --g_cpu.in_device_event;
    --g_cpu.holding_pendsv;  // the caller takes what is pending now
}

}  // namespace

const char* run_end_name(RunEnd end) {
    switch (end) {
        case RunEnd::Finished: return "finished";
        case RunEnd::Halted: return "halted";
        case RunEnd::Reset: return "reset";
        case RunEnd::TimeLimit: return "time limit";
        case RunEnd::Stopped: return "stopped";
        case RunEnd::Idle: return "idle";
        case RunEnd::Stalled: return "stalled";
    }
    return "?";
}

// ---- Run lifecycle ---------------------------------------------------------------------------

static void reset_entry(void*) {
    if (g_cpu.config.setup) g_cpu.config.setup();
    g_cpu.config.reset_entry();
    halt("main returned");
}

RunResult boot(const BootConfig& config) {
    if (g_cpu.running) {
        std::fprintf(stderr, "sim: boot() while a run is active\n");
        std::abort();
    }
    g_cpu = Cpu{};
    g_cpu.config = config;
    g_cpu.running = true;
    std::memset(ram_memory(), 0, kRamSize);
    clock_gettime(CLOCK_MONOTONIC, &g_cpu.wall_start);
    Context* reset = context_create(reset_entry, nullptr);
    detail::stall_watch_start(config.stall_limit);
    detail::contexts_enter_from_host(reset);
    detail::stall_watch_stop();
    // The run has ended: nothing of it is ever resumed.
    detail::contexts_free_all();
    if (g_cpu.result.end == RunEnd::Stalled) g_cpu.result.reason = g_cpu.stall_reason;
    RunResult result = std::move(g_cpu.result);
    result.time = g_cpu.now;
    g_cpu = Cpu{};
    return result;
}

void end_run(RunEnd end, std::string_view reason, ResetKind reset) {
    g_cpu.result.end = end;
    g_cpu.result.reason = reason;
    g_cpu.result.reset = reset;
    g_cpu.running = false;
    detail::contexts_return_to_host();
}

void halt(std::string_view reason) { end_run(RunEnd::Halted, reason); }

namespace detail {

namespace {

// Appends to a fixed buffer without allocating (the stall reason is written in a signal handler).
struct Text {
    char* data;
    size_t size;
    size_t used = 0;
    void add(const char* s) {
        while (*s != '\0' && used + 1 < size) data[used++] = *s++;
        data[used] = '\0';
    }
    void add(uint64_t n) {
        char digits[21];
        char* first = digits + sizeof digits;
        *--first = '\0';
        do *--first = static_cast<char>('0' + n % 10); while ((n /= 10) != 0);
        add(first);
    }
};

}  // namespace

void end_run_stalled() {
    Text text{g_cpu.stall_reason, sizeof g_cpu.stall_reason};
    text.add("simulated time stopped at ");
    text.add(g_cpu.now);
    text.add(" ns while ");
    const char* task = g_cpu.hooks.running_task_name != nullptr ? g_cpu.hooks.running_task_name() : nullptr;
    if (g_cpu.in_device_event != 0) {
        text.add("a device event ran");
    } else if (!g_cpu.active.empty()) {
        text.add("the handler of exception ");
        text.add(static_cast<uint64_t>(g_cpu.active.back().exception));
        text.add(" ran");
    } else if (task != nullptr) {
        text.add("task \"");
        text.add(task);
        text.add("\" ran");
    } else {
        text.add("the reset context ran");
    }
    text.add(" without waiting");
    g_cpu.result.end = RunEnd::Stalled;
    g_cpu.running = false;
    contexts_return_to_host();
}

}  // namespace detail

void system_reset(ResetKind kind) { end_run(RunEnd::Reset, "device reset", kind); }

bool running() { return g_cpu.running; }

void console_write(const void* data, size_t size) {
    if (size == 0) return;
    std::string_view chunk(static_cast<const char*>(data), size);
    g_cpu.result.console.append(chunk);
    if (g_cpu.config.echo_console) {
        std::fwrite(data, 1, size, stdout);
        std::fflush(stdout);
    }
    if (g_cpu.config.console_watcher) g_cpu.config.console_watcher(chunk);
}

const std::string& console_text() { return g_cpu.result.console; }


// ---- Time and events -------------------------------------------------------------------------

Nanos now() { return g_cpu.now; }

uint32_t cycle_counter() {
    busy_wait(kCycleCounterReadCost);
    return static_cast<uint32_t>(g_cpu.now * (kCoreClockHz / 1000000) / 1000);
}

EventId schedule_at(Nanos when, std::function<void()> callback) {
    if (when < g_cpu.now) when = g_cpu.now;
    EventId id = g_cpu.next_event_id++;
    g_cpu.events.emplace(std::make_pair(when, id), std::move(callback));
    g_cpu.event_times.emplace(id, when);
    return id;
}

EventId schedule_in(Nanos delay, std::function<void()> callback) {
    return schedule_at(g_cpu.now + delay, std::move(callback));
}

bool cancel_event(EventId id) {
    auto it = g_cpu.event_times.find(id);
    if (it == g_cpu.event_times.end()) return false;
    g_cpu.events.erase(std::make_pair(it->second, id));
    g_cpu.event_times.erase(it);
    return true;
}

namespace {

// The next point at which something happens, up to `limit`. Before a device event the clock stops at
// the last tick boundary first, so that the tick count is current for whatever the event starts.
Nanos next_stop(Nanos limit) {
    Nanos next = limit;
    if (Nanos e = next_event_time(); e < next) next = e;
    if (Nanos t = next_tick_time(); t < next) next = t;
    if (g_cpu.systick_enabled && next != kNever) {
        const Nanos boundary = next / kTickPeriod * kTickPeriod;
        if (boundary > g_cpu.now && boundary / kTickPeriod > g_cpu.last_tick_seen) next = boundary;
    }
    return next;
}

}  // namespace

void busy_wait(Nanos duration) {
    const Nanos target = g_cpu.now + duration;
    // Nothing falls due on the way (no event, no tick boundary): only the clock moves. Kernel calls
    // charge their cost here, so this is the common case.
    if (target < next_event_time() && target / kTickPeriod == g_cpu.now / kTickPeriod &&
        g_cpu.config.pacing == 0.0 && target <= g_cpu.config.time_limit) {
        g_cpu.now = target;
        return;
    }
    while (g_cpu.now < target) {
        move_time(next_stop(target));
        take_pending_interrupts();
    }
}

void wait_for_interrupt() {
    take_pending_interrupts();
    if (g_cpu.primask) halt("processor halted with interrupts disabled");
    const Nanos next = next_stop(kNever);
    if (next == kNever) end_run(RunEnd::Idle, "nothing left to do: every task waits forever and no event is pending");
    move_time(next);
    take_pending_interrupts();
}

// ---- Interrupts ------------------------------------------------------------------------------

namespace nvic {

static Irq& line(int irq) {
    if (irq < 0 || irq >= kExternalIrqCount) {
        char text[64];
        std::snprintf(text, sizeof text, "interrupt line %d does not exist", irq);
        halt(text);
    }
    return g_cpu.irqs[irq];
}

void set_handler(int irq, IrqHandler handler) { line(irq).handler = handler; }
IrqHandler get_handler(int irq) { return line(irq).handler; }
void set_priority(int irq, uint8_t priority) { line(irq).priority = priority & ((1u << kPriorityBits) - 1); }
uint8_t get_priority(int irq) { return line(irq).priority; }

void enable(int irq) {
    line(irq).enabled = true;
    take_pending_interrupts();
}

void disable(int irq) { line(irq).enabled = false; }
bool is_enabled(int irq) { return line(irq).enabled; }

void set_pending(int irq) {
    Irq& l = line(irq);
    if (!l.pending) {
        l.pending = true;
        ++g_cpu.pending_lines;
    }
    take_pending_interrupts();
}

void clear_pending(int irq) {
    Irq& l = line(irq);
    if (l.pending) {
        l.pending = false;
        --g_cpu.pending_lines;
    }
}

bool is_pending(int irq) { return line(irq).pending; }

}  // namespace nvic

void run_fault(int exception, IrqHandler handler) {
    g_cpu.active.push_back({exception, -1});
    handler();
    g_cpu.active.pop_back();
}

int active_exception() { return g_cpu.active.empty() ? 0 : g_cpu.active.back().exception; }
bool in_interrupt() { return !g_cpu.active.empty(); }

void disable_interrupts() { g_cpu.primask = true; }

void enable_interrupts() {
    g_cpu.primask = false;
    take_pending_interrupts();
}

bool interrupts_disabled() { return g_cpu.primask; }
uint8_t get_basepri() { return g_cpu.basepri; }

void set_basepri(uint8_t value) {
    const bool lowered = value == 0 || (g_cpu.basepri != 0 && value > g_cpu.basepri);
    g_cpu.basepri = value;
    if (lowered) take_pending_interrupts();
}

void set_kernel_hooks(const KernelHooks& hooks) { g_cpu.hooks = hooks; }

void start_systick() {
    g_cpu.systick_enabled = true;
    g_cpu.last_tick_seen = current_tick();
}

void set_systick_priority(uint8_t priority) { g_cpu.systick_priority = priority & 0xF; }

void pend_pendsv() {
    g_cpu.pendsv_pending = true;
    take_pending_interrupts();
}

void take_pending_interrupts() {
    if (g_cpu.in_device_event != 0) return;  // taken once the device callbacks are done
    for (;;) {
        if (g_cpu.pending_lines != 0 || g_cpu.systick_pending) {
            int best = -1;
            int best_priority = execution_priority();
            if (g_cpu.systick_pending && priority_byte(g_cpu.systick_priority) < best_priority) {
                best = kExceptionSysTick;
                best_priority = priority_byte(g_cpu.systick_priority);
            }
            for (int i = 0; i < kExternalIrqCount && g_cpu.pending_lines != 0; ++i) {
                const Irq& l = g_cpu.irqs[i];
                if (l.pending && l.enabled && priority_byte(l.priority) < best_priority) {
                    best = kExternalBase + i;
                    best_priority = priority_byte(l.priority);
                }
            }
            if (best >= 0) {
                deliver(best, best_priority);
                continue;
            }
        }
        // PendSV has the lowest priority: it runs only in thread mode with nothing masked.
        if (g_cpu.pendsv_pending && g_cpu.active.empty() && !g_cpu.primask && g_cpu.basepri == 0 &&
            g_cpu.holding_pendsv == 0 && g_cpu.hooks.pendsv != nullptr) {
            g_cpu.pendsv_pending = false;
            g_cpu.hooks.pendsv();
            continue;
        }
        return;
    }
}

SavedRegisters registers() {
    // The model keeps no register file; a crash report shows these fixed values.
    SavedRegisters regs{};
    return regs;
}

// ---- Memory map ------------------------------------------------------------------------------

namespace {

struct Memories {
    uint8_t* flash = nullptr;
    uint8_t* ram = nullptr;
    bool fixed = true;
};

uint8_t* map_region(uintptr_t address, size_t size, bool& fixed) {
    void* p = mmap(reinterpret_cast<void*>(address), size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED || reinterpret_cast<uintptr_t>(p) != address) {
        if (p != MAP_FAILED) munmap(p, size);
        fixed = false;
        p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::perror("sim: memory map");
            std::abort();
        }
    }
    return static_cast<uint8_t*>(p);
}

Memories& memories() {
    static Memories m = [] {
        Memories r;
        r.flash = map_region(kFlashBase, kFlashSize, r.fixed);
        std::memset(r.flash, 0xFF, kFlashSize);  // erased flash reads as ones
        r.ram = map_region(kRamBase, kRamSize, r.fixed);
        return r;
    }();
    return m;
}

}  // namespace

uint8_t* backup_sram_memory() {
    static uint8_t backup[kBackupSramSize];
    return backup;
}

bool is_model_memory(uintptr_t base, size_t size) {
    auto inside = [base, size](const uint8_t* start, size_t length) {
        const auto s = reinterpret_cast<uintptr_t>(start);
        return base >= s && size <= length && base - s <= length - size;
    };
    return inside(ram_memory(), kRamSize) || inside(flash_memory(), kFlashSize) ||
           inside(backup_sram_memory(), kBackupSramSize);
}

uint8_t* flash_memory() { return memories().flash; }
uint8_t* ram_memory() { return memories().ram; }
bool memory_at_chip_addresses() { return memories().fixed; }

}  // namespace sim
