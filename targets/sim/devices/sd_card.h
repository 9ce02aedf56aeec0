// The virtual board's SD card: blocks of 512 bytes backed by a disk-image file or by memory, the card's
// identification record, modelled transfer time, removal and insertion, and scripted faults.
//
// Shaped after littlefs's emulated block device: one config record holds the identity, the timing and
// the test hooks; counters record what the firmware did to the card.
//
//   sim::SdCardConfig config;
//   config.fail_write_at = 3;  // the third write command fails with a data CRC error
//   auto card = sim::SdCard::open_image("card.img", config, &error);
//   sim::sdmmc_attach(card.get());
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim_cpu.h"

namespace sim {

struct SdCardConfig {
    // Identification (CID). Cards above 2 GiB are high capacity (block addressed).
    uint8_t manufacturer_id = 0x03;
    char oem_id[3] = "SD";
    char product_name[6] = "SC16G";
    uint8_t revision_major = 8;
    uint8_t revision_minor = 0;
    uint32_t serial_number = 0x1A2B3C4D;
    uint8_t manufacturing_month = 6;
    uint16_t manufacturing_year = 2024;
    bool high_capacity = true;

    // Timing of one read or write command: a fixed access time plus the data at the bus rate.
    Nanos read_access = 100 * kMicro;
    Nanos write_access = 250 * kMicro;  // programming busy time after the data
    uint64_t bus_bytes_per_second = 20'000'000;  // 4-bit bus at 50 MHz, less the protocol's share
    Nanos init_time = 20 * kMilli;               // power-up to ready (ACMD41 loop)

    // Scripted faults. Operations are counted from 1 per kind since the card was made.
    int64_t fail_read_at = -1;   // this read command fails (data CRC error), the others work
    int64_t fail_write_at = -1;  // this write command fails; nothing of it reaches the card
    int64_t die_at = -1;         // from this command on (reads and writes together) the card never answers
    bool timeout_faults = false; // failing commands time out instead of reporting a CRC error
    bool write_protected = false;
    // Runs before each transfer command with (is_write, block, count, command number); may change the card.
    std::function<void(bool, uint64_t, uint32_t, uint64_t)> on_command;
};

struct SdCardStats {
    uint64_t read_commands = 0;
    uint64_t write_commands = 0;
    uint64_t bytes_read = 0;
    uint64_t bytes_written = 0;
    uint64_t init_count = 0;
};

enum class SdCardResult : uint8_t {
    Ok,
    NoResponse,   // no card, or a dead card: the command is not answered
    DataCrc,      // the data phase failed
    DataTimeout,  // the data phase never ended
    WriteProtected,
    OutOfRange,
};

class SdCard {
public:
    static constexpr uint32_t kBlockSize = 512;

    // A card over an existing image file (its size must be a multiple of 512). Writes go to the file; a
    // write-protected card opens it read-only.
    static std::unique_ptr<SdCard> open_image(const std::string& path, const SdCardConfig& config, std::string* error);
    // A card of `bytes` in memory, all zero (sparse: only written blocks take host memory).
    static std::unique_ptr<SdCard> in_memory(uint64_t bytes, const SdCardConfig& config = {});
    ~SdCard();
    SdCard(const SdCard&) = delete;
    SdCard& operator=(const SdCard&) = delete;

    uint64_t block_count() const { return blocks_; }
    SdCardConfig& config() { return config_; }
    const SdCardStats& stats() const { return stats_; }

    bool inserted() const { return inserted_; }
    void remove() { inserted_ = false; }
    void insert() { inserted_ = true; }
    bool dead() const { return dead_; }
    void kill() { dead_ = true; }
    // Answers the power-up sequence: true when a working card is in the slot.
    bool power_up();

    // One read or write command of `count` blocks. `duration` receives the modelled time the command
    // takes on the bus (the caller spends it). Host code only: no allocation on these paths.
    SdCardResult read(uint64_t block, uint32_t count, uint8_t* out, Nanos* duration);
    SdCardResult write(uint64_t block, uint32_t count, const uint8_t* data, Nanos* duration);

    // Direct access for tests (no timing, no faults, no counters).
    void peek(uint64_t block, uint32_t count, uint8_t* out) const;
    void poke(uint64_t block, uint32_t count, const uint8_t* data);

private:
    SdCard(uint64_t blocks, const SdCardConfig& config);
    Nanos data_time(uint32_t count) const;
    SdCardResult check(bool write, uint64_t block, uint32_t count);

    uint64_t blocks_;
    SdCardConfig config_;
    SdCardStats stats_;
    int fd_ = -1;
    std::map<uint64_t, std::vector<uint8_t>> memory_;  // block -> 512 bytes, for memory cards
    bool inserted_ = true;
    bool dead_ = false;
};

}  // namespace sim
