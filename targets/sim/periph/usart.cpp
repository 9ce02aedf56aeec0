/*
 * Simulates a serial port at register level, driven by register accesses from the program under
 * test and by frames from the link. A byte written to TDR waits in the transmit FIFO until
 * try_transmit() puts it on the link, and tx_timer_ then calls transmitted() to fetch the next
 * one. An incoming frame goes either to the sampling receiver, which hands its byte to received(),
 * or to the baud-rate measurement in detect() and detected(). Both routes fill the receive FIFO
 * that read_rdr() empties. Once FIFOs, flags or enables have changed, update() must run, because
 * it alone recomputes the interrupt level and wakes the DMA listener.
 */
#include "usart.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "rcc.h"

namespace sim {

namespace {

using namespace regs::usart;

constexpr uint32_t kPclkHz = 160000000;    // all bus prescalers at 1
constexpr uint32_t kSysclkHz = 160000000;
constexpr uint32_t kHsi16Hz = 16000000;
constexpr uint32_t kLseHz = 32768;
// Indexed by the PRESC field. Users clamp the index to 11, so field values above 11 divide by 256
// as well.
constexpr uint32_t kPrescalers[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

// Flags the model keeps; the rest of ISR follows from the FIFOs and the enables.
[[maybe_unused]] constexpr uint32_t kStickyFlags = ISR_PE | ISR_FE | ISR_NE | ISR_ORE | ISR_IDLE | ISR_TC | ISR_ABRE | ISR_ABRF;
// The two detection flags are missing here: a write to ICR leaves ABRF and ABRE set, and they go
// away with ABRRQ, a fresh ABREN, a disable or a reset.
constexpr uint32_t kIcrClears = ICR_PECF | ICR_FECF | ICR_NECF | ICR_ORECF | ICR_IDLECF | ICR_TCCF;  // same bits in ISR
// TC starts set because nothing is waiting to be sent; the first accepted TDR write clears it.
constexpr uint32_t kResetFlags = ISR_TC;

// Bits the chip takes only while UE = 0.
constexpr uint32_t kCr1Locked = CR1_M0 | CR1_M1 | CR1_OVER8 | CR1_PCE | CR1_PS | CR1_WAKE | CR1_DEDT.mask() |
                                CR1_DEAT.mask() | CR1_FIFOEN;
constexpr uint32_t kCr2Locked = CR2_ADDM7 | regs::bit(5) | regs::bit(8) | regs::bit(9) | regs::bit(10) | CR2_CLKEN |
                                CR2_STOP.mask() | CR2_LINEN | CR2_SWAP | CR2_RXINV | CR2_TXINV | CR2_DATAINV |
                                CR2_MSBFIRST;
constexpr uint32_t kCr3Locked = regs::bit(1) | regs::bit(2) | CR3_HDSEL | regs::bit(4) | regs::bit(5) | CR3_RTSE |
                                CR3_CTSE | CR3_ONEBIT | CR3_OVRDIS | CR3_DDRE | CR3_DEM | CR3_DEP |
                                regs::Field{17, 3}.mask();

struct BitName {
    uint32_t mask;
    const char* name;
};
// Used only to word violations. A locked bit without an entry here is still refused and shows up
// as a hex remainder in the message.
constexpr BitName kCr1Names[] = {{CR1_M0, "M0"}, {CR1_M1, "M1"}, {CR1_OVER8, "OVER8"}, {CR1_PCE, "PCE"},
                                 {CR1_PS, "PS"}, {CR1_FIFOEN, "FIFOEN"}};
constexpr BitName kCr2Names[] = {{CR2_STOP.mask(), "STOP"}, {CR2_ABRMOD.mask(), "ABRMOD"}, {CR2_SWAP, "SWAP"},
                                 {CR2_MSBFIRST, "MSBFIRST"}};
constexpr BitName kCr3Names[] = {{CR3_RTSE, "RTSE"}, {CR3_CTSE, "CTSE"}, {CR3_OVRDIS, "OVRDIS"},
                                 {CR3_ONEBIT, "ONEBIT"}, {CR3_HDSEL, "HDSEL"}};

// Lists the registers' changed bits by name, then any unnamed rest as one hex mask. A field of
// several bits is named once even if just one of its bits is set, and its whole mask is then
// removed from the rest. CR1 with M0 and OVER8 changing gives "CR1.M0, CR1.OVER8".
std::string describe(const char* reg, uint32_t bits, const BitName* names, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if ((bits & names[i].mask) == 0) continue;
        text += text.empty() ? "" : ", ";
        text += std::string(reg) + "." + names[i].name;
        bits &= ~names[i].mask;
    }
    if (bits != 0) {
        char other[40];
        std::snprintf(other, sizeof other, "%s%s bits 0x%08X", text.empty() ? "" : ", ", reg, bits);
        text += other;
    }
    return text;
}

// FIFO entries that make a threshold (TXFTCFG / RXFTCFG: 1/8, 1/4, 1/2, 3/4, 7/8, full).
size_t threshold_entries(uint32_t config) {
    // The two encodings beyond the table, 6 and 7, count as a full FIFO.
    constexpr size_t kEntries[] = {1, 2, 4, 6, 7, 8};
    return config < 6 ? kEntries[config] : FIFO_DEPTH;
}

}  // namespace

// The receiver's 115200 is only a starting value; changed() gives it the register rate when
// reception is switched on. The callback captures this, and the link keeps a pointer to the port
// until the destructor detaches it.
Usart::Usart(const Wiring& wiring, const Rcc& rcc)
    : RegisterBlock(wiring.name),
      wiring_(wiring),
      rcc_(rcc),
      receiver_(115200, [this](const UartByte& byte) { received(byte); }) {
    link_.attach(UartSide::Board, this);
}

Usart::~Usart() { link_.attach(UartSide::Board, nullptr); }

// Puts the model back to its boot state without telling the NVIC: irq_level_ simply becomes false.
// A caller that resets while the board runs has to lower the line itself, as peripheral_reset()
// does. The trace switch, the traffic limit and the DMA listener are kept.
void Usart::reset() {
    cr1_ = cr2_ = cr3_ = brr_ = gtpr_ = rtor_ = presc_ = autocr_ = 0;
    flags_ = kResetFlags;
    tx_fifo_.clear();
    rx_fifo_.clear();
    rdr_ = 0;
    tx_timer_.forget();
    idle_timer_.forget();
    detect_timer_.forget();
    receiver_.forget();
    link_.forget();
    detecting_ = false;
    idle_frame_pending_ = false;
    format_reported_ = false;
    rx_busy_until_ = 0;
    traffic_.clear();
    traffic_dropped_ = 0;
    stats_ = {};
    tx_traced_ = rx_traced_ = false;  // the trace is new at every boot
    irq_level_ = false;
}

// The order matters: disable() needs the timer and trace state to cut a frame on the line, and
// reset() wipes both. The interrupt level is saved first because reset() forgets it, and without
// the explicit call the NVIC would keep seeing a raised line.
void Usart::peripheral_reset() {
    if (enabled()) disable();
    const bool level = irq_level_;
    reset();
    if (level) nvic::set_level(wiring_.irq, false);
}

// Reads the selection from the RCC on each call, so a changed clock source shows in the next rate
// calculation.
uint32_t Usart::kernel_clock() const {
    switch (wiring_.clock_select.get(rcc_.reg(wiring_.clock_select_offset))) {
        case KERNEL_CLOCK_PCLK: return kPclkHz;
        case KERNEL_CLOCK_SYSCLK: return kSysclkHz;
        case KERNEL_CLOCK_HSI16: return kHsi16Hz;
        default: return kLseHz;
    }
}

// Worked example: 160 MHz, prescaler 1 and BRR 174 give 160000000 / 174 = 919540 bit/s. With OVER8
// the clock counts double and the low three BRR bits are shifted up by one, so BRR 0x155 means a
// divider of 0x15A.
uint32_t Usart::bit_rate() const {
    const uint64_t prescaler = kPrescalers[std::min<uint32_t>(PRESC_PRESCALER.get(presc_), 11)];
    const bool over8 = (cr1_ & CR1_OVER8) != 0;
    // With 8x oversampling BRR[2:0] holds USARTDIV[3:1].
    const uint32_t usartdiv = over8 ? (brr_ & 0xFFF0) | ((brr_ & 0x7) << 1) : BRR_BRR.get(brr_);
    // Zero stands for "no usable rate". Code that starts frames or timers checks for it first, so
    // a bad divider leaves bytes waiting in the FIFO.
    if (usartdiv < 16) return 0;
    const uint64_t numerator = static_cast<uint64_t>(kernel_clock()) * (over8 ? 2 : 1);
    const uint64_t denominator = prescaler * usartdiv;
    // Adding half the denominator rounds to the nearest bit/s instead of down.
    return static_cast<uint32_t>((numerator + denominator / 2) / denominator);
}

size_t Usart::fifo_depth() const { return (cr1_ & CR1_FIFOEN) ? FIFO_DEPTH : 1; }
bool Usart::transmitter_on() const { return (cr1_ & CR1_UE) && (cr1_ & CR1_TE); }
bool Usart::receiver_on() const { return (cr1_ & CR1_UE) && (cr1_ & CR1_RE); }

// Combines the stored flags with bits worked out from the present state. The derived bits cannot
// go stale, and clearing them through ICR has no effect: RXFNE falls when the FIFO is emptied.
uint32_t Usart::isr() const {
    uint32_t value = flags_;
    const size_t depth = fifo_depth();
    const bool fifo = (cr1_ & CR1_FIFOEN) != 0;
    if (tx_fifo_.size() < depth) value |= ISR_TXFNF;
    if (!rx_fifo_.empty()) value |= ISR_RXFNE;
    // Without FIFOEN these four bits read as zero, whatever the thresholds in CR3 say.
    if (fifo) {
        if (tx_fifo_.empty()) value |= ISR_TXFE;
        if (rx_fifo_.size() >= depth) value |= ISR_RXFF;
        if (rx_fifo_.size() >= threshold_entries(CR3_RXFTCFG.get(cr3_))) value |= ISR_RXFT;
        // The transmit threshold counts free entries, not waiting bytes: setting 2 means 4
        // entries, so TXFT is set while at most 4 of the 8 are in use.
        if (depth - tx_fifo_.size() >= threshold_entries(CR3_TXFTCFG.get(cr3_))) value |= ISR_TXFT;
    }
    if (transmitter_on()) value |= ISR_TEACK;
    if (receiver_on()) {
        value |= ISR_REACK;
        // BUSY is a comparison with the frame's end time, so it falls by itself as time passes,
        // without a timer or a call to update().
        if (now() < rx_busy_until_) value |= ISR_BUSY;
    }
    return value;
}

uint32_t Usart::read_register(uint32_t offset) {
    switch (offset) {
        case CR1: return cr1_;
        case CR2: return cr2_;
        case CR3: return cr3_;
        case BRR: return brr_;
        case GTPR: return gtpr_;
        case RTOR: return rtor_;
        case RQR: return 0;
        case ISR: return isr();
        case ICR: return 0;
        // Reading has a side effect here: the byte leaves the FIFO, which can change the interrupt
        // and DMA lines.
        case RDR: return read_rdr();
        case TDR: return 0;
        case PRESC: return presc_;
        case AUTOCR: return autocr_;
        default: return unmodelled_read(offset);
    }
}

void Usart::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    switch (offset) {
        case CR1: {
            // Taken before the store, because changed() acts on the edges of UE, TE and RE and
            // needs the old value to see them.
            const uint32_t before = cr1_;
            write_cr(cr1_, "CR1", kCr1Locked, value, mask);
            changed(before);
            return;
        }
        case CR2: {
            const uint32_t before = cr2_;
            // ABRMOD is held while a detection is enabled on a running port.
            const uint32_t locked = kCr2Locked | ((before & CR2_ABREN) ? CR2_ABRMOD.mask() : 0);
            write_cr(cr2_, "CR2", locked, value, mask);
            // Only the rising edge of ABREN arms a measurement. Writing CR2 again with the bit
            // still set neither restarts one nor clears its result.
            if (!(before & CR2_ABREN) && (cr2_ & CR2_ABREN)) {
                detecting_ = true;
                flags_ &= ~(ISR_ABRF | ISR_ABRE);
            }
            if ((before & CR2_ABREN) && !(cr2_ & CR2_ABREN)) {
                detecting_ = false;
                // Drops a measurement whose frame has been seen but whose result is not due yet,
                // so BRR is not changed after software turned detection off.
                detect_timer_.stop();
            }
            update();
            return;
        }
        case CR3:
            write_cr(cr3_, "CR3", kCr3Locked, value, mask);
            update();
            return;
        // Every bit counts as locked, while the mask first drops those outside the register's
        // field. Reserved bits are therefore neither stored nor reported.
        case BRR: write_cr(brr_, "BRR", 0xFFFFFFFF, value, mask & BRR_BRR.mask()); return;
        case PRESC: write_cr(presc_, "PRESC", 0xFFFFFFFF, value, mask & PRESC_PRESCALER.mask()); return;
        case GTPR: store(gtpr_, value, mask & 0xFFFF); return;
        case RTOR: store(rtor_, value, mask); return;
        case AUTOCR: store(autocr_, value, mask); return;
        case RQR: {
            // RQR holds requests that act at once and are not stored; it reads back as 0.
            const uint32_t request = value & mask;
            if (request & RQR_ABRRQ) {
                flags_ &= ~(ISR_ABRF | ISR_ABRE);
                // A request without ABREN clears the old result but does not start a measurement.
                detecting_ = (cr2_ & CR2_ABREN) != 0;
            }
            if (request & RQR_RXFRQ) rx_fifo_.clear();
            if (request & RQR_TXFRQ) tx_fifo_.clear();
            if (request & RQR_SBKRQ) violation("break request (RQR.SBKRQ): breaks are not modelled");
            update();
            return;
        }
        case ICR:
            flags_ &= ~(value & mask & kIcrClears);
            update();
            return;
        case TDR:
            // Only an access that covers the low byte queues data; the upper bits of the value are
            // dropped.
            if (mask & 0xFF) write_tdr(static_cast<uint8_t>(value));
            return;
        case ISR:
        case RDR: violation("write to the read-only register at offset 0x%02X: ignored", offset); return;
        default: unmodelled_write(offset);
    }
}

