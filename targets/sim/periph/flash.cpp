/*
 * Simulates the flash controller: its key and control registers, programming, erasing, option
 * bytes and a power cut in the middle of an operation. Stores to the flash are collected into a
 * quad-word or burst, checked and started; a scheduled event then ends the operation, and only
 * then do the cells change. Two images exist: array_ holds the cells, while flash_memory() is what
 * the processor reads and may lag behind while the instruction cache is on. programmed_ remembers
 * for each quad-word whether it was written since its last erase. Errors show up as status flags,
 * violations and, for some accesses, bus errors.
 */
#include "flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

using namespace regs::flash;

namespace {

constexpr int kFlashIrq = 6;  // FLASH global interrupt (non-secure)

constexpr uint32_t PG = NSCR_PG, PER = NSCR_PER, MER1 = NSCR_MER1, MER2 = NSCR_MER2, BKER = NSCR_BKER,
                   BWR = NSCR_BWR, STRT = NSCR_STRT, OPTSTRT = NSCR_OPTSTRT, EOPIE = NSCR_EOPIE,
                   ERRIE = NSCR_ERRIE, OBL_LAUNCH = NSCR_OBL_LAUNCH, OPTLOCK = NSCR_OPTLOCK, LOCK = NSCR_LOCK;
constexpr uint32_t kMemoryBase = regs::FLASH_MEMORY_BASE;
constexpr uint32_t kQuadWords = kFlashSize / QUAD_WORD;
constexpr uint32_t kPages = kFlashSize / PAGE_SIZE;
// A read of NSSR while the controller works returns when the operation ends, or after this step at
// most (interrupts are taken between steps): a polling loop sees the end as it would on the chip,
// without the host spinning for every modelled nanosecond. A scripted status fault waits the same step.
constexpr Nanos kPollStep = 50 * kMicro;
// A made-up unique id for the virtual device (96 bits).
constexpr uint32_t kUid[3] = {0x004D0041, 0x5246500B, 0x20363235};

// The NSCR bits that are simply stored. STRT, OPTSTRT, OBL_LAUNCH, LOCK and OPTLOCK are left out
// because write_control() treats them as actions.
constexpr uint32_t kControlBits = PG | PER | MER1 | NSCR_PNB.mask() | BKER | BWR | MER2 | EOPIE | ERRIE;

uint64_t next_random(uint64_t& state) {
    // splitmix64: the same seed gives the same damage.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Lowest address first: the bytes 78 56 34 12 give 0x12345678 at width 4 and 0x5678 at width 2.
uint32_t compose(const uint8_t* bytes, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint32_t{bytes[i]} << (8 * i);
    return v;
}

bool all_of(const uint8_t* bytes, size_t size, uint8_t value) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != value) return false;
    return true;
}

}  // namespace

const char* flash_op_name(FlashOpKind kind) {
    switch (kind) {
        case FlashOpKind::PageErase: return "page erase";
        case FlashOpKind::BankErase: return "bank erase";
        case FlashOpKind::QuadWord: return "quad-word";
        case FlashOpKind::Burst: return "burst";
        case FlashOpKind::OptionBytes: return "option bytes";
    }
    return "?";
}

// The flash memory on the bus: reads as the processor sees it, stores go to the controller.
class FlashController::Memory : public Peripheral {
public:
    // Derives from Peripheral directly because the controller must know a store's real width. A
    // RegisterBlock would turn a byte store into a masked word, and the size error could not be
    // told.
    explicit Memory(FlashController& controller) : Peripheral("FLASH memory"), c_(controller) {}
    uint32_t read(uint32_t offset, unsigned width) override { return c_.memory_read(offset, width); }
    void write(uint32_t offset, uint32_t value, unsigned width) override { c_.memory_write(offset, value, width); }

private:
    FlashController& c_;
};

// The device signature in system memory: the unique id and the flash-size word; read-only.
class FlashController::Signature : public Peripheral {
public:
    explicit Signature(FlashController& controller) : Peripheral("SIGNATURE"), c_(controller) {}
    // Put together at every read, so a change of config_.size_word shows at once. Bytes that are
    // neither the id nor the size read 0xFF. The bus has already checked that offset and width
    // stay within the mapped size.
    uint32_t read(uint32_t offset, unsigned width) override {
        uint8_t bytes[regs::signature::SIZE];
        std::memset(bytes, 0xFF, sizeof bytes);
        std::memcpy(bytes + regs::signature::UID, kUid, sizeof kUid);
        bytes[regs::signature::FLASHSIZE] = static_cast<uint8_t>(c_.config_.size_word);
        bytes[regs::signature::FLASHSIZE + 1] = static_cast<uint8_t>(c_.config_.size_word >> 8);
        return compose(bytes + offset, width);
    }
    void write(uint32_t offset, uint32_t, unsigned) override {
        violation("write at offset 0x%02X of the device signature (system memory, read-only)", offset);
        bus_error();
    }

private:
    FlashController& c_;
};

