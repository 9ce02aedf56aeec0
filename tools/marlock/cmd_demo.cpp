// `marlock demo`: the main job on the virtual board.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "demo.h"
#include "demo_update.h"
#include "host_files.h"
#include "storage_card_tool.h"
#include "terminal.h"

namespace marlock {

namespace {

// The kernel's tick count is 32 bits of milliseconds: it wraps after 4,294,967 s (49.7 days).
constexpr double kMaxUntil = 4294967.0;
constexpr double kMinPace = 0.001, kMaxPace = 1000.0;

bool parse_number(const std::string& text, double low, double high, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(*value) && *value >= low && *value <= high;
}

struct DemoArgs {
    std::string until, pace, card, keep;
    bool realtime = false;
};

int run(const CLI::App* command, const DemoArgs& a) {
    sim::DemoOptions options;
    const bool update = a.card.empty() && a.until.empty();
    if (!update && !a.keep.empty()) return usage_error(command, "--keep is for the update demo (without --card or --until)");
    double seconds = 0;
    if (!parse_number(a.until.empty() ? "5" : a.until, 0.001, kMaxUntil, &seconds))
        return usage_error(command, "--until " + a.until + ": seconds of simulated time, from 0.001 to 4294967 (49.7 days, "
                                    "where the kernel's millisecond tick count wraps)");
    options.until = static_cast<sim::Nanos>(std::llround(seconds * 1e6)) * sim::kMicro;
    if (a.realtime) options.pacing = 1.0;
    if (!a.pace.empty() && !parse_number(a.pace, kMinPace, kMaxPace, &options.pacing))
        return usage_error(command, "--pace " + a.pace + ": simulated seconds per wall second, from 0.001 to 1000");
    if (update) return run_update_demo(UpdateDemoOptions{a.keep, options.pacing});
    LogView view(stdout, colour_wanted());
    options.console = [&view](std::string_view chunk) { view.write(chunk); };

    FileLock lock;
    std::string error;
    if (!a.card.empty()) {
        // The firmware writes to its card: no other command may use the image meanwhile.
        if (!lock.acquire(a.card, LockMode::Exclusive, &error)) return fail(error);
        options.card = a.card;
        return sim::run_image_demo(options);
    }
    // A card so that the storage service comes up: made as `marlock sd create` makes one, in TMPDIR, and
    // removed afterwards (also on Ctrl-C).
    TempPath folder;
    if (!make_temp_folder("demo", &folder, &error)) return fail(error);
    const TempPath card(folder.path() + "/card.img", false);
    options.card = card.path();
    options.card_label = "a new card made by the firmware's make-partitions path";
    if (!storage_sim::create_card_image(options.card, 320ull << 20, false, &error)) return fail("temporary card: " + error);
    return sim::run_image_demo(options);
}

}  // namespace

void add_demo_command(CLI::App& app) {
    static DemoArgs args;
    CLI::App* c = app.add_subcommand("demo", "install an update on the virtual board, or boot the updater image");
    c->add_option("--until", args.until, "boot a new card and run for SECONDS of simulated time")->type_name("SECONDS");
    CLI::Option* realtime = c->add_flag("--realtime", args.realtime, "simulated time follows wall time");
    c->add_option("--pace", args.pace, "simulated seconds per wall second")->type_name("FACTOR")->excludes(realtime);
    c->add_option("--card", args.card, "boot this SD card image (with --until: for that long, default 5 s)")->type_name("IMAGE");
    c->add_option("--keep", args.keep, "keep the update demo's release, package and card in DIR")->type_name("DIR");
    c->footer("Without --card or --until: makes a release from generated inputs, builds its package, stages it\n"
              "on a new card that holds an older resource set, boots the updater until the device resets,\n"
              "then checks the result and prints the simulated time of each stage.\n"
              "With --card or --until: boots the image from reset and prints its log, then how the run ended,\n"
              "the card traffic and the simulated and wall time.\n"
              "The log is coloured only on a terminal; there the MMC probe that fails before every SD card\n"
              "comes up is shown dim: it is expected.");
    on_run(c, [c] { return run(c, args); });
}

}  // namespace marlock
