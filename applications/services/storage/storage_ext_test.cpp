// The SD back-end's block glue over the virtual board's SD/MMC host and card model, the result mapping,
// and the RTC the storage stamps with.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fatfs/diskio.h"
#include "fatfs/ff.h"
#include "kelo_hal_rtc.h"
#include "kelo_hal_sdmmc.h"
#include "kelo_test.h"
#include "sd_card.h"
#include "sim_board.h"
#include "chip.h"
#include "storages/storage_ext.h"

namespace {

// Runs `body` on a fresh board with `card` in the slot, the back-end registered for both volumes and
// the card brought up.
sim::TaskRun with_card(sim::SdCard* card, const std::function<int32_t()>& body) {
    // The controller is reset before the card goes in, so each test starts without the state the
    // previous one left in this process.
    sim::sdmmc_power_on_reset();
    sim::sdmmc_attach(card);
    return kelo_test::run([&body] {
        kelo_hal_sdmmc_init(false);
        // Static, so these outlive the task body and are reused by the next test; the init calls
        // clear what that test left.
        static StorageData bkp, ext;
        storage_data_init(&bkp);
        storage_data_init(&ext);
        storage_ext_init(&bkp, 0);
        storage_ext_init(&ext, 1);
        if (storage_ext_init_bsp() != FSE_OK) return -1;
        return body();
    });
}

}  // namespace