// Starts as an erased, locked device: all cells 0xFF and no quad-word marked as programmed.
FlashController::FlashController()
    : RegisterBlock("FLASH"),
      array_(kFlashSize, 0xFF),
      programmed_(kQuadWords, 0),
      stale_(kPages, 0),
      memory_(std::make_unique<Memory>(*this)),
      signature_(std::make_unique<Signature>(*this)) {
    counters_.page_erases.assign(kPages, 0);
    optr_ = option_loaded_;
    cr_ = LOCK | OPTLOCK;
}

// Defined here because destroying the unique_ptr members needs the full types of Memory and
// Signature, which only this file has.
FlashController::~FlashController() = default;

// The gate covers the registers only. Flash memory and signature stay readable with the
// controller's bus clock off.
void FlashController::map_all(ClockGate gate) {
    map(BASE, regs::flash::SIZE, gate);
    memory_->map(kMemoryBase, kFlashSize);
    signature_->map(regs::signature::BASE, regs::signature::SIZE);
}

void FlashController::connect(std::function<bool()> cache_enabled, std::function<void(ResetKind)> note_reset) {
    cache_enabled_ = std::move(cache_enabled);
    note_reset_ = std::move(note_reset);
}

// An operation still running is completed rather than lost, and this has to come first, while
// running_ still describes it. After cut() busy_ is already false, so a damaged operation is not
// completed here. opsr_ is kept, so the firmware can read after the boot which operation was
// interrupted.
void FlashController::reset() {
    if (busy_) complete();
    acr_ = 0;
    cr_ = LOCK | OPTLOCK;
    sr_ = 0;
    // Values written to OPTR but never loaded are dropped. Even a finished option programming
    // stays invisible until option_loaded_ takes it over.
    optr_ = option_loaded_;
    key_step_ = option_key_step_ = 0;
    locked_up_ = option_locked_up_ = false;
    collecting_ = false;
    busy_ = false;
    running_ = Running{};
    // The reset clears the instruction cache: the processor sees the flash as it is.
    cache_invalidated();
}

uint32_t FlashController::size() const {
    // A size word of 0 or 0xFFFF counts as 4096 KiB. A word of 1024 gives 1,048,576 bytes; the
    // result is capped at the size of the modelled array.
    const uint32_t kib = config_.size_word == 0 || config_.size_word == 0xFFFF ? 4096 : config_.size_word;
    return std::min<uint32_t>(kib * 1024u, kFlashSize);
}

void FlashController::clear_counters() {
    counters_ = FlashCounters{};
    // start() indexes page_erases without a check, so it must have kPages entries again. Operation
    // numbers restart at 1 too, which matters when choosing power_cut_at.
    counters_.page_erases.assign(kPages, 0);
    log_.clear();
}

// ---- Registers ---------------------------------------------------------------------------------

uint32_t FlashController::status() const {
    // Busy and collecting are derived here, not stored in sr_. A scripted fault alters only the
    // value returned, never the controller's own state.
    uint32_t s = sr_ | (busy_ ? NSSR_BSY : 0) | (collecting_ ? NSSR_WDW : 0);
    if (config_.status_fault) s = config_.status_fault(s);
    return s;
}

uint32_t FlashController::read_register(uint32_t offset) {
    note_masking();
    switch (offset) {
        case ACR: return acr_;
        case NSKEYR:
        case OPTKEYR: return 0;  // write-only
        case NSSR:
            // With 120 microseconds left, three reads wait 50, 50 and 20. The status is taken
            // after the wait, so the last read can already show the end.
            if (busy_) busy_wait(std::min(running_.end - now(), kPollStep));
            else if (config_.status_fault) busy_wait(kPollStep);
            return status();
        case NSCR: return cr_;
        case ECCR: return 0;  // no ECC errors: damaged bits read back as they are
        case OPSR: return opsr_;
        case OPTR: return optr_;
        default: return unmodelled_read(offset);
    }
}

