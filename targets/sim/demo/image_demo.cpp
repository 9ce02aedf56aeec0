#include <chrono>
#include <cstdio>

#include "demo.h"
#include "sim_board.h"

namespace sim {

int run_image_demo(const DemoOptions& options) {
    const auto wall_start = std::chrono::steady_clock::now();
    BootConfig config;
    config.pacing = options.pacing;
    config.echo_console = true;
    config.time_limit = options.until;
    // The device idles until then, whatever its tasks wait for.
    config.setup = [until = options.until] { schedule_at(until + 1, [] {}); };
    const RunResult result = boot_marlock(config);
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    std::printf("\n-- run ended: %s (%s)\n-- simulated time: %llu.%03llu s\n", run_end_name(result.end),
                result.reason.c_str(), static_cast<unsigned long long>(result.time / kSecond),
                static_cast<unsigned long long>(result.time % kSecond / kMilli));
    std::printf("-- wall time: %.3f s\n", std::chrono::duration<double>(wall).count());
    return result.end == RunEnd::TimeLimit ? 0 : 1;
}

}  // namespace sim
