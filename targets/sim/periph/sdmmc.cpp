/*
 * Register accesses drive two state machines, one for commands and one for data, that advance
 * through callbacks of two device timers in simulated time. A CMDR write sends a command, the card
 * is asked when its last bit is out, and the result appears in the registers when the response
 * ends. That end, or DTEN, can start the data path, which then chains one timer callback per block
 * until the length is used up or an error ends it. Both machines report through the latched flags,
 * and the interrupt line is recomputed from them and the live state. POWER and CLKCR have to be
 * set up first, since the durations are computed from the bus clock.
 */
#include "sdmmc.h"

#include <algorithm>
#include <cstdio>

#include "rcc.h"
#include "sd_card.h"

namespace sim {

using namespace regs::sdmmc;

namespace {

// Bus timing in SDMMC_CK clocks.
constexpr uint64_t kCommandClocks = 48;
constexpr uint64_t kResponseDelayClocks = 8;  // Ncr: command end to response start
constexpr uint64_t kNoResponseClocks = 64;
constexpr uint64_t kWriteDelayClocks = 2;     // Nwr: response end (or busy end) to the next block
constexpr uint64_t kCrcStatusClocks = 8;      // block end to the end of the card's CRC status
constexpr uint64_t kBlockOverheadClocks = 18; // start bit, CRC16, end bit

const char* response_name(bool long_response) { return long_response ? "long" : "short"; }

}  // namespace

// Works bit by bit, most significant first, in a 7-bit register starting at 0. The single byte
// 0x01 gives 0x09: seven zero bits leave the register at 0, then the last bit differs from the top
// bit and the polynomial is XORed in. The result is not shifted, so a caller comparing it with a
// byte that also holds an end bit has to shift that byte right by one.
uint8_t sd_crc7(const uint8_t* bytes, size_t size) {
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        for (int b = 7; b >= 0; --b) {
            const bool in = ((bytes[i] >> b) & 1) != 0;
            // The top bit has to be taken before the shift, which drops it.
            const bool top = (crc & 0x40) != 0;
            crc = static_cast<uint8_t>((crc << 1) & 0x7F);
            if (in != top) crc ^= 0x09;
        }
    }
    return crc;
}

void Sdmmc::reset() {
    power_ = clkcr_ = argr_ = cmdr_ = respcmd_ = dtimer_ = dlenr_ = dctrl_ = flags_ = maskr_ = 0;
    idmactrl_ = idmabsize_ = idmabase_ = 0;
    std::fill(std::begin(resp_), std::end(resp_), 0);
    command_active_ = busy_d0_ = false;
    data_ = Data::Idle;
    data_left_ = data_offset_ = 0;
    fifo_.clear();
    command_timer_.forget();
    data_timer_.forget();
    // Forgetting the last violation texts lets the same violation be recorded again after the
    // reset.
    last_clock_violation_.clear();
    last_width_violation_.clear();
    stats_ = {};
}

// Read from the RCC at each call, so a changed clock selection counts from the next duration
// computed; timers already started keep their time.
uint32_t Sdmmc::kernel_clock_hz() const {
    return regs::rcc::CCIPR2_SDMMCSEL.get(rcc_.reg(regs::rcc::CCIPR2)) != 0 ? pll1p_hz_ : kIclkHz;
}

// Returns 0 for a stopped clock, which start_command() tests before it sends. With a 100 MHz
// kernel clock, CLKDIV 125 gives 100000000 / 250 = 400000 Hz.
uint32_t Sdmmc::bus_clock_hz() const {
    if (POWER_PWRCTRL.get(power_) != POWER_PWRCTRL_ON) return 0;
    const uint32_t divider = CLKCR_CLKDIV.get(clkcr_);
    return divider == 0 ? kernel_clock_hz() : kernel_clock_hz() / (2 * divider);
}

// Rounds up, so an event never comes before its last clock is over: 48 clocks at 400 kHz are
// 120000 ns, 3 clocks at 48 MHz are 63 ns rather than 62.5. The lower bound of 1 Hz avoids a
// division by zero when the clock is off. The largest DTIMER value times a second in nanoseconds
// is about 4.3e18 and still fits in 64 bits.
Nanos Sdmmc::clocks(uint64_t n) const {
    const uint64_t hz = std::max<uint32_t>(bus_clock_hz(), 1);
    return (n * kSecond + hz - 1) / hz;
}

