// `marlock demo`: the main job on the virtual board.
#include <cstdlib>
#include <string>

#include "command.h"
#include "demo.h"

namespace {

int run(const std::vector<std::string>& args);

const marlock::Command kDemo{
    "demo", "run the demonstration on the virtual board",
    "marlock demo [--realtime | --pace FACTOR]\n"
    "  Boots the virtual board and prints what ran at which tick, then the simulated and wall time.\n"
    "  --realtime      simulated time follows wall time\n"
    "  --pace FACTOR   simulated seconds per wall second\n",
    run};

marlock::CommandRegistration reg{kDemo};

int run(const std::vector<std::string>& args) {
    sim::DemoOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--realtime") {
            options.pacing = 1.0;
        } else if (args[i] == "--pace" && i + 1 < args.size()) {
            char* end = nullptr;
            options.pacing = std::strtod(args[++i].c_str(), &end);
            if (*end != '\0' || options.pacing <= 0) return marlock::usage_error(kDemo, "bad pace: " + args[i]);
        } else {
            return marlock::usage_error(kDemo, "unknown argument: " + args[i]);
        }
    }
    return sim::run_kernel_demo(options);
}

}  // namespace
