/*
 * Turns register accesses into timed transmit frames. TXDR writes fill a FIFO, next_frame() takes
 * one byte from it and schedules frame_done(), and frame_done() records the frame, passes it to
 * the device and calls next_frame() again, so the chain runs until the FIFO is empty or the
 * transfer ends. The flags started_ and shifting_ decide whether another frame may leave, and SR
 * is worked out from them and the FIFO on each read. Software has to configure while SPE is 0,
 * then set SPE, and then CSTART; data may be queued before or after CSTART.
 */
#include "spi.h"

#include "access/regs/rcc.h"
#include "access/regs/spi.h"
#include "rcc.h"

namespace sim {

using namespace regs::spi;

namespace {
// Enable bits in ier_, each paired with one status flag in update_irq().
constexpr uint32_t kIerTxpie = 1u << 1, kIerEotie = 1u << 3, kIerOvrie = 1u << 6, kIerModfie = 1u << 9;
}  // namespace

Spi::Spi(int number, int irq, const Rcc& rcc, Pin* dc, Pin* cs)
    : RegisterBlock("SPI" + std::to_string(number)), number_(number), irq_(irq), rcc_(rcc), dc_(dc), cs_(cs) {}

void Spi::reset() {
    // A frame still on its way must not complete after the reset: its callback would log a byte of
    // the old transfer and count it in sent_.
    cancel_event(pending_);
    pending_ = 0;
    cr1_ = cr2_ = ier_ = flags_ = 0;
    cfg1_ = 0x00070007;  // 8-bit frames, 8-bit CRC: the reset value
    cfg2_ = 0;
    crcpoly_ = 0x107;
    started_ = shifting_ = false;
    fifo_.clear();
    sent_ = 0;
    log_.clear();
    ignored_config_writes_ = 0;
    // The next enable registers the signals again, because handles from before a trace clear no
    // longer name them.
    traced_ = false;
}

uint64_t Spi::kernel_clock_hz() const {
    const regs::Field sel = number_ == 2 ? regs::rcc::CCIPR1_SPI2SEL : regs::rcc::CCIPR1_SPI1SEL;
    switch (sel.get(rcc_.reg(regs::rcc::CCIPR1))) {
        case 2: return 16000000;   // HSI16
        case 3: return 4000000;    // MSIK at its reset range
        default: return kCoreClockHz;  // PCLK or SYSCLK
    }
}

// SCK is the kernel clock over 2 << MBR: with 160 MHz and MBR 3 the divider is 16 and SCK 10 MHz.
uint64_t Spi::sck_hz() const { return kernel_clock_hz() / (2u << CFG1_MBR.get(cfg1_)); }

// TXP and TXC are derived here and never stored in flags_, so IFCR cannot clear them. TXC also
// needs shifting_ to be false, since the last byte leaves the FIFO when its frame starts, not when
// it ends.
uint32_t Spi::sr() const {
    uint32_t v = flags_;
    if (fifo_.size() < kFifoBytes) v |= SR_TXP;
    if (fifo_.empty() && !shifting_) v |= SR_TXC;
    return v;
}

uint32_t Spi::read_register(uint32_t offset) {
    switch (offset) {
        // CSTART is kept out of cr1_ and reported from started_, so it reads 1 until the transfer
        // ends or SPE is cleared.
        case CR1: return cr1_ | (started_ ? CR1_CSTART : 0);
        case CR2: return cr2_;
        case CFG1: return cfg1_;
        case CFG2: return cfg2_;
        case IER: return ier_;
        case SR: return sr();
        case RXDR: return 0;  // transmit-only use: nothing is received
        case CRCPOLY: return crcpoly_;
        case AUTOCR: return 0;
        default: return unmodelled_read(offset);
    }
}

void Spi::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    // The state before this write: the CR1 case compares it with the new SPE to find an edge, and
    // the other cases use it to accept or refuse the access.
    const bool enabled = cr1_ & CR1_SPE;
    switch (offset) {
        case CR1: {
            store(cr1_, value, mask & ~CR1_CSTART);
            if (enabled && !(cr1_ & CR1_SPE)) {
                disable();
            } else if (!enabled && (cr1_ & CR1_SPE)) {
                if ((cfg2_ & CFG2_MASTER) && (cfg2_ & CFG2_SSM) && !(cr1_ & CR1_SSI)) {
                    // The master sees its own software chip select asserted: another master drives the bus.
                    violation("SPE set on a master with SSM and SSI 0: mode fault");
                    flags_ |= SR_MODF;
                    cr1_ &= ~CR1_SPE;
                    cfg2_ &= ~CFG2_MASTER;
                    break;
                }
                if (CFG1_DSIZE.get(cfg1_) != 7) violation("frames of %u bits: only 8-bit frames are modelled", CFG1_DSIZE.get(cfg1_) + 1);
                // The signals must exist before sck_ is used. The level is then set explicitly
                // because CPOL may have changed since they were added.
                ensure_traced();
                trace().set(sck_, (cfg2_ & CFG2_CPOL) ? 1 : 0);
            }
            // Tested after the SPE handling, so a single write that sets both SPE and CSTART
            // enables and starts. Bytes already in the FIFO begin to leave at once.
            if ((value & mask & CR1_CSTART) && (cr1_ & CR1_SPE) && (cfg2_ & CFG2_MASTER)) {
                started_ = true;
                sent_ = 0;
                next_frame();
            }
            break;
        }
        case CR2:
        case CFG1:
        case CFG2:
        case CRCPOLY: {
            if (enabled) {
                ++ignored_config_writes_;
                violation("configuration register at offset 0x%02X written while SPE is 1: ignored", offset);
                break;
            }
            uint32_t& reg = offset == CR2 ? cr2_ : offset == CFG1 ? cfg1_ : offset == CFG2 ? cfg2_ : crcpoly_;
            store(reg, value, mask);
            break;
        }
        case IER: store(ier_, value, mask); break;
        case IFCR:
            // Write 1 to clear; bits in byte lanes the access did not cover are left alone.
            flags_ &= ~(value & mask & (IFCR_EOTC | IFCR_TXTFC | IFCR_UDRC | IFCR_OVRC | IFCR_MODFC | IFCR_SUSPC));
            break;
        case TXDR:
            if (!enabled) {
                violation("TXDR written while SPE is 0: ignored");
                break;
            }
            // Lanes go in from the lowest up: a 16-bit write of 0x1234 queues 0x34, then 0x12. All
            // lanes are queued before next_frame() runs.
            for (unsigned lane = 0; lane < 4; ++lane)
                if (mask & (0xFFu << (8 * lane))) push(static_cast<uint8_t>(value >> (8 * lane)));
            next_frame();
            break;
        case AUTOCR: break;
        default: unmodelled_write(offset);
    }
    // Reached by refused writes and the mode fault too, so the line follows each change of flags,
    // enables or FIFO level made above.
    update_irq();
}