// DTIMER counts bus clocks, so the same value lasts longer on a slower bus: 1000 is 2.5 ms at 400
// kHz and 40 us at 25 MHz.
Nanos Sdmmc::data_timeout() const { return clocks(dtimer_); }

// An exponent of 9 means 512 bytes; 15 is limited to 14, 16384 bytes.
uint32_t Sdmmc::block_size() const { return 1u << std::min<uint32_t>(DCTRL_DBLOCKSIZE.get(dctrl_), 14); }

static unsigned host_width(uint32_t clkcr) {
    switch (CLKCR_WIDBUS.get(clkcr)) {
        case CLKCR_WIDBUS_4: return 4;
        case CLKCR_WIDBUS_8: return 8;
        default: return 1;
    }
}

// Combines the latched flags with bits derived from the present state. The derived bits are not
// stored in flags_, so an ICR write cannot clear them; they go away when the path ends or the FIFO
// level changes.
uint32_t Sdmmc::status() const {
    uint32_t s = flags_;
    if (command_active_) s |= STAR_CPSMACT;
    if (data_ != Data::Idle) s |= STAR_DPSMACT;
    if (busy_d0_) s |= STAR_BUSYD0;
    if (fifo_.empty()) s |= STAR_RXFIFOE;
    if (fifo_.size() >= FIFO_WORDS / 2) s |= STAR_RXFIFOHF;
    if (fifo_.size() >= FIFO_WORDS) s |= STAR_RXFIFOF;
    return s;
}

// Has to run after each change to something status() or MASKR depends on, otherwise the line keeps
// its old level.
void Sdmmc::update_interrupt() { nvic::set_level(kIrq, (status() & maskr_) != 0); }

void Sdmmc::set_flags(uint32_t flags) {
    flags_ |= flags;
    update_interrupt();
}

// True means the caller must drop the write. A stalled data path counts as active, so its
// registers stay locked after a transfer error until the path is aborted, powered off or reset. If
// both paths are active, the message names the command path.
bool Sdmmc::active_write(const char* reg, bool command_path, bool data_path) {
    const bool command = command_path && command_active_;
    const bool data = data_path && data_ != Data::Idle;
    if (!command && !data) return false;
    violation("%s written while the %s path is active: ignored", reg, command ? "command" : "data");
    return true;
}

uint32_t Sdmmc::read_register(uint32_t offset) {
    // Each address in the window takes the oldest word from the same queue, so the offset within
    // it does not matter. Taking a word can change the FIFO level bits, hence the interrupt
    // update.
    if (offset >= FIFOR && offset < FIFO_END) {
        if (fifo_.empty()) {
            violation("FIFO read while empty");
            return 0;
        }
        const uint32_t word = fifo_.front();
        fifo_.erase(fifo_.begin());
        update_interrupt();
        return word;
    }
    switch (offset) {
        case POWER: return power_;
        case CLKCR: return clkcr_;
        case ARGR: return argr_;
        case CMDR: return cmdr_;
        case RESPCMDR: return respcmd_;
        case RESP1R: case RESP1R + 4: case RESP1R + 8: case RESP1R + 12: return resp_[(offset - RESP1R) / 4];
        case DTIMER: return dtimer_;
        case DLENR: return dlenr_;
        case DCTRL: return dctrl_;
        case DCNTR: return data_left_;
        case STAR: return status();
        case ICR: return 0;
        case MASKR: return maskr_;
        case IDMACTRLR: return idmactrl_;
        case IDMABSIZER: return idmabsize_;
        case IDMABASER: return idmabase_;
        default: return unmodelled_read(offset);
    }
}

