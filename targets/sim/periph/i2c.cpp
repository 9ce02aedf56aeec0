/*
 * Runs an I2C master as a state machine driven by firmware register accesses and by events on
 * simulated time. A START written to CR2 leads through the address phase into a loop where
 * next_data() starts a byte, ends the chunk or waits for firmware, and byte_done() returns to it.
 * At most one event is outstanding, held in pending_, so cancelling that one id halts the bus.
 * Each segment is appended to log_ when it starts, and the steps that follow update its last
 * entry. Interrupt lines are recomputed from the whole state, so code that changes a flag must
 * reach update_irq() afterwards.
 */
#include "i2c.h"

#include "access/regs/i2c.h"
#include "access/regs/rcc.h"
#include "rcc.h"

namespace sim {

using namespace regs::i2c;

bool I2cRegisterDevice::start(bool read) {
    // Only a write segment makes the next byte a pointer again. A read after a repeated START
    // keeps the pointer just written, which is how "write the register number, then read" works.
    if (!read) pointer_set_ = false;
    return true;
}

bool I2cRegisterDevice::write(uint8_t byte) {
    if (!pointer_set_) {
        pointer = byte;
        pointer_set_ = true;
        return true;
    }
    // The pointer itself runs on and is reduced only at the access: with 256 registers, pointer
    // 255 is followed by 256, which lands on register 0. regs must not be empty.
    regs[pointer++ % regs.size()] = byte;
    return true;
}

uint8_t I2cRegisterDevice::read() { return regs[pointer++ % regs.size()]; }

I2c::I2c(int number, int irq_event, int irq_error, const Rcc& rcc)
    : RegisterBlock("I2C" + std::to_string(number)), number_(number), irq_event_(irq_event), irq_error_(irq_error),
      rcc_(rcc) {}

void I2c::reset() {
    // Cancelled first, because the scheduled callback captures this and would go on with a
    // transfer whose state is cleared below.
    cancel_event(pending_);
    pending_ = 0;
    cr1_ = cr2_ = oar1_ = oar2_ = timingr_ = timeoutr_ = flags_ = 0;
    phase_ = Phase::Idle;
    master_ = read_ = false;
    device_ = nullptr;
    left_ = 0;
    txdr_full_ = shifting_ = rxne_ = rx_waiting_ = waiting_ = false;
    stretched_ = 0;
    data_bytes_ = written_bytes_ = 0;
    log_.clear();
    faults_ = {};
    // Makes the next ensure_traced() add the two signals again. devices_ and config_ are
    // deliberately absent from this list and survive.
    traced_ = false;
}

// Attaching at an occupied address replaces the device there. Only the pointer is kept, and a
// transfer under way goes on using the one it found in its address phase, so the device must
// outlive both.
void I2c::attach(uint8_t address7, I2cDevice* device) { devices_[address7 & 0x7F] = device; }
void I2c::detach(uint8_t address7) { devices_.erase(address7 & 0x7F); }

uint64_t I2c::kernel_clock_hz() const {
    switch (regs::rcc::CCIPR1_I2C1SEL.get(rcc_.reg(regs::rcc::CCIPR1))) {
        case 2: return 16000000;  // HSI16
        case 3: return 4000000;   // MSIK at its reset range
        default: return kCoreClockHz;  // PCLK1 or SYSCLK
    }
}

I2c::Timing I2c::timing() const {
    // In picoseconds first: a 160 MHz kernel clock is 6.25 ns.
    const uint64_t clock = 1000000000000ull / kernel_clock_hz();
    // With the board's value at 160 MHz, PRESC is 1 and a clock is 6250 ps, so presc is 12500 ps.
    const uint64_t presc = (TIMINGR_PRESC.get(timingr_) + 1) * clock;
    // Both filters delay the controller's view of SCL, so they lengthen each phase. With the
    // analog filter on and DNF 0 this is 18750 + 50000 = 68750 ps.
    const uint64_t sync = 3 * clock + ((cr1_ & CR1_ANFOFF) ? 0 : 50000) + CR1_DNF.get(cr1_) * clock;
    const uint64_t low = (TIMINGR_SCLL.get(timingr_) + 1) * presc + sync;
    const uint64_t high = (TIMINGR_SCLH.get(timingr_) + 1) * presc + sync + config_.rise_time * 1000;
    const uint64_t sdadel = TIMINGR_SDADEL.get(timingr_) * presc + clock;
    // Rounds to the nearest nanosecond. For the board's value low is 138 * 12500 + 68750 = 1793750
    // ps, giving 1794, and high is 43 * 12500 + 68750 + 100000 = 706250 ps, giving 706: 2500 ns
    // together.
    return {(low + 500) / 1000, (high + 500) / 1000, (sdadel + 500) / 1000};
}

Nanos I2c::scl_period() const {
    const Timing t = timing();
    return t.low + t.high;
}

void I2c::hold_sda(bool low) {
    faults_.sda_held_low = low;
    ensure_traced();
    // Drawn here only while no transfer drives SDA. Otherwise the STOP or the reset picks the
    // level up from the fault when it releases the line.
    if (phase_ == Phase::Idle || phase_ == Phase::StartWait) wave(sda_, now(), low ? 0 : 1);
    // Replays the START that request_start() parked. It reads CR2 at this point, so address and
    // count are those in the register now.
    if (!low && phase_ == Phase::StartWait) request_start(false);
    update_irq();
}

// ---- Registers -------------------------------------------------------------------------------------

uint32_t I2c::isr() const {
    uint32_t v = flags_;
    if (!txdr_full_) v |= ISR_TXE;
    // left_ still counts the byte being shifted, so one more must remain before another is asked
    // for. With NBYTES 2, TXIS is set during the first byte (left_ 2) and stays clear during the
    // second (left_ 1).
    if (phase_ == Phase::Data && !read_ && !txdr_full_ && left_ > (shifting_ ? 1u : 0u)) v |= ISR_TXIS;
    if (rxne_) v |= ISR_RXNE;
    if (master_ || phase_ != Phase::Idle || faults_.sda_held_low) v |= ISR_BUSY;
    return v;
}

uint32_t I2c::read_register(uint32_t offset) {
    switch (offset) {
        case CR1: return cr1_;
        case CR2: return cr2_;
        case OAR1: return oar1_;
        case OAR2: return oar2_;
        case TIMINGR: return timingr_;
        case TIMEOUTR: return timeoutr_;
        case ISR: return isr();
        case PECR: return 0;
        case TXDR: return txdr_;
        case RXDR: {
            const uint8_t value = rxdr_;
            if (!rxne_) return value;
            // RXNE must drop before the held byte moves up, or rx_to_rxdr() would find RXDR full
            // and park it again. That move also restarts the bus; without a held byte nothing
            // needs restarting.
            rxne_ = false;
            if (rx_waiting_) {
                rx_waiting_ = false;
                rx_to_rxdr(rx_hold_);
            }
            update_irq();
            return value;
        }
        default: return unmodelled_read(offset);
    }
}

void I2c::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    switch (offset) {
        case CR1: {
            const bool was_on = cr1_ & CR1_PE;
            store(cr1_, value, mask);
            // Only the 1 to 0 edge resets; writing 0 to a PE that is already 0 leaves the state
            // alone.
            if (was_on && !(cr1_ & CR1_PE)) software_reset();
            break;
        }
        case CR2: {
            // START and STOP are commands taken from the written value, so they are kept out of
            // the stored register. The other fields are stored even when the command is then
            // refused.
            store(cr2_, value, mask & ~(CR2_START | CR2_STOP));
            const uint32_t written = value & mask;
            if (!(cr1_ & CR1_PE)) {
                if (written & (CR2_START | CR2_STOP)) violation("START/STOP written while PE is 0: ignored");
                break;
            }
            // START takes precedence when both bits are written.
            if (written & CR2_START) {
                if (phase_ == Phase::Idle || phase_ == Phase::WaitTc) {
                    request_start(phase_ == Phase::WaitTc);
                } else {
                    violation("START written during a transfer (not after TC): ignored");
                }
            } else if (written & CR2_STOP) {
                if (phase_ == Phase::WaitTc) {
                    flags_ &= ~ISR_TC;
                    begin_stop();
                } else {
                    violation("STOP written outside a software end (TC is 0): ignored");
                }
            } else if (phase_ == Phase::WaitTcr) {
                // A reload: the next chunk's count clears TCR and the transfer goes on.
                flags_ &= ~ISR_TCR;
                // RELOAD and AUTOEND were stored above with the new count, so this write also
                // decides how the next chunk ends. For example, 300 bytes go as 255 with RELOAD,
                // then 45 with AUTOEND.
                left_ = CR2_NBYTES.get(cr2_);
                if (left_ == 0) violation("NBYTES of 0 written to continue a reload");
                phase_ = Phase::Data;
                next_data();
            }
            break;
        }
        case OAR1: store(oar1_, value, mask); break;
        case OAR2: store(oar2_, value, mask); break;
        case TIMINGR:
            if (cr1_ & CR1_PE) {
                violation("TIMINGR written while PE is 1: ignored");
                break;
            }
            store(timingr_, value, mask);
            break;
        case TIMEOUTR: store(timeoutr_, value, mask); break;
        case ISR:
            // TXE written 1 flushes TXDR.
            if ((value & mask & ISR_TXE) && txdr_full_) txdr_full_ = false;
            break;
        case ICR:
            // TC and TCR are not cleared here; the CR2 writes that continue or end the transfer
            // clear them.
            flags_ &= ~(value & mask & (ICR_ADDRCF | ICR_NACKCF | ICR_STOPCF | ICR_BERRCF | ICR_ARLOCF | ICR_OVRCF));
            break;
        case TXDR:
            if (!(cr1_ & CR1_PE)) {
                violation("TXDR written while PE is 0: ignored");
                break;
            }
            if (txdr_full_) {
                violation("TXDR written while full (TXE is 0): ignored");
                break;
            }
            txdr_ = static_cast<uint8_t>(value & mask);
            txdr_full_ = true;
            // Wakes a transfer that is stretching for data. While a byte is shifting, its
            // byte_done() collects TXDR instead.
            if (phase_ == Phase::Data && !read_ && !shifting_) next_data();
            break;
        case RXDR:
        case PECR: unmodelled_write(offset); break;
        default: unmodelled_write(offset);
    }
    update_irq();
}

