/*
 * Holds the clock controller's registers in one array and gives writes their side effects. A write
 * that changes an oscillator's enable bit goes through switch_oscillators() to start(), whose
 * timed event later sets the ready bit and the CIFR flag and updates the interrupt line. Reset
 * bits set by the firmware run callbacks registered through connect() and connect_reset(). BDCR
 * and CSR outlive reset(), so the backup domain and the causes of a reset are still there at the
 * next boot.
 */
#include "rcc.h"

#include "pwr.h"

namespace sim {

namespace {

using namespace regs::rcc;

constexpr int kRccIrq = 9;
constexpr int kTampIrq = 4;  // carries the LSE clock-security event

// Reset values (RM0456): MSIS and MSIK running; SRAMs, flash and caches clocked.
constexpr uint32_t kCrReset = CR_MSISON | CR_MSISRDY | CR_MSIKON | CR_MSIKRDY;
constexpr uint32_t kAhb1EnrReset = 0xC0000100;  // SRAM1, DCACHE1, FLASH
constexpr uint32_t kAhb2Enr1Reset = 0xC0000000;  // SRAM2, SRAM3
constexpr uint32_t kAhb3EnrReset = 0x80000000;   // SRAM4
constexpr uint32_t kResetFlags = CSR_OBLRSTF | CSR_PINRSTF | CSR_BORRSTF | CSR_SFTRSTF | CSR_IWDGRSTF | CSR_WWDGRSTF |
                                 CSR_LPWRRSTF;
// Writable bits of BDCR (the ready and detection flags are the hardware's).
constexpr uint32_t kBdcrWritable = BDCR_LSEON | BDCR_LSEBYP | BDCR_LSEDRV.mask() | BDCR_LSECSSON | BDCR_LSESYSEN |
                                   BDCR_RTCSEL.mask() | BDCR_RTCEN | BDCR_BDRST | BDCR_LSION;
constexpr uint32_t kCrReadOnly = CR_MSISRDY | CR_MSIKRDY | CR_HSIRDY | CR_HSI48RDY | CR_HSERDY | CR_PLL1RDY;

}  // namespace

void Rcc::reset() {
    const uint32_t bdcr = r(BDCR);
    const uint32_t csr = r(CSR);
    r_.fill(0);
    r(CR) = kCrReset;
    r(AHB1ENR) = kAhb1EnrReset;
    r(AHB2ENR1) = kAhb2Enr1Reset;
    r(AHB3ENR) = kAhb3EnrReset;
    for (uint32_t sm : {AHB1SMENR, AHB2SMENR1, AHB2SMENR2, AHB3SMENR, APB1SMENR1, APB1SMENR2, APB2SMENR, APB3SMENR})
        r(sm) = 0xFFFFFFFF;
    r(BDCR) = bdcr;
    r(CSR) = csr;
    for (Oscillator& o : oscillators_) o.event = 0;  // the events of the last run are gone
    // A crystal still starting when the last run ended carries on starting.
    for (Oscillator& o : oscillators_)
        if (o.reg == BDCR && (bdcr & o.on) && !(bdcr & o.ready)) start(o);
}

void Rcc::backup_domain_reset() {
    for (Oscillator& o : oscillators_) {
        if (o.reg == BDCR && o.event != 0) {
            cancel_event(o.event);
            o.event = 0;
        }
    }
    // BDRST stays set until the firmware writes it back to 0; the rest of BDCR goes. Pending
    // start-ups were cancelled above, or one could set a ready bit after the reset.
    r(BDCR) &= BDCR_BDRST;
    if (domain_reset_) domain_reset_();
}

void Rcc::backup_domain_running() {
    backup_domain_reset();
    // Sets the ready bit directly, with no start-up event, so a later reset() keeps the running
    // LSE and finds nothing to restart.
    r(BDCR) = BDCR_LSEON | BDCR_LSERDY | BDCR_RTCSEL(BDCR_RTCSEL_LSE) | BDCR_RTCEN;
}

void Rcc::connect(const Pwr* pwr, std::function<void()> backup_domain_reset) {
    pwr_ = pwr;
    domain_reset_ = std::move(backup_domain_reset);
}

// The gate is given the address of the register, not its present value, so this object must
// outlive its gates and stay where it is.
ClockGate Rcc::gate(uint32_t enr_offset, uint32_t mask) const { return {&r_[enr_offset / 4], mask}; }

void Rcc::connect_reset(uint32_t rstr_offset, uint32_t mask, std::function<void()> reset) {
    reset_lines_.push_back({rstr_offset, mask, std::move(reset)});
}

// Flags add up over resets until RMVF or a power cycle: a watchdog reset followed by a software
// one leaves IWDGRSTF, SFTRSTF and PINRSTF all set.
void Rcc::note_reset(ResetKind kind) {
    switch (kind) {
        case ResetKind::Software: r(CSR) |= CSR_SFTRSTF | CSR_PINRSTF; break;
        case ResetKind::Watchdog: r(CSR) |= CSR_IWDGRSTF | CSR_PINRSTF; break;
        case ResetKind::PowerCycle: note_power_on(); break;
        case ResetKind::OptionByteLoad: r(CSR) |= CSR_OBLRSTF | CSR_PINRSTF; break;
        case ResetKind::None: break;
    }
}

void Rcc::note_power_on() { r(CSR) = (r(CSR) & ~kResetFlags) | CSR_BORRSTF | CSR_PINRSTF; }

void Rcc::fail_hse() {
    if (!(r(CR) & CR_HSEON) || !(r(CR) & CR_HSERDY)) return;
    r(CR) &= ~CR_HSERDY;
    if (r(CR) & CR_CSSON) {
        r(CIFR) |= CIFR_HSECSSF;
        set_nmi_level(true);
    }
}

void Rcc::fail_lse(bool stops) {
    if (stops) {
        lse_dead_ = true;
        r(BDCR) &= ~BDCR_LSERDY;
    }
    if (!(r(BDCR) & BDCR_LSECSSON) || !(r(BDCR) & BDCR_LSEON)) return;
    r(BDCR) |= BDCR_LSECSSD;
    nvic::set_pending(kTampIrq);
}

void Rcc::start(Oscillator& o) {
    if (o.event != 0) cancel_event(o.event);
    if (o.reg == BDCR && o.on == BDCR_LSEON && lse_dead_) {
        o.event = 0;
        return;  // a dead crystal never becomes ready
    }
    // The start-up time is read now, so a time set by a script counts from the next start. The
    // event clears its own id first, so that no later call cancels an event that has already
    // fired.
    o.event = schedule_in(this->*o.startup, [this, &o] {
        o.event = 0;
        r(o.reg) |= o.ready;
        r(CIFR) |= o.flag;
        update_interrupt();
    });
}

void Rcc::switch_oscillators(uint32_t reg, uint32_t before) {
    const uint32_t after = r(reg);
    for (Oscillator& o : oscillators_) {
        // Just a changed enable bit counts: writing CR with HSEON new and MSISON still 1 starts
        // the HSE and leaves the MSIS alone.
        if (o.reg != reg || ((before ^ after) & o.on) == 0) continue;
        if (after & o.on) {
            start(o);
        } else {
            if (o.event != 0) cancel_event(o.event);
            o.event = 0;
            r(reg) &= ~o.ready;
        }
    }
}

void Rcc::update_interrupt() { nvic::set_level(kRccIrq, (r(CIFR) & r(CIER) & 0x1FF) != 0); }

uint32_t Rcc::read_register(uint32_t offset) {
    if (offset >= r_.size() * 4) return unmodelled_read(offset);
    if (offset == CICR) return 0;
    return r(offset);
}

void Rcc::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    if (offset >= r_.size() * 4) {
        unmodelled_write(offset);
        return;
    }
    switch (offset) {
        case CR: {
            const uint32_t before = r(CR);
            const uint32_t csson = before & CR_CSSON;  // set only: cleared by reset
            store(r(CR), value, mask & ~kCrReadOnly);
            r(CR) |= csson;
            switch_oscillators(CR, before);
            return;
        }
        case CIER:
            store(r(CIER), value, mask);
            update_interrupt();
            return;
        case CIFR: violation("CIFR is read-only (flags are cleared through CICR)"); return;
        case CICR:
            r(CIFR) &= ~(value & mask);
            if ((value & mask & CICR_HSECSSC) != 0) set_nmi_level(false);
            update_interrupt();
            return;
        case BDCR: {
            if (pwr_ == nullptr || !pwr_->dbp()) {
                violation("BDCR written while the backup domain is write-protected (PWR_DBPR.DBP is 0): ignored");
                return;
            }
            const uint32_t before = r(BDCR);
            uint32_t m = mask & kBdcrWritable;
            const uint32_t selected = BDCR_RTCSEL.get(before);
            // The RTC clock is chosen once: going from 0 to 1 is accepted, from 1 to 2 is refused
            // until a backup domain reset clears the field. The other writable bits of a refused
            // write are still stored.
            if ((m & BDCR_RTCSEL.mask()) && selected != 0 && BDCR_RTCSEL.get(value) != selected) {
                violation("RTCSEL changed from %u without a backup domain reset: ignored", selected);
                m &= ~BDCR_RTCSEL.mask();
            }
            store(r(BDCR), value, m);
            // The reset runs on the 0 to 1 step of BDRST, after the store, so that
            // backup_domain_reset() finds the bit set and keeps it. That call has already dealt
            // with the oscillators, so switching is skipped.
            if ((r(BDCR) & BDCR_BDRST) && !(before & BDCR_BDRST)) {
                backup_domain_reset();
                return;
            }
            switch_oscillators(BDCR, before);
            return;
        }
        case CSR:
            if (value & mask & CSR_RMVF) r(CSR) &= ~kResetFlags;
            return;
        case AHB1RSTR:
        case AHB2RSTR1:
        case AHB2RSTR2:
        case AHB3RSTR:
        case APB1RSTR1:
        case APB1RSTR2:
        case APB2RSTR:
        case APB3RSTR: {
            // The old value is kept so that a line's callback runs on the 0 to 1 step alone;
            // writing the same 1 again, or clearing it, runs nothing.
            const uint32_t before = r(offset);
            store(r(offset), value, mask);
            for (const ResetLine& line : reset_lines_)
                if (line.offset == offset && (r(offset) & line.mask) && !(before & line.mask)) line.reset();
            return;
        }
        default: store(r(offset), value, mask); return;
    }
}

}  // namespace sim
