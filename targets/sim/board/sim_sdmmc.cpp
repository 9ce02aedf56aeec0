// The SD/MMC host operations of the board layer over the virtual board's SD card model. The card is
// driven as the chip's driver drives SDMMC1: MMC power-up first (an SD card does not answer it), then
// the SD sequence, 4-bit bus; block transfers go straight to the card when the buffer is 4-byte aligned
// and one block at a time through a bounce buffer otherwise, and the waiting thread busy-polls, so the
// transfer's modelled time passes on the calling thread. The log lines are the driver's.
#include <cstring>

#include "fatfs/ff_gen_drv.h"
#include "kelo/core/check.h"
#include "kelo/core/log.h"
#include "kelo_hal_sdmmc.h"
#include "sd_card.h"
#include "sim_board.h"

#define TAG "KeloHalSDMMC"

namespace {

struct SdMmc {
    KeloHalSdInfo info;
    bool card_alive;
};

SdMmc g_sdmmc;
sim::SdCard* g_card = nullptr;

constexpr sim::Nanos kSupplySettle = 135 * sim::kMilli;
constexpr sim::Nanos kCommandTime = 2 * sim::kMicro;     // command and response at 25 MHz
constexpr sim::Nanos kNoResponse = 3 * sim::kMicro;      // 64 clocks without a response at 400 kHz... and then some
constexpr sim::Nanos kLowSpeedStart = 185 * sim::kMicro; // 74 clocks at 400 kHz

void copy_text(char* dst, const char* src, size_t n) {
    std::memset(dst, 0, n);
    std::memcpy(dst, src, strnlen(src, n - 1));
}

bool mmc_sequence() {
    sim::busy_wait(kLowSpeedStart);
    // CMD0, then CMD1: an SD card (or an empty slot) never answers CMD1.
    sim::busy_wait(kCommandTime + kNoResponse);
    KELO_LOG_E(TAG, "sdmmc_mmc_power_on failed with error 0x%08lx", static_cast<unsigned long>(KeloHalSdErrorUnsupportedFeature));
    KELO_LOG_E(TAG, "sdmmc_init_mmc failed");
    return false;
}

bool sd_sequence() {
    sim::busy_wait(kLowSpeedStart);
    if (g_card == nullptr || !g_card->power_up()) {
        // CMD8 unanswered: a version 1 card is assumed, then APP_CMD goes unanswered too.
        sim::busy_wait(2 * (kCommandTime + kNoResponse));
        KELO_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
        KELO_LOG_E(TAG, "sdmmc_power_on failed with error 0x%08lx", static_cast<unsigned long>(KeloHalSdErrorCmdRspTimeout));
        KELO_LOG_E(TAG, "sdmmc_init_card failed");
        return false;
    }
    KELO_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
    const sim::SdCardConfig& c = g_card->config();
    sim::busy_wait(c.init_time);
    KeloHalSdInfo& info = g_sdmmc.info;
    std::memset(&info, 0, sizeof info);
    const uint64_t blocks = g_card->block_count();
    info.logical_block_count = blocks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(blocks);
    info.logical_block_size = sim::SdCard::kBlockSize;
    info.version = KeloHalSdVersion2;
    info.type = c.high_capacity ? KeloHalSdTypeHCXC : KeloHalSdTypeSC;
    info.speed = c.high_capacity ? KeloHalSdSpeedHigh : KeloHalSdSpeedNormal;
    info.manufacturer_id = c.manufacturer_id;
    copy_text(info.oem_id, c.oem_id, sizeof info.oem_id);
    copy_text(info.product_name, c.product_name, sizeof info.product_name);
    info.product_revision_major = c.revision_major;
    info.product_revision_minor = c.revision_minor;
    info.product_serial_number = c.serial_number;
    info.manufacturing_month = c.manufacturing_month;
    info.manufacturing_year = c.manufacturing_year;
    // CMD2, CMD3, CMD9, CMD7, CMD16, ACMD13, ACMD51, ACMD6, CMD16, CMD13.
    sim::busy_wait(12 * kCommandTime);
    return true;
}

void fail_transfer(bool write, uint32_t count, uint32_t address) {
    KELO_LOG_E(TAG, write ? "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx"
                          : "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx",
               static_cast<unsigned long>(count), static_cast<unsigned long>(address));
}

// One command of `count` blocks; false ends the whole transfer.
bool transfer(bool write, uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    kelo_check(g_card != nullptr);
    sim::Nanos duration = 0;
    const sim::SdCardResult result = write ? g_card->write(address, count, buffer, &duration)
                                           : g_card->read(address, count, buffer, &duration);
    sim::busy_wait(kCommandTime);
    switch (result) {
        case sim::SdCardResult::Ok:
            sim::busy_wait(duration);
            return true;
        case sim::SdCardResult::NoResponse:
        case sim::SdCardResult::OutOfRange:
            sim::busy_wait(kNoResponse);
            if (write)
                KELO_LOG_E(TAG, "sdmmc_write_blocks_dma failed with error 0x%08lx", static_cast<unsigned long>(KeloHalSdErrorCmdRspTimeout));
            else
                KELO_LOG_E(TAG, "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08lx", static_cast<unsigned long>(KeloHalSdErrorCmdRspTimeout));
            fail_transfer(write, count, address);
            return false;
        case sim::SdCardResult::DataCrc:
        case sim::SdCardResult::WriteProtected:
            sim::busy_wait(duration);
            KELO_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx",
                       static_cast<unsigned long>(result == sim::SdCardResult::DataCrc ? KeloHalSdErrorDataCrcFail : KeloHalSdErrorWriteProtViolation),
                       static_cast<unsigned long>(count), static_cast<unsigned long>(address));
            return false;
        case sim::SdCardResult::DataTimeout:
            sim::busy_wait(static_cast<sim::Nanos>(timeout_ms) * sim::kMilli);
            KELO_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx", static_cast<unsigned long>(count),
                       static_cast<unsigned long>(address));
            return false;
    }
    return false;
}