void FlashController::write_register(uint32_t offset, uint32_t value, uint32_t mask) {
    note_masking();
    switch (offset) {
        case ACR: store(acr_, value, mask & (ACR_LATENCY.mask() | ACR_PRFTEN | 0x7800)); return;
        case NSKEYR:
        case OPTKEYR:
            // A key is one 32-bit word: a narrower store can only be a wrong key.
            write_key(mask == 0xFFFFFFFFu ? value : ~value, offset == OPTKEYR);
            return;
        case NSSR:
            // Writing 1 clears a flag; bits outside the written lanes and flags other than these
            // are untouched.
            sr_ &= ~(value & mask & (NSSR_EOP | NSSR_ERRORS));
            update_interrupt();
            return;
        case NSCR: write_control(value, mask); return;
        case ECCR: return;  // its flags are written 1 to clear, and none is ever set
        case OPTR:
            if (cr_ & OPTLOCK) {
                violation("OPTR written while the option bytes are locked (OPTLOCK): ignored");
                return;
            }
            if (busy_) {
                violation("OPTR written while the controller is busy: ignored");
                return;
            }
            // Changes the register only. OPTSTRT is what programs the value, and a reset before
            // that brings the loaded value back.
            store(optr_, value, mask);
            return;
        default: unmodelled_write(offset); return;
    }
}

// Both key registers run the same two-step sequence, each with its own step, lock bit and lock-up
// flag. KEY1 moves the step to 1, KEY2 completes it and clears the lock bit. Any other value, or a
// key when already unlocked, locks the register until reset(), and the access ends in a bus error.
// The option keys count only once NSCR itself is unlocked.
void FlashController::write_key(uint32_t value, bool option) {
    const char* reg = option ? "OPTKEYR" : "NSKEYR";
    if (option && (cr_ & LOCK)) {
        violation("OPTKEYR written while NSCR is locked (unlock it first): ignored");
        return;
    }
    bool& locked_up = option ? option_locked_up_ : locked_up_;
    unsigned& step = option ? option_key_step_ : key_step_;
    const uint32_t lock_bit = option ? OPTLOCK : LOCK;
    if (locked_up) {
        violation("%s written after a wrong key: locked until reset", reg);
        bus_error();
        return;
    }
    const uint32_t expected = step == 0 ? (option ? OPTKEYR_KEY1 : NSKEYR_KEY1) : (option ? OPTKEYR_KEY2 : NSKEYR_KEY2);
    const bool was_locked = (cr_ & lock_bit) != 0;
    if (was_locked && value == expected) {
        if (++step == 2) {
            step = 0;
            cr_ &= ~lock_bit;
        }
        return;
    }
    locked_up = true;
    step = 0;
    cr_ |= lock_bit;
    if (was_locked)
        violation("wrong key 0x%08X in %s (0x%08X expected): locked until reset", value, reg, expected);
    else
        violation("key written to %s while it is not locked: locked until reset", reg);
    bus_error();
}

void FlashController::write_control(uint32_t value, uint32_t mask) {
    const uint32_t set = value & mask;
    if (cr_ & LOCK) {
        // While locked nothing is taken over. Writing the lock bits or repeating the current value
        // passes silently; only an attempt to change something else is recorded.
        if ((value ^ cr_) & mask & ~(LOCK | OPTLOCK))
            violation("NSCR written while locked (unlock with NSKEYR first): ignored");
        return;
    }
    if (busy_) {
        if ((value ^ cr_) & mask) violation("NSCR written while the controller is busy (BSY): ignored");
        return;
    }
    uint32_t next = cr_;
    store(next, value, mask & kControlBits);
    // Compares with the mode the collection began in, so it needs `next` before it replaces cr_.
    // Clearing PG or switching BWR halfway discards the words collected so far.
    if (collecting_ && ((next & PG) == 0 || ((next & BWR) != 0) != collecting_burst_))
        abort_collection("programming mode changed while a quad-word or burst was being written");
    // Stored before the actions below, which read cr_: one write may therefore set PER, the page
    // number and STRT together.
    cr_ = next;
    update_interrupt();
    if (set & STRT) start_erase();
    if (set & OPTSTRT) start_option_program();
    if (set & OBL_LAUNCH) option_byte_loading();
    if (set & OPTLOCK) cr_ |= OPTLOCK;
    // Locking comes last, so an operation requested in the same write is still started. It also
    // discards a key sequence that was half entered.
    if (set & LOCK) {
        cr_ |= LOCK | OPTLOCK;
        key_step_ = option_key_step_ = 0;
    }
}

