/*
 * Maps accesses to the processor's system registers onto the simulated kernel's interrupt, fault,
 * tick and MPU state, and models the cycle counter. Most registers hold no copy here: reads ask
 * the simulator for its state and writes call its functions, after merging the bytes the mask
 * covers. NVIC offsets are split off first, because there the offset itself encodes the interrupt
 * lines. The cycle counter stores a base count and the time it was taken, and must be rebased
 * whenever its enable condition changes, also from the trace bit held in the other class.
 */
#include "scs.h"

#include "access/regs/cortex_m33.h"

namespace sim {

namespace {

using namespace regs;

// Offsets from the system control space's base, 0xE000E000.
constexpr uint32_t kScs = 0xE000E000;
constexpr uint32_t kSysTick = systick::BASE - kScs;
constexpr uint32_t kNvic = regs::nvic::BASE - kScs;
constexpr uint32_t kScb = scb::BASE - kScs;
constexpr uint32_t kMpu = mpu::BASE - kScs;
constexpr uint32_t kDcb = dcb::BASE - kScs;
constexpr uint32_t kCpuid = 0x410FD214;  // Arm Cortex-M33 r0p4
constexpr uint32_t kMpuType = mpu::REGIONS << 8;
constexpr uint16_t kDhcsrKey = 0xA05F;

bool in(uint32_t offset, uint32_t base, uint32_t size) { return offset >= base && offset < base + size; }

}  // namespace

// demcr_ is left alone, so the trace enable, and with it the cycle counter, carries on across a
// system reset.
void SystemControlSpace::reset() {
    prigroup_ = 0;
    ccr_ = 0x201;  // STKALIGN, UNALIGN_TRP clear
    cpacr_ = 0;
    systick_load_ = 0;
}

bool SystemControlSpace::trace_enabled() const { return (demcr_ & dcb::DEMCR_TRCENA) != 0; }

uint32_t SystemControlSpace::read_register(uint32_t offset) {
    if (in(offset, kNvic, 0x400)) return read_nvic(offset - kNvic);
    const FaultStatus& f = fault_status();
    switch (offset) {
        case kSysTick + systick::CTRL:
            // The tick has just two visible states: running with its interrupt and processor clock
            // selected, or 0.
            return systick_running() ? systick::CTRL_ENABLE | systick::CTRL_TICKINT | systick::CTRL_CLKSOURCE : 0;
        case kSysTick + systick::LOAD: return systick_load_;
        case kSysTick + systick::VAL: return 0;
        case kScb + scb::CPUID: return kCpuid;
        case kScb + scb::ICSR: return static_cast<uint32_t>(active_exception()) & 0x1FF;
        case kScb + scb::VTOR: return vector_table_address();
        // The upper half reads 0xFA05 while a write needs 0x05FA, so writing a read value straight
        // back is refused.
        case kScb + scb::AIRCR: return 0xFA050000 | scb::AIRCR_PRIGROUP(prigroup_);
        case kScb + scb::CCR: return ccr_;
        case kScb + scb::SHPR1:
        case kScb + scb::SHPR2:
        case kScb + scb::SHPR3: {
            // One byte per exception, starting at number 4: SHPR1 holds 4 to 7, SHPR2 8 to 11 and
            // SHPR3 12 to 15. PendSV, number 14, is thus in bits 16 to 23 of SHPR3.
            const int first = 4 + static_cast<int>(offset - (kScb + scb::SHPR1));
            uint32_t value = 0;
            for (int i = 0; i < 4; ++i) value |= uint32_t{system_handler_priority(first + i)} << (8 * i);
            return value;
        }
        case kScb + scb::SHCSR: return f.shcsr;
        case kScb + scb::CFSR: return f.cfsr;
        case kScb + scb::HFSR: return f.hfsr;
        case kScb + scb::MMFAR: return f.mmfar;
        case kScb + scb::BFAR: return f.bfar;
        case kScb + scb::CPACR: return cpacr_;
        case kMpu + mpu::TYPE: return kMpuType;
        case kMpu + mpu::CTRL: return sim::mpu().ctrl;
        case kMpu + mpu::RNR: return sim::mpu().rnr;
        // RNR can hold a number beyond the regions, so it is checked before it indexes the arrays.
        case kMpu + mpu::RBAR: return sim::mpu().rnr < mpu::REGIONS ? sim::mpu().rbar[sim::mpu().rnr] : 0;
        case kMpu + mpu::RLAR: return sim::mpu().rnr < mpu::REGIONS ? sim::mpu().rlar[sim::mpu().rnr] : 0;
        case kMpu + mpu::MAIR0: return sim::mpu().mair[0];
        case kMpu + mpu::MAIR1: return sim::mpu().mair[1];
        case kDcb + dcb::DHCSR: return debugger_ ? dcb::DHCSR_C_DEBUGEN : 0;
        case kDcb + dcb::DEMCR: return demcr_;
        default: return unmodelled_read(offset);
    }
}

void SystemControlSpace::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    if (in(offset, kNvic, 0x400)) {
        write_nvic(offset - kNvic, value, mask);
        return;
    }
    FaultStatus& f = fault_status();
    switch (offset) {
        case kSysTick + systick::CTRL:
            // The kernel port runs the tick; the firmware only ever stops it (before a jump).
            if ((mask & systick::CTRL_ENABLE) && !(value & systick::CTRL_ENABLE)) stop_systick();
            else if ((value & mask & systick::CTRL_ENABLE) && !systick_running()) start_systick();
            return;
        case kSysTick + systick::LOAD: store(systick_load_, value, mask); return;
        case kSysTick + systick::VAL: return;
        case kScb + scb::ICSR:
            if (value & mask & bit(28)) pend_pendsv();  // PENDSVSET
            return;
        case kScb + scb::VTOR: {
            // Starts from the current address so that a partial write keeps the other bytes. The
            // low seven bits are dropped: 0x08010040 becomes 0x08010000.
            uint32_t vtor = vector_table_address();
            store(vtor, value & ~0x7Fu, mask);
            set_vector_table_address(vtor);
            return;
        }
        case kScb + scb::AIRCR:
            // The key must arrive in the same full-word write as the settings; otherwise neither
            // the priority grouping nor a reset request takes effect.
            if (mask != 0xFFFFFFFF || scb::AIRCR_VECTKEY.get(value) != scb::AIRCR_VECTKEY_VALUE) {
                violation("AIRCR written without its key 0x05FA in VECTKEY: ignored");
                return;
            }
            prigroup_ = scb::AIRCR_PRIGROUP.get(value);
            if (value & scb::AIRCR_SYSRESETREQ) {
                if (on_system_reset) on_system_reset();
                system_reset(ResetKind::Software);
            }
            return;
        case kScb + scb::CCR: store(ccr_, value, mask); return;
        case kScb + scb::SHPR1:
        case kScb + scb::SHPR2:
        case kScb + scb::SHPR3:
            write_priorities(4 + (offset - (kScb + scb::SHPR1)), value, mask, true);
            return;
        case kScb + scb::SHCSR:
            // Only the three fault enables can be written; the mask keeps the other SHCSR bits as
            // they are.
            store(f.shcsr, value, mask & (scb::SHCSR_MEMFAULTENA | scb::SHCSR_BUSFAULTENA | scb::SHCSR_USGFAULTENA));
            return;
        case kScb + scb::CFSR: f.cfsr &= ~(value & mask); return;  // write 1 to clear
        case kScb + scb::HFSR: f.hfsr &= ~(value & mask); return;
        case kScb + scb::MMFAR: store(f.mmfar, value, mask); return;
        case kScb + scb::BFAR: store(f.bfar, value, mask); return;
        case kScb + scb::CPACR: store(cpacr_, value, mask); return;
        // mpu_write() is handed a complete register value, so the bytes outside the mask are
        // filled in from the current one.
        case kMpu + mpu::CTRL: mpu_write(MpuRegister::Ctrl, (sim::mpu().ctrl & ~mask) | (value & mask)); return;
        case kMpu + mpu::RNR: mpu_write(MpuRegister::Rnr, (sim::mpu().rnr & ~mask) | (value & mask)); return;
        case kMpu + mpu::RBAR:
        case kMpu + mpu::RLAR: {
            const uint32_t r = sim::mpu().rnr;
            if (r >= mpu::REGIONS) {
                violation("MPU region register written with RNR %u, beyond the %u regions", r, mpu::REGIONS);
                return;
            }
            const bool rbar = offset == kMpu + mpu::RBAR;
            const uint32_t old = rbar ? sim::mpu().rbar[r] : sim::mpu().rlar[r];
            mpu_write(rbar ? MpuRegister::Rbar : MpuRegister::Rlar, (old & ~mask) | (value & mask));
            return;
        }
        case kMpu + mpu::MAIR0: mpu_write(MpuRegister::Mair0, (sim::mpu().mair[0] & ~mask) | (value & mask)); return;
        case kMpu + mpu::MAIR1: mpu_write(MpuRegister::Mair1, (sim::mpu().mair[1] & ~mask) | (value & mask)); return;
        case kDcb + dcb::DHCSR:
            // A missing key is reported, but nothing is stored with or without it.
            if ((value >> 16) != kDhcsrKey) violation("DHCSR written without its key 0xA05F");
            return;  // halting debug belongs to the debugger
        case kDcb + dcb::DEMCR: {
            // The old state is taken before the store to detect a flip. rebase() must come after
            // it: it banks the cycles under the counter's former running_ and then asks
            // trace_enabled() for the new state.
            const bool was = trace_enabled();
            store(demcr_, value, mask);
            if (dwt_ != nullptr && was != trace_enabled()) dwt_->rebase();
            return;
        }
        default: unmodelled_write(offset); return;
    }
}

