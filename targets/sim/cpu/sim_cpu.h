// The virtual board's processor: execution contexts, virtual time, device events, exceptions and the
// interrupt controller, the fault status, the MPU, bus addresses and the run lifecycle. (The registers
// of the core and the chip are reached through the peripheral bus, targets/sim/periph.)
//
// Model ("infinitely fast CPU"): firmware code runs in zero simulated time. Time advances only when
// the processor waits for an interrupt (the idle task), in explicit busy-waits (the kernel charges one
// for each kernel call a task makes), and by the modelled cost of each register access. A run whose
// simulated time stops advancing while code keeps running ends as stalled instead of hanging the host.
// Device models put callbacks on one virtual-time event queue; a callback typically raises an interrupt
// line, and the interrupt controller delivers it by priority unless masked, calling the handler the
// vector table holds. Exactly one context executes at a time, so the same inputs always give the same
// interleaving.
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
    Jumped,     // the firmware started another image (the reason names its vector table address)
};

// OptionByteLoad: the flash controller's option byte loading (OBL_LAUNCH), a reset of its own.
enum class ResetKind : uint8_t { None, Software, Watchdog, PowerCycle, OptionByteLoad };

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
    // The vector table the loader leaves in VTOR (host address of the image's table); null: the
    // processor's own table, which host code fills with nvic::set_handler.
    const void* vector_table = nullptr;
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
// Simulated time at which the previous run ended (0 before the first run): models of the backup
// domain carry their clocks over from it.
Nanos last_run_time();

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
constexpr uint32_t kCoreClockHz = 160000000;
// Core clock cycles elapsed at simulated time t (160 per microsecond).
constexpr uint64_t cycles_at(Nanos t) { return t * 4 / 25; }

using EventId = uint64_t;
// Device models schedule callbacks; they run in "hardware" context (no interrupt is active) at
// their time, ordered by time and then by scheduling order.
EventId schedule_at(Nanos when, std::function<void()> callback);
EventId schedule_in(Nanos delay, std::function<void()> callback);
bool cancel_event(EventId id);

// Busy-wait: consumes `duration` of modelled time in the running context. Interrupts that fall due
// meanwhile are taken (they may preempt the waiting task).
void busy_wait(Nanos duration);
// Busy-waits until the next thing that can happen (a device event, a tick the kernel needs, the time
// limit) and takes the interrupts due then. False, with no time passing, when nothing can ever happen.
bool busy_wait_for_next_event();
// Wait for interrupt: advances time to the next event and takes the interrupts due then. Ends the run
// (Idle) when nothing can ever happen again, and (Halted) when interrupts are disabled.
void wait_for_interrupt();

// ---- Exceptions and interrupts -----------------------------------------------------------------

// Exception numbers as on the core: 0 is thread mode, external interrupt n is 16 + n.
constexpr int kExceptionNmi = 2;
constexpr int kExceptionHardFault = 3;
constexpr int kExceptionMemManage = 4;
constexpr int kExceptionBusFault = 5;
constexpr int kExceptionUsageFault = 6;
constexpr int kExceptionSVCall = 11;
constexpr int kExceptionDebugMonitor = 12;
constexpr int kExceptionPendSV = 14;
constexpr int kExceptionSysTick = 15;
constexpr int kExternalIrqCount = 141;  // STM32U5 interrupt lines 0..140
constexpr int kVectorCount = 16 + kExternalIrqCount;
constexpr uint8_t kPriorityBits = 4;    // 16 preemption levels, 0 is the most urgent

using IrqHandler = void (*)();

// The vector table: kVectorCount handler addresses at the bus address held in VTOR, which the core
// reads at every exception entry (entries 0 and 1, stack and reset, are not used by the model). On
// the virtual board the entries are host function pointers. VTOR starts at the processor's own
// table unless the boot names the image's; the firmware may move it.
uint32_t vector_table_address();
void set_vector_table_address(uint32_t bus_address);
// Entry of the processor's own table (what VTOR holds at reset when the boot names no image table).
void set_boot_vector(int exception, IrqHandler handler);

