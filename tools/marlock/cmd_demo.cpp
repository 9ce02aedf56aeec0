// `marlock demo`: the main job on the virtual board.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "demo.h"
#include "storage_card_tool.h"

namespace {

int run(const std::vector<std::string>& args);

const marlock::Command kDemo{
    "demo", "boot the updater image on the virtual board",
    "marlock demo [--until SECONDS] [--realtime | --pace FACTOR] [--card IMAGE]\n"
    "  Boots the image from reset and prints its log, then how the run ended and the simulated and\n"
    "  wall time.\n"
    "  --until SECONDS  simulated time to run (default 5)\n"
    "  --realtime       simulated time follows wall time\n"
    "  --pace FACTOR    simulated seconds per wall second\n"
    "  --card IMAGE     SD card image in the slot (default: a fresh 320 MiB card made by the\n"
    "                   firmware's make-partitions path in a temporary folder)\n",
    run};

marlock::CommandRegistration reg{kDemo};

bool parse_positive(const std::string& text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && *value > 0;
}

int run(const std::vector<std::string>& args) {
    sim::DemoOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        double value = 0;
        if (args[i] == "--realtime") {
            options.pacing = 1.0;
        } else if (args[i] == "--pace" && i + 1 < args.size()) {
            if (!parse_positive(args[++i], &options.pacing)) return marlock::usage_error(kDemo, "bad pace: " + args[i]);
        } else if (args[i] == "--until" && i + 1 < args.size()) {
            if (!parse_positive(args[++i], &value)) return marlock::usage_error(kDemo, "bad time: " + args[i]);
            options.until = static_cast<sim::Nanos>(value * sim::kSecond);
        } else if (args[i] == "--card" && i + 1 < args.size()) {
            options.card = args[++i];
        } else {
            return marlock::usage_error(kDemo, "unknown argument: " + args[i]);
        }
    }
    if (!options.card.empty()) return sim::run_image_demo(options);
    // A card so that the storage service comes up: made as `marlock sd create` makes one.
    char folder[] = "/tmp/marlock-demo.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("marlock: demo: temporary folder");
        return 1;
    }
    options.card = std::string(folder) + "/card.img";
    options.card_label = "a new card made by the firmware's make-partitions path";
    std::string error;
    int status = 1;
    if (storage_sim::create_card_image(options.card, 320ull << 20, false, &error))
        status = sim::run_image_demo(options);
    else
        std::fprintf(stderr, "marlock: demo: card image: %s\n", error.c_str());
    unlink(options.card.c_str());
    rmdir(folder);
    return status;
}

}  // namespace
