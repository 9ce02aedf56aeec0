#include "command.h"

#include <cstdio>

namespace marlock {

namespace {
std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}
}  // namespace

CommandRegistration::CommandRegistration(const Command& command) { registry().push_back(command); }

const std::vector<Command>& commands() { return registry(); }

const Command* find_command(const std::string& name) {
    for (const Command& c : registry())
        if (name == c.name) return &c;
    return nullptr;
}

int usage_error(const Command& command, const std::string& message) {
    std::fprintf(stderr, "marlock %s: %s\nusage:\n%s", command.name, message.c_str(), command.usage);
    return 2;
}

}  // namespace marlock
