/*
 * Simulates an SD card or eMMC device as a state machine in virtual time, with its blocks in an
 * image file or in a sparse map. command() brings the state up to date, lets execute() answer and
 * logs the result; a read or write command only prepares the transfer, and read_block() or
 * write_block() then moves one block per call. Programming has no timer of its own: busy_until_
 * holds its end, and settle() applies it at the next call. Errors that come too late for their own
 * response wait in errors_next_ for a later status. The card answers only while inserted and
 * alive.
 */
#include "sd_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

using namespace sd_status;

// Command indexes.
constexpr uint8_t kGoIdleState = 0;
constexpr uint8_t kAllSendCid = 2;
constexpr uint8_t kSendRelativeAddr = 3;
constexpr uint8_t kSelectCard = 7;
constexpr uint8_t kSendIfCond = 8;
constexpr uint8_t kSendCsd = 9;
constexpr uint8_t kStopTransmission = 12;
constexpr uint8_t kSendStatus = 13;
constexpr uint8_t kSetBlocklen = 16;
constexpr uint8_t kReadSingleBlock = 17;
constexpr uint8_t kReadMultipleBlock = 18;
constexpr uint8_t kWriteBlock = 24;
constexpr uint8_t kWriteMultipleBlock = 25;
constexpr uint8_t kAppCommand = 55;
// Application commands.
constexpr uint8_t kSetBusWidth = 6;
// The same number as SEND_STATUS; whether APP_CMD came just before decides which of the two is
// meant.
constexpr uint8_t kSdStatus = 13;
constexpr uint8_t kSdSendOpCond = 41;
constexpr uint8_t kSendScr = 51;

constexpr uint8_t kNoIndex = 0x3F;  // index field of R2 and R3

// eMMC extended CSD bytes.
constexpr uint32_t kExtBusWidth = 183;
constexpr uint32_t kExtHsTiming = 185;
constexpr uint32_t kExtPowerClass = 187;
constexpr uint32_t kExtDeviceType = 196;
constexpr uint32_t kExtPowerClass52 = 202;
// First of four bytes, least significant first.
constexpr uint32_t kExtSecCount = 212;

// The application commands the SD physical layer defines; after APP_CMD any other index is taken as the
// ordinary command of that number.
bool is_defined_app_command(uint8_t index) {
    switch (index) {
        // 22, 23 and 42 are listed although execute() does not support them: they are then refused
        // as application commands and not run as the ordinary commands of those numbers.
        case 6: case 13: case 22: case 23: case 41: case 42: case 51: return true;
        default: return false;
    }
}

// A 128-bit register, most significant byte first, as the card sends it.
struct Register128 {
    uint8_t bytes[16] = {};

    // Writes value into bits msb down to lsb, both included; a field may cross bytes, and value
    // bits beyond its width are dropped. Bit 127 is the top bit of bytes[0], so set(127, 126, 1)
    // gives bytes[0] = 0x40.
    void set(unsigned msb, unsigned lsb, uint64_t value) {
        for (unsigned bit = lsb; bit <= msb; ++bit, value >>= 1) {
            uint8_t& byte = bytes[15 - bit / 8];
            const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
            byte = static_cast<uint8_t>((value & 1) ? (byte | mask) : (byte & ~mask));
        }
    }
    // CRC7 (x^7 + x^3 + 1) of bits 127..8 in bits 7..1, and the end bit. (Computed left-aligned in a
    // byte; the host model checks it with its own bit-serial form.)
    void seal() {
        uint8_t crc = 0;
        for (int i = 0; i < 15; ++i) {
            crc ^= bytes[i];
            // 0x12 is the polynomial's low part, 0001001, moved up one bit, so that the finished
            // CRC already lies in bits 7..1.
            for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x12 : crc << 1);
        }
        // The eight shifts leave bit 0 clear, which makes room for the end bit. The CRC covers the
        // other 15 bytes, so seal() has to come after the last set().
        bytes[15] = static_cast<uint8_t>(crc | 1);
    }
    // out[0] holds bits 127..96 and out[3] bits 31..0.
    void words(uint32_t out[4]) const {
        for (int w = 0; w < 4; ++w)
            out[w] = static_cast<uint32_t>(bytes[4 * w]) << 24 | static_cast<uint32_t>(bytes[4 * w + 1]) << 16 |
                     static_cast<uint32_t>(bytes[4 * w + 2]) << 8 | bytes[4 * w + 3];
    }
};

}  // namespace

const char* sd_state_name(SdState state) {
    switch (state) {
        case SdState::Idle: return "idle";
        case SdState::Ready: return "ready";
        case SdState::Ident: return "ident";
        case SdState::Standby: return "stby";
        case SdState::Transfer: return "tran";
        case SdState::Data: return "data";
        case SdState::Receive: return "rcv";
        case SdState::Programming: return "prg";
        case SdState::Disconnect: return "dis";
        case SdState::Inactive: return "ina";
    }
    return "?";
}

