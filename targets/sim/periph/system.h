// Small system blocks: SYSCFG (the FPU's exception interrupt enables), the instruction cache and
// DBGMCU. The flash interface is in flash.h.
#pragma once

#include "access/regs/system.h"
#include <functional>

#include "bus.h"

namespace sim {

class Syscfg : public RegisterBlock {
public:
    Syscfg() : RegisterBlock("SYSCFG") {}
    void reset();
    // The FPU raised an exception flag (FPSCR bits 0..4, and 7 for inexact, as FPUIMR's bits 0..5):
    // the flags are sticky, so the FPU line (IRQ 95) stays high for as long as an enabled flag is set.
    void fpu_exception(uint32_t fpuimr_bit);

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    void update_interrupt();
    uint32_t cfgr1_ = 0;
    uint32_t fpuimr_ = 0;
    uint32_t cfgr2_ = 0;
    uint32_t fpu_flags_ = 0;
};

// The instruction cache: enable, way selection (only while disabled) and invalidation, which keeps
// the cache busy for a while (BUSYF, then BSYENDF).
class Icache : public RegisterBlock {
public:
    Icache() : RegisterBlock("ICACHE") {}
    void reset();
    bool enabled() const { return (cr_ & regs::icache::CR_EN) != 0; }
    bool direct_mapped() const { return (cr_ & regs::icache::CR_WAYSEL) == 0; }
    static constexpr Nanos kInvalidateTime = 2 * kMicro;
    // Called when the cache holds nothing any more (an invalidation completed, the cache switched off):
    // the flash model shows the processor what changed meanwhile.
    std::function<void()> on_emptied;

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    uint32_t cr_ = 0;
    uint32_t sr_ = 0;
    uint32_t ier_ = 0;
    EventId invalidation_ = 0;
};

class Dbgmcu : public RegisterBlock {
public:
    Dbgmcu() : RegisterBlock("DBGMCU") {}
    void reset() { cr_ = 0; }
    // The debug interface is kept in Stop and Standby.
    bool debug_in_low_power() const {
        return (cr_ & (regs::dbgmcu::CR_DBG_STOP | regs::dbgmcu::CR_DBG_STANDBY)) ==
               (regs::dbgmcu::CR_DBG_STOP | regs::dbgmcu::CR_DBG_STANDBY);
    }

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    uint32_t cr_ = 0;
};

}  // namespace sim