// Checks the request and either starts one erase or refuses it with a flag. Exactly PER means a
// page erase; every other combination is treated as a bank erase, and those without a valid bank
// selection are refused further down.
void FlashController::start_erase() {
    if (collecting_) abort_collection("erase started while a quad-word or burst was being written");
    const uint32_t ops = cr_ & (PG | PER | MER1 | MER2);
    const bool page = ops == PER;
    const FlashOpKind kind = page ? FlashOpKind::PageErase : FlashOpKind::BankErase;
    if (sr_ & NSSR_ERRORS) {
        violation("erase started with error flags still set (NSSR 0x%05X): sequence error", sr_);
        return refuse(kind, kMemoryBase, 0, NSSR_PGSERR);
    }
    if (page) {
        const uint32_t bank = (cr_ & BKER) ? 1 : 0;
        const uint32_t index = NSCR_PNB.get(cr_);
        if (index >= bank_size() / PAGE_SIZE) {
            violation("page %u of bank %u erased: a bank of this part has %u pages", index, bank + 1, bank_size() / PAGE_SIZE);
            return refuse(kind, kMemoryBase, 0, NSSR_PGSERR);
        }
        // Page 3 with BKER set lies at bank_size() + 3 * PAGE_SIZE. The index was checked against
        // the bank size first, as it would otherwise run into the next bank or past the array.
        const uint32_t offset = bank * bank_size() + index * PAGE_SIZE;
        if (write_protected(offset, PAGE_SIZE)) return refuse(kind, kMemoryBase + offset, PAGE_SIZE, NSSR_WRPERR);
        cr_ |= STRT;
        return start(kind, kMemoryBase + offset, PAGE_SIZE, config_.page_erase_time);
    }
    if (ops == 0 || (ops & (PG | PER)) != 0) {
        violation("STRT with NSCR 0x%08X: one erase (PER, or MER1 and/or MER2) without PG is needed: sequence error", cr_);
        return refuse(kind, kMemoryBase, 0, NSSR_PGSERR);
    }
    // MER1 alone gives offset 0 and one bank, MER2 alone gives the second bank, and both together
    // give offset 0 and the whole size().
    const uint32_t offset = (ops & MER1) ? 0 : bank_size();
    const uint32_t size = (ops & MER1) && (ops & MER2) ? this->size() : bank_size();
    if (write_protected(offset, size)) return refuse(kind, kMemoryBase + offset, size, NSSR_WRPERR);
    // Stays set while the erase runs; finish() clears it.
    cr_ |= STRT;
    start(kind, kMemoryBase + offset, size, config_.bank_erase_time);
}

void FlashController::start_option_program() {
    if (cr_ & OPTLOCK) {
        violation("OPTSTRT while the option bytes are locked (OPTLOCK): ignored");
        return;
    }
    if (sr_ & NSSR_ERRORS) {
        violation("option programming started with error flags still set (NSSR 0x%05X): sequence error", sr_);
        return refuse(FlashOpKind::OptionBytes, optr_, 0, NSSR_PGSERR);
    }
    const uint32_t fixed = OPTR_RDP.mask() | OPTR_TZEN;
    // Compares with the stored option bytes, not the loaded ones, so only a real change of these
    // fields is refused.
    if ((optr_ ^ option_stored_) & fixed) {
        violation("OPTR 0x%08X changes the read protection or TrustZone, which the model does not take", optr_);
        return refuse(FlashOpKind::OptionBytes, optr_, 0, NSSR_OPTWERR);
    }
    if (config_.option_write_error) return refuse(FlashOpKind::OptionBytes, optr_, 0, NSSR_OPTWERR);
    cr_ |= OPTSTRT;
    // The value is kept with the operation, since reset() completes a running operation and then
    // overwrites optr_. The address field of the operation carries the same value, for the log.
    running_.option_value = optr_;
    start(FlashOpKind::OptionBytes, optr_, 0, config_.option_time);
}

void FlashController::option_byte_loading() {
    if (cr_ & OPTLOCK) {
        violation("OBL_LAUNCH while the option bytes are locked (OPTLOCK): ignored");
        return;
    }
    // The next reset() copies option_loaded_ into OPTR, so it must be set before the run ends.
    // This is how programmed option bytes take effect without a power cut.
    option_loaded_ = option_stored_;
    if (note_reset_) note_reset_(ResetKind::OptionByteLoad);
    end_run(RunEnd::Reset, "option byte loading (OBL_LAUNCH)", ResetKind::OptionByteLoad);
}

// ---- Memory ------------------------------------------------------------------------------------

