// The processor model: virtual time, the device event queue, exceptions and the interrupt
// controller, the fault status, the MPU and the run.
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

#include "cpu_internal.h"

namespace sim {

namespace {

constexpr int kExternalBase = 16;
constexpr int kThreadPriority = 256;  // execution priority of thread mode: below every exception
constexpr int kHardFaultPriority = -1;
constexpr int kNmiPriority = -2;
// A level-sensitive line taken again this many times in a row, its handler never lowering it, is a
// handler that does not clear its source: the processor would never leave it.
constexpr uint32_t kStormLimit = 1000000;

struct Active {
    int exception;
    int priority;  // 8-bit priority value, or -1 / -2
};

struct Irq {
    uint8_t priority = 0;  // 0..15
    bool enabled = false;
    bool pending = false;
    bool active = false;
    bool level = false;
};

// A read-only MPU region whose bytes are watched (see mpu_write).
struct Watch {
    uintptr_t base = 0;
    std::vector<uint8_t> copy;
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
    // Callbacks being run (events may run others inside them): a run that ends inside one abandons its
    // frames, and the callback stays owned here until the next boot instead of leaking.
    std::deque<std::function<void()>> running_events;

    std::array<Irq, kExternalIrqCount> irqs{};
    int pending_lines = 0;
    std::array<uint32_t, (kExternalIrqCount + 31) / 32> pending_bits{};  // lines with `pending`, for the scan
    bool systick_enabled = false;
    bool systick_pending = false;
    bool pendsv_pending = false;
    bool nmi_level = false;
    bool nmi_pending = false;
    bool primask = false;
    uint8_t basepri = 0;
    Nanos masked_since = kNever;  // when PRIMASK or BASEPRI last began to mask interrupts
    std::array<uint8_t, 16> system_priority{};  // SHPR bytes of exceptions 4..15
    std::vector<Active> active;
    int hold = 0;  // device callbacks and register accesses complete before the processor reacts
    int holding_pendsv = 0;   // the interrupts due at one moment are taken before the switch they cause
    // The kernel's switch runs as PendSV does on the chip (with the kernel's interrupts masked): the
    // register accesses of its hooks take no interrupt until it has switched.
    bool switching = false;

    uint32_t vtor = 0;
    IrqHandler* vectors = nullptr;  // the table VTOR points at, in host memory

    int storm_exception = 0;
    uint32_t storm_count = 0;

    FaultStatus faults;
    MpuState mpu;
    std::array<Watch, kMpuRegions> watches;

    KernelHooks hooks;
    char stall_reason[192] = {};  // written in a signal handler, so not a std::string
};

Cpu g_cpu;
Nanos g_last_run_time = 0;
// The processor's own vector table (static, so that it has a bus address in the image window).
IrqHandler g_boot_vectors[kVectorCount];

int priority_byte(uint8_t level) { return level << (8 - kPriorityBits); }

void mark_pending(int line, bool pending) {
    Irq& irq = g_cpu.irqs[line];
    if (irq.pending == pending) return;
    irq.pending = pending;
    g_cpu.pending_lines += pending ? 1 : -1;
    const uint32_t bit = 1u << (line % 32);
    if (pending) g_cpu.pending_bits[line / 32] |= bit;
    else g_cpu.pending_bits[line / 32] &= ~bit;
}

int execution_priority() {
    int p = g_cpu.active.empty() ? kThreadPriority : g_cpu.active.back().priority;
    if (g_cpu.basepri != 0 && g_cpu.basepri < p) p = g_cpu.basepri;
    if (g_cpu.primask && p > 0) p = 0;
    return p;
}

IrqHandler vector(int exception) { return g_cpu.vectors != nullptr ? g_cpu.vectors[exception] : nullptr; }

[[noreturn]] void no_handler(int exception) {
    char text[96];
    std::snprintf(text, sizeof text, "no handler for exception %d in the vector table at 0x%08X", exception,
                  static_cast<unsigned>(g_cpu.vtor));
    halt(text);
}

// A level-sensitive request that is still high when its handler returns is taken again; a storm of
// such re-entries means the handler never clears its source.
void note_exit(int exception, bool still_high) {
    if (!still_high) {
        if (g_cpu.storm_exception == exception) g_cpu.storm_count = 0;
        return;
    }
    if (g_cpu.storm_exception != exception) {
        g_cpu.storm_exception = exception;
        g_cpu.storm_count = 0;
    }
    if (++g_cpu.storm_count >= kStormLimit) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "interrupt storm: exception %d taken %u times in a row, its handler never clears its source",
                      exception, kStormLimit);
        halt(text);
    }
}

