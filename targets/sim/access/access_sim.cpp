// The virtual board's backend of the access layer: register accesses go to the peripheral bus, the
// core's special registers to the processor model.
#include <cstdio>
#include <cstring>

#include "access/cortex.h"
#include "access/memory_map.h"
#include "access/reg.h"
#include "bus.h"
#include "chip.h"
#include "sim_access.h"
#include "sim_cpu.h"

namespace {

// The image's static data ends here on the virtual board: the heap region that follows, up to 1 KiB
// below the top of RAM, has the chip's size of 2,121,384 bytes.
constexpr uintptr_t kImageEndOffset = 0x79D58;

}  // namespace

extern "C" {

uint8_t reg_read8(uint32_t address) { return static_cast<uint8_t>(sim::bus::read(address, 1)); }
uint16_t reg_read16(uint32_t address) { return static_cast<uint16_t>(sim::bus::read(address, 2)); }
uint32_t reg_read32(uint32_t address) { return sim::bus::read(address, 4); }
void reg_write8(uint32_t address, uint8_t value) { sim::bus::write(address, value, 1); }
void reg_write16(uint32_t address, uint16_t value) { sim::bus::write(address, value, 2); }
void reg_write32(uint32_t address, uint32_t value) { sim::bus::write(address, value, 4); }
// The core's 32-bit bus carries a 64-bit store as two words, the lower address first.
void reg_write64(uint32_t address, uint64_t value) {
    sim::bus::write(address, static_cast<uint32_t>(value), 4);
    sim::bus::write(address + 4, static_cast<uint32_t>(value >> 32), 4);
}

uint32_t reg_bus_address(const volatile void* memory) {
    uint32_t address = 0;
    if (!sim::bus_address_of(const_cast<const void*>(memory), &address)) {
        char text[96];
        std::snprintf(text, sizeof text, "bus address asked for host memory %p, which the chip cannot reach",
                      const_cast<const void*>(memory));
        sim::bus::record_violation("BUS", text);
        return 0;
    }
    return address;
}

bool reg_dma_reachable(const volatile void* memory, size_t size) {
    uint32_t address = 0;
    const void* start = const_cast<const void*>(memory);
    return sim::bus_address_of(start, &address) && sim::host_address_of(address, size) == start;
}

uint32_t cortex_get_ipsr(void) { return static_cast<uint32_t>(sim::active_exception()); }
void cortex_disable_irq(void) { sim::disable_interrupts(); }
void cortex_enable_irq(void) { sim::enable_interrupts(); }
bool cortex_irq_disabled(void) { return sim::interrupts_disabled(); }
uint32_t cortex_get_basepri(void) { return sim::get_basepri(); }
void cortex_set_basepri(uint32_t value) { sim::set_basepri(static_cast<uint8_t>(value)); }
void cortex_wfi(void) { sim::wait_for_interrupt(); }
void cortex_bkpt(void) {}
// One core, no caches or write buffers in the model: every access is complete when it returns.
void cortex_dsb(void) {}
void cortex_isb(void) {}

void cortex_read_crash_registers(uint32_t registers[13]) {
    const sim::SavedRegisters r = sim::registers();
    std::memcpy(registers, r.r, sizeof r.r);
    registers[12] = r.lr;
}

void cortex_start_image(uint32_t vector_table) {
    char reason[64];
    std::snprintf(reason, sizeof reason, "jump to the image at 0x%08X", vector_table);
    sim::end_run(sim::RunEnd::Jumped, reason);
}

void cortex_spin_forever(void) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "exception %d's handler spins forever (nothing was installed for it)",
                  sim::active_exception());
    sim::halt(reason);
}

uintptr_t memory_map_ram_start(void) { return reinterpret_cast<uintptr_t>(sim::ram_memory()); }
size_t memory_map_ram_size(void) { return sim::kRamSize; }
uintptr_t memory_map_image_end(void) { return memory_map_ram_start() + kImageEndOffset; }
uintptr_t memory_map_backup_sram_start(void) { return reinterpret_cast<uintptr_t>(sim::backup_sram_memory()); }
uintptr_t memory_map_flash_start(void) { return reinterpret_cast<uintptr_t>(sim::flash_memory()); }

}  // extern "C"

namespace sim {

void set_debugger_attached(bool attached) { chip().scs.set_debugger_attached(attached); }

void access_reset() { set_debugger_attached(false); }

}  // namespace sim