// Fixes the capacity the card will report. A version 1 SD card cannot be high capacity, whatever
// the configuration asks; for eMMC the version1 flag has no say. Only a standard-capacity card
// goes on to the geometry search at the end.
SdCard::SdCard(uint64_t bytes, const SdCardConfig& config)
    : high_capacity_(config.high_capacity && (config.mmc || !config.version1)), config_(config) {
    if (config.mmc) {
        build_ext_csd(bytes);
        if (high_capacity_) {
            blocks_ = std::clamp<uint64_t>(bytes / kBlockSize, 1, 0xFFFFFFFF);  // SEC_COUNT
            return;
        }
    } else if (high_capacity_) {
        // C_SIZE (22 bits) + 1 units of 512 KiB.
        const uint64_t units = std::clamp<uint64_t>(bytes / kCapacityUnit, 1, 1ull << 22);
        // Whole units only: an image of 1.3 MiB gives 2 units, 2048 blocks, and the remainder of
        // the file cannot be reached.
        blocks_ = units * (kCapacityUnit / kBlockSize);
        return;
    }
    // (C_SIZE + 1) x 2^(C_SIZE_MULT + 2) x 2^READ_BL_LEN bytes: the geometry that covers most of the
    // medium (C_SIZE 12 bits, C_SIZE_MULT 3 bits, READ_BL_LEN 9 to 11).
    const uint64_t medium = std::max<uint64_t>(bytes / kBlockSize, 4);
    blocks_ = 0;
    for (uint8_t bl = 9; bl <= 11; ++bl) {
        for (uint8_t mult = 0; mult <= 7; ++mult) {
            // The unit is counted in 512-byte blocks. A medium of 1 GiB, 2097152 blocks, is
            // covered in full at bl 9 and mult 7: 4096 units of 512 blocks. 2 GiB needs units of
            // 1024 and therefore bl 10.
            const uint64_t unit = 1ull << (mult + 2 + bl - 9);
            const uint64_t count = std::min<uint64_t>(medium / unit, 4096);
            // Only a strictly larger capacity replaces the choice, so among equal ones the
            // smallest block length and multiplier win.
            if (count == 0 || count * unit <= blocks_) continue;
            blocks_ = count * unit;
            c_size_ = static_cast<uint16_t>(count - 1);
            c_size_mult_ = mult;
            read_bl_len_ = bl;
        }
    }
}

SdCard::~SdCard() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<SdCard> SdCard::open_image(const std::string& path, const SdCardConfig& config, std::string* error) {
    // A write-protected card never writes: its image may be a read-only file.
    const int fd = ::open(path.c_str(), (config.write_protected ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    // On failure the message is written through error without a null test, so the caller must pass
    // a string.
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    const uint64_t unit = config.high_capacity && !config.version1 ? kCapacityUnit : 4 * kBlockSize;
    // The size is checked here because the constructor rounds a small medium up to one unit, which
    // would promise blocks the file does not have.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < unit) {
        ::close(fd);
        *error = path + ": not a card image (a regular file of at least " + std::to_string(unit / 1024) +
                 " KiB; a card counts its capacity in units of 512 KiB)";
        return nullptr;
    }
    std::unique_ptr<SdCard> card(new SdCard(static_cast<uint64_t>(st.st_size), config));
    // From here the card owns the descriptor and its destructor closes it; the error paths above
    // close it themselves.
    card->fd_ = fd;
    return card;
}

// No descriptor is set, so peek and poke work on memory_. Blocks not yet written take no memory
// and read as zeros.
std::unique_ptr<SdCard> SdCard::in_memory(uint64_t bytes, const SdCardConfig& config) {
    return std::unique_ptr<SdCard>(new SdCard(bytes, config));
}

void SdCard::insert() {
    inserted_ = true;
    power_cycle();
}

// Returns the card to its state after power-up; insert() and GO_IDLE_STATE both use it. The
// medium, the statistics, the log, blocks_moved_ and dead_ are left alone, so a card that has died
// stays dead and block numbers for the configured errors run on.
void SdCard::power_cycle() {
    state_ = SdState::Idle;
    rca_ = 0;
    bus_width_ = 1;
    block_len_ = kBlockSize;
    app_next_ = false;
    if_cond_answered_ = false;
    init_started_ = false;
    errors_next_ = 0;
    busy_until_ = 0;
    read_ = ReadKind::None;
    write_ = WriteKind::None;
    data_silent_ = false;
    mmc_high_speed_ = false;
    switch_error_ = 0;
    // Only eMMC has the extended CSD. These three bytes must follow bus_width_ and
    // mmc_high_speed_, which were reset above.
    if (!ext_csd_.empty()) ext_csd_[kExtBusWidth] = ext_csd_[kExtHsTiming] = ext_csd_[kExtPowerClass] = 0;
}

void SdCard::build_ext_csd(uint64_t bytes) {
    ext_csd_.assign(512, 0);
    ext_csd_[192] = 8;  // EXT_CSD_REV
    ext_csd_[194] = 2;  // CSD_STRUCTURE
    ext_csd_[kExtDeviceType] = config_.mmc_device_type;
    ext_csd_[kExtPowerClass52] = config_.mmc_power_class_52;
    if (high_capacity_) {
        const uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(bytes / kBlockSize, 0xFFFFFFFF));
        // Least significant byte first: 0x00012345 sectors are stored as 45 23 01 00.
        for (int i = 0; i < 4; ++i) ext_csd_[kExtSecCount + i] = static_cast<uint8_t>(sectors >> (8 * i));
    }
}