void deliver(int exception, int priority) {
    if (exception == kExceptionSysTick) {
        g_cpu.systick_pending = false;
    } else if (exception == kExceptionNmi) {
        g_cpu.nmi_pending = false;
    } else {
        Irq& irq = g_cpu.irqs[exception - kExternalBase];
        mark_pending(exception - kExternalBase, false);
        irq.active = true;
    }
    const IrqHandler handler = vector(exception);
    if (handler == nullptr) no_handler(exception);
    g_cpu.active.push_back({exception, priority});
    handler();
    g_cpu.active.pop_back();
    if (exception == kExceptionNmi) {
        if (g_cpu.nmi_level) g_cpu.nmi_pending = true;
        note_exit(exception, g_cpu.nmi_level);
    } else if (exception >= kExternalBase) {
        Irq& irq = g_cpu.irqs[exception - kExternalBase];
        irq.active = false;
        if (irq.level) mark_pending(exception - kExternalBase, true);
        note_exit(exception, irq.level);
    }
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
    ++g_cpu.hold;
    while (!g_cpu.events.empty() && g_cpu.events.begin()->first.first <= g_cpu.now) {
        auto it = g_cpu.events.begin();
        std::function<void()>& callback = g_cpu.running_events.emplace_back(std::move(it->second));
        g_cpu.event_times.erase(it->first.second);
        g_cpu.events.erase(it);
        callback();
        g_cpu.running_events.pop_back();
    }
    --g_cpu.hold;
    --g_cpu.holding_pendsv;  // the caller takes what is pending now
}

void install_null_fault_handler();
void clear_reset_data();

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
        case RunEnd::Jumped: return "jumped";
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
    install_null_fault_handler();
    clear_reset_data();
    g_cpu = Cpu{};
    g_cpu.config = config;
    g_cpu.running = true;
    std::memset(ram_memory(), 0, kRamSize);
    std::memset(g_boot_vectors, 0, sizeof g_boot_vectors);
    uint32_t table = 0;
    if (!bus_address_of(config.vector_table != nullptr ? config.vector_table : g_boot_vectors, &table)) {
        std::fprintf(stderr, "sim: the vector table is outside the bus's reach\n");
        std::abort();
    }
    set_vector_table_address(table);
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
    g_last_run_time = g_cpu.now;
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
    if (g_cpu.hold != 0) {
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

Nanos last_run_time() { return g_last_run_time; }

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
    // Nothing falls due on the way (no event, no tick boundary): only the clock moves. Kernel calls and
    // register accesses charge their cost here, so this is the common case.
    if (target < next_event_time() && (!g_cpu.systick_enabled || target / kTickPeriod == g_cpu.now / kTickPeriod) &&
        g_cpu.config.pacing == 0.0 && target <= g_cpu.config.time_limit) {
        g_cpu.now = target;
        return;
    }
    while (g_cpu.now < target) {
        move_time(next_stop(target));
        take_pending_interrupts();
    }
}

bool busy_wait_for_next_event() {
    // The host's time limit is no event: waiting only for it is waiting for nothing.
    Nanos next = next_stop(kNever);
    if (next == kNever) return false;
    if (next <= g_cpu.now) next = g_cpu.now + 1;
    busy_wait(next - g_cpu.now);
    return true;
}

void wait_for_interrupt() {
    take_pending_interrupts();
    if (g_cpu.primask) halt("processor halted with interrupts disabled");
    const Nanos next = next_stop(kNever);
    if (next == kNever) end_run(RunEnd::Idle, "nothing left to do: every task waits forever and no event is pending");
    move_time(next);
    take_pending_interrupts();
}

