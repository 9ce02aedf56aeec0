/*
 * Simulates the DMA controller as a chain of timed events per channel. Setting EN in CCR leads
 * through enable(), and a link load if the block is empty, to start_block(), which checks the
 * settings; schedule() then queues step(), which moves one burst and either queues the next or
 * hands over to block_done(). That one loads the next list item or ends the channel through
 * finish(), where errors end too. Request lines live outside the controller as shared levels: a
 * rising line wakes waiting channels, and step() looks at the level again before it moves data.
 */
#include "gpdma.h"

#include <algorithm>

namespace sim {

namespace {

using namespace regs::gpdma;

// The controller that request lines report to: set by the constructor, null while none exists.
Gpdma* g_gpdma = nullptr;
// Kept apart from the controller, so a line raised before it is built, or held high across its
// reset, still counts as a request.
std::array<bool, REQUESTS> g_request_levels{};

// The registers write_channel() refuses while EN is set. CFCR and CCR are absent, so flags can be
// cleared and a channel suspended while it runs.
constexpr uint32_t kTransferRegisters[] = {CLBAR, CTR1, CTR2, CBR1, CSAR, CDAR, CTR3, CBR2, CLLR};
constexpr uint32_t kLinkUpdates = CLLR_UT1 | CLLR_UT2 | CLLR_UB1 | CLLR_USA | CLLR_UDA | CLLR_UT3 | CLLR_UB2 | CLLR_ULL;

bool is_2d(unsigned x) { return x >= 12; }
// The field holds the base-2 logarithm: 2 means 4 bytes. A value of 3 would give 8 bytes, which
// start_block() refuses.
unsigned source_width(uint32_t tr1) { return 1u << CTR1_SDW_LOG2.get(tr1); }
unsigned destination_width(uint32_t tr1) { return 1u << CTR1_DDW_LOG2.get(tr1); }

// A peripheral register (through its model: the DMA has its own bus port, no CPU time or fault) or
// memory (through the bus's DMA reach).
bool access(uint32_t address, unsigned width, uint32_t* value, bool write) {
    // Peripheral models come first, and an access to one counts as successful; a failure, and so
    // DTEF, can come only from the memory path below.
    if (Peripheral* model = bus::model_at(address)) {
        const uint32_t offset = address - model->base();
        if (write) model->write(offset, *value, width);
        else *value = model->read(offset, width);
        return true;
    }
    return write ? dma::write(address, value, width) : dma::read(address, value, width);
}

}  // namespace

void DmaRequest::set(bool high) {
    // Repeated calls with the same level do nothing, so peripheral models may call this after
    // every change of their state.
    if (high == high_) return;
    high_ = high;
    if (request_ < REQUESTS) g_request_levels[request_] = high;
    if (g_gpdma != nullptr) g_gpdma->request_changed(request_, high);
}

// A number outside the table reads as low.
bool dma_request_level(uint32_t request) { return request < REQUESTS && g_request_levels[request]; }

Gpdma::Gpdma() : RegisterBlock("GPDMA1") { g_gpdma = this; }

Gpdma::~Gpdma() {
    // Clears the pointer only if it is still this object's, so a controller built later stays
    // registered.
    if (g_gpdma == this) g_gpdma = nullptr;
}

void Gpdma::reset() {
    for (unsigned x = 0; x < CHANNELS; ++x) {
        // Must come before the channel is overwritten: the event id would be lost and the old
        // event would still call step() on the fresh channel.
        if (channels_[x].event != 0) cancel_event(channels_[x].event);
        channels_[x] = Channel{};
        // The flags are now clear, so this lowers the channel's interrupt line.
        update_interrupt(x);
    }
    seccfgr_ = privcfgr_ = 0;
}

bool Gpdma::running(const Channel& c) const { return c.active && (c.cr & CCR_SUSP) == 0; }

bool Gpdma::requested(const Channel& c) const {
    // A software request counts as permanently present; otherwise the level of the selected line
    // decides.
    return (c.tr2 & CTR2_SWREQ) != 0 || dma_request_level(CTR2_REQSEL.get(c.tr2));
}

void Gpdma::request_changed(uint32_t request, bool high) {
    // A falling line needs no action: a burst already queued checks the level again in step().
    if (!high) return;
    for (unsigned x = 0; x < CHANNELS; ++x) {
        const Channel& c = channels_[x];
        if (running(c) && (c.tr2 & CTR2_SWREQ) == 0 && CTR2_REQSEL.get(c.tr2) == request) schedule(x, beat_time_);
    }
}

uint32_t Gpdma::read_register(uint32_t offset) {
    switch (offset) {
        case SECCFGR: return seccfgr_;
        case PRIVCFGR: return privcfgr_;
        case RCFGLOCKR: return 0;
        case MISR:
        case SMISR: {
            uint32_t misr = 0;
            // A channel shows up only if a flag is set and its enable bit, at the same position in
            // CCR, is set too. The security bits then split the result: with channels 0 and 1
            // pending and SECCFGR at 1, MISR reads 2 and SMISR reads 1.
            for (unsigned x = 0; x < CHANNELS; ++x)
                if (channels_[x].sr & channels_[x].cr & FLAGS) misr |= 1u << x;
            return offset == MISR ? misr & ~seccfgr_ : misr & seccfgr_;
        }
        default: break;
    }
    if (offset < ch(0) || offset >= ch(CHANNELS)) return unmodelled_read(offset);
    // Each channel has a window of 0x80 bytes: 0x194 past ch(0) is channel 3, register 0x14.
    const unsigned x = (offset - ch(0)) / 0x80;
    const Channel& c = channels_[x];
    const uint32_t reg = offset - ch(x);
    if ((reg == CTR3 || reg == CBR2) && !is_2d(x)) return unmodelled_read(offset);
    switch (reg) {
        case CLBAR: return c.lbar;
        case CFCR: return 0;
        case CSR: return c.sr;
        case CCR: return c.cr & ~CCR_RESET;  // RESET reads 0
        case CTR1: return c.tr1;
        case CTR2: return c.tr2;
        case CBR1: return c.br1;
        case CSAR: return c.sar;
        case CDAR: return c.dar;
        case CTR3: return c.tr3;
        case CBR2: return c.br2;
        case CLLR: return c.llr;
        default: return unmodelled_read(offset);
    }
}

void Gpdma::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    switch (offset) {
        // One bit per channel, so only the low sixteen are kept.
        case SECCFGR: store(seccfgr_, value, mask & 0xFFFF); return;
        case PRIVCFGR: store(privcfgr_, value, mask & 0xFFFF); return;
        case RCFGLOCKR: return;
        case MISR:
        case SMISR: violation("MISR is read-only"); return;
        default: break;
    }
    if (offset < ch(0) || offset >= ch(CHANNELS)) {
        unmodelled_write(offset);
        return;
    }
    const unsigned x = (offset - ch(0)) / 0x80;
    const uint32_t reg = offset - ch(x);
    if ((reg == CTR3 || reg == CBR2) && !is_2d(x)) {
        unmodelled_write(offset);
        return;
    }
    write_channel(x, reg, value, mask);
}

