// An in-memory stand-in for the storage API and the few runtime services the toolbox calls, so that
// fuzzers run the firmware's own tar walk and manifest reader at host speed.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "storage.h"

namespace fake_platform {

struct Volume {
    std::map<std::string, std::vector<uint8_t>> files;
    std::set<std::string> dirs;  // "/ext" always exists
    size_t bytes_limit = 1u << 20;  // writes beyond this total fail, like a full card
    size_t bytes_written = 0;
};

// Resets the volume: only "/ext" exists.
Volume& reset();
Volume& volume();
Storage* storage();
// Files and directories still open (a fuzzer checks that every open was closed).
size_t open_count();

}  // namespace fake_platform