void I2c::update_irq() {
    const uint32_t v = isr();
    const bool event = ((cr1_ & CR1_TXIE) && (v & ISR_TXIS)) || ((cr1_ & CR1_RXIE) && (v & ISR_RXNE)) ||
                       ((cr1_ & CR1_NACKIE) && (v & ISR_NACKF)) || ((cr1_ & CR1_STOPIE) && (v & ISR_STOPF)) ||
                       ((cr1_ & CR1_TCIE) && (v & (ISR_TC | ISR_TCR)));
    const bool error = (cr1_ & CR1_ERRIE) && (v & (ISR_BERR | ISR_ARLO | ISR_OVR));
    nvic::set_level(irq_event_, event);
    nvic::set_level(irq_error_, error);
}

// ---- The transfer ------------------------------------------------------------------------------------

void I2c::request_start(bool repeated) {
    if (repeated) {
        // The old segment has to be closed before the new one is pushed, since close() works on
        // the last log entry.
        flags_ &= ~ISR_TC;
        close(I2cTransfer::End::Restart);
        if (waiting_) stretched_ += now() - wait_since_;
        waiting_ = false;
    } else if (faults_.sda_held_low) {
        phase_ = Phase::StartWait;  // BUSY: the START goes out when the bus is free
        return;
    }
    ensure_traced();
    master_ = true;
    phase_ = Phase::Starting;
    // Direction, address and count are latched for the segment. SADD carries a 7-bit address in
    // bits 7 to 1: 0xA0 gives 0x50.
    read_ = cr2_ & CR2_RD_WRN;
    address_ = static_cast<uint8_t>((CR2_SADD.get(cr2_) >> 1) & 0x7F);
    left_ = CR2_NBYTES.get(cr2_);
    I2cTransfer t;
    t.start = now();
    t.address = address_;
    t.read = read_;
    log_.push_back(t);
    const Timing tm = timing();
    const Nanos t0 = now();
    // A repeated START needs a low phase to release SDA, a high phase of set-up and one of hold:
    // 1794 + 2 * 706 = 3206 ns with the board's timing, against 706 ns for a first START.
    const Nanos duration = repeated ? tm.low + 2 * tm.high : tm.high;
    // The edges are drawn when the condition is complete, at times counted back from t0, so a
    // START cancelled midway leaves none of them in the trace.
    pending_ = schedule_in(duration, [this, repeated, t0, tm] {
        pending_ = 0;
        if (repeated) {
            wave(sda_, t0 + tm.sdadel, 1);
            wave(scl_, t0 + tm.low, 1);
            wave(sda_, t0 + tm.low + tm.high, 0);
            wave(scl_, t0 + tm.low + 2 * tm.high, 0);
        } else {
            wave(sda_, t0, 0);
            wave(scl_, t0 + tm.high, 0);
        }
        phase_ = Phase::Address;
        if (cr2_ & CR2_ADD10) violation("10-bit addressing is not modelled: the address is not acknowledged");
        shift_ = static_cast<uint8_t>(address_ << 1 | (read_ ? 1 : 0));
        const Nanos start = now();
        pending_ = schedule_in(9 * scl_period(), [this, start] {
            pending_ = 0;
            auto it = devices_.find(address_);
            device_ = it == devices_.end() || (cr2_ & CR2_ADD10) ? nullptr : it->second;
            bool ack = device_ != nullptr;
            // A scripted NACK is used up only when a device is found at the address, and that
            // device does not see start().
            if (ack && faults_.nack_address > 0) {
                --faults_.nack_address;
                ack = false;
            }
            if (ack) ack = device_->start(read_);
            trace_byte(start, shift_, ack);
            // Must be set before address_done(), which branches on it; close() also uses it to
            // decide whether the device gets stop().
            log_.back().address_acked = ack;
            cr2_ &= ~CR2_START;
            address_done();
            (void)ack;
        });
    });
    update_irq();
}

