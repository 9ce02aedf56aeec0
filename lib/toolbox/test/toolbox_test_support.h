// Test support for the toolbox: the image booted on a virtual card partitioned by the firmware, with a
// client task that talks to the storage service, and host helpers for fixtures (files, GNU tar, heatshrink).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sd_card.h"
#include "storage.h"

namespace toolbox_test {

using Bytes = std::vector<uint8_t>;

// A fresh in-memory card (320 MiB) partitioned and formatted by the firmware's make-partitions path.
std::unique_ptr<sim::SdCard> fresh_card();

// Boots the image with `card` in the slot and runs `body` as the client task, with the log at Debug.
// Expects the client to return 0; gives back the console text.
std::string run_on_card(sim::SdCard* card, const std::function<int32_t()>& body);

// Inside the client: the storage record (closed when the boot ends) and whole-file helpers.
Storage* storage();
bool write_file(const std::string& path, const Bytes& data);
bool write_file(const std::string& path, const std::string& text);
// Empty when the file cannot be opened; `ok` says whether it could.
Bytes read_file(const std::string& path, bool* ok = nullptr);
std::string read_text(const std::string& path, bool* ok = nullptr);
bool exists(const std::string& path);
bool is_dir(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> list_dir(const std::string& path);

// Inside the client (the encoder allocates from the firmware heap): heatshrink-encoded `data`, and the
// compressed archive form ("HSDS", version, window, lookahead, stream).
Bytes heatshrink_encode(const Bytes& data, uint8_t window_sz2, uint8_t lookahead_sz2);
Bytes compressed_archive(const Bytes& tar, uint8_t window_sz2, uint8_t lookahead_sz2);

// Host helpers.
std::string temp_dir();
void sh(const std::string& command);
Bytes read_host_file(const std::string& path);
Bytes pattern(size_t size, uint32_t seed);

}  // namespace toolbox_test