// Programming ends by itself.
void SdCard::settle(Nanos now) {
    // A card deselected while it was programming ends in Standby instead of Transfer. Functions
    // that judge state_ at a given time call settle() first, or they would still see a programming
    // phase that is over.
    if (now < busy_until_) return;
    if (state_ == SdState::Programming) state_ = SdState::Transfer;
    if (state_ == SdState::Disconnect) state_ = SdState::Standby;
}

bool SdCard::busy(Nanos now) {
    settle(now);
    // Looks at the time and not at the state, because a multiple-block write is busy between
    // blocks while it stays in Receive.
    return inserted_ && !dead_ && now < busy_until_;
}

SdState SdCard::state(Nanos now) {
    settle(now);
    return state_;
}

// Works on the state without settling it. That does no harm: the states settle() moves between all
// take the default branch and get the same limit.
uint32_t SdCard::max_clock_hz() const {
    switch (state_) {
        case SdState::Idle:
        case SdState::Ready:
        case SdState::Ident:
        case SdState::Inactive: return kIdentificationClockHz;
        default:
            if (config_.mmc) return mmc_high_speed_ ? kMmcHighSpeedClockHz : kMmcLegacyClockHz;
            return kDefaultSpeedClockHz;
    }
}

uint32_t SdCard::status(SdState state) const {
    uint32_t s = static_cast<uint32_t>(state) << kStateShift & kStateMask;
    if (config_.locked) s |= kCardIsLocked;
    // In Receive the card is ready unless a block is still being taken in. command() sets an
    // expired busy_until_ to 0 beforehand, which is why a test against 0 is enough here.
    if (state != SdState::Programming && !(state == SdState::Receive && busy_until_ > 0)) s |= kReadyForData;
    return s;
}

// Builds a status response from the state the card had when the command arrived, not the one it
// moves to. It adds errors left by earlier commands to those of this one, and APP_CMD when the
// next command will be read as an application command.
SdResponse SdCard::r1(uint8_t index, SdState state, uint32_t errors, SdResponseKind kind) {
    SdResponse r;
    r.kind = kind;
    r.index = index;
    r.value = status(state) | errors_next_ | errors | switch_error_ | (app_next_ ? kAppCmd : 0);
    errors_next_ = switch_error_ = 0;  // shown once: cleared by being read
    return r;
}

SdResponse SdCard::command(Nanos now, uint8_t index, uint32_t argument) {
    settle(now);
    const SdState state = state_;
    // Taken before app_next_ is cleared below. ACMD41 counts as an application command, while
    // index 17 after APP_CMD runs as the ordinary read.
    const bool app = app_next_ && is_defined_app_command(index);
    // An inactive card ignores GO_IDLE_STATE as well, since this return comes before execute(); it
    // takes a power_cycle() from outside to revive it. Such commands are logged but not counted.
    if (!inserted_ || dead_ || state_ == SdState::Inactive) {
        log(now, index, app, argument, state, SdOutcome::Absent, {});
        return {};
    }
    stats_.commands++;
    // APP_CMD holds for one command. It is cleared before execute(), so that APP_CMD itself can
    // set it again.
    app_next_ = false;
    // status() relies on this: after it, a busy_until_ above 0 means the card is still busy.
    if (busy_until_ <= now) busy_until_ = 0;
    SdOutcome outcome = SdOutcome::Answered;
    SdResponse r = execute(now, index, argument, app, state, &outcome);
    // app_next_ is already cleared, so r1() could not set the bit. R3 carries the operating
    // conditions and no status, and stays as it is.
    if (app && r.kind != SdResponseKind::None && r.kind != SdResponseKind::R3) r.value |= kAppCmd;
    if (outcome == SdOutcome::Illegal) {
        // The host sees no response to an illegal command. The error bit shows in the next status:
        // an index 41 without APP_CMD is met with silence, and a following SEND_STATUS reports it.
        errors_next_ |= kIllegalCommand;
        stats_.illegal_commands++;
        app_next_ = false;
        r = {};
    }
    log(now, index, app, argument, state, outcome, r);
    return r;
}

