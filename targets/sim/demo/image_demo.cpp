/*
 * Runs the board's firmware image for a limited simulated time, with optional pseudo-terminals, SD
 * card and preset memories, and prints a summary. Whatever can fail to open is opened first, and a
 * failure returns 1 before any boot. The flash, backup SRAM and card slot belong to the shared
 * chip, so they are filled before the boot and read back or detached after it. The setup hook
 * starts the bridges within the boot, and they are stopped before their byte counts are read.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <memory>

#include "chip.h"
#include "demo.h"
#include "pty_link.h"
#include "sd_card.h"
#include "sim_board.h"

namespace sim {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& demo_uart_names() {
    static const std::vector<std::string> names = {"USART1", "USART2", "USART3", "UART4", "UART5", "USART6"};
    return names;
}

int run_image_demo(const DemoOptions& options) {
    // Bridges first: a program can open the pty as soon as its path is printed. Virtual time then never
    // runs ahead of wall time after the board hands the program bytes (PtyLink).
    std::vector<std::unique_ptr<PtyLink>> ptys;
    for (const DemoPty& bridge : options.ptys) {
        Usart* usart = nullptr;
        for (Usart* u : chip().usarts)
            if (u->name() == bridge.port) usart = u;
        if (usart == nullptr) {
            std::fprintf(stderr, "marlock: no serial port %s\n", bridge.port.c_str());
            return 1;
        }
        PtyLink::Options pty_options;
        pty_options.bit_rate = bridge.bit_rate != 0 ? bridge.bit_rate : usart == &chip().usart6 ? 230400 : 115200;
        std::string error;
        auto pty = PtyLink::open(usart->link(), UartSide::Device, pty_options, &error);
        if (!pty) {
            std::fprintf(stderr, "marlock: %s pty: %s\n", bridge.port.c_str(), error.c_str());
            return 1;
        }
        std::printf("-- %s: %s (pty, %u bit/s)\n", bridge.port.c_str(), pty->slave_path().c_str(), pty_options.bit_rate);
        // Each failure above returns, so ptys[i] always belongs to options.ptys[i]; the summary
        // loop relies on that.
        ptys.push_back(std::move(pty));
    }
    // Output to a pipe or file is fully buffered, so without the flush a waiting program would not
    // see the paths before the run.
    std::fflush(stdout);
    std::unique_ptr<SdCard> card;
    if (!options.card.empty()) {
        std::string error;
        card = SdCard::open_image(options.card, SdCardConfig{}, &error);
        if (!card) {
            std::fprintf(stderr, "marlock: %s\n", error.c_str());
            return 1;
        }
        // 2048 blocks of 512 bytes make one MiB, so 65536 blocks print as 32 MiB.
        std::printf("-- SD card: %s (%llu MiB)\n", (options.card_label.empty() ? options.card : options.card_label).c_str(),
                    static_cast<unsigned long long>(card->block_count() / 2048));
    }
    FlashController& flash = chip().flash;
    if (options.flash != nullptr) flash.load(options.flash->data(), options.flash->size());
    if (options.backup_sram != nullptr) {
        // Cleared first, so that a vector shorter than the SRAM leaves zeros behind its bytes and
        // not the remains of an earlier run.
        std::memset(backup_sram_memory(), 0, kBackupSramSize);
        // An empty vector may have a null data(), which memcpy must not get even for zero bytes. A
        // longer vector is cut to the SRAM's size.
        if (!options.backup_sram->empty())
            std::memcpy(backup_sram_memory(), options.backup_sram->data(), std::min(options.backup_sram->size(), kBackupSramSize));
    }
    sdmmc_attach(card.get());
    const auto wall_start = std::chrono::steady_clock::now();
    BootConfig config;
    config.pacing = options.pacing;
    config.echo_console = !options.console;
    config.console_watcher = options.console;
    config.time_limit = options.until;
    // The device idles until then, whatever its tasks wait for.
    config.setup = [until = options.until, &ptys] {
        // An empty event one nanosecond past the limit keeps something in the queue, so a board
        // whose tasks all wait forever still advances to the limit.
        schedule_at(until + 1, [] {});
        // The hook holds ptys by reference, which works because the boot call returns before ptys
        // is destroyed.
        for (auto& pty : ptys) pty->start();
    };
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
    for (size_t i = 0; i < ptys.size(); ++i) {
        ptys[i]->stop();
        std::printf("-- %s pty: %llu bytes to the program, %llu from it\n", options.ptys[i].port.c_str(),
                    static_cast<unsigned long long>(ptys[i]->bytes_to_program()),
                    static_cast<unsigned long long>(ptys[i]->bytes_from_program()));
    }
    // The vectors take on the full size of each memory, whatever size they had going in.
    if (options.flash != nullptr) options.flash->assign(flash.contents(), flash.contents() + flash.size());
    if (options.backup_sram != nullptr)
        options.backup_sram->assign(backup_sram_memory(), backup_sram_memory() + kBackupSramSize);
    // Last, as the only line that differs from run to run.
    if (options.print_wall_time) std::printf("-- wall time: %.3f s\n", std::chrono::duration<double>(wall).count());
    // The card is destroyed on return, so the chip must let go of its pointer first.
    sdmmc_attach(nullptr);
    return result.end == options.success_end ? 0 : 1;
}

}  // namespace sim