bool blocks(bool write, uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    if (count == 0) return true;
    if (static_cast<uint64_t>(address) + count > g_sdmmc.info.logical_block_count) {
        KELO_LOG_E(TAG, "Address out of range");
        return false;
    }
    alignas(4) uint8_t bounce[sim::SdCard::kBlockSize];
    while (count > 0) {
        bool ok;
        uint32_t done;
        if (reinterpret_cast<uintptr_t>(buffer) % 4 == 0) {
            ok = transfer(write, buffer, address, count, timeout_ms);
            done = count;
        } else {
            if (write) std::memcpy(bounce, buffer, sizeof bounce);
            ok = transfer(write, bounce, address, 1, timeout_ms);
            if (ok && !write) std::memcpy(buffer, bounce, sizeof bounce);
            done = 1;
        }
        if (!ok) {
            g_sdmmc.card_alive = false;
            return false;
        }
        buffer += static_cast<size_t>(done) * sim::SdCard::kBlockSize;
        address += done;
        count -= done;
    }
    return true;
}

}  // namespace

extern "C" {

void kelo_hal_sdmmc_init(bool) {
    g_sdmmc.card_alive = false;
    KELO_LOG_I(TAG, "Init OK");
}

bool kelo_hal_sdmmc_init_card(void) {
    g_sdmmc.card_alive = false;
    sim::busy_wait(kSupplySettle);
    if (!mmc_sequence()) {
        KELO_LOG_E(TAG, "MMC init failed, trying SD card");
        if (!sd_sequence()) {
            KELO_LOG_E(TAG, "SD card init failed");
            return false;
        }
    }
    g_sdmmc.card_alive = true;
    return true;
}

bool kelo_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    return blocks(false, buffer, address, count, timeout_ms);
}

bool kelo_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    // The bytes are only read on this path.
    return blocks(true, const_cast<uint8_t*>(buffer), address, count, timeout_ms);
}

bool kelo_hal_sdmmc_get_card_info(KeloHalSdInfo* info) {
    kelo_check(info != nullptr);
    *info = g_sdmmc.info;
    return true;
}

bool kelo_hal_sd_alive(void) { return g_sdmmc.card_alive; }

}  // extern "C"

namespace sim {

void sdmmc_attach(SdCard* card) { g_card = card; }

SdCard* sdmmc_card() { return g_card; }

void sdmmc_power_on_reset() {
    std::memset(&g_sdmmc, 0, sizeof g_sdmmc);
    // The FAT library's driver table is static data of the image, which the chip clears at reset; on
    // the virtual board it lives in the host process, so it is cleared here.
    char root[4] = "0:/";
    for (char volume = '0'; volume < '0' + FF_VOLUMES; ++volume) {
        root[0] = volume;
        while (FATFS_UnLinkDriver(root) == 0) {
        }
    }
}

}  // namespace sim
