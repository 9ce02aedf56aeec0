// The SD/MMC host driver over the SDMMC1 model and the SD card model: bring-up, addressing, the DMA
// and bounce-buffer paths, the time limits and the card's faults.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chip.h"
#include "kelo/core/log.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_sdmmc.h"
#include "kelo_hal_sdmmc_i.h"
#include "kelo_test.h"
#include "sd_card.h"

namespace {

constexpr size_t kTimeoutMs = 10000;  // what the storage passes

std::string log_text(const sim::SdCard& card) {
    std::string text;
    for (const sim::SdCommandRecord& r : card.command_log()) {
        char line[96];
        std::snprintf(line, sizeof line, "%llu %sCMD%u(%08X) %s -> %d %08X\n",
                      static_cast<unsigned long long>(r.time / 1000), r.app ? "A" : "", r.index, r.argument,
                      sim::sd_state_name(r.state), static_cast<int>(r.outcome), r.response);
        text += line;
    }
    return text;
}

// The transfer commands (index and argument) the card saw.
std::vector<std::pair<unsigned, uint32_t>> transfers(const sim::SdCard& card) {
    std::vector<std::pair<unsigned, uint32_t>> out;
    for (const sim::SdCommandRecord& r : card.command_log())
        if (!r.app && (r.index == 17 || r.index == 18 || r.index == 24 || r.index == 25))
            out.emplace_back(r.index, r.argument);
    return out;
}

// Commands the card refused since its log was last cleared.
size_t illegal_commands(const sim::SdCard& card) {
    size_t n = 0;
    for (const sim::SdCommandRecord& r : card.command_log()) n += r.outcome == sim::SdOutcome::Illegal;
    return n;
}

// A fresh board with `card` in the slot; the body runs with the driver initialised (not the card).
struct Board {
    std::unique_ptr<sim::SdCard> card;
    sim::TaskRun run;

    explicit Board(const sim::SdCardConfig& config = {}, uint64_t bytes = 64ull << 20)
        : card(sim::SdCard::in_memory(bytes, config)) {}

