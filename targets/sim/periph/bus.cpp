/*
 * Routes each register access of the firmware to the model mapped at its address, charges modelled
 * time for it and raises the faults. An access is decoded to a mapping, handed to the model as an
 * offset, then checked for a bus error the model asked for. Mappings, violations and the polling
 * state share one static object; reset() leaves the mappings in place. The DMA functions bypass
 * all this and copy straight to or from host memory.
 */
#include "bus.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

struct Mapping {
    uint32_t base;
    uint32_t size;
    Peripheral* model;
    ClockGate gate;
    Nanos access_time;

    // Subtracting instead of adding keeps the test free of overflow at the top of the address
    // space. With base 0x40009000, size 0x400 and width 4, the last offset accepted is 0x3FC. The
    // size must be at least the width.
    bool contains(uint32_t address, unsigned width) const {
        return address >= base && address - base <= size - width;
    }
};

// Reads of the same register returning the same value, in a row, after which a polling loop idles.
constexpr unsigned kPollReads = 4;

struct Bus {
    std::vector<Mapping> mappings;  // sorted by base
    size_t last = 0;                // index of the last mapping hit
    std::vector<Violation> violations;
    uint32_t poll_address = 0;
    uint32_t poll_value = 0;
    unsigned poll_reads = 0;
    bool error_response = false;  // the model answered the access under way with a bus error
};

// Built on first use, so a static model that maps itself in its constructor is destroyed before
// the bus, and its unmap() still finds it.
Bus& the_bus() {
    static Bus bus;
    return bus;
}

// Tries the last mapping hit first, then searches for the last mapping whose base is not above the
// address. This relies on the sorted order and on map() having refused overlaps. Returns null in a
// gap.
const Mapping* find(uint32_t address, unsigned width) {
    Bus& b = the_bus();
    if (b.last < b.mappings.size() && b.mappings[b.last].contains(address, width)) return &b.mappings[b.last];
    auto it = std::upper_bound(b.mappings.begin(), b.mappings.end(), address,
                               [](uint32_t a, const Mapping& m) { return a < m.base; });
    if (it == b.mappings.begin()) return nullptr;
    --it;
    if (!it->contains(address, width)) return nullptr;
    b.last = static_cast<size_t>(it - b.mappings.begin());
    return &*it;
}

// The access as the chip's bus matrix and core would see it; returns the mapping or raises the fault.
const Mapping& decode(uint32_t address, unsigned width) {
    // The order decides the fault: alignment comes before mapping, and mapping before the clock.
    // The code below uses `m` without another test, so raise_fault() must not return.
    if (address % width != 0) raise_fault(kExceptionUsageFault, fault::kUnaligned);
    const Mapping* m = find(address, width);
    if (m == nullptr) raise_fault(kExceptionBusFault, fault::kPreciseErr | fault::kBfarValid, address);
    if (!m->gate.on()) {
        char text[96];
        std::snprintf(text, sizeof text, "access to 0x%08X while the peripheral's bus clock is off", address);
        bus::record_violation(m->model->name(), text);
        raise_fault(kExceptionBusFault, fault::kPreciseErr | fault::kBfarValid, address);
    }
    return *m;
}

// Width 4 is a case of its own because shifting a 32-bit value by 32 is undefined. Width 2 gives
// (1 << 16) - 1 = 0xFFFF.
uint32_t width_mask(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

void take_error_response(uint32_t address) {
    Bus& b = the_bus();
    if (!b.error_response) return;
    // Cleared before the fault is raised, as control does not come back here; a flag left set
    // would fault the next access.
    b.error_response = false;
    raise_fault(kExceptionBusFault, fault::kPreciseErr | fault::kBfarValid, address);
}

}  // namespace

Peripheral::~Peripheral() { unmap(); }

// Mapping again moves the model, since the old range is dropped first. An overlap is a mistake in
// the board's setup and stops the process. Sorting shifts the indices, so the cached one goes back
// to 0.
void Peripheral::map(uint32_t base, uint32_t size, ClockGate gate, Nanos access_time) {
    unmap();
    Bus& b = the_bus();
    for (const Mapping& m : b.mappings) {
        if (base < m.base + m.size && m.base < base + size) {
            std::fprintf(stderr, "sim: %s at 0x%08X overlaps %s at 0x%08X\n", name_.c_str(), base,
                         m.model->name().c_str(), m.base);
            std::abort();
        }
    }
    b.mappings.push_back({base, size, this, gate, access_time});
    std::sort(b.mappings.begin(), b.mappings.end(), [](const Mapping& x, const Mapping& y) { return x.base < y.base; });
    b.last = 0;
    base_ = base;
    mapped_ = true;
}

