// libFuzzer inside the virtual board: the fuzz loop runs as a task on a booted board with the storage
// service up, so every input goes through the firmware's own heap, log and storage service.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "package_board.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

// libFuzzer ends the process from inside the board run: the board's host frames (the task's stack among
// them) are never unwound, which is not a leak of the code under test.
extern "C" const char* __lsan_default_suppressions() { return "leak:sim::run_task\nleak:sim::boot\n"; }

namespace update_fuzz {

inline Storage* g_storage = nullptr;

inline int run(int argc, char** argv, int (*one_input)(const uint8_t*, size_t)) {
    std::string error;
    std::unique_ptr<sim::SdCard> card = update_host::make_memory_card(320ull << 20, &error);
    if (!card) {
        std::fprintf(stderr, "card set-up failed: %s\n", error.c_str());
        return 1;
    }
    int rc = 0;
    const update_host::BoardRun run = update_host::run_with_storage(card.get(), [&](Storage* storage) {
        g_storage = storage;
        rc = LLVMFuzzerRunDriver(&argc, &argv, one_input);
        return 0;
    });
    if (!run.returned) std::fprintf(stderr, "the board stopped: %s\n%s\n", run.run.reason.c_str(), run.log.c_str());
    return run.returned ? rc : 1;
}

}  // namespace update_fuzz
