#include "sd_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

SdCard::SdCard(uint64_t blocks, const SdCardConfig& config) : blocks_(blocks), config_(config) {}

SdCard::~SdCard() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<SdCard> SdCard::open_image(const std::string& path, const SdCardConfig& config, std::string* error) {
    // A write-protected card never writes: its image may be a read-only file.
    const int fd = ::open(path.c_str(), (config.write_protected ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 || st.st_size % kBlockSize != 0) {
        ::close(fd);
        *error = path + ": not a card image (a regular file whose size is a non-zero multiple of 512 bytes)";
        return nullptr;
    }
    std::unique_ptr<SdCard> card(new SdCard(static_cast<uint64_t>(st.st_size) / kBlockSize, config));
    card->fd_ = fd;
    return card;
}

std::unique_ptr<SdCard> SdCard::in_memory(uint64_t bytes, const SdCardConfig& config) {
    return std::unique_ptr<SdCard>(new SdCard(bytes / kBlockSize, config));
}

bool SdCard::power_up() {
    stats_.init_count++;
    return inserted_ && !dead_;
}

Nanos SdCard::data_time(uint32_t count) const {
    return static_cast<Nanos>(count) * kBlockSize * kSecond / config_.bus_bytes_per_second;
}

SdCardResult SdCard::check(bool write, uint64_t block, uint32_t count) {
    const uint64_t number = write ? ++stats_.write_commands : ++stats_.read_commands;
    if (config_.on_command) config_.on_command(write, block, count, number);
    const uint64_t all = stats_.read_commands + stats_.write_commands;
    if (config_.die_at >= 0 && all >= static_cast<uint64_t>(config_.die_at)) dead_ = true;
    if (!inserted_ || dead_) return SdCardResult::NoResponse;
    if (block > blocks_ || count > blocks_ - block) return SdCardResult::OutOfRange;
    const int64_t fail_at = write ? config_.fail_write_at : config_.fail_read_at;
    if (fail_at >= 0 && number == static_cast<uint64_t>(fail_at))
        return config_.timeout_faults ? SdCardResult::DataTimeout : SdCardResult::DataCrc;
    if (write && config_.write_protected) return SdCardResult::WriteProtected;
    return SdCardResult::Ok;
}

SdCardResult SdCard::read(uint64_t block, uint32_t count, uint8_t* out, Nanos* duration) {
    *duration = 0;
    const SdCardResult result = check(false, block, count);
    if (result == SdCardResult::NoResponse || result == SdCardResult::OutOfRange) return result;
    *duration = config_.read_access + data_time(count);
    if (result != SdCardResult::Ok) return result;
    peek(block, count, out);
    stats_.bytes_read += static_cast<uint64_t>(count) * kBlockSize;
    return SdCardResult::Ok;
}

SdCardResult SdCard::write(uint64_t block, uint32_t count, const uint8_t* data, Nanos* duration) {
    *duration = 0;
    const SdCardResult result = check(true, block, count);
    if (result == SdCardResult::NoResponse || result == SdCardResult::OutOfRange) return result;
    *duration = data_time(count) + config_.write_access;
    if (result != SdCardResult::Ok) return result;
    poke(block, count, data);
    stats_.bytes_written += static_cast<uint64_t>(count) * kBlockSize;
    return SdCardResult::Ok;
}

void SdCard::peek(uint64_t block, uint32_t count, uint8_t* out) const {
    if (fd_ >= 0) {
        const size_t bytes = static_cast<size_t>(count) * kBlockSize;
        const ssize_t got = ::pread(fd_, out, bytes, static_cast<off_t>(block * kBlockSize));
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

void SdCard::poke(uint64_t block, uint32_t count, const uint8_t* data) {
    if (fd_ >= 0) {
        const size_t bytes = static_cast<size_t>(count) * kBlockSize;
        size_t done = 0;
        while (done < bytes) {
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