void Gpdma::write_channel(unsigned x, uint32_t reg, uint32_t value, uint32_t mask) {
    Channel& c = channels_[x];
    // EN stays set during a suspension, so these registers are locked on a suspended channel as
    // well.
    if (std::find(std::begin(kTransferRegisters), std::end(kTransferRegisters), reg) != std::end(kTransferRegisters) &&
        (c.cr & CCR_EN)) {
        violation("channel %u: register 0x%02X written while the channel is enabled: ignored", x, reg);
        return;
    }
    switch (reg) {
        case CLBAR: store(c.lbar, value, mask & CLBAR_LBA); return;
        case CTR1: store(c.tr1, value, mask); return;
        case CTR2: store(c.tr2, value, mask); return;
        // Channels without 2D addressing keep just the low 16 bits, which limits a block to 65535
        // bytes.
        case CBR1: store(c.br1, value, mask & (is_2d(x) ? 0x07FFFFFFu : 0xFFFFu)); return;
        case CSAR: store(c.sar, value, mask); return;
        case CDAR: store(c.dar, value, mask); return;
        case CTR3: store(c.tr3, value, mask); return;
        case CBR2: store(c.br2, value, mask); return;
        case CLLR: store(c.llr, value, mask & (CLLR_LA | kLinkUpdates)); return;
        case CFCR:
            // Writing 1 clears a flag; the interrupt line drops if no enabled flag remains.
            c.sr &= ~(value & mask & FLAGS);
            update_interrupt(x);
            return;
        case CSR: violation("channel %u: CSR is read-only", x); return;
        case CCR: {
            const uint32_t written = value & mask;
            // The value before the write, needed to tell a change of SUSP or EN from a bit that is
            // merely written again.
            const uint32_t old = c.cr;
            // EN is cleared by the hardware only; RESET is a command.
            store(c.cr, value, mask & ~(CCR_EN | CCR_RESET));
            if ((written & CCR_RESET) && (mask & CCR_RESET)) {
                // SUSP alone is not enough: SUSPF says the suspension has taken effect, which for
                // a channel with a burst queued happens in step().
                const bool steady = !c.active || (c.sr & SUSPF);
                if (!steady) {
                    violation("channel %u: RESET while it transfers (suspend it first): ignored", x);
                } else {
                    if (c.event != 0) cancel_event(c.event);
                    c.event = 0;
                    c.active = false;
                    // RESET stops the channel but leaves its transfer registers alone. The return
                    // below means that EN in the same write has no effect.
                    c.cr &= ~(CCR_EN | CCR_SUSP);
                    c.fifo_level = 0;
                    c.sr |= CSR_IDLEF;
                    update_interrupt(x);
                    return;
                }
            }
            if ((old & CCR_SUSP) && !(c.cr & CCR_SUSP) && c.active) {  // resumed
                c.sr &= ~CSR_IDLEF;
                // request_changed() reports rising lines only, so a line that went high during the
                // suspension has to be picked up here.
                if (requested(c)) schedule(x, beat_time_);
            } else if (!(old & CCR_SUSP) && (c.cr & CCR_SUSP) && c.active && c.event == 0) {
                // Waiting for its request: suspended at once (else after the burst in flight).
                c.sr |= CSR_IDLEF;
                // With an event queued this branch is skipped, and step() raises the flag when the
                // event arrives.
                raise(x, SUSPF);
            }
            // Only a change from 0 to 1 starts the channel; writing 1 to a running one does not
            // restart it.
            if ((written & CCR_EN) && (mask & CCR_EN) && !(old & CCR_EN)) enable(x);
            update_interrupt(x);
            return;
        }
        default: unmodelled_write(ch(x) + reg); return;
    }
}