// Stores a register write, leaving out locked bits while the port is enabled. The unlocked bits
// still go through: a CR1 write that flips both OVER8 and TE on a running port changes TE alone.
// enabled() sees the state before the store, so one CR1 write may set FIFOEN and UE together,
// whereas one that clears UE cannot change FIFOEN as well.
void Usart::write_cr(uint32_t& reg, const char* name, uint32_t locked, uint32_t value, uint32_t mask) {
    // The exclusive or keeps bits that would really change, so a read-modify-write that repeats
    // the present configuration is no violation.
    const uint32_t changing = (reg ^ value) & mask & locked;
    if (enabled() && changing != 0) {
        std::string what;
        // The register is recognised by its address, to pick the matching table of names.
        if (&reg == &cr1_) what = describe(name, changing, kCr1Names, std::size(kCr1Names));
        else if (&reg == &cr2_) what = describe(name, changing, kCr2Names, std::size(kCr2Names));
        else if (&reg == &cr3_) what = describe(name, changing, kCr3Names, std::size(kCr3Names));
        else what = name;
        violation("%s written while the port is enabled (UE = 1): ignored", what.c_str());
        ++stats_.ignored_writes;
        mask &= ~locked;
    }
    store(reg, value, mask);
}

// Carries out what a CR1 write switched on or off. Transmitter and receiver count as on only with
// UE set, so setting UE with TE already there starts the transmitter just as setting TE later
// does.
void Usart::changed(uint32_t before) {
    const bool was_enabled = (before & CR1_UE) != 0;
    if (was_enabled && !enabled()) {
        disable();
        update();
        return;
    }
    if (!was_enabled && enabled()) {
        check_format();
        if ((cr1_ & (CR1_TE | CR1_RE)) && bit_rate() == 0)
            violation("enabled with BRR 0x%04X: USARTDIV must be at least 16", brr_);
    }
    const bool tx_was = was_enabled && (before & CR1_TE);
    // Has to come before try_transmit(): the idle frame occupies tx_timer_, which makes
    // try_transmit() leave queued bytes waiting until it is over.
    if (!tx_was && transmitter_on()) start_idle_frame();
    const bool rx_was = was_enabled && (before & CR1_RE);
    if (rx_was && !receiver_on()) {
        // Drops a half-sampled frame and stops the pending timers, so that neither IDLE nor a
        // detection result appears after reception was switched off. Bytes already in the FIFO
        // stay readable.
        receiver_.reset();
        idle_timer_.stop();
        detect_timer_.stop();
        rx_busy_until_ = 0;
    }
    if (!rx_was && receiver_on()) {
        // The receiver keeps its own copy of the rate, so it is refreshed whenever reception
        // starts.
        receiver_.set_bit_rate(bit_rate());
        receiver_.reset();
    }
    try_transmit();
    update();
}