uint32_t FlashController::memory_read(uint32_t offset, unsigned width) {
    note_masking();
    // The mapping covers kFlashSize, but the configured part may be smaller. An access beyond its
    // end gets a bus error.
    if (offset + width > size()) {
        bus_error();
        return 0;
    }
    // Reads the processor's image, not array_: with the cache on, a page just erased or programmed
    // still shows its old contents.
    return compose(flash_memory() + offset, width);
}

// Gathers words until a whole quad-word or burst is there, then hands it to program_collected().
// The first word must be the unit's lowest address; the others may come in any order, and a
// repeated word replaces the earlier one. Stores that break a rule set an error flag and end any
// collection under way, except those stopped by the size or PG check, which leave it open.
void FlashController::memory_write(uint32_t offset, uint32_t value, unsigned width) {
    note_masking();
    const uint32_t address = kMemoryBase + offset;
    if (offset + width > size()) {
        violation("store to 0x%08X, beyond this part's %u KiB of flash", address, size() / 1024);
        bus_error();
        return;
    }
    // Passes only with PG set and LOCK clear at the same time.
    if ((cr_ & (PG | LOCK)) != PG) {
        violation("store to 0x%08X outside a programming sequence (NSCR.PG is 0 or NSCR is locked): sequence error",
                  address);
        flag_errors(NSSR_PGSERR);
        bus_error();
        return;
    }
    // The bus holds a store while an operation runs, until it ends.
    if (busy_) busy_wait(running_.end - now());
    if (width != 4) {
        violation("%u-byte store to 0x%08X: flash takes 32-bit words: size error", width, address);
        if (collecting_) collecting_ = false;
        flag_errors(NSSR_SIZERR);
        return;
    }
    const bool burst = (cr_ & BWR) != 0;
    const uint32_t unit = burst ? BURST : QUAD_WORD;
    const char* what = burst ? "burst" : "quad-word";
    if (!collecting_) {
        if (offset % unit != 0) {
            violation("first word of a %s at 0x%08X, not %u-byte aligned: alignment error", what, address, unit);
            flag_errors(NSSR_PGAERR);
            return;
        }
        collecting_ = true;
        collecting_burst_ = burst;
        // A unit begun with error flags set is refused once, at its first word. Its other words
        // are still collected, so that they are not taken for new misaligned units, and then
        // dropped.
        collection_refused_ = false;
        collect_base_ = offset;
        collect_words_ = 0;
        std::memset(collect_data_, 0xFF, sizeof collect_data_);
        if (sr_ & NSSR_ERRORS) {
            violation("%s at 0x%08X started with error flags still set (NSSR 0x%05X): sequence error", what, address, sr_);
            refuse(burst ? FlashOpKind::Burst : FlashOpKind::QuadWord, address, unit, NSSR_PGSERR);
            collection_refused_ = true;
        }
    } else if (offset < collect_base_ || offset >= collect_base_ + unit) {
        violation("word at 0x%08X outside the %s at 0x%08X being written: alignment error", address, what,
                  kMemoryBase + collect_base_);
        collecting_ = false;
        flag_errors(NSSR_PGAERR);
        return;
    }
    const uint32_t word = (offset - collect_base_) / 4;
    std::memcpy(collect_data_ + 4 * word, &value, 4);
    collect_words_ |= 1u << word;
    // One bit for each word: a quad-word has 16 / 4 = 4 words and is complete at 0xF. A burst has
    // 32, where shifting by 32 would be undefined, hence the separate case.
    const uint32_t all = unit / 4 == 32 ? 0xFFFFFFFFu : (1u << (unit / 4)) - 1;
    if (collect_words_ != all) return;
    collecting_ = false;
    if (!collection_refused_) program_collected();
}

void FlashController::abort_collection(const char* why) {
    collecting_ = false;
    // A refused unit has had its error at the first word and gets no second one.
    if (collection_refused_) return;
    violation("%s at 0x%08X: sequence error, nothing written", why, kMemoryBase + collect_base_);
    flag_errors(NSSR_PGSERR);
}