void Gpdma::enable(unsigned x) {
    Channel& c = channels_[x];
    // These three checks only record a violation; the channel is started regardless.
    if (CTR2_TRIGPOL.get(c.tr2) != 0) violation("channel %u: triggers are not modelled", x);
    if (is_2d(x) && CBR1_BRC.get(c.br1) != 0) violation("channel %u: 2D repeated blocks are not modelled", x);
    if (c.cr & CCR_SUSP) violation("channel %u: enabled while SUSP is set", x);
    c.cr |= CCR_EN;
    c.sr &= ~CSR_IDLEF;
    c.active = true;
    c.fifo_level = 0;
    // Nothing to move yet but a list to follow: the channel starts with a link transfer.
    if (CBR1_BNDT.get(c.br1) == 0 && c.llr != 0) {
        // A failed load has already stopped the channel and raised ULEF.
        if (!load_link(x)) return;
    }
    start_block(x);
}

// A block starts: checks what the chip checks before moving anything (a user setting error
// otherwise), then waits for its request.
void Gpdma::start_block(unsigned x) {
    Channel& c = channels_[x];
    const uint32_t bytes = CBR1_BNDT.get(c.br1);
    const unsigned sw = source_width(c.tr1), dw = destination_width(c.tr1);
    // Packing joins or splits beats, so the block must also be a whole number of destination
    // beats: 6 bytes from width 1 to width 4 are refused. Without packing each source beat makes
    // its own destination beat, and a multiple of the source width is enough.
    const bool packed = CTR1_PAM.get(c.tr1) == PAM_PACKED && sw != dw;
    const bool bad = CTR1_SDW_LOG2.get(c.tr1) == 3 || CTR1_DDW_LOG2.get(c.tr1) == 3 || bytes == 0 || bytes % sw != 0 ||
                     (packed && bytes % dw != 0) || c.sar % sw != 0 || c.dar % dw != 0;
    if (bad) {
        finish(x, USEF);
        return;
    }
    // Kept because BNDT counts down during the block; step() needs the starting size to find the
    // half.
    c.block_bytes = bytes;
    c.half_signalled = false;
    // If the line is low, nothing is queued and request_changed() starts the first burst later.
    if (requested(c)) schedule(x, beat_time_);
}

void Gpdma::schedule(unsigned x, Nanos delay) {
    Channel& c = channels_[x];
    // At most one event per channel: a request that arrives while a burst is queued does not add
    // or move one.
    if (c.event != 0) return;
    c.event = schedule_in(delay, [this, x] {
        // Cleared before step(), which would otherwise be unable to queue the next burst.
        channels_[x].event = 0;
        step(x);
    });
}

