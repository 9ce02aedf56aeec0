// `marlock sd`: SD card images for the virtual board.
#include <cstdint>
#include <cstdio>
#include <string>

#include "command.h"
#include "host_files.h"
#include "package_tool.h"
#include "storage_card_tool.h"
#include "terminal.h"

namespace marlock {

namespace {

// The backup partition takes 256 MiB at a 1 MiB boundary; the external one needs room for exFAT too.
constexpr uint64_t kMinimumSize = 300ull << 20;

// The size stays as text until create() parses it, so that the errors can quote what was typed.
struct CreateArgs {
    std::string image, size;
    bool force = false;
};

// Runs every check on the size before the image is touched, from parsing to the reach of the block
// numbers. A bad size is therefore a usage error with status 2, while a failure in making the
// image goes through fail() and gives status 1.
int create(const CLI::App* command, const CreateArgs& a) {
    uint64_t size = 0;
    std::string why;
    // parse_size leaves its reason in why, which completes the sentence begun by "--size".
    if (!parse_size(a.size, 1, &size, &why)) return usage_error(command, "--size " + why);
    if (size < kMinimumSize) return usage_error(command, "--size " + a.size + ": a card is at least 300M (the backup partition alone is 256M)");
    // The card is addressed in 512-byte blocks, so a partial block could not be reached. The
    // minimum of 300M is 314572800 bytes, or 614400 blocks.
    if (size % 512 != 0) return usage_error(command, "--size " + a.size + ": not a multiple of 512 bytes");
    // Block numbers have 32 bits. The largest count let through is 4294967295 blocks, which is 512
    // bytes short of 2 TiB.
    if (size / 512 > 0xFFFFFFFFull) return usage_error(command, "--size " + a.size + ": above 2 TiB, more than the card's block numbers reach");
    Progress progress("sd create " + a.image);
    // create_card_image takes no progress callback, so this one fixed line stands for the whole
    // run.
    progress.show("partitioning and formatting", true);
    std::string error;
    const bool made = storage_sim::create_card_image(a.image, size, a.force, &error);
    progress.clear();
    if (!made) return fail(error);
    std::printf("%s: %s, partition 1 (/bkp) and partition 2 (/ext) formatted exFAT\n", a.image.c_str(), human(size).c_str());
    return 0;
}

// The command line has flags that switch parts off, while StageOptions has fields that switch them
// on. The no_ fields hold the flags until stage() turns them round; the destination, replace and
// allow_invalid are bound straight into options.
struct StageArgs {
    std::string image, package;
    update_pkg::StageOptions options;
    bool no_u5 = false, no_917 = false, no_radio = false, no_resources = false, no_session = false;
};

// Completes a.options in place, which is why the argument is not const, and then hands everything
// to stage_package. With none of the --no- flags given, all four parts and the session file are
// asked for.
int stage(StageArgs& a) {
    a.options.do_update_u5_firmware = !a.no_u5;
    a.options.do_update_917_firmware = !a.no_917;
    a.options.do_update_917_radio_stack = !a.no_radio;
    a.options.do_update_resources = !a.no_resources;
    a.options.write_session = !a.no_session;
    Progress progress("sd stage " + a.image);
    // The callback refers to the local progress, so it may be called only while stage() runs. As
    // in the pkg commands, a total of 0 shows the text without a byte count.
    a.options.progress = [&progress](const std::string& what, uint64_t done, uint64_t total) {
        if (total > 0) progress.bytes(what, done, total);
        else progress.show(what, true);
    };
    std::string summary, error;
    const bool staged = update_pkg::stage_package(a.image, a.package, a.options, &summary, &error);
    progress.clear();
    if (!staged) {
        // The reason is printed even after an interrupt, since it can tell the user what became of
        // the card. The value fail() returns is dropped because an interrupt has an exit status of
        // its own.
        fail(error);
        return interrupted() ? interrupted_exit_status() : kExitFailure;
    }
    std::printf("%s", summary.c_str());
    return 0;
}

}  // namespace

// Each subcommand binds its options to a static struct, because parsing and the callbacks both
// happen after this function has returned. CLI11 demands exactly one of the subcommands.
void add_sd_command(CLI::App& app) {
    CLI::App* sd = app.add_subcommand("sd", "create SD card images and stage packages on them");
    sd->require_subcommand(1);

    static CreateArgs create_args;
    CLI::App* c = sd->add_subcommand("create", "make a card image partitioned and formatted by the firmware");
    c->add_option("IMAGE", create_args.image, "the image file to make (sparse)")->required();
    c->add_option("--size", create_args.size, "bytes, or with K, M, G, T (powers of 1024); at least 300M; the card counts whole units of 512 KiB")->required()->type_name("SIZE");
    c->add_flag("--force", create_args.force, "replace IMAGE if it exists (once no other command uses it)");
    c->footer("Runs the firmware's own make-partitions path on the virtual board: a 256 MiB exFAT backup\n"
              "partition (/bkp, the firmware's volume 0) and an exFAT external partition (/ext, volume 1) on\n"
              "the rest. The card reports its capacity in whole units of 512 KiB (as a high-capacity card does):\n"
              "a tail beyond the last whole unit is out of its reach. No root or loop device is needed. The image is made under a temporary name beside\n"
              "IMAGE and put in place when complete. With SOURCE_DATE_EPOCH set, its volume serial numbers,\n"
              "disk signature and times come from it, so the same command makes the same bytes.");
    // Captures c by value, as the variable moves on to the stage subcommand below. create() needs
    // the pointer so that a usage error can name "marlock sd create" and point to its help.
    on_run(c, [c] { return create(c, create_args); });

    static StageArgs stage_args;
    c = sd->add_subcommand("stage", "put an update package on a card image");
    c->add_option("IMAGE", stage_args.image, "the card image")->required();
    c->add_option("PACKAGE", stage_args.package, "the package folder, or its manifest file")->required();
    c->add_option("--dest", stage_args.options.destination, "folder on the card (default /ext/update/<folder name>)")->type_name("PATH");
    c->add_flag("--no-u5-firmware", stage_args.no_u5, "the session skips the microcontroller's firmware");
    c->add_flag("--no-917-firmware", stage_args.no_917, "the session skips the SiWx917 firmware");
    c->add_flag("--no-917-radio", stage_args.no_radio, "the session skips the SiWx917 radio stack");
    c->add_flag("--no-resources", stage_args.no_resources, "the session skips the resources");
    // The session file is what carries the choice of parts to the device. Without it the four
    // flags above have no way to reach the updater.
    c->add_flag("--no-session", stage_args.no_session, "write no session file (the updater then applies every part)");
    c->add_flag("--force", stage_args.options.replace, "replace a copy of the package already at the destination");
    c->add_flag("--allow-invalid", stage_args.options.allow_invalid,
                "stage even when the firmware's checks fail (to test failure paths)");
    c->footer("Copies the manifest and the files it names (nothing else of the folder), checks the copy with\n"
              "the firmware's own checks, then writes the pointer file /ext/.sys_update.txt naming the\n"
              "manifest and the session file /ext/.update_session.json with the parts to apply. Space is\n"
              "counted before anything is written; on a failure or Ctrl-C what was copied is removed again\n"
              "and the pointer file is left as it was.");
    // Passes no command pointer, because stage() reports no usage errors of its own.
    on_run(c, [] { return stage(stage_args); });
}

}  // namespace marlock
