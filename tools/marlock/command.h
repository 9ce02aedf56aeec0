// The marlock tool's commands: one CLI11 subcommand per group (cmd_*.cpp), every one with --help, the
// same error texts and the same exit statuses: 0 done, 1 failed, 2 usage error.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace marlock {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The command groups, in the order `marlock --help` lists them.
void add_demo_command(CLI::App& app);
void add_sd_command(CLI::App& app);
void add_pkg_command(CLI::App& app);
void add_fs_command(CLI::App& app);
void add_asset_command(CLI::App& app);
void add_flash_command(CLI::App& app);

// Runs `body` when `command` is the one chosen; what it returns is the exit status.
void on_run(CLI::App* command, std::function<int()> body);
// The status of the command that ran.
int run_status();

// "marlock: TEXT" on standard error (TEXT begins with the file it is about); returns kExitFailure.
int fail(const std::string& text);
// A usage error found after parsing: the text and where to find help; returns kExitUsage.
int usage_error(const CLI::App* command, const std::string& text);
// "marlock sd create" for a subcommand.
std::string command_path(const CLI::App* command);

// Help text shared by the commands that take a volume of a card image.
extern const char* const kVolumeHelp;

}  // namespace marlock