void Sdmmc::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    if (offset >= FIFOR && offset < FIFO_END) {
        violation("FIFO write: sending without the IDMA is not modelled");
        return;
    }
    switch (offset) {
        case POWER:
            store(power_, value, mask);
            if (POWER_PWRCTRL.get(power_) != POWER_PWRCTRL_ON) {
                // No clock: whatever was under way stops.
                command_timer_.stop();
                data_timer_.stop();
                command_active_ = busy_d0_ = false;
                data_ = Data::Idle;
            }
            update_interrupt();
            return;
        case CLKCR:
            if (!active_write("CLKCR", true, true)) store(clkcr_, value, mask);
            return;
        // Needs no guard: start_command() copies the argument, so a later write affects only the
        // next command.
        case ARGR: store(argr_, value, mask); return;
        case CMDR:
            // Guarded by the command path alone, so that a stop command can be sent while data is
            // moving.
            if (active_write("CMDR", true, false)) return;
            store(cmdr_, value, mask);
            if (cmdr_ & CMDR_CPSMEN) start_command();
            return;
        case DTIMER:
            if (!active_write("DTIMER", true, true)) store(dtimer_, value, mask);
            return;
        case DLENR:
            if (!active_write("DLENR", false, true)) store(dlenr_, value & DLENR_DATALENGTH.mask(), mask);
            return;
        case DCTRL:
            if (active_write("DCTRL", false, true)) return;
            store(dctrl_, value, mask);
            // The reset bit clears itself and reads back as 0. It is handled before DTEN, so one
            // write can empty the FIFO and start a transfer.
            if (dctrl_ & DCTRL_FIFORST) {
                fifo_.clear();
                dctrl_ &= ~DCTRL_FIFORST;
                update_interrupt();
            }
            if (dctrl_ & DCTRL_DTEN) start_data(now());
            return;
        case ICR:
            // Writing 1 clears a flag; zeros, and bits outside the access mask or the static
            // flags, leave flags_ as it is.
            flags_ &= ~(value & mask & ICR_STATIC_FLAGS);
            update_interrupt();
            return;
        case MASKR:
            store(maskr_, value, mask);
            update_interrupt();
            return;
        case IDMACTRLR:
            if (!active_write("IDMACTRLR", false, true)) store(idmactrl_, value, mask);
            return;
        case IDMABSIZER:
            if (!active_write("IDMABSIZER", false, true)) store(idmabsize_, value, mask);
            return;
        case IDMABASER:
            if (!active_write("IDMABASER", false, true)) store(idmabase_, value, mask);
            return;
        default: unmodelled_write(offset);
    }
}

// Called for every command and data block, so a violation is recorded only when its text differs
// from the last one. The text holds the clock, the limit and the card's state, so the same clock
// is recorded again once the card is in another state.
void Sdmmc::check_clock() {
    if (card_ == nullptr) return;
    const uint32_t hz = bus_clock_hz();
    const uint32_t limit = card_->max_clock_hz();
    if (hz <= limit) return;
    char text[128];
    std::snprintf(text, sizeof text, "card clock %u Hz above the %u Hz the card allows in its state (%s)", hz, limit,
                  sd_state_name(card_->state(now())));
    if (last_clock_violation_ == text) return;
    last_clock_violation_ = text;
    violation("%s", text);
}

// Only the message is held back on a repeat; the result stays false, so each block on a mismatched
// bus is passed to the card as garbled. An empty slot counts as a match.
bool Sdmmc::width_matches() {
    if (card_ == nullptr) return true;
    const unsigned host = host_width(clkcr_);
    if (host == card_->bus_width()) return true;
    char text[96];
    std::snprintf(text, sizeof text, "data on a %u-bit bus while the card uses %u bit(s)", host, card_->bus_width());
    if (last_width_violation_ != text) {
        last_width_violation_ = text;
        violation("%s", text);
    }
    return false;
}

// ---- Command path ----

void Sdmmc::start_command() {
    stats_.commands++;
    // Copies for the callback: CMDR and ARGR describe the command as it was when it was started.
    const uint32_t cmdr = cmdr_;
    const uint32_t argument = argr_;
    // Without a clock no timer is started. The time-out flag is set at once, so software that
    // polls for the end of the command still sees one.
    if (bus_clock_hz() == 0) {
        violation("CMD%u sent while the card clock is off (POWER)", CMDR_CMDINDEX.get(cmdr));
        cmdr_ &= ~CMDR_CPSMEN;
        set_flags(STAR_CTIMEOUT);
        return;
    }
    check_clock();
    command_active_ = true;
    update_interrupt();
    command_timer_.start_in(clocks(kCommandClocks), [this, cmdr, argument] { command_reaches_card(cmdr, argument); });
}

