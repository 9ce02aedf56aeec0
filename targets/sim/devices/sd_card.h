// The virtual board's SD card: a memory card that follows the SD bus protocol (SD Physical Layer
// Simplified Specification) behind the SD/MMC host model, or (`mmc`) a small eMMC device: card states, the commands a host uses to bring
// a card up and move blocks, the card's registers (CID, CSD, SCR, SD status), response and busy times,
// removal and insertion, scripted faults, counters and a command log. Its blocks are a disk-image file
// or memory.
//
// Shaped after littlefs's emulated block device: one config record holds the identity, the timing and
// the test hooks; counters and the command log record what the firmware did to the card.
//
//   sim::SdCardConfig config;
//   config.fail_write_at = 3;  // the third write command fails with a data CRC error
//   auto card = sim::SdCard::open_image("card.img", config, &error);
//   sim::sdmmc_attach(card.get());
//
// Capacity: a high-capacity card (CSD version 2) counts its size in units of 512 KiB, so an image is
// used in whole units and a tail beyond the last whole unit is out of the card's reach. A
// standard-capacity card (CSD version 1) counts in units of (C_SIZE_MULT, READ_BL_LEN) steps of a few
// KiB at most.
//
// The card is driven from the host's side of the bus (the SDMMC1 model, or a test): `command` for each
// 48-bit command, `read_block` / `read_block_end` for each block the card sends, `write_block` for each
// block it receives, `busy` for the D0 line. Every call carries the simulated time it happens at; the
// card keeps no clock of its own, so it can be driven without a running processor.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim_cpu.h"

namespace sim {

// Card states; the values are CURRENT_STATE of the card status. Inactive is left only by a power cycle.
enum class SdState : uint8_t {
    Idle = 0,
    Ready = 1,
    Ident = 2,
    Standby = 3,
    Transfer = 4,
    Data = 5,
    Receive = 6,
    Programming = 7,
    Disconnect = 8,
    Inactive = 15,
};
const char* sd_state_name(SdState state);

// Card status bits (R1).
namespace sd_status {
constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kAddressError = 1u << 30;
constexpr uint32_t kBlockLenError = 1u << 29;
constexpr uint32_t kWpViolation = 1u << 26;
constexpr uint32_t kCardIsLocked = 1u << 25;
constexpr uint32_t kComCrcError = 1u << 23;
constexpr uint32_t kIllegalCommand = 1u << 22;
constexpr uint32_t kError = 1u << 19;
constexpr uint32_t kStateShift = 9;
constexpr uint32_t kStateMask = 0xFu << kStateShift;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kAppCmd = 1u << 5;
constexpr uint32_t kSwitchError = 1u << 7;  // eMMC
}  // namespace sd_status

// OCR bits (R3, the answer to ACMD41).
namespace sd_ocr {
constexpr uint32_t kBusy = 1u << 31;  // 1: initialisation complete
constexpr uint32_t kCcs = 1u << 30;   // card capacity status: high capacity
constexpr uint32_t kHcs = 1u << 30;   // in ACMD41's argument: the host supports high capacity
constexpr uint32_t kVoltageWindow = 0x00FF8000;  // 2.7 to 3.6 V
}  // namespace sd_ocr

struct SdCardConfig {
    // Identification (CID).
    uint8_t manufacturer_id = 0x03;
    char oem_id[3] = "SD";
    char product_name[6] = "SC16G";
    uint8_t revision_major = 8;
    uint8_t revision_minor = 0;
    uint32_t serial_number = 0x1A2B3C4D;
    uint8_t manufacturing_month = 6;
    uint16_t manufacturing_year = 2024;
    // High capacity: block addresses, CSD version 2. Standard capacity: byte addresses, CSD version 1,
    // at most 4 GiB.
    bool high_capacity = true;
    uint16_t relative_address = 0xB368;  // what SEND_RELATIVE_ADDR publishes
    // SD status fields that tell the speed of the card: a non-zero UHS speed grade or UHS allocation
    // unit size makes the driver take it for an ultra-high-speed card.
    uint8_t uhs_speed_grade = 0;
    uint8_t uhs_au_size = 0;

