#include <chrono>
#include <cstdio>

#include <memory>

#include "demo.h"
#include "sd_card.h"
#include "sim_board.h"

namespace sim {

int run_image_demo(const DemoOptions& options) {
    std::unique_ptr<SdCard> card;
    if (!options.card.empty()) {
        std::string error;
        card = SdCard::open_image(options.card, SdCardConfig{}, &error);
        if (!card) {
            std::fprintf(stderr, "marlock: %s\n", error.c_str());
            return 1;
        }
        std::printf("-- SD card: %s (%llu MiB)\n", (options.card_label.empty() ? options.card : options.card_label).c_str(),
                    static_cast<unsigned long long>(card->block_count() / 2048));
    }
    sdmmc_attach(card.get());
    const auto wall_start = std::chrono::steady_clock::now();
    BootConfig config;
    config.pacing = options.pacing;
    config.echo_console = !options.console;
    config.console_watcher = options.console;
    config.time_limit = options.until;
    // The device idles until then, whatever its tasks wait for.
    config.setup = [until = options.until] { schedule_at(until + 1, [] {}); };
    const RunResult result = boot_marlock(config);
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    if (options.finished) options.finished(result);
    std::printf("\n-- run ended: %s (%s)\n-- simulated time: %llu.%03llu s\n", run_end_name(result.end),
                result.reason.c_str(), static_cast<unsigned long long>(result.time / kSecond),
                static_cast<unsigned long long>(result.time % kSecond / kMilli));
    if (card) {
        const SdCardStats& stats = card->stats();
        std::printf("-- SD card: %llu read commands (%llu bytes), %llu write commands (%llu bytes)\n",
                    static_cast<unsigned long long>(stats.read_commands), static_cast<unsigned long long>(stats.bytes_read),
                    static_cast<unsigned long long>(stats.write_commands),
                    static_cast<unsigned long long>(stats.bytes_written));
    }
    // Last, as the only line that differs from run to run.
    if (options.print_wall_time) std::printf("-- wall time: %.3f s\n", std::chrono::duration<double>(wall).count());
    sdmmc_attach(nullptr);
    return result.end == options.success_end ? 0 : 1;
}

}  // namespace sim