// ---- Exceptions and interrupts ---------------------------------------------------------------

uint32_t vector_table_address() { return g_cpu.vtor; }

void set_vector_table_address(uint32_t bus_address) {
    g_cpu.vtor = bus_address;
    // Only a table in the host program holds handlers the virtual board can call; one in the chip's
    // memories (an image's, after a jump) holds chip addresses.
    const bool in_program = bus_address >= kWindowImageBase && bus_address < kWindowStackBase;
    g_cpu.vectors = in_program
                        ? static_cast<IrqHandler*>(host_address_of(bus_address, sizeof(IrqHandler) * kVectorCount))
                        : nullptr;
}

void set_boot_vector(int exception, IrqHandler handler) {
    if (exception < 0 || exception >= kVectorCount) halt("boot vector out of range");
    g_boot_vectors[exception] = handler;
}

namespace nvic {

static Irq& line(int irq) {
    if (irq < 0 || irq >= kExternalIrqCount) {
        char text[64];
        std::snprintf(text, sizeof text, "interrupt line %d does not exist", irq);
        halt(text);
    }
    return g_cpu.irqs[irq];
}

void set_handler(int irq, IrqHandler handler) {
    line(irq);
    set_boot_vector(kExternalBase + irq, handler);
}

void set_priority(int irq, uint8_t priority) { line(irq).priority = priority & ((1u << kPriorityBits) - 1); }
uint8_t get_priority(int irq) { return line(irq).priority; }

void enable(int irq) {
    line(irq).enabled = true;
    take_pending_interrupts();
}

void disable(int irq) { line(irq).enabled = false; }
bool is_enabled(int irq) { return line(irq).enabled; }

void set_pending(int irq) {
    line(irq);
    mark_pending(irq, true);
    take_pending_interrupts();
}

void clear_pending(int irq) {
    line(irq);
    mark_pending(irq, false);
}

bool is_pending(int irq) { return line(irq).pending; }
bool is_active(int irq) { return line(irq).active; }

void set_level(int irq, bool high) {
    Irq& l = line(irq);
    l.level = high;
    // While its handler runs the request waits for the handler's return.
    if (high && !l.active) set_pending(irq);
}

bool level(int irq) { return line(irq).level; }

}  // namespace nvic

void set_nmi_level(bool high) {
    g_cpu.nmi_level = high;
    const bool in_nmi = !g_cpu.active.empty() && g_cpu.active.back().exception == kExceptionNmi;
    if (high && !in_nmi) {
        g_cpu.nmi_pending = true;
        take_pending_interrupts();
    }
}

uint8_t system_handler_priority(int exception) {
    return exception >= 4 && exception < 16 ? g_cpu.system_priority[exception] : 0;
}

void set_system_handler_priority(int exception, uint8_t value) {
    if (exception < 4 || exception >= 16) return;
    g_cpu.system_priority[exception] = value & 0xF0;  // 4 implemented bits
}

int active_exception() { return g_cpu.active.empty() ? 0 : g_cpu.active.back().exception; }
bool in_interrupt() { return !g_cpu.active.empty(); }
int active_priority() { return g_cpu.active.empty() ? kThreadPriority : g_cpu.active.back().priority; }

namespace {

void note_masking() {
    const bool masked = g_cpu.primask || g_cpu.basepri != 0;
    if (!masked) g_cpu.masked_since = kNever;
    else if (g_cpu.masked_since == kNever) g_cpu.masked_since = g_cpu.now;
}

}  // namespace

void disable_interrupts() {
    g_cpu.primask = true;
    note_masking();
}

void enable_interrupts() {
    g_cpu.primask = false;
    note_masking();
    take_pending_interrupts();
}

Nanos masked_since() { return g_cpu.masked_since; }

bool interrupts_disabled() { return g_cpu.primask; }
uint8_t get_basepri() { return g_cpu.basepri; }

void set_basepri(uint8_t value) {
    const bool lowered = value == 0 || (g_cpu.basepri != 0 && value > g_cpu.basepri);
    g_cpu.basepri = value;
    note_masking();
    if (lowered) take_pending_interrupts();
}