// UE cleared: outputs stop at once (a frame on the line is cut), FIFOs and status return to reset.
void Usart::disable() {
    // tx_timer_ also runs during an idle frame, which is never put on the link. The second test
    // tells the two apart, so that only a real frame is cut and counted.
    if (tx_timer_.pending() && link_.busy_until(UartSide::Board) > now()) {
        link_.cut_frame(UartSide::Board);
        ++stats_.frames_cut;
        if (tx_traced_) {
            // The whole frame's levels were put in the trace when it started. Those still ahead
            // are taken back and the line returns to high from now on.
            trace().retract_after(tx_signal_, now());
            trace().set_at(tx_signal_, 1, now());
        }
    }
    tx_timer_.stop();
    idle_frame_pending_ = false;
    tx_fifo_.clear();
    rx_fifo_.clear();
    receiver_.reset();
    idle_timer_.stop();
    detect_timer_.stop();
    rx_busy_until_ = 0;
    flags_ = kResetFlags;
    // A detection still enabled measures again once the port is enabled.
    detecting_ = (cr2_ & CR2_ABREN) != 0;
}

void Usart::check_format() {
    const bool data8 = (cr1_ & (CR1_M0 | CR1_M1)) == 0;
    const bool no_parity = (cr1_ & CR1_PCE) == 0;
    const bool stop1 = CR2_STOP.get(cr2_) == CR2_STOP_1;
    if (data8 && no_parity && stop1) return;
    // Reported once per reset, so a program that switches the port off and on repeatedly does not
    // flood the violations.
    if (format_reported_) return;
    format_reported_ = true;
    violation("frame format %s data bits, %s, %s stop bits: only 8N1 is modelled on the line (sent and sampled as 8N1)",
              (cr1_ & CR1_M1) ? "7" : (cr1_ & CR1_M0) ? "9" : "8", no_parity ? "no parity" : "parity",
              stop1 ? "1" : CR2_STOP.get(cr2_) == CR2_STOP_2 ? "2" : CR2_STOP.get(cr2_) == CR2_STOP_0_5 ? "0.5" : "1.5");
}

