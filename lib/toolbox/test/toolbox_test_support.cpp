/*
 * Prepares simulated cards, runs test bodies against the storage service and builds fixture data.
 * A test makes a card, hands it with a body to run_on_card, and inside that body calls the card
 * file helpers, which share the one g_storage pointer. That pointer is set only around the body,
 * so a helper called at another time works with null. The compression helpers build on each other,
 * and the functions from temp_dir on use the host instead of the card.
 */
#include "toolbox_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "heatshrink/heatshrink_encoder.h"
#include "kelo/core/log.h"
#include "kelo/core/record.h"
#include "storage_card_tool.h"

namespace toolbox_test {

namespace {
Storage* g_storage = nullptr;
}

std::unique_ptr<sim::SdCard> fresh_card() {
    std::unique_ptr<sim::SdCard> card = sim::SdCard::in_memory(320ull << 20);
    std::string error;
    // EXPECT records the failure and carries on, because ASSERT cannot be used in a function that
    // returns a value; the card is handed back either way.
    EXPECT_TRUE(storage_sim::make_partitions(card.get(), &error)) << error;
    return card;
}

std::string run_on_card(sim::SdCard* card, const std::function<int32_t()>& body) {
    const storage_sim::ClientRun run = storage_sim::boot_with_client(card, [&body]() -> int32_t {
        kelo_log_set_level(KeloLogLevelDebug);
        g_storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
        const int32_t result = body();
        kelo_record_close(RECORD_STORAGE);
        g_storage = nullptr;
        return result;
    });
    EXPECT_TRUE(run.returned) << run.run.reason << "\n" << run.run.console;
    EXPECT_EQ(run.result, 0) << run.run.console;
    return run.run.console;
}

Storage* storage() { return g_storage; }

bool write_file(const std::string& path, const Bytes& data) {
    File* file = storage_file_alloc(g_storage);
    bool ok = storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data.data(), data.size()) == data.size();
    // The close comes first in the expression so that it runs even when the open or the write has
    // failed.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

bool write_file(const std::string& path, const std::string& text) {
    return write_file(path, Bytes(text.begin(), text.end()));
}

Bytes read_file(const std::string& path, bool* ok) {
    File* file = storage_file_alloc(g_storage);
    Bytes data;
    const bool opened = storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
    if (opened) {
        data.resize(static_cast<size_t>(storage_file_size(file)));
        // The second resize trims the buffer to the bytes really read. A short read therefore
        // shows only in the length, as `ok` reports just the open.
        data.resize(storage_file_read(file, data.data(), data.size()));
    }
    storage_file_free(file);
    if (ok != nullptr) *ok = opened;
    return data;
}

std::string read_text(const std::string& path, bool* ok) {
    const Bytes data = read_file(path, ok);
    return std::string(data.begin(), data.end());
}

bool exists(const std::string& path) { return storage_common_stat(g_storage, path.c_str(), nullptr) == FSE_OK; }

bool is_dir(const std::string& path) {
    FileInfo info{};
    return storage_common_stat(g_storage, path.c_str(), &info) == FSE_OK && file_info_is_dir(&info);
}

// A folder that cannot be opened gives the same empty list as an empty one. Sorting lets tests
// compare against a fixed list whatever order the entries are stored in.
std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    File* dir = storage_file_alloc(g_storage);
    if (storage_dir_open(dir, path.c_str())) {
        char name[256];
        while (storage_dir_read(dir, nullptr, name, sizeof(name))) names.emplace_back(name);
    }
    storage_file_free(dir);
    std::sort(names.begin(), names.end());
    return names;
}

Bytes heatshrink_encode(const Bytes& data, uint8_t window_sz2, uint8_t lookahead_sz2) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(window_sz2, lookahead_sz2);
    EXPECT_NE(hse, nullptr);
    Bytes out;
    if (hse == nullptr) return out;
    uint8_t buffer[512];
    // Empties the encoder's pending output in pieces of up to 512 bytes, polling again for as long
    // as it reports more.
    auto drain = [&] {
        size_t produced = 0;
        HSE_poll_res res;
        do {
            res = heatshrink_encoder_poll(hse, buffer, sizeof(buffer), &produced);
            out.insert(out.end(), buffer, buffer + produced);
        } while (res == HSER_POLL_MORE);
    };
    size_t offset = 0;
    // The encoder may take only part of what it is offered, so each round advances by `taken` and
    // drains to make room for the next. Empty input skips the loop and goes straight to the
    // finish.
    while (offset < data.size()) {
        size_t taken = 0;
        heatshrink_encoder_sink(hse, const_cast<uint8_t*>(data.data()) + offset, data.size() - offset, &taken);
        offset += taken;
        drain();
    }
    while (heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) drain();
    heatshrink_encoder_free(hse);
    return out;
}

Bytes compressed_archive(const Bytes& tar, uint8_t window_sz2, uint8_t lookahead_sz2) {
    Bytes out = {'H', 'S', 'D', 'S', 1, window_sz2, lookahead_sz2};
    const Bytes body = heatshrink_encode(tar, window_sz2, lookahead_sz2);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::string temp_dir() {
    // The static makes the folder once per process, so later calls return the same path.
    static const std::string dir = [] {
        char path[] = "/tmp/toolbox_test.XXXXXX";
        const char* made = mkdtemp(path);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

void sh(const std::string& command) {
    const int rc = std::system(command.c_str());
    // ASSERT leaves only this function, so the calling test goes on after a failed command.
    ASSERT_EQ(rc, 0) << command;
}

Bytes read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Blocks of 64 bytes cycle with a period of three: one pseudo-random, then two counting. With seed
// 0, byte 0 is 198 from the generator, bytes 64 to 191 equal their own index, and byte 192 is
// pseudo-random again. The same size and seed give the same data.
Bytes pattern(size_t size, uint32_t seed) {
    Bytes data(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Runs and repeats so that compression has something to find.
        data[i] = static_cast<uint8_t>((i / 64) % 3 == 0 ? (x >> 16) : (i % 251));
    }
    return data;
}

}  // namespace toolbox_test