void Spi::push(uint8_t byte) {
    if (fifo_.size() >= kFifoBytes) {
        violation("TXDR written with the transmit FIFO full (TXP is 0): the frame is lost");
        return;
    }
    fifo_.push_back(byte);
}

// Starts at most one frame and does nothing if the transfer is not started, a frame is under way
// or the FIFO is empty. Callers can therefore call it whenever one of these conditions may have
// changed.
void Spi::next_frame() {
    if (!started_ || shifting_ || fifo_.empty()) return;
    current_ = {};
    current_.time = now();
    current_.byte = fifo_.front();
    // The pins are sampled now, not when the byte was queued: software that switches dc while
    // bytes wait in the FIFO changes how those bytes are seen.
    current_.dc = dc_ != nullptr && dc_->level() == Level::High;
    current_.cs = cs_ == nullptr || cs_->level() == Level::Low;
    fifo_.erase(fifo_.begin());
    shifting_ = true;
    const uint64_t bits = CFG1_DSIZE.get(cfg1_) + 1;
    // Multiplied out before the division to keep precision: 8 bits at 160 MHz with MBR 0 give 8 *
    // 2 * 1e9 / 160e6 = 100 ns.
    const Nanos duration = bits * (2u << CFG1_MBR.get(cfg1_)) * kSecond / kernel_clock_hz();
    pending_ = schedule_in(duration, [this] { frame_done(); });
}