// Runs when the last command bit is out. A running transfer is aborted before the card sees the
// stop command. The card decides its answer now, but the response registers and flags change only
// when the response has passed over the bus.
void Sdmmc::command_reaches_card(uint32_t cmdr, uint32_t argument) {
    if ((cmdr & CMDR_CMDSTOP) && data_ != Data::Idle) abort_data();
    const uint8_t index = static_cast<uint8_t>(CMDR_CMDINDEX.get(cmdr));
    const SdResponse r = card_ != nullptr ? card_->command(now(), index, argument) : SdResponse{};
    const uint32_t wait = CMDR_WAITRESP.get(cmdr);
    if (wait == CMDR_WAITRESP_NONE) {
        command_active_ = false;
        cmdr_ &= ~CMDR_CPSMEN;
        set_flags(STAR_CMDSENT);
        if (cmdr & CMDR_CMDTRANS) start_data(now());
        return;
    }
    if (r.kind == SdResponseKind::None) {
        command_timer_.start_in(clocks(kNoResponseClocks), [this] {
            command_active_ = false;
            cmdr_ &= ~CMDR_CPSMEN;
            set_flags(STAR_CTIMEOUT);
        });
        return;
    }
    const bool long_response = r.kind == SdResponseKind::R2;
    const bool long_wait = wait == CMDR_WAITRESP_LONG;
    uint32_t flag = STAR_CMDREND;
    // A wrong length ends as a CRC failure, yet the response registers are still loaded below with
    // what the card sent.
    if (long_response != long_wait) {
        violation("CMD%u: the card answers with a %s response, the host waits for a %s one", index,
                  response_name(long_response), response_name(long_wait));
        flag = STAR_CCRCFAIL;
    } else if (long_response) {
        uint8_t bytes[15];
        // Unpacks the first 15 bytes, most significant first: byte 5 is bits 23..16 of words[1].
        // The 16th byte is left out because it holds the CRC in bits 7..1 and the end bit in bit
        // 0.
        for (int i = 0; i < 15; ++i) bytes[i] = static_cast<uint8_t>(r.words[i / 4] >> (24 - 8 * (i % 4)));
        if (sd_crc7(bytes, sizeof bytes) != ((r.words[3] >> 1) & 0x7F)) flag = STAR_CCRCFAIL;
    } else if (!r.crc_valid && wait == CMDR_WAITRESP_SHORT) {
        flag = STAR_CCRCFAIL;
    }
    const Nanos busy = r.kind == SdResponseKind::R1b ? r.busy : 0;
    // The length follows what the card sends, not what the host waits for. A short response ends 8
    // + 48 = 56 clocks after the command, 140 us at 400 kHz.
    const uint64_t length = long_response ? 136 : 48;
    command_timer_.start_in(clocks(kResponseDelayClocks + length), [this, cmdr, flag, busy, r] {
        respcmd_ = r.index;
        if (r.kind == SdResponseKind::R2) {
            std::copy(std::begin(r.words), std::end(r.words), resp_);
            resp_[3] &= ~1u;  // the end bit is not kept
        } else {
            resp_[0] = r.value;
            resp_[1] = resp_[2] = resp_[3] = 0;
        }
        response_ends(cmdr, flag, busy);
    });
}

// Without a busy the command path ends here. With one, the response flag is set now while CPSMACT
// stays set until the busy is over, so CMDR writes are ignored until then.
void Sdmmc::response_ends(uint32_t cmdr, uint32_t flag, Nanos busy) {
    if (busy > 0) {
        // R1b: the command path waits for D0 under the data timer.
        busy_d0_ = true;
        const Nanos limit = data_timeout();
        // The limit applies only while the data path is idle. With DTIMER 1000 at 400 kHz the
        // limit is 2.5 ms: a 3 ms busy ends at 2.5 ms with DTIMEOUT, a 2 ms busy ends at 2 ms with
        // BUSYD0END.
        const bool times_out = data_ == Data::Idle && busy > limit;
        command_timer_.start_in(times_out ? limit : busy, [this, times_out] {
            busy_d0_ = false;
            command_active_ = false;
            cmdr_ &= ~CMDR_CPSMEN;
            set_flags(times_out ? STAR_DTIMEOUT : STAR_BUSYD0END);
        });
        set_flags(flag);
        return;
    }
    command_active_ = false;
    cmdr_ &= ~CMDR_CPSMEN;
    set_flags(flag);
    if (cmdr & CMDR_CMDTRANS) start_data(now());
}