void FlashController::program_collected() {
    const uint32_t unit = collecting_burst_ ? BURST : QUAD_WORD;
    const FlashOpKind kind = collecting_burst_ ? FlashOpKind::Burst : FlashOpKind::QuadWord;
    const uint32_t address = kMemoryBase + collect_base_;
    if (write_protected(collect_base_, unit)) return refuse(kind, address, unit, NSSR_WRPERR);
    // Every quad-word is checked before anything starts, so a single bad one refuses the whole
    // burst.
    for (uint32_t q = 0; q < unit; q += QUAD_WORD) {
        const uint32_t at = collect_base_ + q;
        if (all_of(collect_data_ + q, QUAD_WORD, 0)) continue;  // zeros may be written over anything
        // Both tests are needed. The mark catches a quad-word programmed with all 0xFF, which
        // looks erased; the byte test catches an interrupted erase, which clears the marks but can
        // leave bits at 0.
        if (programmed_[at / QUAD_WORD] || !all_of(&array_[at], QUAD_WORD, 0xFF)) {
            violation("quad-word at 0x%08X %s: programming error, nothing written", kMemoryBase + at,
                      programmed_[at / QUAD_WORD] ? "was programmed since its last erase" : "is not erased");
            return refuse(kind, address, unit, NSSR_PROGERR);
        }
    }
    // Keeps its own copy, because the operation ends later and collect_data_ is reused by the next
    // unit.
    running_.data.assign(collect_data_, collect_data_ + unit);
    if (collecting_burst_) ++counters_.bursts;
    else ++counters_.quad_words;
    start(kind, address, unit, collecting_burst_ ? config_.burst_time : config_.quad_word_time);
}

bool FlashController::write_protected(uint32_t offset, uint32_t size) const {
    // Ranges are half-open absolute addresses: an operation that ends exactly at `from` is
    // allowed, and one byte of overlap blocks all of it.
    const uint32_t first = kMemoryBase + offset, end = first + size;
    for (const auto& [from, to] : config_.write_protected)
        if (first < to && from < end) return true;
    return false;
}

// ---- Operations --------------------------------------------------------------------------------

void FlashController::flag_errors(uint32_t errors) {
    // OPERR is added only if ERRIE is set at the moment of the error; enabling ERRIE later does
    // not raise it for an old one.
    sr_ |= errors | ((cr_ & ERRIE) ? NSSR_OPERR : 0);
    update_interrupt();
}

// A refused operation takes no time, never makes the controller busy and is logged with number 0,
// so it does not shift the numbering that power_cut_at refers to.
void FlashController::refuse(FlashOpKind kind, uint32_t address, uint32_t size, uint32_t errors) {
    flag_errors(errors);
    ++counters_.refused;
    if (config_.keep_log) log_.push_back({0, kind, address, size, now(), errors, false});
}

// Makes the controller busy and schedules the end; the cells do not change yet. Callers have done
// all checks. Numbers start at 1, so a power_cut_at of 0 matches no operation.
void FlashController::start(FlashOpKind kind, uint32_t address, uint32_t size, Nanos duration) {
    busy_ = true;
    FlashOp op{++counters_.operations, kind, address, size, now(), 0, false};
    if (kind == FlashOpKind::PageErase) ++counters_.page_erases[(address - kMemoryBase) / PAGE_SIZE];
    if (kind == FlashOpKind::BankErase) {
        ++counters_.bank_erases;
        // A bank erase also counts as one erase of each of its pages.
        for (uint32_t p = 0; p < size / PAGE_SIZE; ++p) ++counters_.page_erases[(address - kMemoryBase) / PAGE_SIZE + p];
    }
    if (kind == FlashOpKind::OptionBytes) ++counters_.option_programs;
    counters_.busy_time += duration;
    running_.op = op;
    running_.end = now() + duration;
    // Marks that there is no log entry; cut() tests the index against the log's size.
    running_.log_index = SIZE_MAX;
    if (config_.keep_log) {
        running_.log_index = log_.size();
        log_.push_back(op);
    }
    if (config_.power_cut_at == op.number) {
        // Cleared so that the cut happens once. The event at half the duration replaces the normal
        // end, so finish() never runs for this operation.
        config_.power_cut_at = 0;
        running_.event = schedule_in(duration / 2, [this] { cut(); });
    } else {
        running_.event = schedule_at(running_.end, [this] { finish(); });
    }
}

void FlashController::finish() {
    complete();
    busy_ = false;
    running_.event = 0;
    cr_ &= ~(STRT | OPTSTRT);
    // The end flag is set only with its interrupt enabled. Firmware that polls without EOPIE has
    // to watch BSY.
    if (cr_ & EOPIE) sr_ |= NSSR_EOP;
    update_interrupt();
}

// Applies the result to the cells. Shared by finish() and by reset(), so it leaves flags, busy_
// and the schedule to its callers.
void FlashController::complete() {
    const FlashOp& op = running_.op;
    const uint32_t offset = op.address - kMemoryBase;
    switch (op.kind) {
        case FlashOpKind::PageErase:
        case FlashOpKind::BankErase: erase_range(offset, op.size); break;
        case FlashOpKind::QuadWord:
        case FlashOpKind::Burst: write_bytes(offset, running_.data.data(), op.size); break;
        case FlashOpKind::OptionBytes: option_stored_ = running_.option_value; break;
    }
}

