// The SD card model driven from the host's side of the bus, without a processor: its state transitions
// (one table), its data phases, its registers and its scripted faults.
#include "sd_card.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using sim::SdCard;
using sim::SdCardConfig;
using sim::SdResponseKind;
using sim::SdState;
using namespace sim::sd_status;

// It equals relative_address in the default config. The helpers below put it into CMD7, CMD13 and
// CMD55, so a test that sets another relative_address can't use them past identification: the card
// would take those commands as meant for another card.
constexpr uint32_t kRca = 0xB368u << 16;  // the default card's address, as an argument
constexpr uint32_t kIfCond = 0x1AA;       // 2.7-3.6 V, check pattern 0xAA
constexpr uint32_t kOpCond = 0xC1100000;  // HCS, XPC, S18R, 3.2-3.3 V

// Drives one card and keeps the time: every command is 1 us after the previous one.
struct Host {
    std::unique_ptr<SdCard> card;
    // Time of the most recent bus event. Tests add to it for data and busy times and pass it to
    // the card, which has no clock, so it must not run backwards.
    sim::Nanos t = 0;

    // The default 64 MiB is 131072 blocks of 512 bytes, so block 131072 is the first one out of
    // range. The CMD18 case in the transition table relies on that number.
    explicit Host(const SdCardConfig& config = {}, uint64_t bytes = 64ull << 20)
        : card(SdCard::in_memory(bytes, config)) {}

    // Time moves before the command is sent, so t is still the command's arrival time when this
    // returns. Asking for state(t) then shows the card right after the command, with no busy time
    // passed.
    sim::SdResponse cmd(uint8_t index, uint32_t argument = 0) {
        t += sim::kMicro;
        return card->command(t, index, argument);
    }
    // Sends APP_CMD and then the command itself, which takes 2 us in all. A card in idle has no
    // address yet and is reached with 0; later it answers only to its own. The answer to CMD55 is
    // dropped, so a test sees just the second response.
    sim::SdResponse acmd(uint8_t index, uint32_t argument) {
        cmd(55, card->state(t) == SdState::Idle ? 0 : kRca);
        return cmd(index, argument);
    }
    // The card status as CMD13 (or, in idle, CMD55) shows it.
    uint32_t status() {
        // An eMMC device gets its address from the host. The 2 here must match the one the eMMC
        // test assigns with CMD3.
        const uint32_t rca = card->config().mmc ? 2u << 16 : kRca;
        // Reading the status uses up pending error bits, so a test that needs a value twice has to
        // keep it. In idle this ends with CMD55, after which the card takes the next command as an
        // application command.
        const sim::SdResponse r = card->state(t) == SdState::Idle ? cmd(55, 0) : cmd(13, rca);
        return r.value;
    }
    // Brings a fresh card to `state` the way a host does.
    void bring_to(SdState state) {
        // A new card is already idle. Sending nothing means the idle cases start without an
        // earlier CMD0 or CMD8.
        if (state == SdState::Idle) return;
        cmd(0);
        // A high-capacity card gets ready only if SEND_IF_COND was answered since the reset, so
        // this has to come before ACMD41.
        cmd(8, kIfCond);
        // Initialisation runs from the first ACMD41, so the loop repeats the command in steps of 1
        // ms until the card reports that it has finished. It never ends for a card with
        // never_ready set; such a card may only be brought to Idle.
        t += card->config().init_time;
        while ((acmd(41, kOpCond).value & sim::sd_ocr::kBusy) == 0) t += sim::kMilli;
        if (state == SdState::Ready) return;
        cmd(2);
        if (state == SdState::Ident) return;
        // The published address is not read from the response, since the default one is known as
        // kRca.
        cmd(3);
        if (state == SdState::Standby) return;
        // Selecting the card takes it from Standby to Transfer, the state from which the data
        // commands below are legal. Transfer itself needs nothing more and takes the default
        // branch.
        cmd(7, kRca);
        switch (state) {
            case SdState::Data: cmd(17, 0); break;
            case SdState::Receive: cmd(25, 0); break;
            case SdState::Programming:
            // Both states exist only while the card is busy after a written block. With the
            // default write_access of 250 us and commands 1 us apart, the state outlasts the few
            // commands a case sends; a much shorter write_access would let it expire first.
            case SdState::Disconnect: {
                cmd(24, 0);
                uint8_t block[512] = {};
                t += 50 * sim::kMicro;
                card->write_block(t, block, 512);
                // Deselecting during programming gives Disconnect instead of Standby.
                if (state == SdState::Disconnect) cmd(7, 0);
                break;
            }
            default: break;
        }
    }
};

