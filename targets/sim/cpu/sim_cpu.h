// The virtual board's processor: execution contexts, virtual time, device events, the interrupt
// controller and the run lifecycle.
//
// Model ("infinitely fast CPU"): firmware code runs in zero simulated time. Time advances only when
// the processor waits for an interrupt (the idle task) and in explicit busy-waits (the kernel charges
// one for each kernel call a task makes). A run whose simulated time stops advancing while code keeps
// running ends as stalled instead of hanging the host. Device models put callbacks on one virtual-time
// event queue; a callback typically raises an interrupt line, and the interrupt controller delivers it
// by priority unless masked. Exactly one context executes at a time, so the same inputs always give the
// same interleaving.
//
// Every piece of firmware code (the reset context running main, every task, every handler) runs on a
// context created here; the host thread that called boot() only waits until the run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sim {

using Nanos = uint64_t;
constexpr Nanos kNever = UINT64_MAX;
constexpr Nanos kMicro = 1000;
constexpr Nanos kMilli = 1000 * kMicro;
constexpr Nanos kSecond = 1000 * kMilli;

// ---- Run lifecycle ---------------------------------------------------------------------------

enum class RunEnd : uint8_t {
    Finished,   // the host's body finished (harness runs)
    Halted,     // the processor halted: crash report printed, or waiting with interrupts disabled
    Reset,      // the firmware requested a device reset
    TimeLimit,  // simulated time reached the configured limit
    Stopped,    // the host asked the run to stop (a log line seen, a state reached)
    Idle,       // nothing left to do: every task blocked forever and no event pending
    Stalled,    // simulated time stopped advancing while code kept running (a loop that never waits)
};

enum class ResetKind : uint8_t { None, Software, Watchdog, PowerCycle };

const char* run_end_name(RunEnd end);

struct BootConfig {
    std::function<void()> reset_entry;  // runs in the reset context (the firmware's main)
    std::function<void()> setup;        // host set-up at reset, before reset_entry (device models, events)
    Nanos time_limit = kNever;          // absolute simulated time at which the run ends
    double pacing = 0.0;                // 0: as fast as possible; 1.0: simulated time follows wall time
    bool echo_console = false;          // copy console output to the host's stdout as it is written
    // Host CPU time the run may spend without simulated time advancing before it ends Stalled (0: no
    // limit). Firmware waits, busy-waits or calls the kernel long before this on any sound path.
    Nanos stall_limit = 10 * kSecond;
    // Sees every console write (may call end_run; console_text() has everything written so far).
    std::function<void(std::string_view chunk)> console_watcher;
};

struct RunResult {
    RunEnd end = RunEnd::Idle;
    ResetKind reset = ResetKind::None;
    std::string reason;   // why the run ended, in words
    std::string console;  // everything written to the console during the run
    Nanos time = 0;       // simulated time at the end
};

// Boots the processor: resets time, events and the interrupt controller, runs reset_entry in a fresh
// reset context and returns when the run ends. Not reentrant: one processor per process at a time.
RunResult boot(const BootConfig& config);

// Ends the current run (from any context inside it); never returns to the caller. The context that
// calls it is abandoned with its frames: host objects living there are never destroyed, so callers
// pass texts that need no allocation.
[[noreturn]] void end_run(RunEnd end, std::string_view reason, ResetKind reset = ResetKind::None);
// Halts the processor: the run ends with RunEnd::Halted.
[[noreturn]] void halt(std::string_view reason);
// Requests a device reset of the given kind.
[[noreturn]] void system_reset(ResetKind kind);
// True between boot() and the end of its run.
bool running();

// Console: the simulator's own output (the log until the serial port models exist).
void console_write(const void* data, size_t size);
const std::string& console_text();

// ---- Execution contexts ----------------------------------------------------------------------

struct Context;

// Creates a context that will run entry(arg) on a host stack of its own. Stacks of the simulated tasks
// are much larger than their nominal size on the chip: host frames are bigger.
Context* context_create(void (*entry)(void* arg), void* arg, size_t stack_bytes = 0);
// Frees a context that is not running; the running one is freed at the end of the run.
void context_destroy(Context* context);
// Switches execution to `to` (which may be new); returns when something switches back.
void context_switch(Context* to);
Context* context_current();
// Host stack bytes this context has touched so far (from its 0xA5 fill), an approximation of its
// real stack use on the chip.
size_t context_stack_used(const Context* context);

// ---- Time and events -------------------------------------------------------------------------

