/*
 * Models three independent register blocks whose effects reach the rest of the simulator in
 * different ways. Syscfg collects FPU exception flags and drives an interrupt line from those
 * enabled. Icache runs invalidations as timed events and calls on_emptied when its content is
 * gone. Dbgmcu only holds a control value that others query. Offsets a block does not know go to
 * the unmodelled handlers.
 */
#include "system.h"

namespace sim {

namespace {

constexpr int kFpuIrq = 95;
constexpr uint32_t kFpuimrReset = 0x1F;  // every flag but inexact raises the line
constexpr uint32_t kDbgmcuIdcode = 0x10006481;  // STM32U59x/5Ax, revision X

}  // namespace

// ---- SYSCFG ----------------------------------------------------------------------------------

void Syscfg::reset() {
    cfgr1_ = 0;
    fpuimr_ = kFpuimrReset;
    cfgr2_ = 0;
    fpu_flags_ = 0;
}

// The flag is recorded even when it is not enabled. After reset an inexact flag (bit 5, 0x20)
// leaves the line low, since 0x20 & 0x1F is 0, but it raises the line as soon as software enables
// that bit.
void Syscfg::fpu_exception(uint32_t fpuimr_bit) {
    fpu_flags_ |= fpuimr_bit & regs::syscfg::FPUIMR_ALL;
    update_interrupt();
}

void Syscfg::update_interrupt() { nvic::set_level(kFpuIrq, (fpu_flags_ & fpuimr_) != 0); }

uint32_t Syscfg::read_register(uint32_t offset) {
    using namespace regs::syscfg;
    switch (offset) {
        case CFGR1: return cfgr1_;
        case FPUIMR: return fpuimr_;
        case CFGR2: return cfgr2_;
        default: return unmodelled_read(offset);
    }
}

void Syscfg::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    using namespace regs::syscfg;
    switch (offset) {
        case CFGR1: store(cfgr1_, value, mask); return;
        case FPUIMR:
            store(fpuimr_, value, mask & FPUIMR_ALL);
            // Flags recorded earlier may become enabled or masked by this write, so the line is
            // worked out again at once.
            update_interrupt();
            return;
        case CFGR2: store(cfgr2_, value, mask); return;
        default: unmodelled_write(offset); return;
    }
}

// ---- ICACHE ----------------------------------------------------------------------------------

void Icache::reset() {
    cr_ = regs::icache::CR_WAYSEL;
    sr_ = 0;
    ier_ = 0;
    invalidation_ = 0;
}

uint32_t Icache::read_register(uint32_t offset) {
    using namespace regs::icache;
    switch (offset) {
        case CR: return cr_;
        case SR: return sr_;
        case IER: return ier_;
        case FCR: return 0;
        default: return unmodelled_read(offset);
    }
}

void Icache::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    using namespace regs::icache;
    switch (offset) {
        case CR: {
            uint32_t m = mask & (CR_EN | CR_CACHEINV | CR_WAYSEL);
            // cr_ still holds the old value here, so one write that clears EN and changes WAYSEL
            // loses the WAYSEL part; it takes two writes. Writing the same WAYSEL value again
            // while enabled is accepted quietly.
            if ((m & CR_WAYSEL) && ((value ^ cr_) & CR_WAYSEL) && (cr_ & CR_EN)) {
                violation("WAYSEL written while the cache is enabled: ignored");
                m &= ~CR_WAYSEL;
            }
            // This is recorded only: the enable below still takes effect.
            if ((value & m & CR_EN) && (sr_ & SR_BUSYF)) violation("cache enabled while an invalidation is under way");
            // Taken before the store so that only a change from enabled to disabled reports an
            // emptied cache, not each write with EN 0.
            const bool was_enabled = enabled();
            // CACHEINV is a command and is never stored, so it reads back as 0.
            store(cr_, value, m & ~CR_CACHEINV);
            if (was_enabled && !enabled() && on_emptied) on_emptied();
            // A request during a running invalidation is dropped and does not extend it. A new one
            // clears BSYENDF, so software polling that flag cannot mistake the previous completion
            // for this one.
            if ((value & m & CR_CACHEINV) && !(sr_ & SR_BUSYF)) {
                sr_ = (sr_ | SR_BUSYF) & ~SR_BSYENDF;
                invalidation_ = schedule_in(kInvalidateTime, [this] {
                    invalidation_ = 0;
                    // The status changes before the callback, so code called from on_emptied
                    // already finds the invalidation finished.
                    sr_ = (sr_ & ~SR_BUSYF) | SR_BSYENDF;
                    if (on_emptied) on_emptied();
                });
            }
            return;
        }
        case IER: store(ier_, value, mask & 0x6); return;
        // Write 1 to clear, limited to bits 1 and 2; BUSYF is left to the completion event.
        case FCR: sr_ &= ~(value & mask & 0x6); return;
        default: unmodelled_write(offset); return;
    }
}

// ---- DBGMCU ----------------------------------------------------------------------------------

uint32_t Dbgmcu::read_register(uint32_t offset) {
    switch (offset) {
        case regs::dbgmcu::IDCODE: return kDbgmcuIdcode;
        case regs::dbgmcu::CR: return cr_;
        default: return unmodelled_read(offset);
    }
}

void Dbgmcu::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    if (offset == regs::dbgmcu::CR) {
        // Only the three low bits can be written; the others keep their value.
        store(cr_, value, mask & 0x7);
        return;
    }
    unmodelled_write(offset);
}

}  // namespace sim