// Enabling the transmitter sends an idle frame (a frame time of high line) first, after the frame on the
// line if there is one.
void Usart::start_idle_frame() {
    // Happens when TE was cleared and set again during a frame. The timer must keep running for
    // that frame, so transmitted() starts the idle frame when it ends.
    if (tx_timer_.pending()) {
        idle_frame_pending_ = true;
        return;
    }
    const uint32_t rate = bit_rate();
    if (rate == 0) return;
    // Shares tx_timer_ with real frames, which is what holds data back. At 919540 bit/s the delay
    // is 10.875 us.
    tx_timer_.start_in(uart_frame_time(rate), [this] { transmitted(); });
}

// Starts one frame if the transmitter is on, the line is free and a byte waits; otherwise it does
// nothing, so callers need not check. The byte leaves the FIFO when its frame starts, so even with
// a depth of 1 software can queue the next byte while one is being sent.
void Usart::try_transmit() {
    if (!transmitter_on() || tx_timer_.pending() || tx_fifo_.empty()) return;
    const uint32_t rate = bit_rate();
    if (rate == 0) return;
    const uint8_t value = tx_fifo_.front();
    tx_fifo_.pop_front();
    const UartFrame frame = link_.send_frame(UartSide::Board, value, rate);
    ++stats_.frames_sent;
    record({UsartTraffic::Tx, value, 0, false, rate, frame.start});
    if (trace_wire_) trace_frame(tx_signal_, tx_traced_, "_TX", frame);
    // Timed by the end of the frame the link returned, so the next one can follow without a gap.
    tx_timer_.start_at(frame.end(), [this] { transmitted(); });
}

