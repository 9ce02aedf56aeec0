// The image from reset: start-up order, the log port, the services table and the build block.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "firmware_applications/applications.h"
#include "kelo/core/thread.h"
#include "kelo/marlock.h"
#include "kelo_hal_nvm.h"
#include "kelo_test.h"
#include "sim_board.h"
#include "task.h"

namespace {

// Boots the simulated board from reset and checks what the image prints and which tasks exist once
// start-up is complete. boot() puts an NVM record into backup SRAM first, then ends the run from a
// console watcher when the completion line appears. The tests compare the returned console text
// byte for byte, with info() building the expected lines, or query the kernel after the run. The
// last test feeds made-up version records to the printer through kelo_test::run instead.
sim::RunResult boot(bool debug_flag = false) {
    NvmData nvm{};
    nvm.header = {0xB00B0005, 1};
    nvm.flags = debug_flag ? 1u << KeloHalNvmFlagDebug : 0;
    std::memcpy(sim::backup_sram_memory(), &nvm, sizeof nvm);
    sim::BootConfig config;
    // Bounds a start-up that does not complete: the run then does not end as Stopped, and the
    // callers' checks on run.end fail.
    config.time_limit = 10 * sim::kSecond;
    // The chunk passed in is ignored and the whole console searched, since the line may arrive in
    // pieces. Including the line end in the pattern keeps the run going until the full line is
    // out, which the check on the console's last bytes needs.
    config.console_watcher = [](std::string_view) {
        if (sim::console_text().find("Startup complete\r\n") != std::string::npos)
            sim::end_run(sim::RunEnd::Stopped, "started");
    };
    return sim::boot_marlock(config);
}

// Text after the last line end is dropped: "a\r\nb" gives just "a".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) out.push_back(text.substr(at, end - at));
    return out;
}

// info("Marlock", "x", 6) gives "6 ", the green [I][Marlock] tag, a colour reset and "x". The line
// end is left to the caller.
std::string info(const char* tag, const std::string& message, int tick = 0) {
    return std::to_string(tick) + " \033[0;32m[I][" + tag + "] \033[0m" + message;
}

}  // namespace

TEST(Startup, LogShowsTheBuildBlockThenTheServicesThenCompletion) {
    const sim::RunResult run = boot();
    ASSERT_EQ(run.end, sim::RunEnd::Stopped) << run.reason << run.console;
    const Version* v = version_get();
    const std::string build_block =
        info("Marlock", "\r\n\tFirmware version:\tunknown (RAM)\r\n\tBuild date:\t\t" + std::string(v->build_date) +
                            "\r\n\tGit Commit:\t\t" + v->git_hash + " (0)" + (v->build_is_dirty ? " (dirty)" : "") +
                            "\r\n\tGit Branch:\t\t" + v->git_branch) +
        "\r\n" + info("Marlock", "Boot mode 0", 6) + "\r\n";
    // The log starts with the build block: lines logged before the log port was set (the board
    // steps) reach no output. Each line waits for the one before to leave USART6 at 230400 (about
    // 23 bytes per millisecond), which the ticks show. The services log their own start-up (here: the storage finds no card)
    // before completion, whose tick is theirs.
    EXPECT_EQ(run.console.substr(0, build_block.size()), build_block);
    // The next line's tick depends on how long the build block is on the wire (branch name and commit
    // are part of it): 1 or 2 ms after the line before.
    const std::string next = run.console.substr(build_block.size(), run.console.find("\r\n", build_block.size()) + 2 -
                                                                        build_block.size());
    const int next_tick = std::atoi(next.c_str());
    EXPECT_GE(next_tick, 7) << next;
    EXPECT_LE(next_tick, 8) << next;
    EXPECT_EQ(next.substr(next.find(' ')), " \033[0;32m[I][SvcStartup] \033[0mStarting 6 services\r\n");
    const std::string done = " \033[0;32m[I][Marlock] \033[0mStartup complete\r\n";
    // Must stop the test here: with a shorter console the unsigned subtraction below would wrap
    // and substr would throw.
    ASSERT_GE(run.console.size(), done.size());
    EXPECT_EQ(run.console.substr(run.console.size() - done.size()), done);
    EXPECT_EQ(run.console.find("KeloHalOs"), std::string::npos);
    EXPECT_EQ(run.console.find("[MPU]"), std::string::npos);
}