// ---- Data path ----

void Sdmmc::start_data(Nanos) {
    // Reached from DTEN and from CMDTRANS; a start during a transfer, or while stalled, changes
    // nothing.
    if (data_ != Data::Idle) return;
    const uint32_t size = block_size();
    if (dlenr_ % size != 0) violation("DATALENGTH %u is not a multiple of the %u-byte block", dlenr_, size);
    // Only whole blocks move: a DATALENGTH of 1000 with 512-byte blocks moves 512 bytes.
    data_left_ = dlenr_ / size * size;
    data_offset_ = 0;
    // A zero length ends at once with DATAEND and no DBCKEND, as no block has moved.
    if (data_left_ == 0) {
        end_data(STAR_DATAEND);
        return;
    }
    if (dctrl_ & DCTRL_DTDIR) {
        data_ = Data::Receiving;
        update_interrupt();
        receive_block();
    } else {
        data_ = Data::Sending;
        update_interrupt();
        data_timer_.start_in(clocks(kWriteDelayClocks), [this] { send_block(); });
    }
}

// Stopping the timer cancels the pending block step, so no later callback touches the ended
// transfer. The count of bytes left is kept and can still be read in DCNTR, and words already in
// the FIFO stay there.
void Sdmmc::abort_data() {
    data_timer_.stop();
    data_ = Data::Idle;
    dctrl_ &= ~DCTRL_DTEN;
    set_flags(STAR_DABORT);
}

void Sdmmc::end_data(uint32_t flags) {
    data_timer_.stop();
    data_ = Data::Idle;
    dctrl_ &= ~DCTRL_DTEN;
    set_flags(flags);
}

// The position advances before the flags are set, so DCNTR already matches when the interrupt line
// rises. For 1024 bytes in 512-byte blocks, the first call sets DBCKEND and returns true, the
// second sets DBCKEND and DATAEND together and returns false.
bool Sdmmc::block_moved(uint32_t size) {
    data_offset_ += size;
    data_left_ -= size;
    if (data_left_ == 0) {
        end_data(STAR_DBCKEND | STAR_DATAEND);
        return false;
    }
    set_flags(STAR_DBCKEND);
    return true;
}

void Sdmmc::receive_block() {
    const uint32_t size = block_size();
    // The card is not told the buffer's size, so the buffer holds at least one full card block
    // even when the data path expects only 8 bytes.
    block_.assign(std::max<uint32_t>(size, SdCard::kBlockSize), 0);
    const bool garbled = !width_matches();
    const SdReadBlock b = card_ != nullptr ? card_->read_block(now(), block_.data(), garbled) : SdReadBlock{};
    const Nanos limit = data_timeout();
    // A delay equal to the limit is still in time. On a time-out the path stays active until the
    // limit has passed.
    if (!b.sent || b.delay > limit) {
        data_timer_.start_in(limit, [this] { end_data(STAR_DTIMEOUT); });
        return;
    }
    check_clock();
    bool crc_error = b.crc_error;
    if (b.size != size) {
        violation("the card sends %u-byte blocks, the data path expects %u", b.size, size);
        crc_error = true;
    }
    // Despite its name this is a number of clocks: 512 bytes take 4096 + 18 = 4114 on one data
    // line and 1024 + 18 = 1042 on four.
    const uint64_t bits = static_cast<uint64_t>(size) * 8 / host_width(clkcr_) + kBlockOverheadClocks;
    data_timer_.start_in(b.delay + clocks(bits), [this, size, crc_error] { block_received(size, crc_error); });
}

