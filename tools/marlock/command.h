// Command registry of the marlock tool. Each cmd_*.cpp registers its command groups with a
// static `marlock::CommandRegistration`; main() dispatches on the first argument.
#pragma once

#include <string>
#include <vector>

namespace marlock {

using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
    const char* name;     // first word on the command line, e.g. "fs"
    const char* summary;  // one line for `marlock help`
    const char* usage;    // full usage text for `marlock help NAME`
    CommandFn run;        // args exclude the command name; returns the exit status
};

struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

const std::vector<Command>& commands();
const Command* find_command(const std::string& name);

// Prints "marlock: <message>" to stderr and returns the usage exit status (2).
int usage_error(const Command& command, const std::string& message);

}  // namespace marlock