// Runs at the end of a data frame or an idle frame. A postponed idle frame goes first, and TC then
// waits for its end. Otherwise TC is raised only if no byte is left, before the next frame is
// tried.
void Usart::transmitted() {
    if (idle_frame_pending_) {
        idle_frame_pending_ = false;
        start_idle_frame();
        update();
        return;
    }
    if (tx_fifo_.empty()) flags_ |= ISR_TC;
    try_transmit();
    update();
}

// Needs UE but not TE: a byte written with the transmitter off stays queued until changed() sees
// TE set.
void Usart::write_tdr(uint8_t value) {
    if (!enabled()) {
        violation("TDR written while the port is disabled (UE = 0): 0x%02X is lost", value);
        return;
    }
    if (tx_fifo_.size() >= fifo_depth()) {
        violation("TDR written while the transmit FIFO is full (TXFNF = 0): 0x%02X is lost", value);
        return;
    }
    tx_fifo_.push_back(value);
    // Cleared as soon as the byte is accepted, so a program that polls TC right after writing does
    // not see the earlier completion.
    flags_ &= ~ISR_TC;
    try_transmit();
    update();
}

// The line is traced even with the receiver off. A frame starting before the idle time has run out
// stops the timer, so back-to-back frames raise no IDLE between them. A frame taken for
// measurement bypasses the receiver; detected() queues its byte instead.
void Usart::uart_frame_begins(const UartFrame& frame) {
    if (trace_wire_) trace_frame(rx_signal_, rx_traced_, "_RX", frame);
    if (!receiver_on()) return;
    rx_busy_until_ = frame.end();
    idle_timer_.stop();
    if (detecting_) {
        detect(frame);
        return;
    }
    receiver_.hear(frame);
}