void FlashController::cut() {
    FlashOp& op = running_.op;
    op.cut = true;
    // The test also covers an operation without a log entry and a log emptied since the start.
    if (running_.log_index < log_.size()) log_[running_.log_index].cut = true;
    damage(op);
    // Must be cleared before the run ends, or the next reset() would complete the operation and
    // undo the damage.
    busy_ = false;
    static constexpr uint32_t kCodes[] = {OPSR_CODE_PAGE_ERASE, OPSR_CODE_BANK_ERASE, OPSR_CODE_SINGLE_WRITE,
                                          OPSR_CODE_BURST_WRITE, OPSR_CODE_OPTION_CHANGE};
    const uint32_t offset = op.kind == FlashOpKind::OptionBytes ? 0 : op.address - kMemoryBase;
    // The kind is used as an index, so kCodes has to follow the order of the FlashOpKind
    // enumerators. The address is given within its bank, with the bank in a separate bit.
    opsr_ = OPSR_CODE_OP(kCodes[static_cast<int>(op.kind)]) | OPSR_ADDR_OP(offset % bank_size()) |
            (offset >= bank_size() ? OPSR_BK_OP : 0);
    // The main supply fails: the option bytes are loaded again at power-on.
    option_loaded_ = option_stored_;
    if (note_reset_) note_reset_(ResetKind::PowerCycle);
    char reason[128];
    std::snprintf(reason, sizeof reason, "power cut during flash operation %llu (%s at 0x%08X)",
                  static_cast<unsigned long long>(op.number), flash_op_name(op.kind), op.address);
    end_run(RunEnd::Reset, reason, ResetKind::PowerCycle);
}

// What an operation stopped halfway leaves: erased bits half charged, programmed bits half written.
void FlashController::damage(const FlashOp& op) {
    // Seed and operation number together fix the random bits, so a run can be repeated exactly
    // while different operations are damaged differently.
    uint64_t state = config_.damage_seed ^ (op.number * 0x2545F4914F6CDD1Dull);
    const uint32_t offset = op.address - kMemoryBase;
    switch (op.kind) {
        case FlashOpKind::PageErase:
        case FlashOpKind::BankErase: {
            std::vector<uint8_t> bytes(array_.begin() + offset, array_.begin() + offset + op.size);
            // Erasing can only turn 0 into 1, so random bits are ORed in: 0x50 with random 0x0F
            // becomes 0x5F.
            for (uint8_t& b : bytes) b |= static_cast<uint8_t>(next_random(state));
            write_bytes(offset, bytes.data(), op.size);
            // Has to follow write_bytes(), which marks the range as programmed.
            std::fill(programmed_.begin() + offset / QUAD_WORD, programmed_.begin() + (offset + op.size) / QUAD_WORD, 0);
            break;
        }
        case FlashOpKind::QuadWord:
        case FlashOpKind::Burst: {
            // A burst writes its quad-words in order: the first half is done, the next is half written.
            const uint32_t done = op.kind == FlashOpKind::Burst ? op.size / 2 : 0;
            std::vector<uint8_t> bytes(running_.data.begin(), running_.data.begin() + done + QUAD_WORD);
            for (uint32_t i = done; i < done + QUAD_WORD; ++i)
                bytes[i] = array_[offset + i] & (bytes[i] | static_cast<uint8_t>(next_random(state)));
            write_bytes(offset, bytes.data(), done + QUAD_WORD);
            break;
        }
        case FlashOpKind::OptionBytes: break;  // the old option bytes stay
    }
}

void FlashController::erase_range(uint32_t offset, uint32_t size) {
    std::vector<uint8_t> erased(size, 0xFF);
    // The order matters: write_bytes() sets the programmed marks and the fill below clears them.
    write_bytes(offset, erased.data(), size);
    std::fill(programmed_.begin() + offset / QUAD_WORD, programmed_.begin() + (offset + size) / QUAD_WORD, 0);
}