SdResponse SdCard::execute(Nanos now, uint8_t index, uint32_t argument, bool app, SdState state, SdOutcome* outcome) {
    // The upper half of the argument is the address. Before one is assigned rca_ is 0, so an
    // argument of 0 matches.
    const bool addressed = (argument >> 16) == rca_;
    auto illegal = [outcome] {
        *outcome = SdOutcome::Illegal;
        return SdResponse{};
    };
    auto silent = [outcome](SdOutcome why) {
        *outcome = why;
        return SdResponse{};
    };

    if (app) {
        switch (index) {
            case kSetBusWidth: {
                if (state != SdState::Transfer) return illegal();
                // 0 selects one line and 2 selects four; the other two codes are refused, and so
                // is 2 on a card limited to one line.
                const uint32_t width = argument & 3;
                if (width == 0)
                    bus_width_ = 1;
                else if (width == 2 && !config_.one_bit_only)
                    bus_width_ = 4;
                else
                    return illegal();
                return r1(index, state, 0);
            }
            case kSdStatus:
            case kSendScr:
                if (state != SdState::Transfer) return illegal();
                read_ = index == kSdStatus ? ReadKind::SdStatus : ReadKind::Scr;
                // A register is read like a data block: the first-block delay applies, and a
                // failure set up for an earlier read command must not carry over to it.
                first_block_ = true;
                data_silent_ = false;
                command_fails_ = false;
                state_ = SdState::Data;
                return r1(index, state, 0);
            case kSdSendOpCond: {
                if (state != SdState::Idle) return illegal();
                const uint32_t window = argument & 0x00FFFFFF;
                SdResponse r;
                r.kind = SdResponseKind::R3;
                r.index = kNoIndex;
                // R3 has no valid CRC, so the host must not check it.
                r.crc_valid = false;
                r.value = sd_ocr::kVoltageWindow;
                if (window == 0) return r;  // an inquiry: the card tells its voltage window
                if ((window & sd_ocr::kVoltageWindow) == 0) {
                    state_ = SdState::Inactive;  // no common voltage: the card stops answering
                    return silent(SdOutcome::Silent);
                }
                // The first request with a usable voltage starts the initialization clock; an
                // inquiry does not. With an init_time of 100 ms and a first request at 10 ms,
                // requests from 110 ms on find the card ready.
                if (!init_started_) {
                    init_started_ = true;
                    init_ready_at_ = now + config_.init_time;
                }
                // A high-capacity card stays busy for a host that does not support it; HCS counts only
                // after an answered SEND_IF_COND.
                const bool host_hc = if_cond_answered_ && (argument & sd_ocr::kHcs) != 0;
                if (config_.never_ready || now < init_ready_at_ || (high_capacity_ && !host_hc)) return r;
                // Despite its name, a set kBusy bit tells the host that power-up is complete. The
                // early return above leaves it clear, and the host has to ask again.
                r.value |= sd_ocr::kBusy | (high_capacity_ ? sd_ocr::kCcs : 0);
                state_ = SdState::Ready;
                stats_.init_count++;
                return r;
            }
            default: return illegal();  // defined, but not supported by this card
        }
    }

    if (config_.mmc) {
        SdResponse r;
        // True means the eMMC side has dealt with the command, even if by refusing it; only false
        // goes on to the commands shared with SD cards.
        if (execute_mmc(now, index, argument, state, outcome, &r)) return r;
    }
    switch (index) {
        case kGoIdleState:
            power_cycle();
            return silent(SdOutcome::Silent);
        case kAllSendCid: {
            if (state != SdState::Ready) return illegal();
            state_ = SdState::Ident;
            SdResponse r;
            r.kind = SdResponseKind::R2;
            r.index = kNoIndex;
            cid(r.words);
            return r;
        }
        case kSendRelativeAddr: {
            if (state != SdState::Ident && state != SdState::Standby) return illegal();
            rca_ = config_.relative_address;
            state_ = SdState::Standby;
            // The status is that before the command. An illegal command sent earlier sets status
            // bit 22, which appears as bit 14 of this response; as in r1(), the error is cleared
            // by being shown.
            const uint32_t s = status(state) | errors_next_;
            errors_next_ = 0;
            SdResponse r;
            r.kind = SdResponseKind::R6;
            r.index = index;
            // Status bits 23, 22, 19 and 12..0 follow the new address.
            r.value = static_cast<uint32_t>(rca_) << 16 | (s >> 8 & 0xC000) | (s >> 6 & 0x2000) | (s & 0x1FFF);
            return r;
        }
        case kSelectCard: {
            // Address 0 deselects, so it must not match a card that has no address yet.
            const bool own = addressed && rca_ != 0;
            if (own) {
                // Selecting a card that is still programming brings it back to Programming with
                // the remaining busy time. If programming is over, settle() has already moved it
                // to Standby.
                if (state == SdState::Standby) state_ = SdState::Transfer;
                else if (state == SdState::Disconnect) state_ = SdState::Programming;
                else return illegal();
                SdResponse r = r1(index, state, 0, SdResponseKind::R1b);
                r.busy = busy_until_ > now ? busy_until_ - now : 0;
                return r;
            }
            // Another card's address (or 0): this one lets go of the bus.
            switch (state) {
                case SdState::Transfer:
                // Deselecting abandons a running read. In Receive the command falls to the default
                // and is refused, so a write has to be ended first.
                case SdState::Data: state_ = SdState::Standby; read_ = ReadKind::None; break;
                case SdState::Programming: state_ = SdState::Disconnect; break;
                case SdState::Standby:
                case SdState::Disconnect: break;
                default: return illegal();
            }
            return silent(SdOutcome::NotAddressed);
        }
        case kSendIfCond: {
            // A version 1 card does not know this command; its silence is how the host tells it
            // from a later one.
            if (state != SdState::Idle || config_.version1) return illegal();
            if ((argument >> 8 & 0xF) != 1) return silent(SdOutcome::Silent);  // a voltage it cannot take
            if_cond_answered_ = true;
            SdResponse r;
            r.kind = SdResponseKind::R7;
            r.index = index;
            // Echoes the voltage code and the check pattern: 0x1AA comes back as 0x1AA.
            r.value = argument & 0xFFF;
            return r;
        }
        case kSendCsd: {
            if (state != SdState::Standby) return illegal();
            if (!addressed) return silent(SdOutcome::NotAddressed);
            SdResponse r;
            r.kind = SdResponseKind::R2;
            r.index = kNoIndex;
            csd(r.words);
            return r;
        }
        case kStopTransmission: {
            // A read stops at once and without busy time.
            if (state == SdState::Data) {
                read_ = ReadKind::None;
                state_ = SdState::Transfer;
                return r1(index, state, 0, SdResponseKind::R1b);
            }
            if (state != SdState::Receive) return illegal();
            // Only accepted blocks have to be programmed. If none came, or the write had already
            // broken off, the card goes straight back to Transfer.
            if (wrote_since_stop_ && !write_ignoring_) {
                // The final programming starts after the busy time of the last block. Stopped at
                // 200 us with that block busy until 500 us and a write_access of 1 ms, the card is
                // busy until 1.5 ms, and the response reports 1.3 ms.
                busy_until_ = std::max(busy_until_, now) + config_.write_access;
                state_ = SdState::Programming;
            } else {
                state_ = SdState::Transfer;
            }
            write_ = WriteKind::None;
            SdResponse r = r1(index, state, 0, SdResponseKind::R1b);
            r.busy = busy_until_ > now ? busy_until_ - now : 0;
            return r;
        }
        case kSendStatus:
            switch (state) {
                case SdState::Idle:
                case SdState::Ready:
                case SdState::Ident: return illegal();
                default: break;
            }
            if (!addressed) return silent(SdOutcome::NotAddressed);
            return r1(index, state, 0);
        case kSetBlocklen:
            if (state != SdState::Transfer) return illegal();
            // The old length stays in force after a refused one. Only standard-capacity cards use
            // it; high-capacity transfers have a fixed block size.
            if (argument == 0 || argument > kBlockSize) return r1(index, state, kBlockLenError);
            block_len_ = argument;
            return r1(index, state, 0);
        case kReadSingleBlock:
        case kReadMultipleBlock:
        case kWriteBlock:
        case kWriteMultipleBlock: return transfer_command(now, index, argument, state, outcome);
        case kAppCommand:
            // An idle card has no address yet, so it accepts any. Setting app_next_ before r1()
            // makes APP_CMD show in this very response.
            if (state != SdState::Idle && !addressed) return silent(SdOutcome::NotAddressed);
            app_next_ = true;
            return r1(index, state, 0);
        default: return illegal();
    }
}

