// The Cortex-M33 core's memory-mapped registers: the system control space (SysTick, NVIC, SCB, MPU,
// debug control block) and the DWT cycle counter. They are views of the processor model's state
// (sim_cpu.h): priorities, enables and pending bits of the NVIC, VTOR, the fault status, the MPU.
#pragma once

#include <functional>

#include "bus.h"

namespace sim {

class Dwt;

class SystemControlSpace : public RegisterBlock {
public:
    SystemControlSpace() : RegisterBlock("SCS") {}
    // A system reset; the debug control block (DEMCR) keeps its value, as it is reset only at power-on.
    void reset();
    // The debug control block's view of an attached debugger (DHCSR.C_DEBUGEN).
    void set_debugger_attached(bool attached) { debugger_ = attached; }
    bool trace_enabled() const;  // DEMCR.TRCENA
    // Called on a reset request (AIRCR.SYSRESETREQ) before the run ends with it.
    std::function<void()> on_system_reset;
    void attach(Dwt* dwt) { dwt_ = dwt; }

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    uint32_t read_nvic(uint32_t offset);
    void write_nvic(uint32_t offset, uint32_t value, uint32_t mask);
    void write_priorities(uint32_t first, uint32_t value, uint32_t mask, bool system);

    Dwt* dwt_ = nullptr;
    bool debugger_ = false;
    uint32_t demcr_ = 0;
    uint32_t prigroup_ = 0;
    uint32_t ccr_ = 0;
    uint32_t cpacr_ = 0;
    uint32_t systick_load_ = 0;
};

class Dwt : public RegisterBlock {
public:
    explicit Dwt(const SystemControlSpace& scs) : RegisterBlock("DWT"), scs_(scs) {}
    // A system reset: the DWT is in the debug domain, reset only at power-on; it carries on counting.
    void reset();
    bool changes_by_itself(uint32_t offset) const override;
    uint32_t cycle_count() const;
    // The counter's enables changed (DWT_CTRL or DEMCR.TRCENA): it counts from here on as they say.
    void rebase();

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    bool counting() const;
    const SystemControlSpace& scs_;
    uint32_t ctrl_ = 0;
    uint32_t count_ = 0;     // value at `since_`
    Nanos since_ = 0;
    bool running_ = false;   // counting since `since_`
    bool told_ = false;      // the stopped counter was reported once
};

}  // namespace sim
