// `marlock demo`: the main job on the virtual board.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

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
// The messages for --until and --pace spell these limits out in words; change both together.
constexpr double kMinPace = 0.001, kMaxPace = 1000.0;

// The whole text has to be a number: "5s" fails because strtod stops at the s, and "nan", "inf" or
// an overflowing "1e400" fail the isfinite test. The empty string needs its own test, since strtod
// then leaves end on the terminator. *value is written even when the result is false, so callers
// must not use it then.
bool parse_number(const std::string& text, double low, double high, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(*value) && *value >= low && *value <= high;
}

// Numbers are kept as text so that an empty string means "not given" and an error can quote what
// was typed.
struct DemoArgs {
    std::string until, pace, card, flash, backup_sram, keep;
    std::vector<std::string> uarts;
    bool realtime = false;
};

// NAME=pty or NAME=pty:RATE.
bool parse_uart(const std::string& text, sim::DemoPty* pty, std::string* why) {
    const size_t eq = text.find('=');
    // Without an equals sign this takes the whole text; the eq test below refuses it even if it
    // happens to be a port's name.
    const std::string name = text.substr(0, eq);
    std::string names;
    for (const std::string& n : sim::demo_uart_names()) names += (names.empty() ? "" : ", ") + n;
    bool known = false;
    for (const std::string& n : sim::demo_uart_names()) known = known || n == name;
    if (eq == std::string::npos || !known) {
        *why = "--uart " + text + ": NAME=pty with NAME one of " + names;
        return false;
    }
    const std::string far = text.substr(eq + 1);
    pty->port = name;
    // Without a rate, bit_rate keeps the default of DemoPty.
    if (far == "pty") return true;
    double rate = 0;
    // "pty:115200" passes "115200" to parse_number. The floor test refuses fractions such as
    // 9600.5, which the cast would otherwise cut silently.
    if (far.rfind("pty:", 0) == 0 && parse_number(far.substr(4), 10, 20000000, &rate) && rate == std::floor(rate)) {
        pty->bit_rate = static_cast<uint32_t>(rate);
        return true;
    }
    *why = "--uart " + text + ": the far end is pty, or pty:RATE with a rate of 10 to 20000000 bit/s";
    return false;
}

// 4 MiB is 4,194,304 bytes. Both values are the read limits for the kept files.
constexpr uint64_t kFlashBytes = 4ull << 20, kBackupSramBytes = 2048;

// The device's memory kept in a file between runs: read when the file exists (a new device otherwise),
// written back after the run.
struct KeptMemory {
    // Empty when the option wasn't given; load and save then do nothing and report success.
    std::string path;
    uint64_t limit;
    std::vector<uint8_t> data;
    // A member, so that the lock taken in load lasts beyond the run and the save that follows it.
    FileLock lock;

    // A missing file is not an error: data stays empty, which stands for a new device.
    bool load(std::string* error) {
        if (path.empty() || access(path.c_str(), F_OK) != 0) return true;
        return lock.acquire(path, LockMode::Exclusive, error) && read_whole_file(path, limit, &data, error);
    }
    bool save(std::string* error) { return path.empty() || write_whole_file(path, data, error); }
};

// The options get pointers to the two data vectors, so the simulation works on them directly and
// save writes what it left there. Both objects therefore have to outlive run_image_demo. Both
// loads come first, so an unreadable file stops the command before anything is simulated.
int run_and_keep(sim::DemoOptions& options, KeptMemory& flash, KeptMemory& backup) {
    std::string error;
    if (!flash.load(&error) || !backup.load(&error)) return fail(error);
    if (!flash.path.empty()) options.flash = &flash.data;
    if (!backup.path.empty()) options.backup_sram = &backup.data;
    const int status = sim::run_image_demo(options);
    // The memory is saved whatever status the run ended with. A failed save replaces that status.
    if (!flash.save(&error) || !backup.save(&error)) return fail(error);
    return status;
}