// Runs when the last clock of the frame is over, so the waveform is written with times that
// already lie in the past. Other signals may have recorded later changes meanwhile; the trace
// sorts them on output.
void Spi::frame_done() {
    pending_ = 0;
    // The frame's waveform, from the start of its first clock (in picoseconds: 80 MHz is 12.5 ns).
    const uint64_t half_ps = (1u << CFG1_MBR.get(cfg1_)) * 1000000000000ull / kernel_clock_hz();
    const bool cpol = cfg2_ & CFG2_CPOL, cpha = cfg2_ & CFG2_CPHA, lsb = cfg2_ & CFG2_LSBFRST;
    auto at = [this](uint64_t half_periods_ps) { return current_.time + (half_periods_ps + 500) / 1000; };
    for (int i = 0; i < 8; ++i) {
        const int bit = (current_.byte >> (lsb ? i : 7 - i)) & 1;
        const uint64_t edge = 2 * i * half_ps;
        if (cpha) {
            trace().set_at(sck_, cpol ? 0 : 1, at(edge));
            // With CPHA 1 data changes on the leading edge and is sampled on the trailing one; the
            // extra nanosecond puts the change visibly after the clock edge.
            trace().set_at(mosi_, bit, at(edge) + 1);
            trace().set_at(sck_, cpol ? 1 : 0, at(edge + half_ps));
        } else {
            // With CPHA 0 the bit is set up half a period before the leading edge that samples it.
            trace().set_at(mosi_, bit, at(edge));
            trace().set_at(sck_, cpol ? 0 : 1, at(edge + half_ps));
            trace().set_at(sck_, cpol ? 1 : 0, at(edge + 2 * half_ps));
        }
    }
    // Logged and delivered before next_frame(), which overwrites current_.
    log_.push_back(current_);
    if (device_ != nullptr) device_->frame(current_);
    shifting_ = false;
    ++sent_;
    const uint32_t tsize = CR2_TSIZE.get(cr2_);
    // Clearing started_ before next_frame() holds back any bytes beyond TSIZE until another
    // CSTART. With TSIZE 0 this branch is never taken.
    if (tsize != 0 && sent_ == tsize) {
        flags_ |= SR_EOT;
        started_ = false;
    }
    next_frame();
    update_irq();
}

void Spi::disable() {
    // The frame being shifted has already left the FIFO, hence the extra 1. It is neither logged
    // nor delivered, as both happen in frame_done().
    if (shifting_ || !fifo_.empty())
        violation("SPE cleared with %zu frame(s) not sent: lost (wait for TXC first)", fifo_.size() + (shifting_ ? 1 : 0));
    cancel_event(pending_);
    pending_ = 0;
    shifting_ = false;
    started_ = false;
    fifo_.clear();
}

void Spi::ensure_traced() {
    if (traced_) return;
    const std::string scope = "spi" + std::to_string(number_);
    const std::string prefix = "SPI" + std::to_string(number_);
    sck_ = trace().add(scope, prefix + "_SCK", 1, (cfg2_ & CFG2_CPOL) ? 1 : 0);
    mosi_ = trace().add(scope, prefix + "_MOSI", 1, 0);
    traced_ = true;
}

void Spi::update_irq() {
    const uint32_t v = sr();
    // TXP is also 1 on a disabled, empty SPI, so its interrupt is gated with SPE; the other
    // sources are latched flags and need no such gate.
    const bool level = ((ier_ & kIerTxpie) && (v & SR_TXP) && (cr1_ & CR1_SPE)) || ((ier_ & kIerEotie) && (v & SR_EOT)) ||
                       ((ier_ & kIerOvrie) && (v & SR_OVR)) || ((ier_ & kIerModfie) && (v & SR_MODF));
    nvic::set_level(irq_, level);
}

}  // namespace sim
