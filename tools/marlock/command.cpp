/*
 * Gives the subcommands a common way to run, to report errors and to build the path shown in usage
 * messages, with the exit status held in one static between on_run and run_status.
 */
#include "command.h"

#include <cstdio>

namespace marlock {

namespace {
// Stays 0 when no body has run.
int g_status = 0;
}  // namespace

const char* const kVolumeHelp =
    "Volumes of a card image:\n"
    "  IMAGE:0:  IMAGE:1:   the firmware's volume 0 (/bkp, partition 1) and volume 1 (/ext, partition 2)\n"
    "  IMAGE@1   IMAGE@2    partition 1 and partition 2, numbered as sfdisk and fdisk number them\n"
    "                       (IMAGE@3 and IMAGE@4 reach the other entries of the partition table)\n"
    "  IMAGE:               the whole image: its file system, or the first partition that holds one\n"
    "A path on a volume follows it: card.img:1:/update/manifest.json is card.img@2:/update/manifest.json.\n";

void on_run(CLI::App* command, std::function<int()> body) {
    // A CLI11 callback returns nothing, so the status is stored for run_status() to read after
    // parsing.
    command->callback([body = std::move(body)] { g_status = body(); });
}

int run_status() { return g_status; }

int fail(const std::string& text) {
    std::fprintf(stderr, "marlock: %s\n", text.c_str());
    return kExitFailure;
}

std::string command_path(const CLI::App* command) {
    std::string path;
    // Walks up to the root, putting each name in front: "create", "sd create", "marlock sd
    // create".
    for (const CLI::App* a = command; a != nullptr; a = a->get_parent()) path = a->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

int usage_error(const CLI::App* command, const std::string& text) {
    const std::string path = command_path(command);
    // Drops the program's name, which the message already starts with: "marlock sd create" becomes
    // "sd create: ".
    const std::string where = path.find(' ') == std::string::npos ? "" : path.substr(path.find(' ') + 1) + ": ";
    std::fprintf(stderr, "marlock: %s%s\nTry '%s --help' for more information.\n", where.c_str(), text.c_str(), path.c_str());
    return kExitUsage;
}

}  // namespace marlock
