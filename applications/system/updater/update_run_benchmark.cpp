// The resources stages of an update run on the virtual board: a set of a few hundred files in folders is
// removed (forwards and backwards through its manifest) and a new one unpacked, run after run on the same
// card (each run removes what the previous one unpacked). Reported per run: wall time, and the simulated
// time of each stage (from the stage lines' ticks), which the card model's transfer times decide.
#include <benchmark/benchmark.h>

#include <map>
#include <regex>
#include <string>

#include "update_test_support.h"

using namespace update_test;

namespace {

// `folders` folders of `per_folder` files of 1..8 KiB, and the manifest that lists them.
Bytes resource_set(int folders, int per_folder) {
    std::map<std::string, Bytes> files;
    std::string manifest = "V:1\n";
    for (int f = 0; f < folders; ++f) {
        const std::string folder = "assets/f" + std::to_string(f);
        files[folder + "/"] = {};
        manifest += "D:" + folder + "\n";
        for (int i = 0; i < per_folder; ++i) {
            const std::string name = folder + "/file" + std::to_string(i) + ".bin";
            const size_t size = 1024 + static_cast<size_t>((f * 7 + i * 13) % 8) * 1024;
            files[name] = pattern(size, static_cast<uint32_t>(f * 1000 + i));
            manifest += "F:00000000000000000000000000000000:" + std::to_string(size) + ":" + name + "\n";
        }
    }
    files["assets/"] = {};
    files["Manifest"] = bytes(manifest);
    return tar_of(files);
}

// Tick of the first "Stage N" line of the log, or -1.
long stage_tick(const std::string& log, int stage) {
    const std::regex line("(\\d+) \\[I\\]\\[UpdWorker\\] Stage " + std::to_string(stage) + ",");
    std::smatch match;
    return std::regex_search(log, match, line) ? std::stol(match[1]) : -1;
}

void BM_ResourcesStages(benchmark::State& state) {
    const int folders = static_cast<int>(state.range(0));
    const int per_folder = static_cast<int>(state.range(1));
    auto card = fresh_card();
    const Bytes tar = resource_set(folders, per_folder);
    Package package;
    package.resources = tar;
    package.session = session_json(false, false, false, true);
    on_card(card.get(), [&](Storage* storage) { stage(storage, package); });
    run_update(card.get());  // installs the first set, so that every measured run also removes one

    double cleanup_files = 0, cleanup_folders = 0, unpack = 0, total = 0;
    for (auto _ : state) {
        const UpdateRun run = run_update(card.get());
        if (!run.reset()) {
            state.SkipWithError("the run did not end in a reset");
            return;
        }
        const std::string& log = run.board.log;
        cleanup_files += static_cast<double>(stage_tick(log, 10) - stage_tick(log, 9));
        cleanup_folders += static_cast<double>(stage_tick(log, 11) - stage_tick(log, 10));
        unpack += static_cast<double>(stage_tick(log, 12) - stage_tick(log, 11));
        total += static_cast<double>(run.board.run.time) / 1e6;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["files"] = folders * per_folder;
    state.counters["archive_KiB"] = static_cast<double>(tar.size()) / 1024.0;
    state.counters["sim_ms_cleanup_files"] = cleanup_files / runs;
    state.counters["sim_ms_cleanup_folders"] = cleanup_folders / runs;
    state.counters["sim_ms_unpack"] = unpack / runs;
    state.counters["sim_ms_boot_to_reset"] = total / runs;
}
BENCHMARK(BM_ResourcesStages)->Args({4, 25})->Args({20, 20})->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