void Sdmmc::block_received(uint32_t size, bool crc_error) {
    // The card is told of the block's end before the CRC result is looked at, so it also learns of
    // the end of a bad block.
    if (card_ != nullptr) card_->read_block_end(now());
    if (crc_error) {
        end_data(STAR_DCRCFAIL);
        return;
    }
    stats_.blocks_received++;
    if (idmactrl_ & IDMACTRLR_IDMAEN) {
        // Each block lands behind the one before: with 512-byte blocks the second goes to
        // IDMABASER + 512.
        if (!dma::write(idmabase_ + data_offset_, block_.data(), size)) {
            violation("IDMA transfer error writing 0x%08X", idmabase_ + data_offset_);
            idmactrl_ &= ~IDMACTRLR_IDMAEN;
            data_timer_.stop();
            data_ = Data::Stalled;  // flow control holds the clock: nothing more happens
            set_flags(STAR_IDMATE);
            return;
        }
        stats_.dma_bytes += size;
    } else {
        // Checked for the whole block before a word is stored, so an overrun adds nothing to the
        // FIFO. With flow control on, the queue may grow beyond FIFO_WORDS.
        if (!(clkcr_ & CLKCR_HWFC_EN) && fifo_.size() + size / 4 > FIFO_WORDS) {
            end_data(STAR_RXOVERR);
            return;
        }
        // The bytes 01 02 03 04 become 0x04030201. The cast keeps a top byte of 0x80 or more from
        // being shifted into the sign bit of an int.
        for (uint32_t i = 0; i + 4 <= size; i += 4)
            fifo_.push_back(block_[i] | block_[i + 1] << 8 | block_[i + 2] << 16 | static_cast<uint32_t>(block_[i + 3]) << 24);
    }
    // receive_block() only starts a timer and returns, so a long transfer does not nest deeper
    // with each block.
    if (block_moved(size)) receive_block();
}

void Sdmmc::send_block() {
    const uint32_t size = block_size();
    block_.assign(std::max<uint32_t>(size, SdCard::kBlockSize), 0);
    if (!(idmactrl_ & IDMACTRLR_IDMAEN)) {
        violation("data sent from the FIFO: only the IDMA is modelled for sending");
        end_data(STAR_TXUNDERR);
        return;
    }
    // Memory is read when the block starts on the bus, so changes the program makes to the buffer
    // after that do not reach the card. This runs from the data timer's own callback, so on an
    // error no timer is pending that would have to be stopped.
    if (!dma::read(idmabase_ + data_offset_, block_.data(), size)) {
        violation("IDMA transfer error reading 0x%08X", idmabase_ + data_offset_);
        idmactrl_ &= ~IDMACTRLR_IDMAEN;
        data_ = Data::Stalled;
        set_flags(STAR_IDMATE);
        return;
    }
    stats_.dma_bytes += size;
    check_clock();
    const uint64_t bits = static_cast<uint64_t>(size) * 8 / host_width(clkcr_) + kBlockOverheadClocks;
    data_timer_.start_in(clocks(bits), [this] { block_sent(); });
}

// The card gets the block when its last bit is out, and its token decides how the path goes on.
// The block size cannot have changed since send_block(), because DCTRL is locked while the path is
// active.
void Sdmmc::block_sent() {
    const uint32_t size = block_size();
    const bool garbled = !width_matches();
    const SdWriteResult w =
        card_ != nullptr ? card_->write_block(now(), block_.data(), size, garbled) : SdWriteResult{};
    const Nanos limit = data_timeout();
    switch (w.token) {
        case SdWriteToken::None:
            // No CRC status: the data timer runs out waiting for it.
            data_timer_.start_in(limit, [this] { end_data(STAR_DTIMEOUT); });
            return;
        case SdWriteToken::CrcError:
            data_timer_.start_in(clocks(kCrcStatusClocks), [this] { end_data(STAR_DCRCFAIL); });
            return;
        case SdWriteToken::Accepted: break;
    }
    stats_.blocks_sent++;
    // The block is already counted as sent here, but a busy over the limit ends the transfer
    // without DBCKEND.
    if (w.busy > limit) {
        data_timer_.start_in(clocks(kCrcStatusClocks) + limit, [this] { end_data(STAR_DTIMEOUT); });
        return;
    }
    // The block counts as moved only after the card's busy, so DBCKEND also tells that the card is
    // ready again. The next block follows after the write delay.
    data_timer_.start_in(clocks(kCrcStatusClocks) + w.busy, [this, size] {
        if (block_moved(size)) data_timer_.start_in(clocks(kWriteDelayClocks), [this] { send_block(); });
    });
}

}  // namespace sim