// The trace was filled up to the frame's planned end, so the levels after the cut are replaced by
// a high line. BUSY then ends at the cut too.
void Usart::uart_frame_cut(const UartFrame& frame) {
    if (rx_traced_) {
        trace().retract_after(rx_signal_, frame.cut);
        trace().set_at(rx_signal_, 1, frame.cut);
    }
    if (!receiver_on()) return;
    rx_busy_until_ = frame.cut;
    receiver_.cut(frame);
}

// Called by receiver_ with each byte it has sampled. Line errors are counted even if the byte is
// then lost to a full FIFO, so the error counts can exceed what software ever sees.
void Usart::received(const UartByte& byte) {
    if (byte.errors & kUartFramingError) ++stats_.framing_errors;
    if (byte.errors & kUartNoiseError) ++stats_.noise_errors;
    UsartTraffic entry{UsartTraffic::Rx, byte.value, byte.errors, false, byte.sender_rate, byte.time};
    if (rx_fifo_.size() >= fifo_depth()) {
        // The frame is lost; the FIFO keeps what it holds.
        entry.lost = true;
        ++stats_.overruns;
        // OVRDIS only withholds the flag; the byte is lost and counted either way.
        if (!(cr3_ & CR3_OVRDIS)) flags_ |= ISR_ORE;
    } else {
        rx_fifo_.push_back({byte.value, byte.errors});
        ++stats_.bytes_received;
        // With one entry the new byte is itself the head. Behind others, its errors wait until
        // read_rdr() brings it forward.
        if (rx_fifo_.size() == 1) latch_head_errors();
    }
    record(entry);
    // IDLE: a whole frame time of high line after this frame.
    const uint32_t rate = bit_rate();
    if (rate != 0) idle_timer_.start_in(uart_frame_time(rate), [this] { idle_detected(); });
    update();
}

// The timer is armed by a received byte only, so a quiet line raises IDLE once and not again after
// software clears it.
void Usart::idle_detected() {
    flags_ |= ISR_IDLE;
    update();
}

// Line errors belong to the byte at the head of the RX FIFO: they show when it gets there.
void Usart::latch_head_errors() {
    if (rx_fifo_.empty()) return;
    if (rx_fifo_.front().errors & kUartFramingError) flags_ |= ISR_FE;
    if (rx_fifo_.front().errors & kUartNoiseError) flags_ |= ISR_NE;
}