// One request served: a burst (one beat with burst length 1) from the source to the destination.
void Gpdma::step(unsigned x) {
    Channel& c = channels_[x];
    if (!c.active) return;
    // SUSP was written while this event was queued. The channel stays active, so clearing SUSP
    // continues where it stopped.
    if (c.cr & CCR_SUSP) {
        c.sr |= CSR_IDLEF;
        raise(x, SUSPF);
        return;
    }
    // The line may have dropped since the event was queued. No new event is needed, as its next
    // rise queues one.
    if (!requested(c)) return;
    const unsigned sw = source_width(c.tr1), dw = destination_width(c.tr1);
    // With DREQ the destination's burst sets the pace and is converted to source beats: 4
    // destination beats of 1 byte are one source beat of 4. A single such byte gives 1 * 1 / 4 =
    // 0, which the lower bound below raises to 1.
    uint32_t beats = (c.tr2 & CTR2_DREQ) ? (CTR1_DBL_1.get(c.tr1) + 1) * dw / sw : CTR1_SBL_1.get(c.tr1) + 1;
    if (c.tr2 & CTR2_BREQ) beats = CBR1_BNDT.get(c.br1) / sw;  // one request, one block
    beats = std::max(1u, std::min(beats, CBR1_BNDT.get(c.br1) / sw));
    // On failure transfer() has already finished the channel.
    if (!transfer(x, beats)) return;
    const uint32_t left = CBR1_BNDT.get(c.br1);
    const uint32_t tcem = CTR2_TCEM.get(c.tr2);
    // Raised once per block, at the first burst that reaches the half: for 10 bytes in 2-byte
    // bursts that is after 6. With TCEM_CHANNEL only the last item of a list signals it.
    if (!c.half_signalled && (c.block_bytes - left) * 2 >= c.block_bytes && (tcem != TCEM_CHANNEL || c.llr == 0)) {
        c.half_signalled = true;
        raise(x, HTF);
    }
    if (left == 0) {
        block_done(x);
        return;
    }
    // The next burst a beat time per beat later, once its request is there.
    if (requested(c)) schedule(x, beat_time_ * beats);
}

// Moves `source_beats` beats: a destination beat as soon as the data for it is there (packing and
// unpacking through the FIFO, or one destination beat per source beat, padded or truncated).
bool Gpdma::transfer(unsigned x, uint32_t source_beats) {
    Channel& c = channels_[x];
    const unsigned sw = source_width(c.tr1), dw = destination_width(c.tr1);
    const uint32_t pam = CTR1_PAM.get(c.tr1);
    for (uint32_t beat = 0; beat < source_beats; ++beat) {
        uint32_t value = 0;
        // A failed read leaves CSAR and BNDT at the beat that failed.
        if (!read_beat(c.sar, sw, &value)) {
            finish(x, DTEF);
            return false;
        }
        if (c.tr1 & CTR1_SINC) c.sar += sw;
        // BNDT counts source bytes, so it drops here whatever the destination width is.
        c.br1 = (c.br1 & ~CBR1_BNDT.mask()) | CBR1_BNDT(CBR1_BNDT.get(c.br1) - sw);
        if (pam == PAM_PACKED && sw != dw) {
            // Lowest byte first. Fewer than dw bytes are waiting when a beat arrives, so with
            // widths up to 4 the level reaches 7 at most and fits the 8-byte FIFO.
            for (unsigned i = 0; i < sw; ++i) c.fifo[c.fifo_level++] = static_cast<uint8_t>(value >> (8 * i));
        } else {
            // Sign extension when widening: 0x80 from width 1 to width 4 becomes 0xFFFFFF80.
            if (dw > sw && pam == PAM_SIGN_OR_LEFT && (value >> (8 * sw - 1)) & 1) value |= ~0u << (8 * sw);
            // Left alignment when narrowing keeps the top bytes: 0x12345678 to width 1 gives 0x12.
            // In the other mode the low byte, 0x78, goes out.
            if (dw < sw && pam == PAM_SIGN_OR_LEFT) value >>= 8 * (sw - dw);
            for (unsigned i = 0; i < dw; ++i) c.fifo[c.fifo_level++] = static_cast<uint8_t>(value >> (8 * i));
        }
        while (c.fifo_level >= dw) {
            uint32_t out = 0;
            for (unsigned i = 0; i < dw; ++i) out |= static_cast<uint32_t>(c.fifo[i]) << (8 * i);
            // Moves the remaining bytes to the front, where the next destination beat is read
            // from.
            std::copy(c.fifo.begin() + dw, c.fifo.begin() + c.fifo_level, c.fifo.begin());
            c.fifo_level -= dw;
            if (!write_beat(c.dar, dw, out)) {
                finish(x, DTEF);
                return false;
            }
            if (c.tr1 & CTR1_DINC) c.dar += dw;
            c.moved += dw;
        }
    }
    return true;
}

