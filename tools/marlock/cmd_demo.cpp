// `marlock demo`: the main job on the virtual board.
#include <cstdlib>
#include <string>

#include "command.h"
#include "demo.h"

namespace {

int run(const std::vector<std::string>& args);

const marlock::Command kDemo{
    "demo", "boot the updater image on the virtual board",
    "marlock demo [--until SECONDS] [--realtime | --pace FACTOR]\n"
    "  Boots the image from reset and prints its log, then how the run ended and the simulated and\n"
    "  wall time.\n"
    "  --until SECONDS  simulated time to run (default 5)\n"
    "  --realtime       simulated time follows wall time\n"
    "  --pace FACTOR    simulated seconds per wall second\n",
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
        } else {
            return marlock::usage_error(kDemo, "unknown argument: " + args[i]);
        }
    }
    return sim::run_image_demo(options);
}

}  // namespace