// Takes the head byte, then raises the errors of the one behind it: if the second of two bytes has
// a framing error, FE appears on reading the first. An empty FIFO returns the last byte again and
// changes nothing.
uint8_t Usart::read_rdr() {
    if (rx_fifo_.empty()) return rdr_;
    rdr_ = rx_fifo_.front().value;
    rx_fifo_.pop_front();
    latch_head_errors();
    update();
    return rdr_;
}

// Automatic baud-rate detection measures the first frame after it was enabled: the start bit, the
// first two bits (a frame starting 10xx), or a whole 0x7F or 0x55 frame, at the sender's actual rate.
void Usart::detect(const UartFrame& frame) {
    // One measurement per arming: the following frame goes to the receiver again.
    detecting_ = false;
    uint32_t measured = frame.bit_rate;
    bool matched = true;
    auto line = [&](uint32_t bit) { return bit == 0 ? 0 : bit >= 9 ? 1 : (frame.value >> (bit - 1)) & 1; };
    switch (CR2_ABRMOD.get(cr2_)) {
        case 0: {  // the start bit's length: as long as the line stays low
            // Counts the start bit plus the zero data bits after it, least significant first.
            // Value 0x04 keeps the line low for 3 bits, so a 115200 sender is measured as 38400;
            // an odd value gives the true rate.
            uint32_t low = 1;
            while (low < 9 && line(low) == 0) ++low;
            measured = frame.bit_rate / low;
            break;
        }
        case 1: {  // falling edge to falling edge, taken as two bits
            // Looks for the first fall after the start bit. Value 0x01 falls at bit 2, giving the
            // true rate; 0x03 falls at bit 3, so 115200 is measured as 115200 * 2 / 3 = 76800.
            uint32_t next = 1;
            while (next < 10 && !(line(next - 1) == 1 && line(next) == 0)) ++next;
            // Values such as 0x00 and 0xFF have no second falling edge, so there is nothing to
            // measure.
            if (next == 10) matched = false;
            else measured = static_cast<uint32_t>(static_cast<uint64_t>(frame.bit_rate) * 2 / next);
            break;
        }
        // This mode and the next only compare the value and take the sender's rate as it is.
        case 2: matched = frame.value == 0x7F; break;
        case 3: matched = frame.value == 0x55; break;
    }
    // The result is there when the frame's stop bit is sampled.
    const Nanos done = frame.start + uart_bit_offset(frame.bit_rate, 9) + uart_bit_offset(frame.bit_rate, 1) / 2;
    // The callback runs after this call has returned, so it gets copies and not the frame
    // reference.
    const uint8_t value = frame.value;
    detect_timer_.start_at(done, [this, value, measured, matched, sender = frame.bit_rate] {
        detected(value, measured, matched, sender);
    });
}

// Turns the measured rate into a BRR value. On success the port switches to it and the frame's
// byte is queued; on failure BRR stays as it was and the byte is recorded as lost.
void Usart::detected(uint8_t value, uint32_t rate, bool matched, uint32_t sender_rate) {
    ++stats_.detections;
    const uint64_t clock = kernel_clock() / kPrescalers[std::min<uint32_t>(PRESC_PRESCALER.get(presc_), 11)];
    bool ok = matched && rate != 0;
    uint32_t brr = 0;
    if (ok) {
        const bool over8 = (cr1_ & CR1_OVER8) != 0;
        // Rounded to nearest: 160 MHz / 921600 gives 174. The result must fit BRR and be at least
        // 16, so at that clock 300 bit/s would need 533333 and ends in ABRE.
        const uint64_t usartdiv = ((over8 ? 2 : 1) * clock + rate / 2) / rate;
        ok = usartdiv >= 16 && usartdiv <= 0xFFFF;
        // The inverse of the decoding in bit_rate(): with OVER8 a divider of 347 (0x15B) is stored
        // as 0x155. Its lowest bit has no place in BRR, so it reads back as 346.
        brr = over8 ? static_cast<uint32_t>((usartdiv & 0xFFF0) | ((usartdiv & 0xF) >> 1)) : static_cast<uint32_t>(usartdiv);
    }
    UsartTraffic entry{UsartTraffic::Rx, value, 0, !ok, sender_rate, now()};
    if (ok) {
        brr_ = brr;  // the hardware's own write: allowed while enabled
        // The receiver must get the new rate here, or it would sample the next frame at the old
        // one.
        receiver_.set_bit_rate(bit_rate());
        if (rx_fifo_.size() < fifo_depth()) {
            rx_fifo_.push_back({value, 0});
            ++stats_.bytes_received;
        } else {
            entry.lost = true;
            ++stats_.overruns;
            if (!(cr3_ & CR3_OVRDIS)) flags_ |= ISR_ORE;
        }
    } else {
        flags_ |= ISR_ABRE;
        ++stats_.detection_errors;
    }
    // Raised on failure too, so software can wait for ABRF alone and then look at ABRE.
    flags_ |= ISR_ABRF;
    record(entry);
    update();
}