    // An eMMC device instead of an SD card (JEDEC eMMC): SEND_OP_COND (CMD1) in place of ACMD41, the
    // host assigns the relative address, SEND_EXT_CSD (CMD8) and SWITCH (CMD6) of the bus width, the
    // high-speed timing and the power class; sector addresses when high capacity. Its clock limit is
    // 26 MHz, 52 MHz after the switch to high speed.
    bool mmc = false;
    uint8_t mmc_device_type = 0x07;     // EXT_CSD DEVICE_TYPE: 26 MHz, 52 MHz, DDR 52 MHz
    uint8_t mmc_power_class_52 = 0x00;  // EXT_CSD PWR_CL_52_360 (low nibble: 4-bit bus)
    Nanos mmc_switch_busy = 100 * kMicro;

    // Timing (the bus time of a block is the host's: its clock and bus width).
    Nanos read_access = 100 * kMicro;      // read command's end to the start bit of its first block
    Nanos read_block_gap = 2 * kMicro;     // between the blocks of a multiple-block read
    Nanos write_access = 250 * kMicro;     // programming busy after a single-block write, or after
                                           // STOP_TRANSMISSION ends a multiple-block write
    Nanos write_block_busy = 20 * kMicro;  // busy after each block of a multiple-block write
    Nanos init_time = 20 * kMilli;         // first ACMD41 to ready

    // Scripted faults. Transfer commands are counted from 1 per kind (reads, writes) since the card was
    // made; blocks from 1 over reads and writes together.
    int64_t fail_read_at = -1;   // this read command's first block has a data CRC error
    int64_t fail_write_at = -1;  // this write command's first block has a CRC error; nothing of it is written
    bool timeout_faults = false; // the failing commands time out instead: the card sends nothing on the
                                 // data lines (no block, no CRC status) for the rest of the command
    int64_t die_at = -1;         // from this transfer command on (reads and writes) the card never answers
    int64_t crc_error_at_block = -1;  // this block has a CRC error (read: as sent; write: as received)
    int64_t long_busy_at_block = -1;  // programming this written block keeps the card busy for long_busy
    Nanos long_busy = 240 * kMilli;
    bool write_protected = false;  // TMP_WRITE_PROTECT: write commands fail with WP_VIOLATION
    bool version1 = false;         // a first-version card: no answer to SEND_IF_COND, standard capacity
    bool never_ready = false;      // ACMD41 never reports ready
    bool locked = false;           // CARD_IS_LOCKED: read and write commands are illegal
    bool one_bit_only = false;     // the SCR offers the 1-bit bus only; ACMD6 for 4 bits is illegal
    // Runs before each transfer command with (is_write, block, count, command number); count is 1 for a
    // single-block command and 0 for an open-ended multiple-block one. May change the card.
    std::function<void(bool, uint64_t, uint32_t, uint64_t)> on_command;
};

struct SdCardStats {
    uint64_t read_commands = 0;   // READ_SINGLE_BLOCK and READ_MULTIPLE_BLOCK received
    uint64_t write_commands = 0;  // WRITE_BLOCK and WRITE_MULTIPLE_BLOCK received
    uint64_t bytes_read = 0;      // of blocks sent without a fault
    uint64_t bytes_written = 0;   // of blocks written to the medium
    uint64_t init_count = 0;      // times the card became ready (ACMD41)
    uint64_t commands = 0;        // every command the card saw while present
    uint64_t illegal_commands = 0;
};

enum class SdResponseKind : uint8_t { None, R1, R1b, R2, R3, R6, R7 };

struct SdResponse {
    SdResponseKind kind = SdResponseKind::None;  // None: the card did not answer
    uint8_t index = 0;    // the response's command index field (0x3F for R2 and R3)
    uint32_t value = 0;   // the 32 bits of a short response
    uint32_t words[4] = {};  // R2: the register's bits 127..0, words[0] holding 127..96; CRC7 in 7..1
    bool crc_valid = true;   // R3 carries all ones in place of a CRC
    Nanos busy = 0;          // R1b: D0 stays low this long after the response
};

// What a command did, for the log.
enum class SdOutcome : uint8_t {
    Answered,
    Silent,        // legal, and the command has no response (GO_IDLE_STATE, deselection, an unsupported
                   // voltage in SEND_IF_COND)
    Illegal,       // not legal in the card's state, or unknown: no response, ILLEGAL_COMMAND next
    NotAddressed,  // another card's relative address
    Absent,        // removed, dead or inactive card
};

struct SdCommandRecord {
    Nanos time;
    uint8_t index;
    bool app;  // interpreted as an application command (after APP_CMD)
    uint32_t argument;
    SdState state;  // when the command arrived
    SdOutcome outcome;
    uint32_t response;  // the short response's 32 bits (0 for none and R2)
};

// One block the card puts on the data lines.
struct SdReadBlock {
    bool sent = false;       // false: nothing comes (the host's data timer runs out)
    uint32_t size = 0;       // bytes
    Nanos delay = 0;         // from the call to the block's start bit
    bool crc_error = false;  // the block's CRC does not match its data
};

enum class SdWriteToken : uint8_t {
    Accepted,  // CRC status "data accepted", then busy while programming
    CrcError,  // CRC status "transmission error": the block is not written
    None,      // no CRC status: the card is not receiving
};

struct SdWriteResult {
    SdWriteToken token = SdWriteToken::None;
    Nanos busy = 0;  // D0 low after the CRC status
};

class SdCard {
public:
    static constexpr uint32_t kBlockSize = 512;
    static constexpr uint64_t kCapacityUnit = 512 * 1024;  // CSD version 2: C_SIZE counts these
    static constexpr uint32_t kIdentificationClockHz = 400000;
    static constexpr uint32_t kDefaultSpeedClockHz = 25000000;
    static constexpr uint32_t kMmcLegacyClockHz = 26000000;
    static constexpr uint32_t kMmcHighSpeedClockHz = 52000000;