void I2c::address_done() {
    if (!log_.back().address_acked) {
        flags_ |= ISR_NACKF;
        // Drops a byte loaded ahead, so it cannot become the first byte of the next transfer.
        txdr_full_ = false;
        begin_stop();
        update_irq();
        return;
    }
    phase_ = Phase::Data;
    // With NBYTES 0 this goes straight to the end of the chunk, so a bare address probe works.
    next_data();
    update_irq();
}

// Starts the next byte, ends the chunk, or holds SCL low until the firmware serves the controller.
void I2c::next_data() {
    if (shifting_) return;
    if (read_ ? rx_waiting_ : false) return;
    if (left_ == 0) {
        chunk_end();
        return;
    }
    // The phase stays Data, so isr() reports TXIS and the TXDR write resumes from here.
    // wait_since_ is set only once, so a wait begun at TCR runs on as a single stretch.
    if (!read_ && !txdr_full_) {
        if (!waiting_) {
            waiting_ = true;
            wait_since_ = now();
        }
        return;
    }
    if (waiting_) {
        stretched_ += now() - wait_since_;
        waiting_ = false;
    }
    start_byte();
}

void I2c::start_byte() {
    shifting_ = true;
    if (!read_) {
        shift_ = txdr_;
        // Emptying TXDR as the byte starts gives the firmware nine SCL periods to supply the next
        // one without a stretch.
        txdr_full_ = false;
    }
    const Nanos start = now();
    pending_ = schedule_in(9 * scl_period(), [this, start] {
        pending_ = 0;
        ++data_bytes_;
        bool ack = true;
        uint8_t byte = shift_;
        if (read_) {
            byte = device_->read();
            // left_ is decremented later, in byte_done(), so 1 means this byte. With RELOAD set
            // another chunk follows and the byte is acknowledged.
            ack = !(left_ == 1 && !(cr2_ & CR2_RELOAD));  // the master NACKs the last byte it reads
        } else {
            ++written_bytes_;
            // The count starts at 1, so a nack_byte of 0 matches nothing. A scripted NACK
            // short-circuits and the device does not receive the byte.
            ack = faults_.nack_byte != written_bytes_ && device_->write(byte);
        }
        trace_byte(start, byte, ack);
        log_.back().data.push_back(byte);
        const bool stretch = faults_.stretch_byte != 0 && faults_.stretch_byte == data_bytes_;
        // During a device's stretch shifting_ stays true, which keeps a TXDR write from starting
        // another byte. This time is not added to stretched_.
        auto finish = [this, byte, ack] {
            pending_ = 0;
            byte_done(byte, ack);
            update_irq();
        };
        if (stretch) {
            pending_ = schedule_in(faults_.stretch, finish);
        } else {
            finish();
        }
    });
}