bool Gpdma::read_beat(uint32_t address, unsigned width, uint32_t* value) {
    return access(address, width, value, false);
}

bool Gpdma::write_beat(uint32_t address, unsigned width, uint32_t value) {
    return access(address, width, &value, true);
}

// The block is done: its completion event as TCEM says, then the next linked-list item or the end.
void Gpdma::block_done(unsigned x) {
    Channel& c = channels_[x];
    // Read before load_link(), which may replace CTR2: the event mode of the finished block
    // applies, not that of the next item.
    const uint32_t tcem = CTR2_TCEM.get(c.tr2);
    const bool last = c.llr == 0;
    if (last) {
        finish(x, TCF);
        return;
    }
    // Block modes signal before the link is loaded, TCEM_LLI after it. If the load fails, the
    // first therefore has TCF as well as ULEF, the second only ULEF. The last block raises TCF in
    // every mode.
    if (tcem == TCEM_BLOCK || tcem == TCEM_REPEATED) raise(x, TCF);
    if (!load_link(x)) return;
    if (tcem == TCEM_LLI) raise(x, TCF);
    if (c.cr & CCR_LSM) {  // link step mode: one item at a time
        // The next item is already in the registers but not started; setting EN again runs it.
        finish(x, 0);
        return;
    }
    start_block(x);
}

// Loads the next linked-list item from memory into the registers its CLLR names, in the chip's order.
bool Gpdma::load_link(unsigned x) {
    Channel& c = channels_[x];
    // A copy, because the item may overwrite CLLR while the loop is still testing the update bits.
    const uint32_t llr = c.llr;
    uint32_t address = (c.lbar & CLBAR_LBA) | (llr & CLLR_LA);
    struct Update {
        uint32_t bit;
        uint32_t* reg;
    };
    const Update updates[] = {{CLLR_UT1, &c.tr1}, {CLLR_UT2, &c.tr2}, {CLLR_UB1, &c.br1}, {CLLR_USA, &c.sar},
                              {CLLR_UDA, &c.dar}, {CLLR_UT3, &c.tr3}, {CLLR_UB2, &c.br2}, {CLLR_ULL, &c.llr}};
    bool next_loaded = false;
    for (const Update& u : updates) {
        if (!(llr & u.bit)) continue;
        // Skipped without consuming a word, as is a register the link does not name. An item that
        // updates only CBR1 and CLLR thus has two words, at offsets 0 and 4.
        if ((u.bit == CLLR_UT3 || u.bit == CLLR_UB2) && !is_2d(x)) continue;
        uint32_t word = 0;
        if (!dma::read(address, &word, 4)) {
            // Registers loaded before the failing word keep their new values.
            finish(x, ULEF);
            return false;
        }
        address += 4;
        *u.reg = word;
        if (u.bit == CLLR_ULL) next_loaded = true;
    }
    // An item that does not name its successor is the last one.
    if (!next_loaded) c.llr = 0;
    c.llr &= CLLR_LA | kLinkUpdates;
    return true;
}

// The channel stops (complete, an error, or one link step): EN cleared by the hardware, idle.
void Gpdma::finish(unsigned x, uint32_t flags) {
    Channel& c = channels_[x];
    // Stops a queued burst from reaching a channel that has ended.
    if (c.event != 0) cancel_event(c.event);
    c.event = 0;
    c.active = false;
    c.cr &= ~CCR_EN;
    c.sr |= CSR_IDLEF;
    // A link step ends without a flag, but the interrupt line is still brought up to date.
    if (flags) raise(x, flags);
    else update_interrupt(x);
}

void Gpdma::raise(unsigned x, uint32_t flags) {
    channels_[x].sr |= flags;
    update_interrupt(x);
}

void Gpdma::update_interrupt(unsigned x) {
    const Channel& c = channels_[x];
    // The line is a level, not a pulse: it stays high until software clears the flag through CFCR
    // or drops its enable bit in CCR, and both paths come back here.
    nvic::set_level(static_cast<int>(irq(x)), (c.sr & c.cr & FLAGS) != 0);
}

}  // namespace sim