    // A card over an existing image file (a regular file of at least one capacity unit). Writes go to
    // the file; a write-protected card opens it read-only (and so never writes, even if unprotected
    // later).
    static std::unique_ptr<SdCard> open_image(const std::string& path, const SdCardConfig& config, std::string* error);
    // A card of `bytes` (rounded down to the capacity unit, at least one) in memory, all zero (sparse:
    // only written blocks take host memory).
    static std::unique_ptr<SdCard> in_memory(uint64_t bytes, const SdCardConfig& config = {});
    ~SdCard();
    SdCard(const SdCard&) = delete;
    SdCard& operator=(const SdCard&) = delete;

    // The capacity the card reports (CSD), in 512-byte blocks.
    uint64_t block_count() const { return blocks_; }
    bool high_capacity() const { return high_capacity_; }
    SdCardConfig& config() { return config_; }
    const SdCardStats& stats() const { return stats_; }

    bool inserted() const { return inserted_; }
    void remove() { inserted_ = false; }
    // A card put into the slot starts powered up and idle.
    void insert();
    bool dead() const { return dead_; }
    void kill() { dead_ = true; }
    // The card's supply goes off and on: idle, 1-bit bus, no address, initialisation not started.
    void power_cycle();

    // ---- The bus, from the host's side ----
    // A 48-bit command (with a good CRC) received at `now`.
    SdResponse command(Nanos now, uint8_t index, uint32_t argument);
    // The next block of the current read command; `out` holds at least 512 bytes. `garbled`: the host
    // samples the data lines in another bus width than the card drives (the data arrives corrupted).
    SdReadBlock read_block(Nanos now, uint8_t* out, bool garbled = false);
    // The host has received the whole block the last read_block sent.
    void read_block_end(Nanos now);
    // A block of `size` bytes has arrived at `now` (its end bit). `garbled`: sent in another bus width
    // than the card listens to.
    SdWriteResult write_block(Nanos now, const uint8_t* data, uint32_t size, bool garbled = false);
    // D0 held low (programming).
    bool busy(Nanos now);
    SdState state(Nanos now);
    // What the card's current mode allows: 400 kHz during identification, Default Speed (25 MHz) after.
    uint32_t max_clock_hz() const;
    uint8_t bus_width() const { return bus_width_; }