    bool boot(const std::function<int32_t()>& body) {
        sim::chip().sdmmc1.attach(card.get());
        kelo_test::Options options;
        options.run.vector_table = kelo_hal_interrupt_vector_table();
        run = kelo_test::run(
            [&body] {
                kelo_log_set_level(KeloLogLevelDebug);  // the card-type findings too
                kelo_hal_sdmmc_init(false);
                return body();
            },
            options);
        sim::chip().sdmmc1.attach(nullptr);
        return run.returned;
    }
    bool logged(const std::string& line) const { return run.run.console.find(line) != std::string::npos; }
    std::string why() const {
        return run.run.reason + "\n" + run.run.console + "\n" + log_text(*card) + sim::bus::violations_text();
    }
};

TEST(SdmmcDriver, BringsUpAnSdCardAfterTheMmcAttemptWithinDefaultSpeed) {
    Board board;
    KeloHalSdInfo info{};
    static uint32_t bus_hz;
    ASSERT_TRUE(board.boot([&info] {
        if (!kelo_hal_sdmmc_init_card()) return 1;
        kelo_hal_sdmmc_get_card_info(&info);
        bus_hz = sim::chip().sdmmc1.bus_clock_hz();
        return kelo_hal_sd_alive() ? 0 : 2;
    })) << board.why();
    EXPECT_EQ(board.run.result, 0) << board.why();
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
    EXPECT_TRUE(board.logged("sdmmc_mmc_power_on failed with error 0x10000000")) << board.why();
    EXPECT_TRUE(board.logged("sdmmc_init_mmc failed")) << board.why();
    EXPECT_TRUE(board.logged("MMC init failed, trying SD card")) << board.why();
    EXPECT_TRUE(board.logged("Response to CMD8, assume SD card v2.x")) << board.why();
    EXPECT_EQ(info.logical_block_count, 131072u);
    EXPECT_EQ(info.logical_block_size, 512u);
    EXPECT_EQ(info.type, KeloHalSdTypeHCXC);
    EXPECT_EQ(info.version, KeloHalSdVersion2);
    // A high-capacity card reports high speed, but it runs at Default Speed until switched, which
    // this driver never does: the bus clock stays at 25 MHz, not 50.
    EXPECT_EQ(info.speed, KeloHalSdSpeedHigh);
    EXPECT_EQ(bus_hz, 25000000u);
    EXPECT_EQ(board.card->bus_width(), 4);
    EXPECT_EQ(info.manufacturer_id, 0x03);
    EXPECT_STREQ(info.oem_id, "SD");
    EXPECT_STREQ(info.product_name, "SC16G");
    EXPECT_EQ(info.product_revision_major, 8);
    EXPECT_EQ(info.product_revision_minor, 0);
    EXPECT_EQ(info.product_serial_number, 0x1A2B3C4Du);
    EXPECT_EQ(info.manufacturing_month, 6);
    EXPECT_EQ(info.manufacturing_year, 2024);
}

// Block transfers that succeed: commands, addressing and data on the card.
TEST(SdmmcDriver, AddressingAndTheDmaPaths) {
    struct Case {
        const char* name;
        bool high_capacity;
        bool version1;
        std::vector<std::pair<unsigned, uint32_t>> commands;  // for the transfers of the body below
    };
    const Case cases[] = {
        // Aligned buffer on the task stack: one multiple-block command each way; unaligned: one
        // single-block command per block, at the block's own address.
        {"high capacity: block numbers", true, false, {{25, 100}, {18, 100}, {17, 100}, {17, 101}, {17, 102}}},
        {"standard capacity: byte offsets", false, false,
         {{25, 100 * 512}, {18, 100 * 512}, {17, 100 * 512}, {17, 101 * 512}, {17, 102 * 512}}},
        {"version 1 card: standard capacity", false, true,
         {{25, 100 * 512}, {18, 100 * 512}, {17, 100 * 512}, {17, 101 * 512}, {17, 102 * 512}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SdCardConfig config;
        config.high_capacity = c.high_capacity;
        config.version1 = c.version1;
        Board board(config, 16ull << 20);
        static KeloHalSdInfo info;
        ASSERT_TRUE(board.boot([&board] {
            if (!kelo_hal_sdmmc_init_card()) return 1;
            kelo_hal_sdmmc_get_card_info(&info);
            board.card->clear_log();
            alignas(4) uint8_t out[3 * 512];  // on the task stack, where the DMA reaches
            alignas(4) uint8_t in[3 * 512 + 1];
            for (size_t i = 0; i < sizeof out; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
            if (!kelo_hal_sdmmc_write_blocks(out, 100, 3, kTimeoutMs)) return 2;
            if (!kelo_hal_sdmmc_read_blocks(in, 100, 3, kTimeoutMs)) return 3;
            if (std::memcmp(in, out, sizeof out) != 0) return 4;
            if (!kelo_hal_sdmmc_read_blocks(in + 1, 100, 3, kTimeoutMs)) return 5;
            if (std::memcmp(in + 1, out, sizeof out) != 0) return 6;
            return kelo_hal_sd_alive() ? 0 : 7;
        })) << board.why();
        EXPECT_EQ(board.run.result, 0) << board.why();
        EXPECT_EQ(transfers(*board.card), c.commands) << board.why();
        EXPECT_EQ(info.type, c.high_capacity ? KeloHalSdTypeHCXC : KeloHalSdTypeSC);
        EXPECT_EQ(info.version, c.version1 ? KeloHalSdVersion1 : KeloHalSdVersion2);
        EXPECT_EQ(info.speed, c.high_capacity ? KeloHalSdSpeedHigh : KeloHalSdSpeedNormal);
        EXPECT_EQ(board.logged("No response to CMD8, assume SD card v1.x"), c.version1);
        uint8_t medium[512];
        board.card->peek(101, 1, medium);
        EXPECT_EQ(medium[0], static_cast<uint8_t>(512 * 7 + 3));
        EXPECT_EQ(illegal_commands(*board.card), 0u) << board.why();
        EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
    }
}

TEST(SdmmcDriver, AnEmmcDeviceComesUpOnTheMmcPath) {
    sim::SdCardConfig config;
    config.mmc = true;
    Board board(config, 64ull << 20);
    static KeloHalSdInfo info;
    ASSERT_TRUE(board.boot([&board] {
        if (!kelo_hal_sdmmc_init_card()) return 1;
        kelo_hal_sdmmc_get_card_info(&info);
        board.card->clear_log();
        alignas(4) static uint8_t buffer[2 * 512];
        std::memset(buffer, 0x5A, sizeof buffer);
        if (!kelo_hal_sdmmc_write_blocks(buffer, 7, 2, kTimeoutMs)) return 2;
        return kelo_hal_sdmmc_read_blocks(buffer, 7, 2, kTimeoutMs) ? 0 : 3;
    })) << board.why();
    EXPECT_EQ(board.run.result, 0) << board.why();
    EXPECT_TRUE(board.logged("Found high capacity MMC")) << board.why();
    EXPECT_FALSE(board.logged("trying SD card")) << board.why();
    EXPECT_EQ(info.type, KeloHalSdTypeMMCHighCapacity);
    EXPECT_EQ(info.logical_block_count, 131072u);
    EXPECT_EQ(transfers(*board.card), (std::vector<std::pair<unsigned, uint32_t>>{{25, 7}, {18, 7}}));
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
}

// Cards that do not come up: the lines that say why, and the card not alive.
TEST(SdmmcDriver, BringUpFailures) {
    struct Case {
        const char* name;
        std::function<void(sim::SdCardConfig&)> fault;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"locked card", [](sim::SdCardConfig& c) { c.locked = true; },
         {"sdmmc_send_status_command failed with error 0x00000800", "sd_mmc_get_card_status failed",
          "SD card init failed"}},
        {"1-bit bus only", [](sim::SdCardConfig& c) { c.one_bit_only = true; },
         {"sdmmc_wide_bus_enable failed with error 0x04000000", "sdmmc_config_wide_bus_operation failed",
          "SD card init failed"}},
        {"never ready", [](sim::SdCardConfig& c) { c.never_ready = true; },
         {"sdmmc_power_on failed with error 0x01000000", "sdmmc_init_card failed", "SD card init failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SdCardConfig config;
        c.fault(config);
        Board board(config);
        ASSERT_TRUE(board.boot([] {
            if (kelo_hal_sdmmc_init_card()) return 1;
            return kelo_hal_sd_alive() ? 2 : 0;
        })) << board.why();
        EXPECT_EQ(board.run.result, 0) << board.why();
        for (const char* line : c.lines) EXPECT_TRUE(board.logged(line)) << line << "\n" << board.run.run.console;
    }
}

TEST(SdmmcDriver, NeverReadyGivesUpAfterTheLastOperatingConditionTry) {
    sim::SdCardConfig config;
    config.never_ready = true;
    Board board(config);
    ASSERT_TRUE(board.boot([] { return kelo_hal_sdmmc_init_card() ? 1 : 0; })) << board.why();
    // CMD0 and CMD1 of the MMC attempt; CMD0, CMD8 and APP_CMD; then the tries, APP_CMD and ACMD41 each.
    EXPECT_EQ(board.card->stats().commands, 5u + 2 * 65535u);
    EXPECT_EQ(board.card->command_log().back().index, 41);
}

// A transfer's errors: each fails the transfer with its lines; only an out-of-range request leaves the
// card alive. The request is one of 4 blocks at 100 unless the case says otherwise.
TEST(SdmmcDriver, TransferFailures) {
    struct Case {
        const char* name;
        bool write;
        uint32_t address;
        uint32_t count;
        std::function<void(sim::SdCard&)> fault;  // after the bring-up
        std::vector<const char*> lines;
        bool alive_after;
        size_t timeout_ms = kTimeoutMs;
    };
    const Case cases[] = {
        {"last block beyond the card", false, 131071, 2, nullptr, {"Address out of range"}, true},
        // Without care, 0xFFFFFFFF + 2 wraps to 1 and passes the check.
        {"address + count wraps", false, 0xFFFFFFFF, 2, nullptr, {"Address out of range"}, true},
        {"data CRC error", false, 100, 4, [](sim::SdCard& c) { c.config().crc_error_at_block = 2; },
         {"DMA operation error 0x00000002 for 4 blocks at 0x00000064"}, false},
        {"card sends nothing: the data timer runs out", false, 100, 4,
         [](sim::SdCard& c) {
             c.config().fail_read_at = static_cast<int64_t>(c.stats().read_commands) + 1;
             c.config().timeout_faults = true;
         },
         {"DMA operation error 0x00000008 for 4 blocks at 0x00000064"}, false},
        {"write protected", true, 100, 4, [](sim::SdCard& c) { c.config().write_protected = true; },
         {"sdmmc_write_blocks_dma failed with error 0x00000400",
          "sdmmc_write_blocks_dma call failed for 4 blocks at 0x00000064"},
         false},
        {"removed after bring-up", false, 100, 4, [](sim::SdCard& c) { c.remove(); },
         {"SDMMC_CmdReadSingle/MultiBlock failed with error 0x00000004",
          "sdmmc_read_blocks_dma call failed for 4 blocks at 0x00000064"},
         false},
        // Programming beyond the transfer's limit: not taken for done.
        {"still programming at the limit", true, 100, 4, [](sim::SdCard& c) { c.config().write_access = 400 * sim::kMilli; },
         {"sdmmc_wait_for_transfer_state failed after DMA for 4 blocks at 0x00000064"}, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        static const Case* current;
        current = &c;
        ASSERT_TRUE(board.boot([&board] {
            if (!kelo_hal_sdmmc_init_card()) return 1;
            if (current->fault) current->fault(*board.card);
            alignas(4) static uint8_t buffer[4 * 512];
            const bool ok = current->write
                                ? kelo_hal_sdmmc_write_blocks(buffer, current->address, current->count, current->timeout_ms)
                                : kelo_hal_sdmmc_read_blocks(buffer, current->address, current->count, current->timeout_ms);
            if (ok) return 2;
            return kelo_hal_sd_alive() == current->alive_after ? 0 : 3;
        })) << board.why();
        EXPECT_EQ(board.run.result, 0) << board.why();
        for (const char* line : c.lines) EXPECT_TRUE(board.logged(line)) << line << "\n" << board.run.run.console;
    }
}

// Waits the card's own limits allow: a write busy of 240 ms (within SD's 250 ms, beyond a data timer
// of 5,000,000 clocks at 25 MHz), and programming after STOP_TRANSMISSION that outlasts the data timer
// (but not the transfer's limit) before the next command may go out.
TEST(SdmmcDriver, LongBusyWithinTheLimitsIsWaitedFor) {
    Board board;
    ASSERT_TRUE(board.boot([&board] {
        if (!kelo_hal_sdmmc_init_card()) return 1;
        board.card->clear_log();
        alignas(4) static uint8_t buffer[4 * 512];
        board.card->config().long_busy_at_block = 1;  // the first block moved since the card was made
        board.card->config().long_busy = 240 * sim::kMilli;
        if (!kelo_hal_sdmmc_write_blocks(buffer, 10, 1, kTimeoutMs)) return 2;
        board.card->config().write_access = 400 * sim::kMilli;
        if (!kelo_hal_sdmmc_write_blocks(buffer, 20, 4, kTimeoutMs)) return 3;
        if (!kelo_hal_sdmmc_read_blocks(buffer, 20, 4, kTimeoutMs)) return 4;
        return kelo_hal_sd_alive() ? 0 : 5;
    })) << board.why();
    EXPECT_EQ(board.run.result, 0) << board.why();
    EXPECT_EQ(illegal_commands(*board.card), 0u) << board.why();
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
}

// The card vanishes between the end of a multiple-block read's data and its STOP_TRANSMISSION: the
// interrupt reports the data done and the stop failed together, and the transfer fails.
TEST(SdmmcDriver, DoneAndErrorTogetherIsAFailure) {
    // First run: when the stop reaches the card, counted from the read command.
    sim::Nanos stop_after = 0;
    {
        Board board;
        static sim::Nanos read_at;
        ASSERT_TRUE(board.boot([&board] {
            if (!kelo_hal_sdmmc_init_card()) return 1;
            board.card->config().on_command = [](bool, uint64_t, uint32_t, uint64_t) { read_at = sim::now(); };
            alignas(4) static uint8_t buffer[8 * 512];
            return kelo_hal_sdmmc_read_blocks(buffer, 0, 8, kTimeoutMs) ? 0 : 2;
        })) << board.why();
        ASSERT_EQ(board.run.result, 0) << board.why();
        for (const sim::SdCommandRecord& r : board.card->command_log())
            if (r.index == 12 && !r.app) stop_after = r.time - read_at;
        ASSERT_GT(stop_after, 0);
    }
    Board board;
    ASSERT_TRUE(board.boot([&board, stop_after] {
        if (!kelo_hal_sdmmc_init_card()) return 1;
        sim::SdCard* card = board.card.get();
        card->config().on_command = [card, stop_after](bool, uint64_t, uint32_t, uint64_t) {
            sim::schedule_at(sim::now() + stop_after - 100, [card] { card->remove(); });
        };
        alignas(4) static uint8_t buffer[8 * 512];
        if (kelo_hal_sdmmc_read_blocks(buffer, 0, 8, kTimeoutMs)) return 2;
        return kelo_hal_sd_alive() ? 3 : 0;
    })) << board.why();
    EXPECT_EQ(board.run.result, 0) << board.why();
    EXPECT_EQ(board.card->stats().bytes_read, 8u * 512) << board.why();  // the data itself arrived
    EXPECT_TRUE(board.logged("DMA operation error 0x00000004 for 8 blocks at 0x00000000")) << board.why();
}

TEST(SdmmcDriver, ClockAndDataTimerFollowTheCardsLimits) {
    // Within Default Speed's 25 MHz from the 100 MHz kernel clock, and identification at 400 kHz.
    EXPECT_EQ(kelo_hal_sdmmc_clock_divider(100000000, 25000000), 2u);
    EXPECT_EQ(kelo_hal_sdmmc_clock_divider(100000000, 400000), 125u);
    EXPECT_EQ(kelo_hal_sdmmc_clock_divider(100000000, 30000000), 2u);  // rounds down the clock, not up
    EXPECT_EQ(kelo_hal_sdmmc_clock_divider(48000000, 52000000), 0u);
    // The data timer covers SD's write busy of 250 ms (5,000,000 clocks would not at 25 or 50 MHz).
    EXPECT_GE(kelo_hal_sdmmc_data_timeout(25000000, true), 25000000u / 4);
    EXPECT_GE(kelo_hal_sdmmc_data_timeout(50000000, true), 50000000u / 4);
}

}  // namespace
