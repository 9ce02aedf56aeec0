// marlock: the host tool for people who build, stage and test updates.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"

namespace {

void print_help() {
    std::printf("usage: marlock COMMAND [ARGS...]\n\ncommands:\n");
    std::vector<marlock::Command> list = marlock::commands();
    std::sort(list.begin(), list.end(),
              [](const marlock::Command& a, const marlock::Command& b) { return std::string(a.name) < b.name; });
    for (const marlock::Command& c : list) std::printf("  %-8s %s\n", c.name, c.summary);
    std::printf("\n`marlock help COMMAND` shows the usage of one command.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        if (args.size() >= 2) {
            const marlock::Command* c = marlock::find_command(args[1]);
            if (c == nullptr) {
                std::fprintf(stderr, "marlock: unknown command '%s'\n", args[1].c_str());
                return 2;
            }
            std::printf("%s", c->usage);
            return 0;
        }
        print_help();
        return args.empty() ? 2 : 0;
    }
    const marlock::Command* c = marlock::find_command(args[0]);
    if (c == nullptr) {
        std::fprintf(stderr, "marlock: unknown command '%s' (try `marlock help`)\n", args[0].c_str());
        return 2;
    }
    return c->run(std::vector<std::string>(args.begin() + 1, args.end()));
}