// The commands in which an eMMC device differs from an SD card; false for the ones they share.
bool SdCard::execute_mmc(Nanos now, uint8_t index, uint32_t argument, SdState state, SdOutcome* outcome, SdResponse* r) {
    *r = {};
    // A break leads to the refusal at the end: the command is known here, but not allowed in this
    // state.
    switch (index) {
        case 1: {  // SEND_OP_COND
            if (state != SdState::Idle) break;
            // Unlike the SD command, a zero voltage window is no inquiry here; it silences the
            // device like any window without a common voltage.
            if ((argument & sd_ocr::kVoltageWindow) == 0) {
                state_ = SdState::Inactive;
                *outcome = SdOutcome::Silent;
                return true;
            }
            if (!init_started_) {
                init_started_ = true;
                init_ready_at_ = now + config_.init_time;
            }
            r->kind = SdResponseKind::R3;
            r->index = kNoIndex;
            r->crc_valid = false;
            r->value = sd_ocr::kVoltageWindow | 0x80 | (high_capacity_ ? 1u << 30 : 0);  // 1.7-1.95 V, sector mode
            if (!config_.never_ready && now >= init_ready_at_) {
                r->value |= sd_ocr::kBusy;
                state_ = SdState::Ready;
                stats_.init_count++;
            }
            return true;
        }
        case kSendRelativeAddr:  // SET_RELATIVE_ADDR: the host gives the address
            if (state != SdState::Ident && state != SdState::Standby) break;
            rca_ = static_cast<uint16_t>(argument >> 16);
            state_ = SdState::Standby;
            *r = r1(index, state, 0);
            return true;
        case kSendIfCond:  // SEND_EXT_CSD
            if (state != SdState::Transfer) break;
            read_ = ReadKind::ExtCsd;
            first_block_ = true;
            data_silent_ = false;
            command_fails_ = false;
            state_ = SdState::Data;
            *r = r1(index, state, 0);
            return true;
        case kSetBusWidth: {  // SWITCH: write one byte of the extended CSD
            if (state != SdState::Transfer) break;
            // The argument holds the access mode in bits 25..24, the byte index in 23..16 and the
            // value in 15..8: 0x03B70200 writes 2 to byte 183, which selects eight lines.
            const uint32_t access = argument >> 24 & 3;
            const uint32_t at = argument >> 16 & 0xFF;
            const uint8_t value = static_cast<uint8_t>(argument >> 8);
            *r = r1(index, state, 0, SdResponseKind::R1b);
            r->busy = config_.mmc_switch_busy;
            const bool width_ok = value == 0 || value == 1 || value == 2 || value == 5 || value == 6;
            if (access == 3 && at == kExtBusWidth && width_ok) {
                // Values 5 and 6 are the double data rate forms of 1 and 2; the number of lines is
                // the same.
                bus_width_ = value == 0 ? 1 : (value == 1 || value == 5) ? 4 : 8;
                ext_csd_[at] = value;
            } else if (access == 3 && at == kExtHsTiming && value <= 1) {
                mmc_high_speed_ = value == 1;
                ext_csd_[at] = value;
            } else if (access == 3 && at == kExtPowerClass) {
                ext_csd_[at] = value;
            } else {
                // The response was built above, before the outcome was known. A refused switch
                // also goes through the busy phase.
                switch_error_ = sd_status::kSwitchError;  // in the next status
            }
            busy_until_ = now + config_.mmc_switch_busy;
            state_ = SdState::Programming;
            return true;
        }
        case kAppCommand: break;  // no application commands
        default: return false;
    }
    *outcome = SdOutcome::Illegal;
    return true;
}