InterruptHold::InterruptHold() { ++g_cpu.hold; }

InterruptHold::~InterruptHold() {
    if (--g_cpu.hold == 0) take_pending_interrupts();
}

void set_kernel_hooks(const KernelHooks& hooks) {
    g_cpu.hooks = hooks;
    set_boot_vector(kExceptionSysTick, hooks.systick);
    set_boot_vector(kExceptionPendSV, hooks.pendsv);
}

void start_systick() {
    g_cpu.systick_enabled = true;
    g_cpu.last_tick_seen = current_tick();
}

void stop_systick() {
    g_cpu.systick_enabled = false;
    g_cpu.systick_pending = false;
}

bool systick_running() { return g_cpu.systick_enabled; }

void set_systick_priority(uint8_t priority) {
    g_cpu.system_priority[kExceptionSysTick] = static_cast<uint8_t>(priority_byte(priority & 0xF));
}

void pend_pendsv() {
    g_cpu.pendsv_pending = true;
    take_pending_interrupts();
}

void take_pending_interrupts() {
    if (g_cpu.hold != 0 || g_cpu.switching) return;  // taken once the callbacks, access or switch are done
    for (;;) {
        // NMI: above every mask, once per request.
        if (g_cpu.nmi_pending && execution_priority() > kNmiPriority) {
            deliver(kExceptionNmi, kNmiPriority);
            continue;
        }
        if (g_cpu.pending_lines != 0 || g_cpu.systick_pending) {
            int best = -1;
            int best_priority = execution_priority();
            const int systick_priority = g_cpu.system_priority[kExceptionSysTick];
            if (g_cpu.systick_pending && systick_priority < best_priority) {
                best = kExceptionSysTick;
                best_priority = systick_priority;
            }
            // The lowest-numbered line wins among equal priorities.
            for (size_t word = 0; word < g_cpu.pending_bits.size(); ++word) {
                for (uint32_t bits = g_cpu.pending_bits[word]; bits != 0; bits &= bits - 1) {
                    const int i = static_cast<int>(word * 32) + __builtin_ctz(bits);
                    const Irq& l = g_cpu.irqs[i];
                    if (l.enabled && priority_byte(l.priority) < best_priority) {
                        best = kExternalBase + i;
                        best_priority = priority_byte(l.priority);
                    }
                }
            }
            if (best >= 0) {
                deliver(best, best_priority);
                continue;
            }
        }
        // PendSV has the lowest priority: it runs only in thread mode with nothing masked.
        if (g_cpu.pendsv_pending && g_cpu.active.empty() && !g_cpu.primask && g_cpu.basepri == 0 &&
            g_cpu.holding_pendsv == 0) {
            const IrqHandler pendsv = vector(kExceptionPendSV);
            if (pendsv == nullptr) no_handler(kExceptionPendSV);
            g_cpu.pendsv_pending = false;
            g_cpu.switching = true;
            pendsv();
            g_cpu.switching = false;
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

// ---- Faults ----------------------------------------------------------------------------------

FaultStatus& fault_status() { return g_cpu.faults; }

void raise_fault(int exception, uint32_t cfsr_bits, uint32_t address) {
    FaultStatus& f = g_cpu.faults;
    f.cfsr |= cfsr_bits;
    if (cfsr_bits & fault::kMmarValid) f.mmfar = address;
    if (cfsr_bits & fault::kBfarValid) f.bfar = address;
    const uint32_t enable = exception == kExceptionMemManage ? fault::kMemFaultEnable
                            : exception == kExceptionBusFault ? fault::kBusFaultEnable
                                                              : fault::kUsageFaultEnable;
    int priority = g_cpu.system_priority[exception];
    if ((f.shcsr & enable) == 0 || priority >= execution_priority()) {
        if (execution_priority() <= kHardFaultPriority) halt("lockup: a fault while a HardFault or NMI handler runs");
        exception = kExceptionHardFault;
        priority = kHardFaultPriority;
        f.hfsr |= fault::kForced;
    }
    const IrqHandler handler = vector(exception);
    if (handler == nullptr) no_handler(exception);
    g_cpu.active.push_back({exception, priority});
    handler();
    g_cpu.active.pop_back();
    char text[96];
    std::snprintf(text, sizeof text, "fault handler (exception %d) returned: the faulting access would fault again",
                  exception);
    halt(text);
}

namespace detail {

void context_switching() { g_cpu.switching = false; }

}  // namespace detail

namespace {

// A null pointer on the virtual board is a host address below 1 MiB, which the host never maps: the
// access traps, and a trap from firmware becomes the fault the chip would raise there.
constexpr uintptr_t kNullRegionEnd = 0x00100000;
struct sigaction g_previous_segv;
bool g_null_handler_installed = false;
void (*g_flash_store_handler)(uint32_t chip_address) = nullptr;

bool mpu_covers(uintptr_t address) {
    if ((g_cpu.mpu.ctrl & 1) == 0) return false;
    for (int r = 0; r < kMpuRegions; ++r) {
        if ((g_cpu.mpu.rlar[r] & 1) == 0) continue;
        const uintptr_t base = g_cpu.mpu.rbar[r] & ~uintptr_t{0x1F};
        const uintptr_t limit = g_cpu.mpu.rlar[r] | 0x1F;
        if (address >= base && address <= limit) return true;
    }
    return false;
}

// Hands a trap that is not the firmware's null pointer to whoever handled it before us (the
// sanitizer, or the default action when the access runs again).
void pass_on(int signal, siginfo_t* info, void* context) {
    if (g_previous_segv.sa_flags & SA_SIGINFO) {
        if (g_previous_segv.sa_sigaction != nullptr) {
            g_previous_segv.sa_sigaction(signal, info, context);
            return;
        }
    } else if (g_previous_segv.sa_handler != SIG_DFL && g_previous_segv.sa_handler != SIG_IGN) {
        g_previous_segv.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
}

void on_segv(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    const auto flash = reinterpret_cast<uintptr_t>(flash_memory());
    const bool in_flash = address >= flash && address - flash < kFlashSize;
    if (!g_cpu.running || context_current() == nullptr || (address >= kNullRegionEnd && !in_flash)) {
        pass_on(signal, info, context);
        return;
    }
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    const bool execute = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]) == address;
    const bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
    const bool execute = false;
    const bool write = true;
#endif
    if (in_flash) {
        // A plain store into flash: only the flash controller changes it, and a store it does not
        // take ends in a bus error, as on the chip.
        const auto chip_flash = static_cast<uint32_t>(kFlashBase + (address - flash));
        if (g_flash_store_handler != nullptr) g_flash_store_handler(chip_flash);
        raise_fault(kExceptionBusFault, fault::kPreciseErr | fault::kBfarValid, chip_flash);
    }
    const auto chip_address = static_cast<uint32_t>(address);
    if (mpu_covers(address) && execute) raise_fault(kExceptionMemManage, fault::kIaccViol);
    if (mpu_covers(address) && write)
        raise_fault(kExceptionMemManage, fault::kDaccViol | fault::kMmarValid, chip_address);
    if (write) raise_fault(kExceptionBusFault, fault::kPreciseErr | fault::kBfarValid, chip_address);
    char text[128];
    std::snprintf(text, sizeof text,
                  "%s 0x%08X (a null pointer): the chip %s its boot memory there, the virtual board cannot",
                  execute ? "call to" : "read of", chip_address, execute ? "runs" : "reads");
    halt(text);
}

void install_null_fault_handler() {
    flash_memory();  // the flash's read-only view exists before a store can reach it
    if (g_null_handler_installed) return;
    g_null_handler_installed = true;
    struct sigaction action {};
    action.sa_sigaction = on_segv;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;  // the handler never returns to a firmware fault
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_previous_segv);
}

}  // namespace

void set_flash_store_handler(void (*handler)(uint32_t chip_address)) { g_flash_store_handler = handler; }

// ---- Memory protection unit ------------------------------------------------------------------

namespace {

constexpr uint32_t kMpuEnable = 1u << 0;
constexpr uint32_t kRegionEnable = 1u << 0;
constexpr uint32_t kApReadOnly = 1u << 2;  // RBAR.AP[2:1] = 1x

// Raises the memory-management fault for the first watched byte that changed.
void check_watches() {
    for (Watch& w : g_cpu.watches) {
        const auto* now = reinterpret_cast<const uint8_t*>(w.base);
        for (size_t i = 0; i < w.copy.size(); ++i) {
            if (now[i] != w.copy[i]) {
                w.copy.clear();
                uint32_t bus = 0;
                bus_address_of(reinterpret_cast<const void*>(w.base + i), &bus);
                raise_fault(kExceptionMemManage, fault::kDaccViol | fault::kMmarValid, bus);
            }
        }
    }
}

void refresh_watches() {
    for (int r = 0; r < kMpuRegions; ++r) {
        Watch& w = g_cpu.watches[r];
        w.copy.clear();
        const MpuState& m = g_cpu.mpu;
        if ((m.ctrl & kMpuEnable) == 0 || (m.rlar[r] & kRegionEnable) == 0 || (m.rbar[r] & kApReadOnly) == 0) continue;
        const uint32_t base = m.rbar[r] & ~0x1Fu;
        const uint32_t limit = m.rlar[r] | 0x1F;
        if (limit < base) continue;
        void* host = host_address_of(base, size_t{limit} - base + 1);
        // Only the model's memories can be watched (the null region lies outside them).
        if (host == nullptr || !is_model_memory(reinterpret_cast<uintptr_t>(host), size_t{limit} - base + 1)) continue;
        w.base = reinterpret_cast<uintptr_t>(host);
        const auto* bytes = static_cast<const uint8_t*>(host);
        w.copy.assign(bytes, bytes + (size_t{limit} - base + 1));
    }
}

}  // namespace

const MpuState& mpu() { return g_cpu.mpu; }

void mpu_write(MpuRegister which, uint32_t value) {
    check_watches();
    MpuState& m = g_cpu.mpu;
    switch (which) {
        case MpuRegister::Ctrl: m.ctrl = value & 0x7; break;
        case MpuRegister::Rnr: m.rnr = value & 0xFF; break;
        case MpuRegister::Rbar:
            if (m.rnr < kMpuRegions) m.rbar[m.rnr] = value;
            break;
        case MpuRegister::Rlar:
            if (m.rnr < kMpuRegions) m.rlar[m.rnr] = value;
            break;
        case MpuRegister::Mair0: m.mair[0] = value; break;
        case MpuRegister::Mair1: m.mair[1] = value; break;
    }
    refresh_watches();
}

// ---- Memory map ------------------------------------------------------------------------------

namespace {

struct Memories {
    uint8_t* flash = nullptr;           // the processor's view: read-only
    uint8_t* flash_writable = nullptr;  // the same memory for the flash model
    uint8_t* ram = nullptr;
    uint8_t* backup = nullptr;
    bool fixed = true;
};

uint8_t* map_region(uintptr_t address, size_t size, bool& fixed, int protection = PROT_READ | PROT_WRITE,
                    int fd = -1) {
    const int flags = fd < 0 ? MAP_PRIVATE | MAP_ANONYMOUS : MAP_SHARED;
    void* p = mmap(reinterpret_cast<void*>(address), size, protection, flags | MAP_FIXED_NOREPLACE, fd, 0);
    if (p == MAP_FAILED || reinterpret_cast<uintptr_t>(p) != address) {
        if (p != MAP_FAILED) munmap(p, size);
        fixed = false;
        p = mmap(nullptr, size, protection, flags, fd, 0);
        if (p == MAP_FAILED) {
            std::perror("sim: memory map");
            std::abort();
        }
    }
    return static_cast<uint8_t*>(p);
}

// Flash is one memory seen twice: read-only at the chip's address, where a plain store of the
// firmware traps, and writable elsewhere for the flash controller's model.
void map_flash(Memories& r) {
    const int fd = memfd_create("sim-flash", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, kFlashSize) != 0) {
        std::perror("sim: flash memory");
        std::abort();
    }
    r.flash = map_region(kFlashBase, kFlashSize, r.fixed, PROT_READ, fd);
    bool unused = false;
    r.flash_writable = map_region(0, kFlashSize, unused, PROT_READ | PROT_WRITE, fd);
    close(fd);
}

Memories& memories() {
    static Memories m = [] {
        Memories r;
        map_flash(r);
        std::memset(r.flash_writable, 0xFF, kFlashSize);  // erased flash reads as ones
        r.ram = map_region(kRamBase, kRamSize, r.fixed);
        // Backup SRAM sits 0x400 into a page.
        constexpr uintptr_t kPage = kBackupSramBase & ~uintptr_t{0xFFF};
        r.backup = map_region(kPage, 0x1000, r.fixed) + (kBackupSramBase - kPage);
        return r;
    }();
    return m;
}

bool inside(uintptr_t p, size_t size, const uint8_t* start, size_t length) {
    const auto s = reinterpret_cast<uintptr_t>(start);
    return p >= s && size <= length && p - s <= length - size;
}

}  // namespace