TEST(SdCard, StateTransitions) {
    struct Case {
        const char* name;
        SdState from;
        // Changes the config before the card is made from it.
        std::function<void(SdCardConfig&)> setup;
        uint8_t index;
        bool app;
        uint32_t argument;
        SdResponseKind response;
        uint32_t value;  // short response (R1: the state bits and errors, masked below)
        // State at the command's own time, before any busy time has passed.
        SdState after;
        // An illegal command gets no answer, so its error can only be seen in the status after it.
        // Errors already reported in the response, such as kOutOfRange for CMD18, are expected to
        // be gone by then, hence 0 in those rows.
        uint32_t next_errors;  // error bits in the status that follows
    };
    const auto none = [](SdCardConfig&) {};
    constexpr uint32_t kState = kStateMask;
    // The state bits in an R1 are those of the state in which the command arrived, not the one it
    // leads to. CMD17 in Transfer is answered with 4 << 9 = 0x800 while the card is already in
    // Data (5); CMD7 in Standby shows 3 and leaves the card in Transfer.
    const Case cases[] = {
        {"CMD0 in idle", SdState::Idle, none, 0, false, 0, SdResponseKind::None, 0, SdState::Idle, 0},
        {"CMD0 from transfer", SdState::Transfer, none, 0, false, 0, SdResponseKind::None, 0, SdState::Idle, 0},
        {"CMD8 echoes voltage and pattern", SdState::Idle, none, 8, false, 0x1A5, SdResponseKind::R7, 0x1A5,
         SdState::Idle, 0},
        {"CMD8 to a version-1 card", SdState::Idle, [](SdCardConfig& c) { c.version1 = true; }, 8, false, kIfCond,
         SdResponseKind::None, 0, SdState::Idle, kIllegalCommand},
        {"CMD8 with an unsupported voltage", SdState::Idle, none, 8, false, 0x2AA, SdResponseKind::None, 0,
         SdState::Idle, 0},
        {"CMD8 outside idle", SdState::Transfer, none, 8, false, kIfCond, SdResponseKind::None, 0, SdState::Transfer,
         kIllegalCommand},
        {"MMC's CMD1 to an SD card", SdState::Idle, none, 1, false, 0xC0FF8000, SdResponseKind::None, 0,
         SdState::Idle, kIllegalCommand},
        {"ACMD41 before the card is ready", SdState::Idle, none, 41, true, kOpCond, SdResponseKind::R3,
         sim::sd_ocr::kVoltageWindow, SdState::Idle, 0},
        {"ACMD41 with no common voltage", SdState::Idle, none, 41, true, 0x100, SdResponseKind::None, 0,
         SdState::Inactive, 0},
        {"CMD2 in idle", SdState::Idle, none, 2, false, 0, SdResponseKind::None, 0, SdState::Idle, kIllegalCommand},
        {"CMD2 in ready", SdState::Ready, none, 2, false, 0, SdResponseKind::R2, 0, SdState::Ident, 0},
        {"CMD3 in ident", SdState::Ident, none, 3, false, 0, SdResponseKind::R6, kRca | 2u << 9 | kReadyForData, SdState::Standby, 0},
        {"CMD9 in standby", SdState::Standby, none, 9, false, kRca, SdResponseKind::R2, 0, SdState::Standby, 0},
        {"CMD9 to another card", SdState::Standby, none, 9, false, 0x1234u << 16, SdResponseKind::None, 0,
         SdState::Standby, 0},
        {"CMD17 in standby", SdState::Standby, none, 17, false, 0, SdResponseKind::None, 0, SdState::Standby,
         kIllegalCommand},
        {"CMD7 selects", SdState::Standby, none, 7, false, kRca, SdResponseKind::R1b, 3u << 9, SdState::Transfer, 0},
        {"CMD7 with address 0 deselects", SdState::Transfer, none, 7, false, 0, SdResponseKind::None, 0,
         SdState::Standby, 0},
        {"CMD13 in transfer", SdState::Transfer, none, 13, false, kRca, SdResponseKind::R1, 4u << 9,
         SdState::Transfer, 0},
        {"CMD16 512", SdState::Transfer, none, 16, false, 512, SdResponseKind::R1, 4u << 9, SdState::Transfer, 0},
        {"CMD16 beyond 512", SdState::Transfer, none, 16, false, 1024, SdResponseKind::R1, kBlockLenError | 4u << 9,
         SdState::Transfer, 0},
        {"ACMD6 4 bits", SdState::Transfer, none, 6, true, 2, SdResponseKind::R1, kAppCmd | 4u << 9,
         SdState::Transfer, 0},
        {"ACMD6 4 bits on a 1-bit card", SdState::Transfer, [](SdCardConfig& c) { c.one_bit_only = true; }, 6, true,
         2, SdResponseKind::None, 0, SdState::Transfer, kIllegalCommand},
        {"ACMD13", SdState::Transfer, none, 13, true, 0, SdResponseKind::R1, kAppCmd | 4u << 9, SdState::Data, 0},
        {"ACMD51", SdState::Transfer, none, 51, true, 0, SdResponseKind::R1, kAppCmd | 4u << 9, SdState::Data, 0},
        {"CMD17", SdState::Transfer, none, 17, false, 5, SdResponseKind::R1, 4u << 9, SdState::Data, 0},
        {"CMD18 beyond the card", SdState::Transfer, none, 18, false, 131072, SdResponseKind::R1,
         kOutOfRange | 4u << 9, SdState::Transfer, 0},
        {"CMD25", SdState::Transfer, none, 25, false, 0, SdResponseKind::R1, 4u << 9, SdState::Receive, 0},
        {"CMD17 on a locked card", SdState::Transfer, [](SdCardConfig& c) { c.locked = true; }, 17, false, 0,
         SdResponseKind::None, 0, SdState::Transfer, kIllegalCommand},
        {"CMD16 on a locked card", SdState::Transfer, [](SdCardConfig& c) { c.locked = true; }, 16, false, 512,
         SdResponseKind::R1, kCardIsLocked | 4u << 9, SdState::Transfer, 0},
        {"CMD24 on a write-protected card", SdState::Transfer, [](SdCardConfig& c) { c.write_protected = true; }, 24,
         false, 0, SdResponseKind::R1, kWpViolation | 4u << 9, SdState::Transfer, 0},
        {"CMD12 in transfer", SdState::Transfer, none, 12, false, 0, SdResponseKind::None, 0, SdState::Transfer,
         kIllegalCommand},
        {"CMD12 ends a read", SdState::Data, none, 12, false, 0, SdResponseKind::R1b, 5u << 9, SdState::Transfer, 0},
        {"CMD13 while sending", SdState::Data, none, 13, false, kRca, SdResponseKind::R1, 5u << 9, SdState::Data, 0},
        {"CMD12 ends a write without data", SdState::Receive, none, 12, false, 0, SdResponseKind::R1b,
         6u << 9 | kReadyForData, SdState::Transfer, 0},
        {"CMD13 while programming", SdState::Programming, none, 13, false, kRca, SdResponseKind::R1, 7u << 9,
         SdState::Programming, 0},
        {"CMD17 while programming", SdState::Programming, none, 17, false, 0, SdResponseKind::None, 0,
         SdState::Programming, kIllegalCommand},
        {"CMD24 while programming", SdState::Programming, none, 24, false, 0, SdResponseKind::None, 0,
         SdState::Programming, kIllegalCommand},
        {"CMD7 deselects while programming", SdState::Programming, none, 7, false, 0, SdResponseKind::None, 0,
         SdState::Disconnect, 0},
        {"CMD7 selects while disconnected", SdState::Disconnect, none, 7, false, kRca, SdResponseKind::R1b, 8u << 9,
         SdState::Programming, 0},
        {"CMD55 then an undefined application command is the ordinary one", SdState::Transfer, none, 16, true, 512,
         SdResponseKind::R1, 4u << 9, SdState::Transfer, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdCardConfig config;
        c.setup(config);
        Host host(config);
        host.bring_to(c.from);
        // Stops the test if the start state was not reached, as the checks after it would then
        // describe another transition.
        ASSERT_EQ(host.card->state(host.t), c.from);
        const sim::SdResponse r = c.app ? host.acmd(c.index, c.argument) : host.cmd(c.index, c.argument);
        EXPECT_EQ(r.kind, c.response);
        if (r.kind == SdResponseKind::R1 || r.kind == SdResponseKind::R1b) {
            // The ready-for-data bit is compared only in rows that name it. CMD12 after a write
            // expects 6 << 9 | 0x100 = 0xD00 and has the bit checked; CMD16 expects 0x800 and also
            // passes on 0x900. Status bits outside the mask, such as kAddressError, go unchecked.
            const uint32_t mask = kState | kAppCmd | kOutOfRange | kBlockLenError | kWpViolation | kCardIsLocked |
                                  kIllegalCommand | (c.value & kReadyForData);
            EXPECT_EQ(r.value & mask, c.value) << std::hex << r.value;
        } else if (r.kind != SdResponseKind::R2) {
            // R3, R6 and R7 must match in full, and a missing response must have value 0. R2 is
            // left out because it carries its register in words, not in value.
            EXPECT_EQ(r.value, c.value) << std::hex << r.value;
        }
        EXPECT_EQ(host.card->state(host.t), c.after) << sim::sd_state_name(host.card->state(host.t));
        // An inactive card answers nothing, and in Ready and Ident the card has not published an
        // address yet, so status() can't reach it with CMD13.
        if (c.after != SdState::Inactive && c.after != SdState::Ready && c.after != SdState::Ident) {
            // Kept in a variable because the read itself clears the error bits; the second
            // status() call below depends on that.
            const uint32_t next = host.status();
            EXPECT_EQ(next & (kIllegalCommand | kOutOfRange | kBlockLenError | kWpViolation), c.next_errors)
                << std::hex << next;
            // Shown once.
            EXPECT_EQ(host.status() & kIllegalCommand, 0u);
        }
    }
}

// ACMD41: ready after the configured time; HCS counts only after an answered CMD8; a high-capacity
// card never gets ready for a host that cannot address it.
TEST(SdCard, OperatingConditionsAndCapacity) {
    struct Case {
        const char* name;
        // The version1 row also sets high_capacity and still expects no CCS: a first-version card
        // is standard capacity whatever that flag says.
        bool version1, high_capacity, send_if_cond, never_ready;
        bool ready;
        bool ccs;
    } const cases[] = {
        {"v2 high capacity", false, true, true, false, true, true},
        {"v2 standard capacity", false, false, true, false, true, false},
        {"v2 high capacity, no CMD8", false, true, false, false, false, false},
        {"v1 (standard capacity)", true, true, false, false, true, false},
        {"never ready", false, true, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdCardConfig config;
        config.version1 = c.version1;
        config.high_capacity = c.high_capacity;
        config.never_ready = c.never_ready;
        Host host(config);
        host.cmd(0);
        if (c.send_if_cond) host.cmd(8, kIfCond);
        // The first ACMD41 reports not ready in each row, and it is also what starts the
        // initialisation time.
        EXPECT_EQ(host.acmd(41, kOpCond).value & sim::sd_ocr::kBusy, 0u);
        // The next ACMD41 arrives 2 us after the full init_time, so a card that can get ready has
        // done so by then.
        host.t += config.init_time;
        const sim::SdResponse r = host.acmd(41, kOpCond);
        EXPECT_FALSE(r.crc_valid);
        EXPECT_EQ((r.value & sim::sd_ocr::kBusy) != 0, c.ready);
        // CCS is expected only together with readiness: both high-capacity rows that stay unready
        // expect it clear.
        EXPECT_EQ((r.value & sim::sd_ocr::kCcs) != 0, c.ccs);
        // Counts completed initialisations, not ACMD41 commands, so two of them still give 1.
        EXPECT_EQ(host.card->stats().init_count, c.ready ? 1u : 0u);
    }
}

// CSD version 2 counts 512 KiB units; version 1 its (C_SIZE, C_SIZE_MULT, READ_BL_LEN) geometry.
TEST(SdCard, CapacityInTheCsd) {
    uint32_t w[4];
    // Reads bits msb down to lsb of the 128-bit register, where w[0] holds bits 127 to 96. Bit 48,
    // for example, is bit 16 of w[2]. Going bit by bit lets a field cross a word boundary, as
    // C_SIZE of version 1 does: its bits 73 to 64 lie in w[1] and 63 to 62 in w[2].
    auto field = [&w](unsigned msb, unsigned lsb) {
        uint64_t v = 0;
        for (unsigned bit = msb + 1; bit-- > lsb;) v = v << 1 | ((w[3 - bit / 32] >> (bit % 32)) & 1);
        return v;
    };
    auto hc = SdCard::in_memory((64ull << 20) + 300 * 1024);  // the tail below one unit is not used
    hc->csd(w);
    EXPECT_EQ(field(127, 126), 1u);
    // 64 MiB is 128 whole units of 512 KiB and the field holds one less, 127. Back in blocks that
    // is 128 * 1024 = 131072; the extra 300 KiB adds nothing.
    EXPECT_EQ(field(69, 48), 127u);
    EXPECT_EQ(hc->block_count(), 131072u);

    SdCardConfig sc;
    sc.high_capacity = false;
    auto small = SdCard::in_memory(1000ull << 20, sc);
    small->csd(w);
    EXPECT_EQ(field(127, 126), 0u);
    // Capacity in 512-byte blocks, worked out from the fields alone so that it checks the geometry
    // against block_count(). C_SIZE 3999, C_SIZE_MULT 7 and READ_BL_LEN 9, for instance, would
    // give 4000 << 9 << 0 = 2048000 blocks, which is 1000 MiB.
    const uint64_t blocks = (field(73, 62) + 1) << (field(49, 47) + 2) << (field(83, 80) - 9);
    EXPECT_EQ(blocks, small->block_count());
    // The geometry may round down but never up past the medium, and it must lose less than 1 MiB.
    EXPECT_LE(small->block_count(), (1000ull << 20) / 512);
    EXPECT_GT(small->block_count(), (999ull << 20) / 512);
    EXPECT_EQ(w[3] & 1, 1u);  // end bit after the CRC
}

TEST(SdCard, IdentificationRegisters) {
    SdCardConfig config;
    config.manufacturer_id = 0x1B;
    // Six bytes take the terminating zero along and fill the array exactly.
    std::memcpy(config.product_name, "EB1QT", 6);
    config.revision_major = 3;
    config.revision_minor = 1;
    config.serial_number = 0xCAFEF00D;
    config.manufacturing_month = 11;
    config.manufacturing_year = 2023;
    Host host(config);
    host.bring_to(SdState::Ready);
    const sim::SdResponse r = host.cmd(2);
    ASSERT_EQ(r.kind, SdResponseKind::R2);
    EXPECT_EQ(r.words[0], 0x1B534445u);  // MID, "SD", 'E'
    EXPECT_EQ(r.words[1], 0x42315154u);  // "B1QT"
    EXPECT_EQ(r.words[2], 0x31CAFEF0u);  // PRV 3.1, serial
    // The shift drops the CRC and the end bit. In 0x0D017B the year is stored as its distance from
    // 2000 (0x17 = 23), followed by the month in the last nibble (0xB = 11).
    EXPECT_EQ(r.words[3] >> 8, 0x0D017Bu);  // the serial's low byte; MDT: year 23, month 11
    EXPECT_EQ(r.words[3] & 1, 1u);
}

// Data phases: blocks go out after the access time, multiple-block commands run until STOP, written
// blocks keep the card busy, standard-capacity cards take byte addresses.
TEST(SdCard, DataPhases) {
    SdCardConfig config;
    Host host(config);
    std::vector<uint8_t> pattern(4 * 512);
    // 512 * 7 is a multiple of 256, so i * 7 alone would give four identical blocks. Adding i /
    // 512 makes them differ (block 1 starts with 1, block 0 with 0), which lets the comparisons
    // notice a wrong block address.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + i / 512);
    host.card->poke(10, 4, pattern.data());
    host.bring_to(SdState::Transfer);

    uint8_t block[512];
    ASSERT_EQ(host.cmd(18, 10).kind, SdResponseKind::R1);
    for (int i = 0; i < 3; ++i) {
        const sim::SdReadBlock b = host.card->read_block(host.t, block);
        ASSERT_TRUE(b.sent);
        EXPECT_EQ(b.size, 512u);
        // Only the first block waits for the access time of the command; later ones follow after
        // the shorter gap.
        EXPECT_EQ(b.delay, i == 0 ? config.read_access : config.read_block_gap);
        EXPECT_FALSE(b.crc_error);
        EXPECT_EQ(std::memcmp(block, pattern.data() + i * 512, 512), 0);
        // Moves the time to the end of the block and reports it there. An open-ended read stays in
        // Data after each block, and only CMD12 ends it.
        host.card->read_block_end(host.t += 50 * sim::kMicro);
        EXPECT_EQ(host.card->state(host.t), SdState::Data);
    }
    EXPECT_EQ(host.cmd(12).busy, 0u);
    EXPECT_EQ(host.card->state(host.t), SdState::Transfer);
    EXPECT_FALSE(host.card->read_block(host.t, block).sent);  // nothing after STOP
    // Three blocks went out; neither poke nor the refused fourth read_block counts.
    EXPECT_EQ(host.card->stats().bytes_read, 3 * 512u);

    ASSERT_EQ(host.cmd(25, 100).kind, SdResponseKind::R1);
    for (int i = 0; i < 2; ++i) {
        host.t += 50 * sim::kMicro;
        const sim::SdWriteResult w = host.card->write_block(host.t, pattern.data() + i * 512, 512);
        EXPECT_EQ(w.token, sim::SdWriteToken::Accepted);
        EXPECT_EQ(w.busy, config.write_block_busy);
        EXPECT_TRUE(host.card->busy(host.t));
        // A block sent into the busy time is not taken.
        EXPECT_EQ(host.card->write_block(host.t + 1, pattern.data(), 512).token, sim::SdWriteToken::None);
        // The next block has to wait until the busy time is over, or it would be refused like the
        // one sent 1 ns into it.
        host.t += w.busy;
    }
    const sim::SdResponse stop = host.cmd(12);
    EXPECT_EQ(stop.kind, SdResponseKind::R1b);
    // Each block had only its short busy time; the longer write_access is charged once, when STOP
    // ends the command.
    EXPECT_EQ(stop.busy, config.write_access);
    EXPECT_EQ(host.card->state(host.t), SdState::Programming);
    host.t += stop.busy;
    // The busy time excludes its end: at exactly t + busy the card is back in Transfer.
    EXPECT_EQ(host.card->state(host.t), SdState::Transfer);
    uint8_t written[1024];
    host.card->peek(100, 2, written);
    EXPECT_EQ(std::memcmp(written, pattern.data(), 1024), 0);

    // Standard capacity: byte addresses; a misaligned one is refused in the response.
    SdCardConfig sc;
    sc.high_capacity = false;
    Host small(sc);
    small.card->poke(10, 4, pattern.data());
    small.bring_to(SdState::Transfer);
    // Byte address 11 * 512 = 5632 is block 11, the second of the blocks poked at 10, so the data
    // must equal the pattern from offset 512.
    EXPECT_EQ(small.cmd(17, 11 * 512).value & (kAddressError | kOutOfRange), 0u);
    ASSERT_TRUE(small.card->read_block(small.t, block).sent);
    EXPECT_EQ(std::memcmp(block, pattern.data() + 512, 512), 0);
    // The end of a single-block read returns the card to Transfer without a STOP, which makes the
    // next CMD17 legal.
    small.card->read_block_end(small.t);
    EXPECT_EQ(small.cmd(17, 11 * 512 + 4).value & kAddressError, kAddressError);
    EXPECT_EQ(small.card->state(small.t), SdState::Transfer);
}

TEST(SdCard, ScrAndSdStatus) {
    for (const bool one_bit : {false, true}) {
        SdCardConfig config;
        config.one_bit_only = one_bit;
        config.uhs_speed_grade = 1;
        Host host(config);
        host.bring_to(SdState::Transfer);
        uint8_t bytes[64];
        host.acmd(51, 0);
        const sim::SdReadBlock scr = host.card->read_block(host.t, bytes);
        EXPECT_EQ(scr.size, 8u);
        EXPECT_EQ(bytes[1] & 0xF, one_bit ? 0x1 : 0x5);  // SD_BUS_WIDTHS
        // The register transfer must finish first: ACMD6 is legal only once the card is back in
        // Transfer.
        host.card->read_block_end(host.t);
        // Asks for the 4-bit bus. The 1-bit card refuses this as illegal and keeps its width,
        // which the SD status and bus_width() must both show.
        host.acmd(6, 2);
        host.acmd(13, 0);
        const sim::SdReadBlock status = host.card->read_block(host.t, bytes);
        EXPECT_EQ(status.size, 64u);
        EXPECT_EQ(bytes[0] >> 6, one_bit ? 0 : 2);  // DAT_BUS_WIDTH
        EXPECT_EQ(bytes[14] >> 4, 1);               // UHS_SPEED_GRADE
        host.card->read_block_end(host.t);
        EXPECT_EQ(host.card->state(host.t), SdState::Transfer);
        EXPECT_EQ(host.card->bus_width(), one_bit ? 1 : 4);
    }
}

TEST(SdCard, ScriptedFaults) {
    uint8_t block[512] = {};
    {
        SCOPED_TRACE("CRC error at block 2 of a read");
        SdCardConfig config;
        // Blocks are counted since the card was made, and bring_to up to Transfer moves none, so
        // this is the second block of the CMD18 below. The fault hits that block alone; the third
        // is good again.
        config.crc_error_at_block = 2;
        Host host(config);
        host.bring_to(SdState::Transfer);
        host.cmd(18, 0);
        EXPECT_FALSE(host.card->read_block(host.t, block).crc_error);
        EXPECT_TRUE(host.card->read_block(host.t, block).crc_error);
        EXPECT_FALSE(host.card->read_block(host.t, block).crc_error);
    }
    {
        SCOPED_TRACE("the first write command fails: nothing written");
        SdCardConfig config;
        config.fail_write_at = 1;
        Host host(config);
        host.bring_to(SdState::Transfer);
        std::memset(block, 0x5A, sizeof block);
        host.cmd(24, 3);
        EXPECT_EQ(host.card->write_block(host.t, block, 512).token, sim::SdWriteToken::CrcError);
        // A refused block causes no programming, so the card is at once ready for the repeated
        // command. That one is number 2, which the script leaves alone.
        EXPECT_EQ(host.card->state(host.t), SdState::Transfer);
        uint8_t after[512];
        host.card->peek(3, 1, after);
        // A card in memory starts all zero, so 0x5A here would mean that the refused block was
        // stored.
        EXPECT_EQ(after[0], 0);
        host.cmd(24, 3);
        EXPECT_EQ(host.card->write_block(host.t, block, 512).token, sim::SdWriteToken::Accepted);
    }
    {
        SCOPED_TRACE("time-out: the card sends nothing for the failing command");
        SdCardConfig config;
        config.fail_read_at = 1;
        config.timeout_faults = true;
        Host host(config);
        host.bring_to(SdState::Transfer);
        host.cmd(17, 0);
        EXPECT_FALSE(host.card->read_block(host.t, block).sent);
        // CMD12 is legal in Data but not in Transfer, so this answer shows that the silent command
        // was still open. Without it the next CMD17 would be illegal.
        EXPECT_EQ(host.cmd(12).kind, SdResponseKind::R1b);  // the host stops it
        host.cmd(17, 0);
        EXPECT_TRUE(host.card->read_block(host.t, block).sent);
    }
    {
        SCOPED_TRACE("long busy at the second written block");
        SdCardConfig config;
        config.long_busy_at_block = 2;
        Host host(config);
        host.bring_to(SdState::Transfer);
        host.cmd(25, 0);
        EXPECT_EQ(host.card->write_block(host.t, block, 512).busy, config.write_block_busy);
        // Passes the first block's busy time so that the second block is accepted and counted as
        // number 2.
        host.t += config.write_block_busy;
        EXPECT_EQ(host.card->write_block(host.t, block, 512).busy, config.long_busy);
    }
    {
        SCOPED_TRACE("removal in the middle of a read, then insertion");
        Host host;
        host.bring_to(SdState::Transfer);
        host.cmd(18, 0);
        EXPECT_TRUE(host.card->read_block(host.t, block).sent);
        host.card->remove();
        EXPECT_FALSE(host.card->read_block(host.t, block).sent);
        EXPECT_EQ(host.cmd(12).kind, SdResponseKind::None);
        // Commands sent to an empty slot are logged too, with an outcome that tells them from
        // illegal ones, which also get no response.
        EXPECT_EQ(host.card->command_log().back().outcome, sim::SdOutcome::Absent);
        host.card->insert();
        EXPECT_EQ(host.card->state(host.t), SdState::Idle);
        // Insertion powers the card up with no address and no initialisation, so the whole
        // bring-up has to run again before CMD13 is answered.
        host.bring_to(SdState::Transfer);
        EXPECT_EQ(host.cmd(13, kRca).kind, SdResponseKind::R1);
    }
    {
        SCOPED_TRACE("the card dies at the second transfer command");
        SdCardConfig config;
        // Only read and write commands count, so the bring-up doesn't use up the number and the
        // second CMD17 is the one that kills the card.
        config.die_at = 2;
        Host host(config);
        host.bring_to(SdState::Transfer);
        EXPECT_EQ(host.cmd(17, 0).kind, SdResponseKind::R1);
        host.card->read_block_end(host.t);
        EXPECT_EQ(host.cmd(17, 0).kind, SdResponseKind::None);
        EXPECT_EQ(host.cmd(0).kind, SdResponseKind::None);
        EXPECT_TRUE(host.card->dead());
    }
}

TEST(SdCard, CommandLogKeepsStateAndOutcome) {
    Host host;
    host.cmd(0);
    host.cmd(1, 0xC0FF8000);
    host.cmd(8, kIfCond);
    const std::vector<sim::SdCommandRecord> log = host.card->command_log();
    ASSERT_EQ(log.size(), 3u);
    // CMD0 has no response by design and is logged as Silent. CMD1 gets none either but is
    // Illegal, and only that one raises illegal_commands.
    EXPECT_EQ(log[0].outcome, sim::SdOutcome::Silent);
    EXPECT_EQ(log[1].outcome, sim::SdOutcome::Illegal);
    EXPECT_EQ(log[1].index, 1);
    EXPECT_EQ(log[2].outcome, sim::SdOutcome::Answered);
    EXPECT_EQ(log[2].response, kIfCond);
    // The log keeps the state in which the command arrived.
    EXPECT_EQ(log[2].state, SdState::Idle);
    EXPECT_EQ(host.card->stats().illegal_commands, 1u);
}

// The eMMC personality: CMD1, a host-given address, the extended CSD and SWITCH.
TEST(SdCard, EmmcDevice) {
    SdCardConfig config;
    config.mmc = true;
    Host host(config, 4ull << 30);
    host.cmd(0);
    EXPECT_EQ(host.cmd(8, kIfCond).kind, SdResponseKind::None);  // no SEND_IF_COND
    EXPECT_EQ(host.cmd(55, 0).kind, SdResponseKind::None);       // no application commands
    host.cmd(0);
    EXPECT_EQ(host.cmd(1, 0xC0FF8000).value & sim::sd_ocr::kBusy, 0u);  // initialisation starts
    host.t += config.init_time;
    const sim::SdResponse ocr = host.cmd(1, 0xC0FF8000);
    ASSERT_EQ(ocr.kind, SdResponseKind::R3);
    // Bit 31 says that initialisation is complete and bit 30 that addresses count sectors,
    // together 0xC0 in the top byte.
    EXPECT_EQ(ocr.value >> 24, 0xC0u);  // ready, sector mode
    host.cmd(2);
    // Here the host chooses the address and the card just confirms it with an R1, where an SD card
    // would publish its own in an R6.
    EXPECT_EQ(host.cmd(3, 2u << 16).kind, SdResponseKind::R1);
    EXPECT_EQ(host.cmd(7, 2u << 16).kind, SdResponseKind::R1b);
    EXPECT_EQ(host.card->max_clock_hz(), SdCard::kMmcLegacyClockHz);
    // The same index that got no answer in idle now starts a data transfer, the extended CSD.
    ASSERT_EQ(host.cmd(8, 0).kind, SdResponseKind::R1);
    uint8_t ext[512];
    const sim::SdReadBlock b = host.card->read_block(host.t, ext);
    ASSERT_EQ(b.size, 512u);
    host.card->read_block_end(host.t);
    // The sector count is little-endian in bytes 212 to 215. 4 GiB / 512 = 8388608 = 0x00800000,
    // so only byte 214 is non-zero (0x80). The top byte is cast because shifting it as a signed
    // int could reach the sign bit.
    const uint32_t sectors = ext[212] | ext[213] << 8 | ext[214] << 16 | static_cast<uint32_t>(ext[215]) << 24;
    EXPECT_EQ(sectors, 8388608u);
    EXPECT_EQ(host.card->block_count(), sectors);

    // The argument is made of the access mode 03 (write byte), the byte index B7, the value 01 and
    // a zero byte. The two SWITCH commands after it differ only in the index.
    const sim::SdResponse width = host.cmd(6, 0x03B70100);
    EXPECT_EQ(width.kind, SdResponseKind::R1b);
    EXPECT_EQ(host.card->state(host.t), SdState::Programming);
    // SWITCH leaves the card in Programming, so its busy time has to pass before the next command
    // that needs Transfer.
    host.t += width.busy;
    EXPECT_EQ(host.card->bus_width(), 4);
    EXPECT_EQ(host.status() & kSwitchError, 0u);
    host.t += host.cmd(6, 0x03B90100).busy;
    EXPECT_EQ(host.card->max_clock_hz(), SdCard::kMmcHighSpeedClockHz);
    host.t += host.cmd(6, 0x03C80100).busy;  // a byte SWITCH may not write
    // A refused SWITCH is still answered; the failure shows only in the next status, and only
    // once.
    EXPECT_EQ(host.status() & kSwitchError, kSwitchError);
    EXPECT_EQ(host.status() & kSwitchError, 0u);
}

}  // namespace