TEST(Startup, DebugFlagShowsEachServiceInTableOrder) {
    const sim::RunResult run = boot(true);
    ASSERT_EQ(run.end, sim::RunEnd::Stopped) << run.console;
    std::vector<std::string> services;
    for (const std::string& line : lines(run.console)) {
        const std::string marker = "[D][SvcStartup] \033[0mStarting service ";
        const size_t at = line.find(marker);
        if (at != std::string::npos) services.push_back(line.substr(at + marker.size()));
    }
    EXPECT_EQ(services, (std::vector<std::string>{"StorageSrv", "PowerSrv", "BackDisplaySrv", "FrontDisplaySrv", "Gui",
                                                  "UpdaterSvc"}));
    // find() returns npos, the largest value, for missing text, so a missing left side fails the
    // comparison. The list check above already covers the service names.
    EXPECT_LT(run.console.find("Starting 6 services"), run.console.find("Starting service StorageSrv"));
    EXPECT_LT(run.console.find("Starting service UpdaterSvc"), run.console.find("Startup complete"));
}

TEST(Startup, ServicesRunAsTheTableSaysAndInitBecomesTheScrubber) {
    const sim::RunResult run = boot();
    ASSERT_EQ(run.end, sim::RunEnd::Stopped);
    // The kernel's state stays readable until the next boot.
    const size_t stacks[] = {8192, 2048, 4096, 4096, 8192, 2048};
    // An ASSERT because the loop indexes stacks[], which has six entries, by the table's count.
    ASSERT_EQ(MARLOCK_SERVICES_COUNT, 6u);
    for (size_t i = 0; i < MARLOCK_SERVICES_COUNT; ++i) {
        // Reading the handle as a KeloThread relies on the thread object and its kernel task
        // sharing one address.
        auto* thread = reinterpret_cast<KeloThread*>(xTaskGetHandle(MARLOCK_SERVICES[i].name));
        ASSERT_NE(thread, nullptr) << MARLOCK_SERVICES[i].name;
        EXPECT_EQ(uxTaskPriorityGet(reinterpret_cast<TaskHandle_t>(thread)), 16u);
        EXPECT_STREQ(thread->appid, MARLOCK_SERVICES[i].appid);
        EXPECT_EQ(thread->stack_size, stacks[i]);
        EXPECT_TRUE(thread->is_service);
    }
    TaskHandle_t init = xTaskGetHandle("Init");
    ASSERT_NE(init, nullptr);
    // Init outlives start-up at priority 4, below the services' 16, so it gets the processor when
    // they are blocked.
    EXPECT_EQ(uxTaskPriorityGet(init), 4u);
    EXPECT_EQ(uxTaskPriorityGet(xTaskGetHandle("TimersSrv")), 2u);
    EXPECT_EQ(uxTaskPriorityGet(xTaskGetHandle("(-_-)")), 0u);
}

TEST(Startup, SameBytesOnEveryBoot) {
    const sim::RunResult first = boot(true);
    const sim::RunResult second = boot(true);
    EXPECT_EQ(first.console, second.console);
    EXPECT_EQ(first.time, second.time);
}

TEST(Startup, BuildBlockVariants) {
    auto run = kelo_test::run([] {
        // A copy, so the build's own record stays as it is while the fields are replaced.
        Version record = *version_get();
        record.version = "1.2";
        record.build_date = "2026-12-15";
        record.git_hash = "0badc0de";
        record.git_branch = "feature";
        record.build_is_dirty = true;
        marlock_print_version("Firmware", &record);
        record.build_is_dirty = false;
        marlock_print_version("Radio", &record);
        marlock_print_version("Firmware", nullptr);
        return 0;
    });
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.run.console,
              info("Marlock", "\r\n\tFirmware version:\t1.2\r\n\tBuild date:\t\t2026-12-15\r\n\tGit Commit:\t\t0badc0de "
                              "(0) (dirty)\r\n\tGit Branch:\t\tfeature") + "\r\n" +
                  info("Marlock", "\r\n\tRadio version:\t1.2\r\n\tBuild date:\t\t2026-12-15\r\n\tGit Commit:\t\t0badc0de "
                                  "(0)\r\n\tGit Branch:\t\tfeature") + "\r\n" +
                  info("Marlock", "No build info for Firmware") + "\r\n");
}