void Peripheral::unmap() {
    if (!mapped_) return;
    Bus& b = the_bus();
    b.mappings.erase(std::remove_if(b.mappings.begin(), b.mappings.end(), [this](const Mapping& m) { return m.model == this; }),
                     b.mappings.end());
    b.last = 0;
    mapped_ = false;
}

// The flag belongs to the bus, not to the model, so one model may set it for an access that
// reached it through another.
void Peripheral::bus_error() { the_bus().error_response = true; }

void Peripheral::violation(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    bus::record_violation(name_, text);
}

// Bits above the accessed width are left in the result; bus::read() masks them off. A byte read at
// offset 0x06 reads the word at 0x04 and shifts it right by 16.
uint32_t RegisterBlock::read(uint32_t offset, unsigned) {
    const uint32_t shift = 8 * (offset & 3);
    return read_register(offset & ~3u) >> shift;
}

// A half-word write of 0xABCD at offset 0x06 becomes value 0xABCD0000 with mask 0xFFFF0000 for the
// register at 0x04.
void RegisterBlock::write(uint32_t offset, uint32_t value, unsigned width) {
    const uint32_t shift = 8 * (offset & 3);
    const uint32_t mask = width_mask(width) << shift;
    write_register(offset & ~3u, value << shift, mask);
}

uint32_t RegisterBlock::unmodelled_read(uint32_t offset) {
    violation("read of unmodelled register at offset 0x%03X", offset);
    return 0;
}

void RegisterBlock::unmodelled_write(uint32_t offset) { violation("write to unmodelled register at offset 0x%03X", offset); }

namespace bus {

uint32_t read(uint32_t address, unsigned width) {
    const Mapping& m = decode(address, width);
    uint32_t value;
    {
        InterruptHold hold;
        value = m.model->read(address - m.base, width) & width_mask(width);
    }
    take_error_response(address);
    Bus& b = the_bus();
    // Counts equal reads in a row. Another address, another value or a register that changes by
    // itself starts again at 1, so a loop that alternates between two registers never idles.
    if (address == b.poll_address && value == b.poll_value && !m.model->changes_by_itself(address - m.base)) {
        // The count stays at the limit, so from the fourth equal read on each one waits for an
        // event. The value returned was read before that wait; the loop sees a change at its next
        // read.
        if (++b.poll_reads >= kPollReads) {
            // The loop reads what only an event can change: let time run to it.
            if (!busy_wait_for_next_event()) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "polling 0x%08X (%s), which reads 0x%X, and nothing can ever change it", address,
                              m.model->name().c_str(), value);
                halt(text);
            }
            return value;
        }
    } else {
        b.poll_address = address;
        b.poll_value = value;
        b.poll_reads = 1;
    }
    busy_wait(m.access_time);
    return value;
}

void write(uint32_t address, uint32_t value, unsigned width) {
    const Mapping& m = decode(address, width);
    {
        InterruptHold hold;
        m.model->write(address - m.base, value & width_mask(width), width);
    }
    take_error_response(address);
    // A write may change what the polled register reads, so the count starts afresh.
    the_bus().poll_reads = 0;
    busy_wait(m.access_time);
}

// Ignores clock gates and raises no fault, unlike decode().
Peripheral* model_at(uint32_t address) {
    const Mapping* m = find(address, 1);
    return m != nullptr ? m->model : nullptr;
}

const std::vector<Violation>& violations() { return the_bus().violations; }

std::string violations_text() {
    std::string text;
    for (const Violation& v : the_bus().violations) text += v.model + ": " + v.text + "\n";
    return text;
}

void record_violation(const std::string& model, const std::string& text) {
    the_bus().violations.push_back({now(), model, text});
}

void reset() {
    Bus& b = the_bus();
    b.violations.clear();
    b.poll_reads = 0;
    b.error_response = false;
}

}  // namespace bus

namespace dma {

bool read(uint32_t address, void* to, size_t size) {
    const void* memory = host_address_of(address, size);
    if (memory == nullptr) return false;
    std::memcpy(to, memory, size);
    return true;
}

bool write(uint32_t address, const void* from, size_t size) {
    // Flash takes data only through its controller's programming sequence: not a DMA target here.
    if (address < kFlashBase + kFlashSize && address + size > kFlashBase) return false;
    void* memory = host_address_of(address, size);
    if (memory == nullptr) return false;
    std::memcpy(memory, from, size);
    return true;
}

}  // namespace dma

}  // namespace sim