namespace nvic {
void set_handler(int irq, IrqHandler handler);  // the processor's own table: set_boot_vector(16 + irq)
void set_priority(int irq, uint8_t priority);   // 0..15
uint8_t get_priority(int irq);
void enable(int irq);
void disable(int irq);
bool is_enabled(int irq);
void set_pending(int irq);  // software or pulse request: taken at once if the processor can take it
void clear_pending(int irq);
bool is_pending(int irq);
bool is_active(int irq);
// Level-sensitive request line of a peripheral: high makes the interrupt pending, and a line still
// high when its handler returns makes it pending again.
void set_level(int irq, bool high);
bool level(int irq);
}  // namespace nvic

// The non-maskable interrupt's request line (level-sensitive, above every mask and priority).
void set_nmi_level(bool high);

// System handler priorities (SHPR1..3), 8-bit values as on the core, for exceptions 4..15.
uint8_t system_handler_priority(int exception);
void set_system_handler_priority(int exception, uint8_t value);

// Active exception number (the core's IPSR): 0 in thread mode.
int active_exception();
bool in_interrupt();
// Priority of the running exception: its 8-bit priority value, -1 for HardFault, -2 for NMI, 256 in
// thread mode. Masks do not change it.
int active_priority();

// PRIMASK: masks every configurable interrupt.
void disable_interrupts();
void enable_interrupts();
bool interrupts_disabled();
// BASEPRI, 8-bit as on the core (priority << 4); 0 masks nothing.
uint8_t get_basepri();
void set_basepri(uint8_t value);
// Since when PRIMASK or BASEPRI has masked interrupts without a break (kNever while nothing is masked).
Nanos masked_since();

// Holds interrupt entry while a register access is under way: a line the access raises is taken
// once the access has completed, as on the core (at the next instruction boundary).
class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;
};

// Hooks of the kernel port: the tick handler (SysTick) and the context-switch handler (PendSV), which
// go into the processor's own vector table, and the next tick at which the kernel needs a tick
// interrupt (so idle time can jump over uneventful ticks).
struct KernelHooks {
    void (*systick)() = nullptr;
    void (*pendsv)() = nullptr;
    uint64_t (*next_tick_needed)() = nullptr;  // absolute tick number, UINT64_MAX for none
    const char* (*running_task_name)() = nullptr;  // names the task in run-end reasons
};
void set_kernel_hooks(const KernelHooks& hooks);
// Starts / stops the tick interrupt (the kernel starts it with its scheduler).
void start_systick();
void stop_systick();
bool systick_running();
constexpr Nanos kTickPeriod = kMilli;
void set_systick_priority(uint8_t priority);  // 0..15
void pend_pendsv();
// Takes whatever is pending and unmasked now (call after lowering a mask).
void take_pending_interrupts();

// ---- Faults ----------------------------------------------------------------------------------

// The system control block's fault state: SHCSR (the handler enables), CFSR, HFSR, MMFAR and BFAR.
struct FaultStatus {
    uint32_t shcsr = 0;
    uint32_t cfsr = 0;
    uint32_t hfsr = 0;
    uint32_t mmfar = 0;
    uint32_t bfar = 0;
};
FaultStatus& fault_status();

namespace fault {
// SHCSR enables.
constexpr uint32_t kMemFaultEnable = 1u << 16;
constexpr uint32_t kBusFaultEnable = 1u << 17;
constexpr uint32_t kUsageFaultEnable = 1u << 18;
// CFSR: memory-management fault status (bits 0..7).
constexpr uint32_t kIaccViol = 1u << 0;
constexpr uint32_t kDaccViol = 1u << 1;
constexpr uint32_t kMmarValid = 1u << 7;
// Bus fault status (bits 8..15).
constexpr uint32_t kPreciseErr = 1u << 9;
constexpr uint32_t kBfarValid = 1u << 15;
// Usage fault status (bits 16..31).
constexpr uint32_t kUndefInstr = 1u << 16;
constexpr uint32_t kInvState = 1u << 17;
constexpr uint32_t kUnaligned = 1u << 24;
constexpr uint32_t kDivByZero = 1u << 25;
// HFSR.
constexpr uint32_t kForced = 1u << 30;
}  // namespace fault

