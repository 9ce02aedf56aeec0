// The SD/MMC host driver over the SDMMC1 model and the SD card model: bring-up, addressing, the DMA
// and bounce-buffer paths, the time limits and the card's faults.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chip.h"
#include "kelo/core/memmgr.h"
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

// Runs `body` on a fresh board with `card` in the slot and the driver initialised (not the card).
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
                kelo_hal_sdmmc_init(false);
                return body();
            },
            options);
        sim::chip().sdmmc1.attach(nullptr);
        return run.returned;
    }
    std::string why() const { return run.run.reason + "\n" + run.run.console + "\n" + log_text(*card) + sim::bus::violations_text(); }
};

TEST(SdmmcDriver, BringsUpAnSdCardAfterTheMmcAttempt) {
    Board board;
    KeloHalSdInfo info{};
    ASSERT_TRUE(board.boot([&info] {
        if (!kelo_hal_sdmmc_init_card()) return 1;
        kelo_hal_sdmmc_get_card_info(&info);
        return kelo_hal_sd_alive() ? 0 : 2;
    })) << board.why();
    EXPECT_EQ(board.run.result, 0) << board.why();
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
    EXPECT_EQ(info.logical_block_count, 131072u);
    EXPECT_EQ(info.type, KeloHalSdTypeHCXC);
    EXPECT_EQ(info.version, KeloHalSdVersion2);
    EXPECT_EQ(info.speed, KeloHalSdSpeedHigh);
    EXPECT_STREQ(info.oem_id, "SD");
    EXPECT_STREQ(info.product_name, "SC16G");
    EXPECT_EQ(info.manufacturing_year, 2024);
    std::printf("%s", board.why().c_str());
}

}  // namespace
