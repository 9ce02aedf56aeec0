// The STM32U5's embedded flash on the virtual board: the flash interface's non-secure registers, the
// flash memory behind them (two banks of 8 KiB pages at 0x08000000), the user option bytes and the
// flash-size word of the device signature. Only the controller changes flash: the firmware's stores
// into it go through the programming sequence or fault (sim_cpu.h, flash_memory()).
//
// Rules the model holds the firmware to (hardware notes, "STM32U5 flash interface"):
// - NSCR is locked after reset; KEY1 then KEY2 in NSKEYR unlock it. A wrong or out-of-order key is
//   answered with a bus error and leaves NSCR locked until the next reset. Control writes while locked
//   are ignored. The option keys (OPTKEYR) work only once NSCR is unlocked; setting LOCK sets OPTLOCK.
// - Erase: PER with the bank (BKER) and page (PNB), or MER1/MER2 for whole banks, then STRT. Program:
//   PG, then a quad-word as four 32-bit stores (the first 16-byte aligned, the rest in the same
//   quad-word: else PGAERR; byte or half-word stores: SIZERR); with BWR too, 32 words of one 128-byte
//   aligned block program 8 quad-words at once. WDW is set while a quad-word or burst is collected.
// - A store with neither PG nor BWR set, or a start with error flags still set, is a sequence error
//   (PGSERR); the store is also answered with a bus error. A quad-word that is not erased, or that was
//   programmed since its last erase (its ECC is written), cannot be programmed: PROGERR, nothing
//   written. Data of all zeros is the exception: it may be written over anything.
// - EOP is set at the end of an operation only while EOPIE is set; OPERR accompanies every error only
//   while ERRIE is set (as the reference manual says of both). Error flags and EOP are cleared by 1.
// - OPTR is written only with OPTLOCK clear; OPTSTRT stores it (OPTWERR on a configuration the model
//   refuses), and OBL_LAUNCH loads the option bytes: the device restarts with a reset of its own kind
//   (ResetKind::OptionByteLoad). A system reset leaves the loaded option bytes alone.
// - The instruction cache also caches the processor's reads of flash and is not coherent with the
//   controller: while it is enabled, a change becomes visible to the processor only once the cache has
//   been invalidated (or switched off). Which lines the cache holds is not modelled: every changed line
//   is taken as cached, so a driver that forgets the invalidation always sees the old bytes.
//
// Times are the config's (FlashConfig): the datasheet's figures were not at hand, so the defaults are
// estimates of the right order for a 40 nm flash with 8 KiB pages (see the README), far inside the
// driver's time limits; tests and benchmarks change them.
//
// Test hooks, after littlefs's emulated block device (one config record): counters, an operation log,
// snapshots, a power cut during operation N, write-protected areas, a failing option write, and a
// status register that misbehaves for the driver's time limits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/regs/flash.h"
#include "bus.h"

namespace sim {

enum class FlashOpKind : uint8_t { PageErase, BankErase, QuadWord, Burst, OptionBytes };
const char* flash_op_name(FlashOpKind kind);

// One operation the firmware asked of the controller, started or refused.
struct FlashOp {
    uint64_t number = 0;  // 1, 2, ... for started operations since the counters were cleared; 0: refused
    FlashOpKind kind = FlashOpKind::PageErase;
    uint32_t address = 0;  // first byte it covers (chip address); OptionBytes: the OPTR value
    uint32_t size = 0;     // bytes it covers
    Nanos start = 0;
    uint32_t errors = 0;   // NSSR error flags it raised (refused operations)
    bool cut = false;      // the supply failed while it ran
};

struct FlashCounters {
    std::vector<uint32_t> page_erases;  // per page of the flash (bank erases count for each page)
    uint64_t operations = 0;            // started operations
    uint64_t quad_words = 0;            // quad-words programmed one by one
    uint64_t bursts = 0;                // bursts programmed (8 quad-words each)
    uint64_t bank_erases = 0;
    uint64_t option_programs = 0;
    uint64_t refused = 0;               // operations refused with an error flag
    Nanos busy_time = 0;                // total time the controller was busy
    // The longest stretch with interrupts masked that the controller saw, measured at its register and
    // memory accesses (the flash driver works inside critical sections).
    Nanos longest_masked = 0;
};

struct FlashConfig {
    // The device signature's flash-size word in KiB (0xFFFF or 0: blank, which the driver reads as
    // 4 MiB). The model's flash is that size, at most 4 MiB, in two banks.
    uint16_t size_word = 4096;
    Nanos page_erase_time = 1500 * kMicro;  // 8 KiB page
    Nanos bank_erase_time = 6 * kMilli;     // one or both banks (erased in parallel)
    Nanos quad_word_time = 120 * kMicro;    // 16 bytes
    Nanos burst_time = 360 * kMicro;        // 128 bytes
    Nanos option_time = 3 * kMilli;         // storing the option bytes
    // Write-protected areas, as the WRP option bytes would set them: [first, end) chip addresses.
    std::vector<std::pair<uint32_t, uint32_t>> write_protected;
    // The supply fails halfway through started operation N (counted like FlashOp::number): the page,
    // bank, quad-word or burst reads back damaged, and the run ends as a power cycle (the backup domain
    // stays on its battery). One shot: cleared when it fires. 0: never.
    uint64_t power_cut_at = 0;
    uint64_t damage_seed = 1;  // the damaged bits (the same seed, the same damage)
    bool option_write_error = false;  // OPTSTRT ends with OPTWERR
    // What NSSR reads, given what the model would answer; asked at every read, each of which then
    // takes 50 us (a controller stuck busy, a write that never completes).
    std::function<uint32_t(uint32_t nssr)> status_fault;
    bool keep_log = true;
};

class FlashController : public RegisterBlock {
public:
    // The user option bytes of a new device, and of one that has run this firmware (PA15_PUPEN
    // cleared by its start-up): the virtual board starts as the latter, like its backup domain.
    static constexpr uint32_t kFactoryOptionBytes = 0x1FEFF8AA;
    static constexpr uint32_t kFieldOptionBytes = kFactoryOptionBytes & ~regs::flash::OPTR_PA15_PUPEN;