// A synchronous fault of the running code (exception 4..6): records the status bits and the address
// (MMFAR for kMmarValid, BFAR for kBfarValid) and runs the handler from the vector table at once. A
// fault whose handler is not enabled in SHCSR, or that cannot preempt what runs, escalates to
// HardFault (HFSR.FORCED); a fault in HardFault or NMI locks the processor up (the run halts). A
// handler that returns ends the run: the faulting access would only fault again.
[[noreturn]] void raise_fault(int exception, uint32_t cfsr_bits, uint32_t address = 0);

// ---- Memory protection unit ------------------------------------------------------------------

// The MPU's registers (Armv8-M PMSA, 8 regions): the system control space model reads and writes
// them here. A region marked read-only that lies in the model's memories is watched: a change of its
// bytes is found when the MPU is next written (every task switch moves the stack guard) and raised as
// a memory-management fault then, since the host cannot trap the store itself.
constexpr int kMpuRegions = 8;
struct MpuState {
    uint32_t ctrl = 0;
    uint32_t rnr = 0;
    uint32_t rbar[kMpuRegions] = {};
    uint32_t rlar[kMpuRegions] = {};
    uint32_t mair[2] = {};
};
const MpuState& mpu();
// Register writes: MPU_CTRL, MPU_RNR, MPU_RBAR, MPU_RLAR (of the region RNR selects), MPU_MAIR0/1.
enum class MpuRegister : uint8_t { Ctrl, Rnr, Rbar, Rlar, Mair0, Mair1 };
void mpu_write(MpuRegister which, uint32_t value);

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
constexpr uintptr_t kBackupSramBase = 0x40036400;
constexpr size_t kBackupSramSize = 2048;
// Flash as the processor reads it. It is read-only: a plain store of the firmware is a bus fault (the
// handler below is told first); only the flash controller's model writes it, through the writable view.
const uint8_t* flash_memory();
uint8_t* flash_memory_writable();
void set_flash_store_handler(void (*handler)(uint32_t chip_address));
uint8_t* ram_memory();
// Backup SRAM: kept across boots of one process, like flash (RAM is cleared at every boot).
uint8_t* backup_sram_memory();
bool memory_at_chip_addresses();
// True when [base, base + size) lies inside RAM, flash or backup SRAM of the model.
bool is_model_memory(uintptr_t base, size_t size);

// ---- Bus addresses -----------------------------------------------------------------------------

// What a DMA address register or VTOR holds. RAM, flash and backup SRAM have the chip's addresses.
// The firmware's other memory on the virtual board - its static data and code in the host program,
// and the host stacks of the contexts (task stacks) - is reached through a window of bus addresses
// the chip leaves unused: the program image from kWindowImageBase, each context's stack in a slot of
// kWindowStackSlot bytes from kWindowStackBase. Nothing else is reachable.
constexpr uint32_t kWindowImageBase = 0xC0000000;
constexpr uint32_t kWindowStackBase = 0xD0000000;
constexpr uint32_t kWindowStackSlot = 1024 * 1024;
constexpr uint32_t kWindowEnd = 0xE0000000;
// The bus address of host memory; false when the chip could not reach it (host heap, foreign stacks).
bool bus_address_of(const void* host, uint32_t* bus_address);
// The host memory at [bus_address, bus_address + size), or null when any of it is out of reach.
void* host_address_of(uint32_t bus_address, size_t size);

}  // namespace sim