uint8_t* backup_sram_memory() { return memories().backup; }

bool is_model_memory(uintptr_t base, size_t size) {
    return inside(base, size, ram_memory(), kRamSize) || inside(base, size, flash_memory(), kFlashSize) ||
           inside(base, size, backup_sram_memory(), kBackupSramSize);
}

const uint8_t* flash_memory() { return memories().flash; }
uint8_t* flash_memory_writable() { return memories().flash_writable; }
uint8_t* ram_memory() { return memories().ram; }
bool memory_at_chip_addresses() { return memories().fixed; }

// ---- Bus addresses ---------------------------------------------------------------------------

}  // namespace sim

// The host program's image, as the linker lays it out: code, constants, data and zero-initialised data.
extern "C" char __executable_start;
extern "C" char _end;
// The image's statics that a reset clears (MEMORY_MAP_RESET_DATA); absent from programs without them.
extern "C" char __start_marlock_reset_data __attribute__((weak));
extern "C" char __stop_marlock_reset_data __attribute__((weak));

namespace sim::detail {

namespace {

// Byte by byte and uninstrumented: the sanitizer's guard bytes between the variables are part of the range.
__attribute__((no_sanitize_address)) void clear_bytes(volatile char* p, volatile char* end) {
    while (p < end) *p++ = 0;
}

}  // namespace

}  // namespace sim::detail

