// marlock: the host tool for people who build, stage and test updates.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "fatfs/host/image_disk.h"
#include "host_files.h"
#include "version/version.h"

namespace {

// Turns a command line into one run of a subcommand and an exit status. main sets up the interrupt
// handlers and the image time first, registers the commands, evens out their help, then lets CLI11
// parse. Help, version requests and usage errors come back from the parser as exceptions; the
// functions here find the command that was reached and put its help or error into words.
std::string version_text() {
    const Version* v = version_get();
    return std::string("marlock ") + v->git_hash + (v->build_is_dirty ? "-dirty" : "") + " (" + v->git_branch + ", " +
           v->build_date + "), for hardware target " + std::to_string(v->target);
}

// The subcommand the command line reached.
const CLI::App* chosen(const CLI::App* app) {
    while (!app->get_subcommands().empty()) app = app->get_subcommands().back();
    // CLI11's get_subcommands() without an argument gives only the subcommands that were parsed,
    // so the walk also works after a failed parse: "marlock fs put --bad" ends at put, a bare
    // "marlock" at the root.
    return app;
}

// The help of a command, its usage line naming the whole command ("marlock fs put").
std::string help_of(const CLI::App* command) {
    // The root has no parent, so it gets an empty prefix; for put the prefix is the path of fs.
    const CLI::App* parent = command->get_parent();
    return command->help(parent == nullptr ? "" : marlock::command_path(parent));
}

// The separator goes in only once there is text, so an empty list gives an empty string.
std::string join(const std::vector<std::string>& words, const char* separator) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : separator) + w;
    return out;
}

// CLI11's texts in the words the other commands use.
std::string usage_text(const CLI::ParseError& e, const CLI::App* where) {
    const std::string what = e.what();
    const std::string name = e.get_name();
    // Cuts at the first colon: "--out: 1 required TEXT missing" becomes "--out needs a value".
    if (name == "ArgumentMismatch" && what.find(" required ") != std::string::npos &&
        what.find(" missing") != std::string::npos)
        return what.substr(0, what.find(':')) + " needs a value";
    if (name == "RequiredError" && what.find("subcommand") != std::string::npos) {
        const std::vector<std::string> extra = where->remaining();
        std::vector<std::string> names;
        // The empty filter asks for every registered subcommand, not just the parsed ones.
        for (const CLI::App* sub : where->get_subcommands({})) names.push_back(sub->get_name());
        // A leftover word such as "foo" is taken as a mistyped command; a leftover option such as
        // "--foo" means no command was given at all.
        if (!extra.empty() && !extra.front().empty() && extra.front()[0] != '-')
            return "unknown command '" + extra.front() + "' (one of: " + join(names, ", ") + ")";
        return "a command is needed (one of: " + join(names, ", ") + ")";
    }
    if (const size_t at = what.find("not expected: "); at != std::string::npos) {
        // CLI11 lists the extra arguments last one first: the first one given is the last word.
        const std::string first = what.substr(what.find_last_of(' ') + 1);
        return (first[0] == '-' ? "unknown option '" : "unexpected argument '") + first + "'";
    }
    return what;
}

void add_help_command(CLI::App& app) {
    CLI::App* help = app.add_subcommand("help", "show the help of the tool or of one command");
    // Static because CLI11 keeps a reference to it and fills it during parsing, after this
    // function has returned.
    static std::vector<std::string> words;
    help->add_option("COMMAND", words, "a command, and a subcommand of it (marlock help fs put)");
    marlock::on_run(help, [&app] {
        const CLI::App* target = &app;
        // Goes down one level per word; with no words the target stays the root and the whole
        // tool's help is printed.
        for (const std::string& w : words) {
            const CLI::App* next = nullptr;
            for (const CLI::App* sub : target->get_subcommands({}))
                if (sub->get_name() == w) next = sub;
            if (next == nullptr) return marlock::usage_error(&app, "no command '" + join(words, " ") + "'");
            target = next;
        }
        std::printf("%s", help_of(target).c_str());
        return 0;
    });
}

}  // namespace

int main(int argc, char** argv) {
    marlock::install_interrupt_handlers();
    // Reproducible images: file times, volume serial numbers and disk signatures from SOURCE_DATE_EPOCH.
    std::optional<time_t> epoch;
    std::string why;
    // Checked before parsing, so a bad value ends even "marlock --help" with the usage status.
    if (!marlock::source_date_epoch(&epoch, &why)) {
        std::fprintf(stderr, "marlock: %s\n", why.c_str());
        return marlock::kExitUsage;
    }
    if (epoch) fatfs_host::image_set_fattime(fatfs_host::fattime_of(*epoch));
    CLI::App app{"Builds, checks and stages updates for the Marlock updater, and runs the updater image on the "
                 "virtual board.",
                 "marlock"};
    app.set_version_flag("--version", version_text(), "print the version and exit");
    app.set_help_flag("-h,--help", "print this help and exit");
    app.require_subcommand(1);
    app.footer("Exit status: 0 done, 1 failed, 2 usage error.\n'marlock COMMAND --help' shows the help of a command.");
    app.get_formatter()->column_width(28);
    marlock::add_demo_command(app);
    marlock::add_sd_command(app);
    marlock::add_pkg_command(app);
    marlock::add_fs_command(app);
    marlock::add_asset_command(app);
    marlock::add_flash_command(app);
    add_help_command(app);
    // Every command prints help the same way; positional names say what they are without a type.
    std::function<void(CLI::App*)> tidy = [&tidy](CLI::App* command) {
        command->set_help_flag("-h,--help", "print this help and exit");
        for (CLI::Option* option : command->get_options())
            if (option->get_positional() && !option->nonpositional()) option->type_name("");
        for (CLI::App* sub : command->get_subcommands({})) tidy(sub);
    };
    for (CLI::App* group : app.get_subcommands({})) tidy(group);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", help_of(chosen(&app)).c_str());
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::printf("%s", app.help("", CLI::AppFormatMode::All).c_str());
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", version_text().c_str());
        // These three exceptions derive from ParseError, so their handlers must stay ahead of the
        // general one, or asking for help would count as a usage error.
        return 0;
    } catch (const CLI::ParseError& e) {
        const CLI::App* where = chosen(&app);
        return marlock::usage_error(where, usage_text(e, where));
    }
    // A command that let its last step finish after Ctrl-C still reports the interruption.
    return marlock::interrupted() && marlock::run_status() == 0 ? marlock::interrupted_exit_status() : marlock::run_status();
}