// Writes the controller's bytes and marks their quad-words programmed (erase_range clears them again).
void FlashController::write_bytes(uint32_t offset, const uint8_t* data, uint32_t size) {
    // The cells change at once in every case; what follows decides only when the processor sees
    // it.
    std::memcpy(&array_[offset], data, size);
    std::fill(programmed_.begin() + offset / QUAD_WORD, programmed_.begin() + (offset + size + QUAD_WORD - 1) / QUAD_WORD, 1);
    // With the cache on, the processor's image is left as it was and the touched pages are marked;
    // cache_invalidated() brings them up to date. Subtracting 1 below keeps a write that ends on a
    // page boundary from marking the next page, and requires a size above 0.
    if (cache_enabled_ && cache_enabled_()) {
        for (uint32_t p = offset / PAGE_SIZE; p <= (offset + size - 1) / PAGE_SIZE; ++p) stale_[p] = 1;
        any_stale_ = true;
        return;
    }
    std::memcpy(flash_memory_writable() + offset, data, size);
}

// Copies whole pages from the cells, so several writes to one page cost a single copy. any_stale_
// spares the scan when nothing has changed.
void FlashController::cache_invalidated() {
    if (!any_stale_) return;
    for (uint32_t p = 0; p < kPages; ++p) {
        if (!stale_[p]) continue;
        std::memcpy(flash_memory_writable() + p * PAGE_SIZE, &array_[p * PAGE_SIZE], PAGE_SIZE);
        stale_[p] = 0;
    }
    any_stale_ = false;
}

void FlashController::update_interrupt() {
    // The line is a level worked out from cr_ and sr_, so this must be called after a change to
    // the enable bits or the flags.
    nvic::set_level(kFlashIrq, ((cr_ & EOPIE) && (sr_ & NSSR_EOP)) || ((cr_ & ERRIE) && (sr_ & NSSR_OPERR)));
}

// Sampled at register and flash accesses only: it records how long interrupts had been masked at
// that moment, not the full length of the masked section.
void FlashController::note_masking() {
    const Nanos since = masked_since();
    if (since != kNever) counters_.longest_masked = std::max(counters_.longest_masked, now() - since);
}

// Handles a store that did not come through the bus. Nothing is programmed in either case. It does
// not call bus_error(), since that flag is consumed by bus::read() and bus::write() and would
// fault a later access.
void FlashController::plain_store(uint32_t address) {
    if ((cr_ & (PG | LOCK)) == PG) {
        violation("plain store to 0x%08X: on the virtual board programming data goes through the access layer "
                  "(reg_write32), where the controller sees it", address);
        return;
    }
    violation("store to 0x%08X outside a programming sequence (NSCR.PG is 0 or NSCR is locked): sequence error", address);
    flag_errors(NSSR_PGSERR);
}

// ---- Host side ---------------------------------------------------------------------------------

FlashController::Snapshot FlashController::snapshot() const { return {array_, programmed_, option_stored_}; }

// Writes both images directly and clears the stale marks, so the cache state plays no part.
// Counters, log and lock state stay as they are. The snapshot must hold the full array, as
// snapshot() makes it.
void FlashController::restore(const Snapshot& snapshot) {
    array_ = snapshot.bytes;
    programmed_ = snapshot.programmed;
    set_option_bytes(snapshot.option_bytes);
    std::memcpy(flash_memory_writable(), array_.data(), kFlashSize);
    std::fill(stale_.begin(), stale_.end(), 0);
    any_stale_ = false;
}

// Cells beyond the data are erased, and data beyond the array is cut off. The marks are rebuilt
// from the contents, so a quad-word of all 0xFF in the image counts as never programmed.
void FlashController::load(const uint8_t* data, size_t size) {
    size = std::min<size_t>(size, kFlashSize);
    std::fill(array_.begin(), array_.end(), 0xFF);
    // With size 0 the pointer may be null, as erase_all() passes it, and must not reach memcpy.
    if (size != 0) std::memcpy(array_.data(), data, size);
    for (uint32_t q = 0; q < kQuadWords; ++q) programmed_[q] = !all_of(&array_[q * QUAD_WORD], QUAD_WORD, 0xFF);
    std::memcpy(flash_memory_writable(), array_.data(), kFlashSize);
    std::fill(stale_.begin(), stale_.end(), 0);
    any_stale_ = false;
}

void FlashController::erase_all() { load(nullptr, 0); }

// The option bytes need their own call because erase_all() touches only the flash array.
void FlashController::blank_device() {
    config_ = FlashConfig{};
    erase_all();
    clear_counters();
    set_option_bytes(kFieldOptionBytes);
}

// Sets the stored, loaded and register values together, so the new value is visible without a
// reset or an option byte loading.
void FlashController::set_option_bytes(uint32_t value) { option_stored_ = option_loaded_ = optr_ = value; }

}  // namespace sim