namespace sim {

namespace {

void clear_reset_data() {
    if (&__start_marlock_reset_data == nullptr) return;
    detail::clear_bytes(&__start_marlock_reset_data, &__stop_marlock_reset_data);
}

}  // namespace

namespace {

struct Span {
    uintptr_t chip;
    const uint8_t* host;
    size_t size;
};

std::array<Span, 4> chip_memories() {
    const auto image = reinterpret_cast<const uint8_t*>(&__executable_start);
    const size_t image_size = static_cast<size_t>(&_end - &__executable_start);
    return {{{kRamBase, ram_memory(), kRamSize},
             {kFlashBase, flash_memory(), kFlashSize},
             {kBackupSramBase, backup_sram_memory(), kBackupSramSize},
             {kWindowImageBase, image, image_size < kWindowStackBase - kWindowImageBase
                                           ? image_size
                                           : kWindowStackBase - kWindowImageBase}}};
}

}  // namespace

bool bus_address_of(const void* host, uint32_t* bus_address) {
    const auto p = reinterpret_cast<uintptr_t>(host);
    for (const Span& s : chip_memories()) {
        if (inside(p, 1, s.host, s.size)) {
            *bus_address = static_cast<uint32_t>(s.chip + (p - reinterpret_cast<uintptr_t>(s.host)));
            return true;
        }
    }
    return detail::context_bus_address(p, bus_address);
}

void* host_address_of(uint32_t bus_address, size_t size) {
    if (size == 0) size = 1;
    for (const Span& s : chip_memories()) {
        if (bus_address >= s.chip && size <= s.size && bus_address - s.chip <= s.size - size)
            return const_cast<uint8_t*>(s.host) + (bus_address - s.chip);
    }
    return detail::context_host_address(bus_address, size);
}

}  // namespace sim