uint32_t SystemControlSpace::read_nvic(uint32_t offset) {
    if (offset >= regs::nvic::IPR) {
        // Priority registers have one byte per line, so the byte offset is the interrupt number.
        // The four-bit priority sits in the upper half of its byte: 5 reads as 0x50. Lines beyond
        // the last read 0.
        const uint32_t first = offset - regs::nvic::IPR;
        uint32_t value = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t irq = first + i;
            if (irq < kExternalIrqCount) value |= uint32_t{nvic::get_priority(static_cast<int>(irq))} << (4 + 8 * i);
        }
        return value;
    }
    const uint32_t group = offset & ~0x7Fu;
    const uint32_t first = (offset & 0x7F) / 4 * 32;
    uint32_t value = 0;
    for (uint32_t i = 0; i < 32; ++i) {
        const int irq = static_cast<int>(first + i);
        if (irq >= kExternalIrqCount) break;
        bool on = false;
        // The set and clear registers of a pair read back the same state.
        if (group == regs::nvic::ISER || group == regs::nvic::ICER) on = nvic::is_enabled(irq);
        else if (group == regs::nvic::ISPR || group == regs::nvic::ICPR) on = nvic::is_pending(irq);
        else if (group == regs::nvic::IABR) on = nvic::is_active(irq);
        if (on) value |= 1u << i;
    }
    return value;
}

