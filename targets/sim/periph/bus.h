// The virtual board's peripheral bus: every register access of the firmware (the access layer's
// reg_read/reg_write) arrives here and goes to the model that maps the address.
//
// A model derives from Peripheral, answers read() and write() at offsets from its base, and is mapped
// with map() at its address range, behind the bus clock that gates it in the RCC:
//
//   class Widget : public sim::Peripheral {
//   public:
//       Widget() : Peripheral("WIDGET") {}
//       uint32_t read(uint32_t offset, unsigned width) override { ... }
//       void write(uint32_t offset, uint32_t value, unsigned width) override { ... }
//   };
//   Widget w;
//   w.map(0x40009000, 0x400, chip().rcc.gate(regs::rcc::APB1ENR1, 1u << 9));
//
// The bus enforces what the chip's bus does: an address nothing maps, a model whose bus clock is off,
// and an unaligned access raise a precise bus fault (or a usage fault) with the address, which the
// firmware's fault handler reports. Every access costs modelled time (access_time of the mapping), so
// polling loops and cycle-counter time limits advance; a loop that keeps reading the same value of a
// register that only an event can change idles until that event instead of spinning through it.
// Models record firmware misuse as violations that tests assert on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_cpu.h"

namespace sim {

// A peripheral clock enable bit in the RCC (a null word: always clocked).
struct ClockGate {
    const uint32_t* word = nullptr;
    uint32_t mask = 0;
    bool on() const { return word == nullptr || (*word & mask) != 0; }
};

// Default modelled time of one register access: 4 core cycles.
constexpr Nanos kAccessTime = 25;

class Peripheral {
public:
    explicit Peripheral(std::string name) : name_(std::move(name)) {}
    virtual ~Peripheral();
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    const std::string& name() const { return name_; }

    // A register access at `offset` from the mapped base, `width` bytes (1, 2 or 4), aligned.
    virtual uint32_t read(uint32_t offset, unsigned width) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned width) = 0;
    // True for registers whose value changes with time alone (counters, calendars): polling them never
    // idles to the next event.
    virtual bool changes_by_itself(uint32_t offset) const {
        (void)offset;
        return false;
    }

    // Maps the model at [base, base + size); unmapped when the model is destroyed.
    void map(uint32_t base, uint32_t size, ClockGate gate = {}, Nanos access_time = kAccessTime);
    void unmap();
    uint32_t base() const { return base_; }

protected:
    // Records a firmware misuse (what the chip would do is the model's to carry out).
    void violation(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Answers the access under way with a bus error: once the model returns, the processor takes a
    // precise bus fault at the access's address.
    void bus_error();

private:
    std::string name_;
    uint32_t base_ = 0;
    bool mapped_ = false;
};

// A model of 32-bit registers: byte and half-word accesses reach the byte lanes of the word, as on the
// chip's AHB and APB peripherals. A write hands the model the written bits only (`mask`), so that
// write-1-to-clear registers and registers with side effects see exactly what the firmware wrote.
class RegisterBlock : public Peripheral {
public:
    using Peripheral::Peripheral;
    uint32_t read(uint32_t offset, unsigned width) final;
    void write(uint32_t offset, uint32_t value, unsigned width) final;

protected:
    // `offset` is word-aligned.
    virtual uint32_t read_register(uint32_t offset) = 0;
    virtual void write_register(uint32_t offset, uint32_t value, uint32_t mask) = 0;
    // For registers without behaviour: the written bits replace the old ones.
    static void store(uint32_t& reg, uint32_t value, uint32_t mask) { reg = (reg & ~mask) | (value & mask); }
    // An offset the model does not know: reads as zero, writes are lost, and it is recorded.
    uint32_t unmodelled_read(uint32_t offset);
    void unmodelled_write(uint32_t offset);
};

// A firmware misuse a model met: when, which model, what.
struct Violation {
    Nanos time;
    std::string model;
    std::string text;
};

namespace bus {

// Register access from the firmware. A fault ends in the firmware's fault handler (never returns then).
uint32_t read(uint32_t address, unsigned width);
void write(uint32_t address, uint32_t value, unsigned width);

// The model mapped at an address, or null (a DMA model that writes a peripheral's register calls it
// directly: the CPU's faults and access time are not the DMA's).
Peripheral* model_at(uint32_t address);

// Violations recorded since the last boot, in order.
const std::vector<Violation>& violations();
// The texts of the violations, one per line ("MODEL: text"), for test failure messages.
std::string violations_text();
void record_violation(const std::string& model, const std::string& text);
// Forgets the violations and the polling state (every boot).
void reset();

}  // namespace bus

// What a DMA of the chip reaches in memory: RAM, flash and backup SRAM at the chip's addresses, and on
// the virtual board the firmware's statics and task stacks through the bus window (sim_cpu.h, "Bus
// addresses"). Anything else is a transfer error for the DMA model to report: nothing is moved then.
namespace dma {
bool read(uint32_t address, void* to, size_t size);
bool write(uint32_t address, const void* from, size_t size);
}  // namespace dma

}  // namespace sim