// Checks a read or write command and prepares its transfer; the data moves later through
// read_block() or write_block(). The steps are in order: count, hook, presence, argument errors,
// then the change of state.
SdResponse SdCard::transfer_command(Nanos, uint8_t index, uint32_t argument, SdState state, SdOutcome* outcome) {
    if (state != SdState::Transfer || config_.locked) {
        *outcome = SdOutcome::Illegal;
        return {};
    }
    const bool write = index == kWriteBlock || index == kWriteMultipleBlock;
    const bool single = index == kReadSingleBlock || index == kWriteBlock;
    // High-capacity cards are addressed in blocks, the others in bytes: argument 8 means offset
    // 4096 or offset 8. The product needs 64 bits, since block 0x800000 already lies at 4 GiB.
    const uint64_t offset = high_capacity_ ? static_cast<uint64_t>(argument) * kBlockSize : argument;
    const uint32_t size = high_capacity_ ? kBlockSize : block_len_;

    // Numbered from 1 and counted before the checks, so commands refused for a bad argument also
    // move fail_read_at, fail_write_at and die_at along.
    const uint64_t number = write ? ++stats_.write_commands : ++stats_.read_commands;
    if (config_.on_command) config_.on_command(write, offset / kBlockSize, single ? 1 : 0, number);
    // Reads and writes count together, and a negative die_at turns this off.
    if (config_.die_at >= 0 && stats_.read_commands + stats_.write_commands >= static_cast<uint64_t>(config_.die_at))
        dead_ = true;
    // Presence is tested again because the hook and die_at come after the test in command().
    if (!inserted_ || dead_) {
        *outcome = SdOutcome::Absent;
        return {};
    }

    // Errors found in the command itself are in its own response, and the card stays in tran.
    uint32_t errors = 0;
    if (offset % size != 0) errors |= kAddressError;
    // Only the first block is checked here; a multiple-block transfer that runs off the end is
    // caught block by block.
    if (offset + size > blocks_ * kBlockSize) errors |= kOutOfRange;
    // Reads on a standard-capacity card may be shorter than a sector, writes may not.
    if (write && size != kBlockSize) errors |= kBlockLenError;
    if (write && config_.write_protected) errors |= kWpViolation;
    if (errors != 0) return r1(index, state, errors);

    const int64_t fail_at = write ? config_.fail_write_at : config_.fail_read_at;
    command_fails_ = fail_at >= 0 && number == static_cast<uint64_t>(fail_at);
    data_silent_ = false;
    first_block_ = true;
    next_block_ = offset;
    if (write) {
        write_ = single ? WriteKind::Single : WriteKind::Multiple;
        write_ignoring_ = false;
        wrote_since_stop_ = false;
        state_ = SdState::Receive;
    } else {
        read_ = single ? ReadKind::Single : ReadKind::Multiple;
        state_ = SdState::Data;
    }
    return r1(index, state, 0);
}

// Fills out with the next block or register, so out needs room for 512 bytes. A block that is not
// sent comes back without the sent flag; a damaged one is sent, with its data, and marked by
// crc_error.
SdReadBlock SdCard::read_block(Nanos now, uint8_t* out, bool garbled) {
    settle(now);
    SdReadBlock block;
    if (!inserted_ || dead_ || state_ != SdState::Data || read_ == ReadKind::None || data_silent_) return block;
    block.delay = first_block_ ? config_.read_access : config_.read_block_gap;
    bool fail = false;
    switch (read_) {
        case ReadKind::SdStatus:
            block.size = 64;
            sd_status(out);
            break;
        case ReadKind::Scr:
            block.size = 8;
            scr(out);
            break;
        case ReadKind::ExtCsd:
            block.size = 512;
            std::memcpy(out, ext_csd_.data(), 512);
            break;
        default: {
            // next_block_ holds the byte offset of the next data block.
            block.size = high_capacity_ ? kBlockSize : block_len_;
            if (next_block_ + block.size > blocks_ * kBlockSize) {
                // The card stays in Data and sends nothing more; the host has to stop it and then
                // finds the error in the status.
                errors_next_ |= kOutOfRange;  // a multiple-block read ran off the end
                return block;
            }
            if (first_block_ && command_fails_) {
                if (config_.timeout_faults) {
                    // Silences the rest of this read; the next transfer command clears the flag.
                    data_silent_ = true;
                    return block;
                }
                fail = true;
            }
            // Reads and writes share this count, so the configured number means the nth data block
            // moved in either direction.
            if (++blocks_moved_ == static_cast<uint64_t>(config_.crc_error_at_block)) fail = true;
            // A standard-capacity card's block may start anywhere in a 512-byte sector of the medium.
            uint8_t medium[2 * kBlockSize];
            // With a block length of 300 and offset 300, skip is 300 and the block ends at byte
            // 600, so two sectors are fetched. Neither skip nor size exceeds a sector's length, so
            // two are enough.
            const uint32_t skip = static_cast<uint32_t>(next_block_ % kBlockSize);
            peek(next_block_ / kBlockSize, (skip + block.size + kBlockSize - 1) / kBlockSize, medium);
            std::memcpy(out, medium + skip, block.size);
            next_block_ += block.size;
            if (!fail && !garbled) stats_.bytes_read += block.size;
        }
    }
    first_block_ = false;
    block.sent = true;
    block.crc_error = fail || garbled;
    return block;
}

