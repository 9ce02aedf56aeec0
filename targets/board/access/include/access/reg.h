// Register access: the one way board code reaches the microcontroller's peripheral and core
// registers. Addresses are the chip's 32-bit bus addresses (register map: access/regs/*.h).
//
//   reg_write32(regs::rcc::BASE + regs::rcc::AHB3ENR, ...);
//   if (reg_read32(regs::pwr::BASE + regs::pwr::DBPR) & regs::pwr::DBPR_DBP) ...
//
// The width of an access matters: an 8-bit write to a SPI data register sends one frame, a 32-bit
// write four. On the chip these are inline volatile accesses; on the virtual board they go to its
// peripheral bus, where models answer them (and charge their modelled time).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__arm__)

static inline uint8_t reg_read8(uint32_t address) { return *(volatile uint8_t*)(uintptr_t)address; }
static inline uint16_t reg_read16(uint32_t address) { return *(volatile uint16_t*)(uintptr_t)address; }
static inline uint32_t reg_read32(uint32_t address) { return *(volatile uint32_t*)(uintptr_t)address; }
static inline void reg_write8(uint32_t address, uint8_t value) { *(volatile uint8_t*)(uintptr_t)address = value; }
static inline void reg_write16(uint32_t address, uint16_t value) { *(volatile uint16_t*)(uintptr_t)address = value; }
static inline void reg_write32(uint32_t address, uint32_t value) { *(volatile uint32_t*)(uintptr_t)address = value; }
static inline void reg_write64(uint32_t address, uint64_t value) { *(volatile uint64_t*)(uintptr_t)address = value; }
// The address a DMA (or VTOR) must be given for this memory.
static inline uint32_t reg_bus_address(const volatile void* memory) { return (uint32_t)(uintptr_t)memory; }
// Every memory a buffer can be in is on the bus.
static inline bool reg_dma_reachable(const volatile void* memory, size_t size) {
    (void)memory;
    (void)size;
    return true;
}

#else

// The platform's backend provides these (the virtual board's: targets/sim/access).
uint8_t reg_read8(uint32_t address);
uint16_t reg_read16(uint32_t address);
uint32_t reg_read32(uint32_t address);
void reg_write8(uint32_t address, uint8_t value);
void reg_write16(uint32_t address, uint16_t value);
void reg_write32(uint32_t address, uint32_t value);
// A 64-bit store (STRD): two 32-bit bus writes, the lower address first.
void reg_write64(uint32_t address, uint64_t value);
// Memory the chip could not reach (host memory of the virtual board) gives 0 and is recorded as a
// violation: a DMA to 0 ends in a transfer error.
uint32_t reg_bus_address(const volatile void* memory);
// False for memory a DMA cannot reach: on the virtual board, host memory outside the chip's memories and
// the bus windows (buffers that host test code hands to the firmware). Not recorded as a violation.
bool reg_dma_reachable(const volatile void* memory, size_t size);

#endif

// Read-modify-write: clears `clear`, then sets `set` (two bus accesses, not atomic).
static inline void reg_modify32(uint32_t address, uint32_t clear, uint32_t set) {
    reg_write32(address, (reg_read32(address) & ~clear) | set);
}
static inline void reg_set32(uint32_t address, uint32_t bits) { reg_modify32(address, 0, bits); }
static inline void reg_clear32(uint32_t address, uint32_t bits) { reg_modify32(address, bits, 0); }

#ifdef __cplusplus
}
#endif
