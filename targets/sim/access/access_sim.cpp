// The virtual board's backend of the core access layer: the processor model stands in for the core.
#include <cstring>

#include "access/cortex.h"
#include "access/memory_map.h"
#include "sim_access.h"
#include "sim_cpu.h"

extern "C" void MemManage_Handler(void);  // the image's vector

namespace {

// The image's static data ends here on the virtual board: the heap region that follows, up to 1 KiB
// below the top of RAM, has the chip's size of 2,121,384 bytes.
constexpr uintptr_t kImageEndOffset = 0x79D58;

struct Guard {
    uintptr_t base = 0;
    size_t size = 0;
    uint8_t copy[64] = {};
};

Guard g_guards[8];
bool g_debugger = false;
uint32_t g_cfsr = 0;
uint32_t g_mmfar = 0;

constexpr uint32_t kMmfsrDataAccess = 1u << 1;
constexpr uint32_t kMmfsrAddressValid = 1u << 7;

// A write into a read-only region faults. The model finds it when the region is checked (every task
// switch moves the stack guard) and raises the memory-management fault then.
void check_region(const Guard& g) {
    if (g.size == 0) return;
    const auto* now = reinterpret_cast<const uint8_t*>(g.base);
    for (size_t i = 0; i < g.size; ++i) {
        if (now[i] != g.copy[i]) {
            g_cfsr |= kMmfsrDataAccess | kMmfsrAddressValid;
            g_mmfar = static_cast<uint32_t>(g.base + i);
            sim::run_fault(sim::kExceptionMemManage, MemManage_Handler);
            return;
        }
    }
}

}  // namespace

extern "C" {

uint32_t cortex_get_ipsr(void) { return static_cast<uint32_t>(sim::active_exception()); }
void cortex_disable_irq(void) { sim::disable_interrupts(); }
void cortex_enable_irq(void) { sim::enable_interrupts(); }
bool cortex_irq_disabled(void) { return sim::interrupts_disabled(); }
uint32_t cortex_get_basepri(void) { return sim::get_basepri(); }
void cortex_set_basepri(uint32_t value) { sim::set_basepri(static_cast<uint8_t>(value)); }
void cortex_wfi(void) { sim::wait_for_interrupt(); }
void cortex_bkpt(void) {}
bool cortex_debugger_attached(void) { return g_debugger; }
void cortex_debug_keep_alive(void) {}
uint32_t cortex_cycle_count(void) { return sim::cycle_counter(); }

void cortex_read_crash_registers(uint32_t registers[13]) {
    const sim::SavedRegisters r = sim::registers();
    std::memcpy(registers, r.r, sizeof r.r);
    registers[12] = r.lr;
}

void cortex_system_reset(void) { sim::system_reset(sim::ResetKind::Software); }

void cortex_read_fault_status(uint32_t* cfsr, uint32_t* mmfar, uint32_t* bfar) {
    *cfsr = g_cfsr;
    *mmfar = g_mmfar;
    *bfar = 0;
}

void cortex_nvic_set_priority(uint32_t irq, uint32_t priority) {
    sim::nvic::set_priority(static_cast<int>(irq), static_cast<uint8_t>(priority));
}
void cortex_nvic_enable(uint32_t irq) { sim::nvic::enable(static_cast<int>(irq)); }
void cortex_nvic_disable(uint32_t irq) { sim::nvic::disable(static_cast<int>(irq)); }
void cortex_nvic_clear_pending(uint32_t irq) { sim::nvic::clear_pending(static_cast<int>(irq)); }
// PendSV is the kernel's switch on the model and already the least urgent; the model has no FPU
// exceptions and its faults always reach their own handlers.
void cortex_set_pendsv_priority(uint32_t) {}
void cortex_mask_fpu_exceptions(void) {}
void cortex_enable_fault_handlers(void) {}

void cortex_mpu_set_read_only_region(uint32_t region, uintptr_t base, size_t size) {
    if (region >= 8) sim::halt("MPU region out of range");
    Guard& g = g_guards[region];
    check_region(g);
    // Only the processor model's memories can be watched (the null region lies outside them).
    if (!sim::is_model_memory(base, size)) {
        g = Guard{};
        return;
    }
    g.base = base;
    g.size = size < sizeof g.copy ? size : sizeof g.copy;
    std::memcpy(g.copy, reinterpret_cast<const void*>(base), g.size);
}

void cortex_mpu_clear_region(uint32_t region) {
    if (region >= 8) return;
    check_region(g_guards[region]);
    g_guards[region] = Guard{};
}

uintptr_t memory_map_ram_start(void) { return reinterpret_cast<uintptr_t>(sim::ram_memory()); }
size_t memory_map_ram_size(void) { return sim::kRamSize; }
uintptr_t memory_map_image_end(void) { return memory_map_ram_start() + kImageEndOffset; }
uintptr_t memory_map_backup_sram_start(void) { return reinterpret_cast<uintptr_t>(sim::backup_sram_memory()); }
void memory_map_backup_domain_unlock(void) {}

}  // extern "C"

namespace sim {

void set_debugger_attached(bool attached) { g_debugger = attached; }

void access_reset() {
    for (Guard& g : g_guards) g = Guard{};
    g_debugger = false;
    g_cfsr = 0;
    g_mmfar = 0;
}

}  // namespace sim