void SdCard::read_block_end(Nanos now) {
    settle(now);
    // A single block or a register returns the card to Transfer; a multiple-block read goes on
    // until STOP_TRANSMISSION.
    if (state_ != SdState::Data || read_ == ReadKind::Multiple) return;
    read_ = ReadKind::None;
    state_ = SdState::Transfer;
}

SdWriteResult SdCard::write_block(Nanos now, const uint8_t* data, uint32_t size, bool garbled) {
    settle(now);
    SdWriteResult result;
    // A block that arrives while the card is busy is lost: it gets no token, is not counted and
    // does not advance next_block_.
    if (!inserted_ || dead_ || state_ != SdState::Receive || write_ == WriteKind::None || data_silent_ ||
        write_ignoring_ || now < busy_until_)
        return result;
    if (next_block_ + kBlockSize > blocks_ * kBlockSize) {
        errors_next_ |= kOutOfRange;  // a multiple-block write ran off the end
        write_ignoring_ = true;
        return result;
    }
    bool fail = garbled || size != kBlockSize;
    if (first_block_ && command_fails_) {
        if (config_.timeout_faults) {
            data_silent_ = true;
            return result;
        }
        fail = true;
    }
    first_block_ = false;
    // Counted before the verdict, so a rejected block uses up a number as well.
    const uint64_t number = ++blocks_moved_;
    if (number == static_cast<uint64_t>(config_.crc_error_at_block)) fail = true;
    if (fail) {
        // A failed block is not stored. A single write is over at that point, with nothing to
        // program, while a multiple write ignores further blocks but stays in Receive.
        if (write_ == WriteKind::Single) {
            write_ = WriteKind::None;
            state_ = SdState::Transfer;
        } else {
            write_ignoring_ = true;  // until STOP_TRANSMISSION
        }
        result.token = SdWriteToken::CrcError;
        return result;
    }
    poke(next_block_ / kBlockSize, 1, data);
    next_block_ += kBlockSize;
    stats_.bytes_written += kBlockSize;
    result.token = SdWriteToken::Accepted;
    result.busy = write_ == WriteKind::Single ? config_.write_access : config_.write_block_busy;
    if (number == static_cast<uint64_t>(config_.long_busy_at_block)) result.busy = config_.long_busy;
    busy_until_ = now + result.busy;
    // A single write programs now and settle() ends it. A multiple write stays in Receive for more
    // blocks, and wrote_since_stop_ makes the stop command add the final programming.
    if (write_ == WriteKind::Single) {
        write_ = WriteKind::None;
        state_ = SdState::Programming;
    } else {
        wrote_since_stop_ = true;
    }
    return result;
}

void SdCard::log(Nanos now, uint8_t index, bool app, uint32_t argument, SdState state, SdOutcome outcome,
                 const SdResponse& r) {
    // The state is the one before the command. An R2 answer lies in words and not in value, so 0
    // is recorded for it.
    const SdCommandRecord record{now, index, app, argument, state, outcome, r.kind == SdResponseKind::R2 ? 0 : r.value};
    if (log_.size() < kLogLimit) {
        log_.push_back(record);
    } else {
        // Once the log is full, log_head_ marks the oldest record, which is overwritten.
        log_[log_head_] = record;
        log_head_ = (log_head_ + 1) % kLogLimit;
    }
}

std::vector<SdCommandRecord> SdCard::command_log() const {
    // Oldest first. With a limit of 4, records 1 to 6 are stored as 5 6 3 4 with the head at 2,
    // and come out as 3 4 5 6. Before the log is full the head is 0 and the second part is empty.
    std::vector<SdCommandRecord> out(log_.begin() + static_cast<ptrdiff_t>(log_head_), log_.end());
    out.insert(out.end(), log_.begin(), log_.begin() + static_cast<ptrdiff_t>(log_head_));
    return out;
}

void SdCard::clear_log() {
    log_.clear();
    // Must go with the clearing: command_log() would otherwise start beyond the end of the empty
    // log.
    log_head_ = 0;
}

void SdCard::cid(uint32_t words[4]) const {
    Register128 r;
    r.set(127, 120, config_.manufacturer_id);
    r.set(119, 112, static_cast<uint8_t>(config_.oem_id[0]));
    r.set(111, 104, static_cast<uint8_t>(config_.oem_id[1]));
    // Five characters, from bits 103..96 down to 71..64.
    for (int i = 0; i < 5; ++i) r.set(103 - 8 * i, 96 - 8 * i, static_cast<uint8_t>(config_.product_name[i]));
    r.set(63, 60, config_.revision_major);
    r.set(59, 56, config_.revision_minor);
    r.set(55, 24, config_.serial_number);
    // Stored as years since 2000, so 2024 becomes 24.
    r.set(19, 12, config_.manufacturing_year - 2000u);
    r.set(11, 8, config_.manufacturing_month);
    r.seal();
    r.words(words);
}