    FlashController();
    ~FlashController() override;
    // The registers at `base` behind `gate`, the memory at 0x08000000 and the device signature.
    void map_all(ClockGate gate);
    // A system reset: registers to their reset values, the lock closed, the cache's view refreshed. An
    // operation still running when the last run ended is completed first (it would have finished while
    // the device was reset).
    void reset();

    FlashConfig& config() { return config_; }
    // NSCR as the controller holds it (tests script status faults by the phase the driver is in).
    uint32_t control() const { return cr_; }
    const FlashCounters& counters() const { return counters_; }
    const std::vector<FlashOp>& log() const { return log_; }
    void clear_counters();

    // The flash's size and geometry under the current config.
    uint32_t size() const;
    uint32_t bank_size() const { return size() / 2; }
    uint32_t page_count() const { return size() / regs::flash::PAGE_SIZE; }
    // The flash as the controller holds it (the processor may still see stale bytes through the cache).
    const uint8_t* contents() const { return array_.data(); }

    // A copy of the whole flash and its option bytes, and going back to one (copy-on-write branching of
    // a fault campaign, tests that compare before and after).
    struct Snapshot {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> programmed;  // per quad-word: written since its last erase
        uint32_t option_bytes = 0;
    };
    Snapshot snapshot() const;
    void restore(const Snapshot& snapshot);
    // An image of `size` bytes from the flash's start (the rest erased): quad-words that are not all
    // 0xFF count as programmed. For tools that keep a board's flash in a file.
    void load(const uint8_t* data, size_t size);
    void erase_all();
    // A blank device: the default config, the flash erased, the field option bytes, no counters or log
    // (tests begin here: the chip outlives the runs of one process, as a device's flash does).
    void blank_device();

    // The stored user option bytes; setting them also loads them (as at the next power-on).
    uint32_t option_bytes() const { return option_stored_; }
    void set_option_bytes(uint32_t value);

    // Wiring (Chip): whether the instruction cache is on, its invalidations, and the resets the
    // controller causes (option byte loading, a power cut).
    void connect(std::function<bool()> cache_enabled, std::function<void(ResetKind)> note_reset);
    void cache_invalidated();
    // A plain store of the firmware into flash (the processor's trap): recorded, and a sequence error.
    void plain_store(uint32_t address);

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    class Memory;
    class Signature;
    friend class Memory;
    friend class Signature;

    struct Running {
        FlashOp op;
        std::vector<uint8_t> data;  // program operations
        uint32_t option_value = 0;
        Nanos end = 0;
        EventId event = 0;
        size_t log_index = SIZE_MAX;
    };

    uint32_t status() const;
    void write_control(uint32_t value, uint32_t mask);
    void write_key(uint32_t value, bool option);
    void start_erase();
    void start_option_program();
    void option_byte_loading();
    uint32_t memory_read(uint32_t offset, unsigned width);
    void memory_write(uint32_t offset, uint32_t value, unsigned width);
    void abort_collection(const char* why);
    void program_collected();
    bool write_protected(uint32_t address, uint32_t size) const;
    void refuse(FlashOpKind kind, uint32_t address, uint32_t size, uint32_t errors);
    void flag_errors(uint32_t errors);
    void start(FlashOpKind kind, uint32_t address, uint32_t size, Nanos duration);
    void finish();
    void complete();  // the running operation's effect on flash
    void cut();
    void damage(const FlashOp& op);
    void erase_range(uint32_t offset, uint32_t size);
    void write_bytes(uint32_t offset, const uint8_t* data, uint32_t size);
    void update_interrupt();
    void note_masking();

    FlashConfig config_;
    FlashCounters counters_;
    std::vector<FlashOp> log_;
    std::vector<uint8_t> array_;       // the flash's bytes as the controller holds them
    std::vector<uint8_t> programmed_;  // per quad-word
    std::vector<uint8_t> stale_;       // per page: changed while the cache was on, not yet seen
    bool any_stale_ = false;

    uint32_t acr_ = 0;
    uint32_t cr_ = 0;
    uint32_t sr_ = 0;  // EOP and the error flags (BSY and WDW follow the model's state)
    uint32_t opsr_ = 0;
    uint32_t optr_ = 0;
    uint32_t option_stored_ = kFieldOptionBytes;
    uint32_t option_loaded_ = kFieldOptionBytes;
    unsigned key_step_ = 0, option_key_step_ = 0;
    bool locked_up_ = false, option_locked_up_ = false;

    // The quad-word or burst being collected.
    bool collecting_ = false;
    bool collection_refused_ = false;  // its start was a sequence error: the rest is taken silently
    bool collecting_burst_ = false;
    uint32_t collect_base_ = 0;  // offset in flash
    uint32_t collect_words_ = 0;  // bit n: word n received
    uint8_t collect_data_[regs::flash::BURST] = {};

    bool busy_ = false;
    Running running_;

    std::function<bool()> cache_enabled_;
    std::function<void(ResetKind)> note_reset_;
    std::unique_ptr<Memory> memory_;
    std::unique_ptr<Signature> signature_;
};

}  // namespace sim