    // The command log (the most recent `kLogLimit` commands, oldest first) and its reset.
    static constexpr size_t kLogLimit = 1 << 16;
    std::vector<SdCommandRecord> command_log() const;
    void clear_log();

    // The card's registers as it sends them.
    void cid(uint32_t words[4]) const;
    void csd(uint32_t words[4]) const;
    void scr(uint8_t bytes[8]) const;
    void sd_status(uint8_t bytes[64]) const;
    // An eMMC device's extended CSD (512 bytes).
    const std::vector<uint8_t>& ext_csd() const { return ext_csd_; }

    // Direct access for tests (no timing, no faults, no counters).
    void peek(uint64_t block, uint32_t count, uint8_t* out) const;
    void poke(uint64_t block, uint32_t count, const uint8_t* data);

private:
    enum class ReadKind : uint8_t { None, Single, Multiple, SdStatus, Scr, ExtCsd };
    enum class WriteKind : uint8_t { None, Single, Multiple };

    SdCard(uint64_t bytes, const SdCardConfig& config);
    void settle(Nanos now);
    void build_ext_csd(uint64_t bytes);
    uint32_t status(SdState state) const;
    SdResponse r1(uint8_t index, SdState state, uint32_t errors, SdResponseKind kind = SdResponseKind::R1);
    SdResponse execute(Nanos now, uint8_t index, uint32_t argument, bool app, SdState state, SdOutcome* outcome);
    bool execute_mmc(Nanos now, uint8_t index, uint32_t argument, SdState state, SdOutcome* outcome, SdResponse* r);
    SdResponse transfer_command(Nanos now, uint8_t index, uint32_t argument, SdState state, SdOutcome* outcome);
    void log(Nanos now, uint8_t index, bool app, uint32_t argument, SdState state, SdOutcome outcome, const SdResponse& r);

    // Medium and identity.
    uint64_t blocks_;
    bool high_capacity_;
    uint16_t c_size_ = 0;  // CSD version 1 geometry
    uint8_t c_size_mult_ = 0;
    uint8_t read_bl_len_ = 9;
    SdCardConfig config_;
    SdCardStats stats_;
    int fd_ = -1;
    std::map<uint64_t, std::vector<uint8_t>> memory_;  // block -> 512 bytes, for memory cards
    bool inserted_ = true;
    bool dead_ = false;

    // Protocol state.
    SdState state_ = SdState::Idle;
    uint16_t rca_ = 0;
    uint8_t bus_width_ = 1;
    uint32_t block_len_ = kBlockSize;
    bool app_next_ = false;        // the next command is an application command
    bool if_cond_answered_ = false;  // SEND_IF_COND answered since the last reset to idle
    bool init_started_ = false;
    Nanos init_ready_at_ = 0;
    uint32_t errors_next_ = 0;     // error bits for the next status
    Nanos busy_until_ = 0;         // D0 low (programming) until then

    // The current data transfer.
    ReadKind read_ = ReadKind::None;
    WriteKind write_ = WriteKind::None;
    uint64_t next_block_ = 0;       // medium block of the next data block
    bool first_block_ = true;
    bool command_fails_ = false;    // scripted: this command's first block fails
    bool data_silent_ = false;      // scripted time-out: nothing more on the data lines
    bool write_ignoring_ = false;   // a multiple-block write after a CRC error: further data ignored
    bool wrote_since_stop_ = false; // blocks written since the multiple-block write began
    uint64_t blocks_moved_ = 0;     // counter for crc_error_at_block and long_busy_at_block

    std::vector<uint8_t> ext_csd_;  // eMMC only
    bool mmc_high_speed_ = false;
    uint32_t switch_error_ = 0;     // eMMC SWITCH_ERROR for the next status

    std::vector<SdCommandRecord> log_;
    size_t log_head_ = 0;  // oldest entry once the log has wrapped
};

}  // namespace sim