// Fields not set here stay 0. The capacity fields come from the constructor's results, so the size
// the host computes agrees with the limit the transfer commands check.
void SdCard::csd(uint32_t words[4]) const {
    Register128 r;
    r.set(119, 112, 0x0E);   // TAAC: 1 ms
    r.set(103, 96, 0x32);    // TRAN_SPEED: 25 MHz
    r.set(95, 84, 0x5B5);    // command classes 0, 2, 4, 5, 7, 8, 10
    r.set(46, 46, 1);        // ERASE_BLK_EN
    r.set(45, 39, 0x7F);     // SECTOR_SIZE
    r.set(28, 26, 2);        // R2W_FACTOR: x4
    r.set(12, 12, config_.write_protected ? 1 : 0);  // TMP_WRITE_PROTECT
    if (config_.mmc) {
        r.set(127, 126, 2);  // CSD version 1.2
        r.set(125, 122, 4);  // SPEC_VERS: 4.x
        r.set(83, 80, 9);
        r.set(73, 62, high_capacity_ ? 0xFFF : c_size_);  // high capacity: SEC_COUNT tells
        r.set(49, 47, high_capacity_ ? 7 : c_size_mult_);
        r.set(25, 22, 9);
    } else if (high_capacity_) {
        r.set(127, 126, 1);
        r.set(83, 80, 9);
        // The field holds the number of 512 KiB units less one: 2048 blocks are 2 units and give
        // 1.
        r.set(69, 48, blocks_ / (kCapacityUnit / kBlockSize) - 1);
        r.set(25, 22, 9);
    } else {
        r.set(83, 80, read_bl_len_);
        r.set(79, 79, 1);  // READ_BL_PARTIAL: always on SD cards
        // The host computes (C_SIZE + 1) x 2^(C_SIZE_MULT + 2) blocks of the length given above.
        r.set(73, 62, c_size_);
        r.set(49, 47, c_size_mult_);
        r.set(25, 22, read_bl_len_);
    }
    r.seal();
    r.words(words);
}

void SdCard::scr(uint8_t bytes[8]) const {
    std::memset(bytes, 0, 8);
    bytes[0] = config_.version1 ? 0x01 : 0x02;  // SCR_STRUCTURE 0, SD_SPEC
    // SD_SECURITY (2: standard capacity, 3: high capacity), SD_BUS_WIDTHS (bit 0: 1 bit, bit 2: 4 bits)
    bytes[1] = static_cast<uint8_t>((high_capacity_ ? 3 : 2) << 4 | (config_.one_bit_only ? 0x1 : 0x5));
    bytes[2] = config_.version1 ? 0x00 : 0x80;  // SD_SPEC3
}

void SdCard::sd_status(uint8_t bytes[64]) const {
    std::memset(bytes, 0, 64);
    // Reports the width now in use, so the host can confirm a change of bus width.
    bytes[0] = bus_width_ == 4 ? 0x80 : 0x00;  // DAT_BUS_WIDTH
    bytes[8] = 0x04;                             // SPEED_CLASS: class 10
    bytes[10] = 0x90;                            // AU_SIZE: 4 MiB
    bytes[12] = 0x01;                            // ERASE_SIZE: one AU
    // The timeout takes the upper six bits and the offset the lower two: 10 and 1 make 0x29.
    bytes[13] = 0x0A << 2 | 1;                   // ERASE_TIMEOUT, ERASE_OFFSET
    bytes[14] = static_cast<uint8_t>(config_.uhs_speed_grade << 4 | (config_.uhs_au_size & 0xF));
}

// ---- The medium ----

void SdCard::peek(uint64_t block, uint32_t count, uint8_t* out) const {
    if (fd_ >= 0) {
        const size_t bytes = static_cast<size_t>(count) * kBlockSize;
        const ssize_t got = ::pread(fd_, out, bytes, static_cast<off_t>(block * kBlockSize));
        // A short or failed read is filled up with zeros, so the caller gets the full count of
        // bytes in any case.
        if (got < static_cast<ssize_t>(bytes)) std::memset(out + (got > 0 ? got : 0), 0, bytes - (got > 0 ? got : 0));
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        auto it = memory_.find(block + i);
        if (it == memory_.end())
            std::memset(out + i * kBlockSize, 0, kBlockSize);
        else
            std::memcpy(out + i * kBlockSize, it->second.data(), kBlockSize);
    }
}

// The counterpart of peek: to the image at the block's offset, or into the map, where a block's
// first write creates its entry.
void SdCard::poke(uint64_t block, uint32_t count, const uint8_t* data) {
    if (fd_ >= 0) {
        const size_t bytes = static_cast<size_t>(count) * kBlockSize;
        size_t done = 0;
        while (done < bytes) {
            // A write may take only part of the data, so the offset in the file and the one in the
            // buffer move on together.
            const ssize_t put = ::pwrite(fd_, data + done, bytes - done, static_cast<off_t>(block * kBlockSize + done));
            if (put <= 0) break;  // the image file cannot grow past its size: nothing to do on the card's side
            done += static_cast<size_t>(put);
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t>& b = memory_[block + i];
        b.assign(data + i * kBlockSize, data + (i + 1) * kBlockSize);
    }
}

}  // namespace sim