void SystemControlSpace::write_nvic(uint32_t offset, uint32_t value, uint32_t mask) {
    if (offset >= regs::nvic::IPR) {
        write_priorities(offset - regs::nvic::IPR, value, mask, false);
        return;
    }
    const uint32_t group = offset & ~0x7Fu;
    const uint32_t first = (offset & 0x7F) / 4 * 32;
    const uint32_t bits = value & mask;
    for (uint32_t i = 0; i < 32; ++i) {
        const int irq = static_cast<int>(first + i);
        // Zero bits do nothing in the set and clear registers, so one line can be changed without
        // reading the others first.
        if (irq >= kExternalIrqCount || (bits & (1u << i)) == 0) continue;
        if (group == regs::nvic::ISER) nvic::enable(irq);
        else if (group == regs::nvic::ICER) nvic::disable(irq);
        else if (group == regs::nvic::ISPR) nvic::set_pending(irq);
        else if (group == regs::nvic::ICPR) nvic::clear_pending(irq);
    }
}

// Four priority bytes from `first` (interrupt lines, or system exceptions from 4): upper 4 bits kept.
void SystemControlSpace::write_priorities(uint32_t first, uint32_t value, uint32_t mask, bool system) {
    for (uint32_t i = 0; i < 4; ++i) {
        // Bytes outside the mask are skipped, so a byte write to one priority leaves its three
        // neighbours unchanged.
        if (((mask >> (8 * i)) & 0xFF) == 0) continue;
        const auto byte = static_cast<uint8_t>(value >> (8 * i));
        const uint32_t n = first + i;
        // System exceptions get the whole byte, external lines the upper half as a number: 0x50 is
        // passed as 0x50 or as 5.
        if (system) set_system_handler_priority(static_cast<int>(n), byte);
        else if (n < kExternalIrqCount) nvic::set_priority(static_cast<int>(n), byte >> 4);
    }
}

// ---- DWT -------------------------------------------------------------------------------------

void Dwt::reset() {
    // The last run ended at last_run_time(); this run's clock starts at 0.
    if (running_) count_ += static_cast<uint32_t>(cycles_at(last_run_time()) - cycles_at(since_));
    since_ = 0;
    told_ = false;
}

bool Dwt::counting() const { return scs_.trace_enabled() && (ctrl_ & dwt::CTRL_CYCCNTENA) != 0; }

bool Dwt::changes_by_itself(uint32_t offset) const { return offset == dwt::CYCCNT && running_; }

uint32_t Dwt::cycle_count() const {
    if (!running_) return count_;
    // Unsigned arithmetic wraps at 32 bits as the counter does: 0xFFFFFFF0 plus 0x20 cycles reads
    // 0x10.
    return count_ + static_cast<uint32_t>(cycles_at(now()) - cycles_at(since_));
}

void Dwt::rebase() {
    // The order matters: cycle_count() needs the old since_ and running_, so both are replaced
    // only after the count is banked. Changing running_ first would add or lose the cycles since
    // the last rebase.
    count_ = cycle_count();
    since_ = now();
    running_ = counting();
}

uint32_t Dwt::read_register(uint32_t offset) {
    switch (offset) {
        case dwt::CTRL: return ctrl_ | (4u << 28);  // NUMCOMP: 4 comparators
        case dwt::CYCCNT:
            // Reported once per run, so a loop polling a stopped counter does not flood the log;
            // reset() arms it again.
            if (!running_ && !told_) {
                told_ = true;
                violation("cycle counter read while it is stopped (DEMCR.TRCENA and DWT_CTRL.CYCCNTENA enable it)");
            }
            return cycle_count();
        default: return unmodelled_read(offset);
    }
}

void Dwt::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    switch (offset) {
        case dwt::CTRL:
            store(ctrl_, value, mask & dwt::CTRL_CYCCNTENA);
            rebase();
            return;
        case dwt::CYCCNT: {
            // The current count supplies the bytes that the mask leaves out. Moving since_ to now
            // makes counting go on from the written value, without adding earlier cycles again.
            uint32_t count = cycle_count();
            store(count, value, mask);
            count_ = count;
            since_ = now();
            return;
        }
        default: unmodelled_write(offset); return;
    }
}

}  // namespace sim
