// `marlock sd`: SD card images for the virtual board.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "package_tool.h"
#include "storage_card_tool.h"

namespace {

int run(const std::vector<std::string>& args);

const marlock::Command kSd{
    "sd", "create SD card images for the virtual board",
    "marlock sd create IMAGE --size SIZE [--force]\n"
    "  Creates IMAGE (a sparse file) and partitions and formats it with the firmware's own\n"
    "  make-partitions path, run on the virtual board: a 256 MiB exFAT backup partition (/bkp) and\n"
    "  an exFAT external partition (/ext) on the rest. No root or loop device is needed.\n"
    "  --size SIZE  card size in bytes, or with a suffix K, M, G (powers of 1024); at least 300M\n"
    "  --force      replace IMAGE if it exists\n"
    "marlock sd stage IMAGE PACKAGE [--dest /ext/...] [--no-u5-firmware] [--no-917-firmware]\n"
    "                 [--no-917-radio] [--no-resources] [--no-session]\n"
    "  Copies the package folder (or the folder of the manifest file given) onto the card, by default\n"
    "  to /ext/update/<folder name>, writes the pointer file /ext/.sys_update.txt naming its manifest\n"
    "  and the session file /ext/.update_session.json with the parts to apply (all unless a --no-\n"
    "  option turns one off; --no-session writes none, and the updater then applies every part).\n",
    run};

marlock::CommandRegistration reg{kSd};

// "300M" -> bytes; false for anything that is not a positive whole size.
bool parse_size(const std::string& text, uint64_t* bytes) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0) return false;
    uint64_t unit = 1;
    const std::string suffix(end);
    if (suffix == "K" || suffix == "k") unit = 1ull << 10;
    else if (suffix == "M" || suffix == "m") unit = 1ull << 20;
    else if (suffix == "G" || suffix == "g") unit = 1ull << 30;
    else if (!suffix.empty()) return false;
    if (value == 0 || value > UINT64_MAX / unit) return false;
    *bytes = value * unit;
    return true;
}

// The backup partition takes 256 MiB at a 1 MiB boundary; the external one needs room for exFAT too.
constexpr uint64_t kMinimumSize = 300ull << 20;

int run_stage(const std::vector<std::string>& args);

int run(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "stage") return run_stage(args);
    if (args.empty() || args[0] != "create") return marlock::usage_error(kSd, "expected: sd create IMAGE --size SIZE");
    std::string image;
    uint64_t size = 0;
    bool force = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size()) {
            if (!parse_size(args[++i], &size)) return marlock::usage_error(kSd, "bad size: " + args[i]);
        } else if (args[i] == "--force") {
            force = true;
        } else if (image.empty() && !args[i].empty() && args[i][0] != '-') {
            image = args[i];
        } else {
            return marlock::usage_error(kSd, "unknown argument: " + args[i]);
        }
    }
    if (image.empty()) return marlock::usage_error(kSd, "no IMAGE given");
    if (size == 0) return marlock::usage_error(kSd, "no --size given");
    if (size < kMinimumSize) return marlock::usage_error(kSd, "the card must be at least 300M: the backup partition alone is 256M");
    if (size % 512 != 0) return marlock::usage_error(kSd, "the size must be a multiple of 512 bytes");
    std::string error;
    if (!storage_sim::create_card_image(image, size, force, &error)) {
        std::fprintf(stderr, "marlock: sd create %s: %s\n", image.c_str(), error.c_str());
        return 1;
    }
    std::printf("%s: %llu bytes, partition 1 (/bkp) and partition 2 (/ext) formatted exFAT\n", image.c_str(),
                static_cast<unsigned long long>(size));
    return 0;
}

// ---- sd stage: put an update package on a card (see package_tool.h) ----

int run_stage(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    update_pkg::StageOptions options;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--dest" && i + 1 < args.size()) options.destination = args[++i];
        else if (a == "--no-u5-firmware") options.do_update_u5_firmware = false;
        else if (a == "--no-917-firmware") options.do_update_917_firmware = false;
        else if (a == "--no-917-radio") options.do_update_917_radio_stack = false;
        else if (a == "--no-resources") options.do_update_resources = false;
        else if (a == "--no-session") options.write_session = false;
        else if (!a.empty() && a[0] != '-') positional.push_back(a);
        else return marlock::usage_error(kSd, "unknown argument: " + a);
    }
    if (positional.size() != 2) return marlock::usage_error(kSd, "expected: sd stage IMAGE PACKAGE");
    std::string summary, error;
    if (!update_pkg::stage_package(positional[0], positional[1], options, &summary, &error)) {
        std::fprintf(stderr, "marlock: sd stage %s: %s\n", positional[0].c_str(), error.c_str());
        return 1;
    }
    std::printf("%s", summary.c_str());
    return 0;
}

}  // namespace