TEST(StorageExtGlue, AlignedBuffersMoveInOneCommandUnalignedOnesBlockByBlock) {
    // 8 MiB at 512 bytes a block gives 16384 blocks, numbered 0 to 16383.
    auto card = sim::SdCard::in_memory(8 << 20);
    std::vector<uint8_t> pattern(8 * 512);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 13);
    card->poke(100, 8, pattern.data());
    sim::SdCard* c = card.get();
    const sim::TaskRun run = with_card(c, [c, &pattern] {
        // The alignment makes buffer + 1 certain to be unaligned, and the 4 spare bytes leave room
        // for the 4096 bytes read there.
        alignas(4) static uint8_t buffer[8 * 512 + 4];
        // Counts are taken relative to this point, so reads made while the card came up do not
        // matter.
        const uint64_t before = c->stats().read_commands;
        EXPECT_EQ(disk_read(0, buffer, 100, 8), RES_OK);
        EXPECT_EQ(c->stats().read_commands - before, 1u);
        EXPECT_EQ(std::memcmp(buffer, pattern.data(), pattern.size()), 0);
        EXPECT_EQ(disk_read(0, buffer + 1, 100, 8), RES_OK);
        // One command for the aligned read plus eight for the unaligned one, a command for each
        // block.
        EXPECT_EQ(c->stats().read_commands - before, 9u);
        EXPECT_EQ(std::memcmp(buffer + 1, pattern.data(), pattern.size()), 0);
        // Unaligned writes go through the bounce buffer too.
        EXPECT_EQ(disk_write(0, buffer + 1, 200, 2), RES_OK);
        // Two unaligned blocks make two commands. There is no starting count here, so this also
        // expects the bring-up to have written nothing.
        EXPECT_EQ(c->stats().write_commands, 2u);
        DWORD sectors = 0;
        EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
        EXPECT_EQ(sectors, 16384u);
        // Beyond the card: refused without touching it; the card stays alive.
        EXPECT_EQ(disk_read(0, buffer, 16380, 8), RES_ERROR);
        EXPECT_TRUE(kelo_hal_sd_alive());
        // The refused read began inside the card but would have ended at block 16387, past the
        // last one at 16383. The count staying at 9 shows that no command was sent for the part
        // that does fit.
        EXPECT_EQ(c->stats().read_commands - before, 9u);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
    EXPECT_NE(run.run.console.find("Address out of range"), std::string::npos);
}

TEST(StorageExtGlue, TimeoutMakesTheCardNotReadyUntilBroughtUpAgain) {
    sim::SdCardConfig config;
    // The fault hits the second read: the first disk_read below passes and the next one fails, so
    // the bring-up must not use up the count.
    config.fail_read_at = 2;
    config.timeout_faults = true;
    auto card = sim::SdCard::in_memory(8 << 20, config);
    const sim::TaskRun run = with_card(card.get(), [] {
        alignas(4) static uint8_t buffer[512];
        EXPECT_EQ(disk_read(0, buffer, 0, 1), RES_OK);
        // Simulated time, so the limits checked below do not depend on the speed of the host.
        const sim::Nanos start = sim::now();
        EXPECT_EQ(disk_read(0, buffer, 0, 1), RES_ERROR);
        // The controller's data timer gives up at the card's read limit (100 ms), well before the
        // transfer's own limit of 10 s.
        EXPECT_GE(sim::now() - start, 100 * sim::kMilli);
        EXPECT_LT(sim::now() - start, 10 * sim::kSecond);
        EXPECT_FALSE(kelo_hal_sd_alive());
        EXPECT_EQ(disk_status(0) & STA_NOINIT, STA_NOINIT);
        // The failed read itself gave RES_ERROR; from then on calls are turned away with
        // RES_NOTRDY until the card is brought up again. The buffer is just a place for an answer
        // that does not come.
        EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, buffer), RES_NOTRDY);
        // Bringing the card up again clears the not-ready state, and as the fault was set for one
        // read only, the next read succeeds.
        EXPECT_TRUE(kelo_hal_sdmmc_init_card());
        EXPECT_EQ(disk_read(0, buffer, 0, 1), RES_OK);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
    // The block count and address in the message are the arguments of the failed disk_read.
    EXPECT_NE(run.run.console.find("DMA operation error 0x00000008 for 1 blocks at 0x00000000"), std::string::npos)
        << run.run.console;
}

TEST(StorageExtGlue, CardInformationComesFromTheCard) {
    sim::SdCardConfig config;
    config.manufacturer_id = 0x1B;
    // Six bytes are the five letters and the terminating null, which the string comparison at the
    // end relies on.
    std::memcpy(config.product_name, "EB1QT", 6);
    config.manufacturing_month = 11;
    config.manufacturing_year = 2023;
    auto card = sim::SdCard::in_memory(64 << 20, config);
    KeloHalSdInfo info{};
    const sim::TaskRun run = with_card(card.get(), [&info] {
        kelo_hal_sdmmc_get_card_info(&info);
        return 0;
    });
    // An assertion rather than an expectation: if the run stopped early, info would still be all
    // zeros and the checks below would only add noise.
    ASSERT_TRUE(run.returned);
    // 64 MiB divided by 512 bytes a block.
    EXPECT_EQ(info.logical_block_count, 131072u);
    EXPECT_EQ(info.logical_block_size, 512u);
    EXPECT_EQ(info.type, KeloHalSdTypeHCXC);
    EXPECT_EQ(info.manufacturer_id, 0x1B);
    EXPECT_STREQ(info.product_name, "EB1QT");
    EXPECT_EQ(info.manufacturing_month, 11);
    EXPECT_EQ(info.manufacturing_year, 2023);
}

// Several FatFs results share one storage error, so the mapping cannot be reversed; a missing
// file, a missing path and a missing filesystem all become FSE_NOT_EXIST. The FRESULT is printed
// on failure to show which row broke.
TEST(StorageExt, FatFsResultsMapToStorageErrors) {
    const struct {
        FRESULT result;
        FS_Error error;
    } cases[] = {
        {FR_OK, FSE_OK},
        {FR_NOT_READY, FSE_NOT_READY},
        {FR_NO_FILE, FSE_NOT_EXIST},
        {FR_NO_PATH, FSE_NOT_EXIST},
        {FR_NO_FILESYSTEM, FSE_NOT_EXIST},
        {FR_INVALID_NAME, FSE_INVALID_NAME},
        {FR_DENIED, FSE_DENIED},
        {FR_EXIST, FSE_EXIST},
        {FR_INVALID_OBJECT, FSE_INVALID_PARAMETER},
        {FR_INVALID_PARAMETER, FSE_INVALID_PARAMETER},
        {FR_DISK_ERR, FSE_INTERNAL},
        {FR_WRITE_PROTECTED, FSE_INTERNAL},
        {FR_TOO_MANY_OPEN_FILES, FSE_INTERNAL},
    };
    for (const auto& c : cases) EXPECT_EQ(storage_ext_parse_error(c.result), c.error) << c.result;
}

TEST(StorageRtc, FirstStartUpShows2025AndTheCalendarFollowsSimulatedTime) {
    // Without this, a calendar set by an earlier test in the process could survive and the
    // start-up would not count as the first.
    sim::backup_domain_power_loss();
    DateTime first{}, later{};
    uint32_t stamp = 0;
    const sim::TaskRun run = kelo_test::run([&] {
        kelo_hal_rtc_init_early();
        kelo_hal_rtc_init();
        kelo_hal_rtc_get_datetime(&first);
        // One hour, one minute and a second after the calendar was set (its set-up takes a fraction of
        // a millisecond; the delay adds a tick).
        kelo_delay_ms(3661 * 1000);
        kelo_hal_rtc_get_datetime(&later);
        stamp = kelo_hal_rtc_get_timestamp();
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_EQ(first.year, 2025);
    EXPECT_EQ(first.month, 1);
    EXPECT_EQ(first.day, 1);
    // 1 January 2025 was a Wednesday, so weekdays count from Monday as 1.
    EXPECT_EQ(first.weekday, 3);
    EXPECT_EQ(first.hour, 0);
    EXPECT_EQ(later.day, 1);
    EXPECT_EQ(later.hour, 1);
    EXPECT_EQ(later.minute, 1);
    EXPECT_EQ(later.second, 1);
    // 1735689600 is 2025-01-01 00:00:00 UTC in Unix time, and 3661 is 3600 + 60 + 1 seconds.
    EXPECT_EQ(stamp, 1735689600u + 3661u);
    // Leap years: 2024-03-01 00:00:00 UTC.
    const DateTime march = {0, 0, 0, 1, 3, 2024, 5};
    // 1 January 2024 is 1704067200, and 31 + 29 days add 5184000 seconds; leaving out 29 February
    // would give a value 86400 too small.
    EXPECT_EQ(kelo_hal_rtc_datetime_to_timestamp(&march), 1709251200u);
}