void I2c::byte_done(uint8_t byte, bool ack) {
    // Cleared before anything below, because next_data() returns at once while it is set.
    shifting_ = false;
    --left_;
    if (read_) {
        rx_to_rxdr(byte);
        return;
    }
    if (!ack) {
        log_.back().data_nacked = true;
        flags_ |= ISR_NACKF;
        txdr_full_ = false;
        begin_stop();
        return;
    }
    next_data();
}

void I2c::rx_to_rxdr(uint8_t byte) {
    // RXDR and the shift register are now both full, so no byte is started until firmware reads
    // RXDR. If this was the chunk's last byte, its end is held back as well.
    if (rxne_) {
        rx_hold_ = byte;
        rx_waiting_ = true;
        if (!waiting_) {
            waiting_ = true;
            wait_since_ = now();
        }
        return;
    }
    rxdr_ = byte;
    rxne_ = true;
    if (waiting_) {
        stretched_ += now() - wait_since_;
        waiting_ = false;
    }
    next_data();
}

void I2c::chunk_end() {
    // RELOAD is tested first and so overrides AUTOEND.
    if (cr2_ & CR2_RELOAD) {
        flags_ |= ISR_TCR;
        phase_ = Phase::WaitTcr;
    } else if (cr2_ & CR2_AUTOEND) {
        begin_stop();
        return;
    } else {
        flags_ |= ISR_TC;
        phase_ = Phase::WaitTc;
    }
    waiting_ = true;
    wait_since_ = now();
}