int run(const CLI::App* command, const DemoArgs& a) {
    sim::DemoOptions options;
    // The update demo is chosen by the absence of these five options. --pace and --realtime don't
    // count, since both kinds of demo can be paced.
    const bool update =
        a.card.empty() && a.until.empty() && a.uarts.empty() && a.flash.empty() && a.backup_sram.empty();
    if (!update && !a.keep.empty())
        return usage_error(command, "--keep is for the update demo (without --card, --until, --uart, --flash or --backup-sram)");
    double seconds = 0;
    // An absent --until is parsed as "5", so the default takes the same path as typed text.
    if (!parse_number(a.until.empty() ? "5" : a.until, 0.001, kMaxUntil, &seconds))
        return usage_error(command, "--until " + a.until + ": seconds of simulated time, from 0.001 to 4294967 (49.7 days, "
                                    "where the kernel's millisecond tick count wraps)");
    // Rounded to whole microseconds before the conversion, so a binary fraction just below the
    // typed value isn't cut down: 0.0015 s becomes 1500 us.
    options.until = static_cast<sim::Nanos>(std::llround(seconds * 1e6)) * sim::kMicro;
    // One simulated second per wall second. The parser refuses --realtime together with --pace, so
    // the next line can't overwrite it.
    if (a.realtime) options.pacing = 1.0;
    if (!a.pace.empty() && !parse_number(a.pace, kMinPace, kMaxPace, &options.pacing))
        return usage_error(command, "--pace " + a.pace + ": simulated seconds per wall second, from 0.001 to 1000");
    for (const std::string& u : a.uarts) {
        sim::DemoPty pty;
        std::string why;
        if (!parse_uart(u, &pty, &why)) return usage_error(command, why);
        options.ptys.push_back(pty);
    }
    // Comes after all option checks, so a bad --pace is a usage error here too. From this point on
    // the code is for booting an image.
    if (update) return run_update_demo(UpdateDemoOptions{a.keep, options.pacing});
    LogView view(stdout, colour_wanted());
    // The callback holds a reference to view, which works because both calls of run_and_keep
    // return before view goes out of scope.
    options.console = [&view](std::string_view chunk) { view.write(chunk); };

    KeptMemory flash{a.flash, kFlashBytes, {}, {}}, backup{a.backup_sram, kBackupSramBytes, {}, {}};
    FileLock lock;
    std::string error;
    if (!a.card.empty()) {
        // The firmware writes to its card: no other command may use the image meanwhile.
        if (!lock.acquire(a.card, LockMode::Exclusive, &error)) return fail(error);
        options.card = a.card;
        return run_and_keep(options, flash, backup);
    }
    // A card so that the storage service comes up: made as `marlock sd create` makes one, in TMPDIR, and
    // removed afterwards (also on Ctrl-C).
    TempPath folder;
    if (!make_temp_folder("demo", &folder, &error)) return fail(error);
    // Declared after folder and so destroyed before it: the image file goes first, then the folder
    // that held it.
    const TempPath card(folder.path() + "/card.img", false);
    options.card = card.path();
    options.card_label = "a new card made by the firmware's make-partitions path";
    if (!storage_sim::create_card_image(options.card, 320ull << 20, false, &error)) return fail("temporary card: " + error);
    return run_and_keep(options, flash, backup);
}

}  // namespace

// args is static because the parser fills it and the callback reads it after this function has
// returned.
void add_demo_command(CLI::App& app) {
    static DemoArgs args;
    CLI::App* c = app.add_subcommand("demo", "install an update on the virtual board, or boot the updater image");
    c->add_option("--until", args.until, "boot a new card and run for SECONDS of simulated time")->type_name("SECONDS");
    CLI::Option* realtime = c->add_flag("--realtime", args.realtime, "simulated time follows wall time");
    c->add_option("--pace", args.pace, "simulated seconds per wall second")->type_name("FACTOR")->excludes(realtime);
    c->add_option("--uart", args.uarts, "bridge a serial port to a pseudo-terminal (NAME=pty[:RATE], repeatable; "
                                        "its path is printed)")
        ->type_name("NAME=pty");
    c->add_option("--card", args.card, "boot this SD card image (with --until: for that long, default 5 s)")->type_name("IMAGE");
    c->add_option("--flash", args.flash, "the device's flash: read before the run if it exists, saved after it")
        ->type_name("FILE");
    c->add_option("--backup-sram", args.backup_sram, "the device's backup SRAM (boot record): the same")->type_name("FILE");
    c->add_option("--keep", args.keep, "keep the update demo's release, package, card and flash in DIR")->type_name("DIR");
    c->footer("Without --card, --until, --uart, --flash or --backup-sram: makes a release from generated inputs,\n"
              "builds its package, stages it on a new card that holds an older resource set, boots the updater\n"
              "until the device resets, then checks the result and prints the simulated time of each stage.\n\n"
              "Otherwise: boots the image from reset (a new 320 MiB card unless --card) and prints its log, then\n"
              "how the run ended, the card traffic and the simulated and wall time (--until, default 5 s).\n"
              "The log is coloured only on a terminal; there the MMC probe that fails before every SD card\n"
              "comes up is shown dim: it is expected.\n\n"
              "--flash and --backup-sram keep the device's memory between runs (a missing file is a new\n"
              "device: erased flash, cleared backup SRAM). The flash file is the whole 4 MiB from 0x08000000;\n"
              "'marlock flash compare' prints it against a DfuSe file.");
    on_run(c, [c] { return run(c, args); });
}

}  // namespace marlock