// Keeps the earliest entries once the limit is reached and counts the later ones; the totals in
// stats_ are unaffected.
void Usart::record(const UsartTraffic& entry) {
    if (traffic_.size() < traffic_limit_) traffic_.push_back(entry);
    else ++traffic_dropped_;
}

// A frame's bits as line levels in the trace, from its start on (given in advance; a cut takes back
// what lies after it).
void Usart::trace_frame(Trace::Signal& signal, bool& declared, const char* suffix, const UartFrame& frame) {
    // The signal is added with the first frame, so an unused line does not appear. reset() clears
    // the marker because the trace is new at each boot and the old handle no longer applies.
    if (!declared) {
        signal = trace().add("uart", name() + suffix, 1, 1);
        declared = true;
    }
    for (uint32_t bit = 0; bit < kUartFrameBits; ++bit) {
        const Nanos at = frame.start + uart_bit_offset(frame.bit_rate, bit);
        // The level from the middle of the bit: its start, rounded down, may fall in the bit before.
        const Nanos middle = frame.start + (uart_bit_offset(frame.bit_rate, bit) + uart_bit_offset(frame.bit_rate, bit + 1)) / 2;
        trace().set_at(signal, static_cast<uint64_t>(frame.level_at(middle)), at);
    }
}

// Follows the FIFO levels directly with no latch: a request stays up for as long as there is room
// to send or a byte to fetch.
bool Usart::dma_request(DmaRequest which) const {
    if (which == DmaRequest::Tx) return transmitter_on() && (cr3_ & CR3_DMAT) && tx_fifo_.size() < fifo_depth();
    return receiver_on() && (cr3_ & CR3_DMAR) && !rx_fifo_.empty();
}

// Works out the interrupt level from each enabled flag and passes it on only when it changes. A
// disabled port holds the line low even though isr() still shows TXFNF and TC.
void Usart::update() {
    bool level = false;
    if (enabled()) {
        const uint32_t s = isr();
        // RXFNEIE covers ORE as well, so after an overrun, emptying the FIFO is not enough to
        // lower the line; ORE must be cleared through ICR.
        level = ((cr1_ & CR1_RXFNEIE) && (s & (ISR_RXFNE | ISR_ORE))) || ((cr1_ & CR1_TXFNFIE) && (s & ISR_TXFNF)) ||
                ((cr1_ & CR1_TCIE) && (s & ISR_TC)) || ((cr1_ & CR1_IDLEIE) && (s & ISR_IDLE)) ||
                ((cr1_ & CR1_PEIE) && (s & ISR_PE)) || ((cr3_ & CR3_EIE) && (s & (ISR_FE | ISR_NE | ISR_ORE))) ||
                ((cr1_ & CR1_TXFEIE) && (s & ISR_TXFE)) || ((cr1_ & CR1_RXFFIE) && (s & ISR_RXFF)) ||
                ((cr3_ & CR3_TXFTIE) && (s & ISR_TXFT)) || ((cr3_ & CR3_RXFTIE) && (s & ISR_RXFT));
    }
    if (level != irq_level_) {
        // Stored before the calls below, so that a listener which moves a byte at once, and so
        // re-enters update(), compares against the current level.
        irq_level_ = level;
        nvic::set_level(wiring_.irq, level);
    }
    // Runs on each update, even if no request changed; the listener has to ask dma_request() what
    // is wanted.
    if (dma_listener_) dma_listener_();
}

}  // namespace sim