Nanos now();
// Cycle counter of the 160 MHz core; every read costs a few cycles of modelled time so that
// polling loops on it make progress.
uint32_t cycle_counter();
constexpr uint32_t kCoreClockHz = 160000000;

using EventId = uint64_t;
// Device models schedule callbacks; they run in "hardware" context (no interrupt is active) at
// their time, ordered by time and then by scheduling order.
EventId schedule_at(Nanos when, std::function<void()> callback);
EventId schedule_in(Nanos delay, std::function<void()> callback);
bool cancel_event(EventId id);

// Busy-wait: consumes `duration` of modelled time in the running context. Interrupts that fall due
// meanwhile are taken (they may preempt the waiting task).
void busy_wait(Nanos duration);
// Wait for interrupt: advances time to the next event and takes the interrupts due then. Ends the run
// (Idle) when nothing can ever happen again, and (Halted) when interrupts are disabled.
void wait_for_interrupt();

// ---- Interrupts ------------------------------------------------------------------------------

// Exception numbers as on the core: 0 is thread mode, external interrupt n is 16 + n.
constexpr int kExceptionSVCall = 11;
constexpr int kExceptionPendSV = 14;
constexpr int kExceptionSysTick = 15;
constexpr int kExternalIrqCount = 141;  // STM32U5 interrupt lines 0..140
constexpr uint8_t kPriorityBits = 4;    // 16 preemption levels, 0 is the most urgent

using IrqHandler = void (*)();

namespace nvic {
void set_handler(int irq, IrqHandler handler);
IrqHandler get_handler(int irq);
void set_priority(int irq, uint8_t priority);  // 0..15
uint8_t get_priority(int irq);
void enable(int irq);
void disable(int irq);
bool is_enabled(int irq);
void set_pending(int irq);  // raises the line: taken at once if the processor can take it
void clear_pending(int irq);
bool is_pending(int irq);
}  // namespace nvic

// Runs a synchronous fault (exception 3..6) at once: the handler runs in handler mode above every
// configurable priority.
constexpr int kExceptionHardFault = 3;
constexpr int kExceptionMemManage = 4;
constexpr int kExceptionBusFault = 5;
constexpr int kExceptionUsageFault = 6;
void run_fault(int exception, IrqHandler handler);

// Active exception number (the core's IPSR): 0 in thread mode.
int active_exception();
bool in_interrupt();

// PRIMASK: masks every configurable interrupt.
void disable_interrupts();
void enable_interrupts();
bool interrupts_disabled();
// BASEPRI, 8-bit as on the core (priority << 4); 0 masks nothing.
uint8_t get_basepri();
void set_basepri(uint8_t value);

// Hooks of the kernel port: the tick interrupt (SysTick, taken when a tick boundary was crossed),
// the context-switch request (PendSV, taken in thread mode with nothing masked), and the next tick
// at which the kernel needs a tick interrupt (so idle time can jump over uneventful ticks).
struct KernelHooks {
    void (*systick)() = nullptr;
    void (*pendsv)() = nullptr;
    uint64_t (*next_tick_needed)() = nullptr;  // absolute tick number, UINT64_MAX for none
    const char* (*running_task_name)() = nullptr;  // names the task in run-end reasons
};
void set_kernel_hooks(const KernelHooks& hooks);
// Starts the tick interrupt (the kernel does when its scheduler starts).
void start_systick();
constexpr Nanos kTickPeriod = kMilli;
void set_systick_priority(uint8_t priority);
void pend_pendsv();
// Takes whatever is pending and unmasked now (call after lowering a mask).
void take_pending_interrupts();

// Modelled register file reported by crash reports: r0..r11 and lr.
struct SavedRegisters {
    uint32_t r[12];
    uint32_t lr;
};
SavedRegisters registers();

// ---- Memory map ------------------------------------------------------------------------------

// The chip's memories, mapped at the chip's addresses where the host allows it so that addresses
// printed by the firmware are the same on every run.
constexpr uintptr_t kFlashBase = 0x08000000;
constexpr size_t kFlashSize = 4 * 1024 * 1024;
constexpr uintptr_t kRamBase = 0x20000000;
constexpr size_t kRamSize = 2560 * 1024;
constexpr size_t kBackupSramSize = 2048;
uint8_t* flash_memory();
uint8_t* ram_memory();
// Backup SRAM: kept across boots of one process, like flash (RAM is cleared at every boot).
uint8_t* backup_sram_memory();
bool memory_at_chip_addresses();
// True when [base, base + size) lies inside RAM, flash or backup SRAM of the model.
bool is_model_memory(uintptr_t base, size_t size);

}  // namespace sim
