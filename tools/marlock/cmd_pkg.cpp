// `marlock pkg`: build an update package folder, and verify one with the firmware's own checks.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "host_files.h"
#include "package_tool.h"
#include "terminal.h"

namespace marlock {

namespace {

// Accepts text only if all of it is a number that fits in 32 bits. Base 0 lets strtoull pick the
// base from the prefix: "0x14" is 20, "20" is 20, and "010" is octal 8. A leading sign is refused
// because strtoull would take "-1" and wrap it round. On false, *value is left untouched.
bool parse_u32(const std::string& text, uint32_t* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so a stale value would make a good
    // number look bad.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // The *end test catches trailing text ("12x" stops at the x) as well as text with no digits,
    // where end stays at the start.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// The returned function keeps the raw pointer, so the Progress must outlive every call made
// through it. A total of 0 means there is no size to measure against, and only the text is shown.
update_pkg::ProgressFn progress_line(Progress* progress) {
    return [progress](const std::string& what, uint64_t done, uint64_t total) {
        if (total > 0) progress->bytes(what, done, total);
        else progress->show(what, true);
    };
}

// CLI11 writes most values straight into options. The other three stay as typed, so that build()
// can check them, quote them in an error and only then convert them.
struct BuildArgs {
    update_pkg::BuildOptions options;
    std::vector<std::string> bins;
    std::string target, compress;
};

// Converts all the text arguments first, so a malformed one returns kExitUsage before
// build_package is called. The compress flag comes separately because a bare --compress leaves
// a.compress empty, just as leaving the option out does.
int build(const CLI::App* command, BuildArgs& a, bool compress) {
    update_pkg::BuildOptions& o = a.options;
    if (!a.target.empty()) {
        uint32_t t = 0;
        if (!parse_u32(a.target, &t) || t > 255) return usage_error(command, "--target " + a.target + ": a number 0..255");
        o.target = static_cast<int>(t);
    }
    for (const std::string& spec : a.bins) {
        const size_t at = spec.rfind('@');
        uint32_t address = 0;
        if (at == std::string::npos || at == 0 || !parse_u32(spec.substr(at + 1), &address))
            return usage_error(command, "--bin " + spec + ": expected FILE@ADDRESS, e.g. app.bin@0x08000000");
        o.binaries.emplace_back(spec.substr(0, at), address);
    }
    o.compress = compress;
    if (!a.compress.empty()) {
        // "11,4" gives window 11 and lookahead 4. "11," fails because parse_u32 refuses empty
        // text, and the 255 limit keeps the casts to uint8_t from cutting a value short.
        const size_t comma = a.compress.find(',');
        uint32_t w = 0, l = 0;
        if (comma == std::string::npos || !parse_u32(a.compress.substr(0, comma), &w) ||
            !parse_u32(a.compress.substr(comma + 1), &l) || w > 255 || l > 255)
            return usage_error(command, "--compress " + a.compress + ": expected WINDOW,LOOKAHEAD, e.g. 11,4");
        o.window_sz2 = static_cast<uint8_t>(w);
        o.lookahead_sz2 = static_cast<uint8_t>(l);
    }
    Progress progress("pkg build " + o.out_dir);
    o.progress = progress_line(&progress);
    std::string summary, error;
    const bool built = update_pkg::build_package(o, &summary, &error);
    // The progress line goes before anything else is printed, so that the error or the summary
    // starts on a clear line.
    progress.clear();
    if (!built) return fail(error);
    std::printf("%s", summary.c_str());
    return 0;
}

// Shows either the board's log or a progress line, not both. A non-empty result.error ends the
// command without a report; otherwise the report is printed even when the checks failed, and
// result.ok decides the exit status.
int verify(const std::string& package, bool log) {
    update_pkg::VerifyOptions options;
    LogView view(stdout, colour_wanted());
    if (log) options.log = [&view](std::string_view chunk) { view.write(chunk); };
    Progress progress("pkg verify");
    if (!log) options.progress = progress_line(&progress);
    const update_pkg::VerifyResult result = update_pkg::verify_package(package, options);
    progress.clear();
    view.flush();
    // After an interrupt the error text is not printed here; the exit status alone tells of it.
    if (!result.error.empty()) return interrupted() ? interrupted_exit_status() : fail(result.error);
    std::printf("%s", result.report.c_str());
    return result.ok ? 0 : kExitFailure;
}

}  // namespace

void add_pkg_command(CLI::App& app) {
    CLI::App* pkg = app.add_subcommand("pkg", "build and verify update packages");
    pkg->require_subcommand(1);

    // Static because CLI11 keeps references to these variables and fills them while parsing, after
    // this function has returned. The callback reads them later still.
    static BuildArgs b;
    CLI::App* c = pkg->add_subcommand("build", "write an update package folder");
    c->add_option("OUT_DIR", b.options.out_dir, "the package folder to write")->required();
    c->add_option("--stage", b.options.stage, "the updater stage image")->required()->type_name("FILE");
    CLI::Option* dfu = c->add_option("--dfu", b.options.dfu, "a DfuSe file, used as it is after the updater's checks")->type_name("FILE");
    CLI::Option* bin = c->add_option("--bin", b.bins,
                                     "a binary and its flash address (repeat; makes firmware.dfu)")
                           ->type_name("FILE@ADDR");
    dfu->excludes(bin);
    c->add_option("--917-fw", b.options.sil_fw, "SiWx917 firmware image")->type_name("FILE");
    c->add_option("--917-radio", b.options.sil_radio_fw, "SiWx917 radio stack image")->type_name("FILE");
    CLI::Option* resources = c->add_option("--resources", b.options.resources, "folder packed as resources.tar")->type_name("DIR");
    // The value is optional: without one, window and lookahead keep the defaults in BuildOptions.
    // CLI11 refuses --compress unless --resources is given too.
    CLI::Option* compress = c->add_option("--compress", b.compress,
                                          "heatshrink-compress the archive (resources.tar.hs)")
                                ->type_name("[W,L]")
                                ->expected(0, 1)
                                ->needs(resources);
    c->add_option("--name", b.options.name, "the update's display name")->type_name("TEXT");
    c->add_option("--target", b.target, "hardware target (default 20)")->type_name("N");
    c->add_flag("--force", b.options.force, "replace OUT_DIR when it holds a package built before");
    c->footer("Writes OUT_DIR: the files and manifest.json (format version 1, the target, the name and the\n"
              "stage's CRC-32). The package is built beside OUT_DIR and put in its place when complete; a\n"
              "folder that holds an input or anything but a package is never replaced.\n\n"
              "--bin FILE@ADDR: each address on an 8192-byte page boundary in 0x08000000..0x08200000.\n"
              "--compress W,L: window and lookahead bits (default 11,4). Note: this updater unpacks the\n"
              "archive as plain tar, so a compressed archive fails on it (pkg verify reports it).");
    // count() tells a bare --compress from none at all. c is captured by value because the
    // variable is reused for the verify subcommand below.
    on_run(c, [c, compress] { return build(c, b, compress->count() > 0); });

    static std::string package;
    static bool log = false;
    c = pkg->add_subcommand("verify", "run the firmware's checks on a package and report");
    c->add_option("PACKAGE", package,
                  "a package folder or its manifest, a card image, or IMAGE:/ext/.../manifest.json")
        ->required();
    c->add_flag("--log", log, "show the board's log as it runs");
    c->footer("Exit status 1 on any failure. A folder is copied onto a temporary card (in TMPDIR) sized to the\n"
              "package; a card image is only read (it may be a read-only file).");
    on_run(c, [] { return verify(package, log); });
}

}  // namespace marlock