void I2c::begin_stop() {
    // Coming from TC, the time spent waiting for the STOP command is settled here.
    if (waiting_) stretched_ += now() - wait_since_;
    waiting_ = false;
    phase_ = Phase::Stopping;
    const Timing tm = timing();
    const Nanos t0 = now();
    pending_ = schedule_in(tm.low + tm.high, [this, t0, tm] {
        pending_ = 0;
        // SDA is pulled low first, since it may be high after a NACK; its rise while SCL is high
        // is what forms the STOP.
        wave(sda_, t0 + tm.sdadel, 0);
        wave(scl_, t0 + tm.low, 1);
        wave(sda_, t0 + tm.low + tm.high, faults_.sda_held_low ? 0 : 1);
        cr2_ &= ~CR2_STOP;
        flags_ |= ISR_STOPF;
        master_ = false;
        phase_ = Phase::Idle;
        close(I2cTransfer::End::Stop);
        update_irq();
    });
}

void I2c::software_reset() {
    cancel_event(pending_);
    pending_ = 0;
    // Tested before phase_ is overwritten. A parked START has neither a log entry nor driven
    // lines, so there is nothing to close or release.
    if (phase_ != Phase::Idle && phase_ != Phase::StartWait) {
        close(I2cTransfer::End::Reset);
        trace_release(now());
    }
    if (waiting_) stretched_ += now() - wait_since_;
    waiting_ = false;
    phase_ = Phase::Idle;
    master_ = false;
    flags_ = 0;
    txdr_full_ = shifting_ = rxne_ = rx_waiting_ = false;
    left_ = 0;
    cr2_ &= ~(CR2_START | CR2_STOP);
}

void I2c::close(I2cTransfer::End how) {
    // Makes a second call harmless: a segment already ended keeps its first end time and reason.
    if (log_.empty() || log_.back().ended != I2cTransfer::End::Open) return;
    log_.back().end = now();
    log_.back().ended = how;
    // Only a device that acknowledged its address gets stop(). On a restart it gets none, and
    // device_ stays until the next address phase looks it up again.
    if (device_ != nullptr && log_.back().address_acked && how != I2cTransfer::End::Restart) device_->stop();
    if (how != I2cTransfer::End::Restart) device_ = nullptr;
}

// ---- Trace -----------------------------------------------------------------------------------------

void I2c::ensure_traced() {
    if (traced_) return;
    const std::string prefix = "I2C" + std::to_string(number_);
    const std::string scope = "i2c" + std::to_string(number_);
    scl_ = trace().add(scope, prefix + "_SCL", 1, 1);
    sda_ = trace().add(scope, prefix + "_SDA", 1, faults_.sda_held_low ? 0 : 1);
    traced_ = true;
}

void I2c::wave(Trace::Signal s, Nanos t, int level) { trace().set_at(s, static_cast<uint64_t>(level), t); }

void I2c::trace_byte(Nanos t, uint8_t byte, bool ack) {
    const Timing tm = timing();
    const Nanos period = tm.low + tm.high;
    for (int i = 0; i < 9; ++i) {
        // Most significant bit first; the ninth slot is the acknowledge, where low means ACK. 0xA1
        // gives 1 0 1 0 0 0 0 1.
        const int bit = i < 8 ? (byte >> (7 - i)) & 1 : (ack ? 0 : 1);
        // SDA changes only after SCL has fallen, so no data bit looks like a START or STOP. With a
        // 2500 ns period and sdadel 6, slot 3 starts at 7500, SDA changes at 7506, and SCL rises
        // at 9294 and falls at 10000.
        wave(sda_, t + i * period + tm.sdadel, bit);
        wave(scl_, t + i * period + tm.low, 1);
        wave(scl_, t + (i + 1) * period, 0);
    }
}

void I2c::trace_release(Nanos t) {
    wave(scl_, t, 1);
    wave(sda_, t, faults_.sda_held_low ? 0 : 1);
}

}  // namespace sim
