// `marlock pkg`: build an update package folder, and verify one with the firmware's own checks.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "package_tool.h"

namespace {

int run(const std::vector<std::string>& args);

const marlock::Command kPkg{
    "pkg", "build and verify update packages",
    "marlock pkg build OUT_DIR --stage FILE [--dfu FILE | --bin FILE@ADDR ...] [--917-fw FILE]\n"
    "                  [--917-radio FILE] [--resources DIR [--compress [W,L]]] [--name TEXT]\n"
    "                  [--target N] [--force]\n"
    "  Writes the package folder OUT_DIR: the files and manifest.json (format version 1, the\n"
    "  target, the name and the stage's CRC-32).\n"
    "  --stage FILE      the updater stage image (required)\n"
    "  --dfu FILE        a DfuSe file, used as it is after the updater's checks\n"
    "  --bin FILE@ADDR   a binary and its flash address (repeat; makes firmware.dfu); each address\n"
    "                    on an 8192-byte page boundary inside 0x08000000..0x08200000\n"
    "  --917-fw FILE     SiWx917 firmware image;  --917-radio FILE  SiWx917 radio stack image\n"
    "  --resources DIR   packed as resources.tar (folders listed before their contents)\n"
    "  --compress [W,L]  heatshrink-compress it (resources.tar.hs; window W, lookahead L bits;\n"
    "                    default 11,4). Note: this updater unpacks the archive as plain tar\n"
    "  --name TEXT       the update's display name;  --target N  hardware target (default 20)\n"
    "  --force           replace OUT_DIR\n"
    "marlock pkg verify PACKAGE [--log]\n"
    "  Runs the firmware's checks on the virtual board and prints a report; exit status 1 on any\n"
    "  failure. PACKAGE is a package folder (or its manifest file), a card image (the package the\n"
    "  pointer file names) or IMAGE:/ext/path/manifest.json.\n"
    "  --log             show the board's log as it runs\n",
    run};

marlock::CommandRegistration reg{kPkg};

bool parse_u32(const std::string& text, uint32_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > UINT32_MAX || text[0] == '-') return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

int build(const std::vector<std::string>& args) {
    update_pkg::BuildOptions o;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        auto value = [&]() -> const std::string& { return args[++i]; };
        if (a == "--stage" && has_value) o.stage = value();
        else if (a == "--dfu" && has_value) o.dfu = value();
        else if (a == "--917-fw" && has_value) o.sil_fw = value();
        else if (a == "--917-radio" && has_value) o.sil_radio_fw = value();
        else if (a == "--resources" && has_value) o.resources = value();
        else if (a == "--name" && has_value) o.name = value();
        else if (a == "--force") o.force = true;
        else if (a == "--target" && has_value) {
            uint32_t t = 0;
            if (!parse_u32(value(), &t) || t > 255) return marlock::usage_error(kPkg, "bad --target: " + args[i]);
            o.target = static_cast<int>(t);
        } else if (a == "--bin" && has_value) {
            const std::string& spec = value();
            const size_t at = spec.rfind('@');
            uint32_t address = 0;
            if (at == std::string::npos || at == 0 || !parse_u32(spec.substr(at + 1), &address))
                return marlock::usage_error(kPkg, "bad --bin (expected FILE@ADDRESS, e.g. app.bin@0x08000000): " + spec);
            o.binaries.emplace_back(spec.substr(0, at), address);
        } else if (a == "--compress") {
            o.compress = true;
            if (has_value && !args[i + 1].empty() && args[i + 1][0] != '-') {
                const std::string& spec = value();
                const size_t comma = spec.find(',');
                uint32_t w = 0, l = 0;
                if (comma == std::string::npos || !parse_u32(spec.substr(0, comma), &w) || !parse_u32(spec.substr(comma + 1), &l) ||
                    w > 255 || l > 255)
                    return marlock::usage_error(kPkg, "bad --compress (expected WINDOW,LOOKAHEAD, e.g. 11,4): " + spec);
                o.window_sz2 = static_cast<uint8_t>(w);
                o.lookahead_sz2 = static_cast<uint8_t>(l);
            }
        } else if (o.out_dir.empty() && !a.empty() && a[0] != '-') {
            o.out_dir = a;
        } else {
            return marlock::usage_error(kPkg, "unknown argument: " + a);
        }
    }
    if (o.out_dir.empty()) return marlock::usage_error(kPkg, "no OUT_DIR given");
    if (o.compress && o.resources.empty()) return marlock::usage_error(kPkg, "--compress needs --resources");
    std::string summary, error;
    if (!update_pkg::build_package(o, &summary, &error)) {
        std::fprintf(stderr, "marlock pkg build: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s", summary.c_str());
    return 0;
}

int verify(const std::vector<std::string>& args) {
    std::string package;
    bool log = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--log") log = true;
        else if (package.empty() && !args[i].empty() && args[i][0] != '-') package = args[i];
        else return marlock::usage_error(kPkg, "unknown argument: " + args[i]);
    }
    if (package.empty()) return marlock::usage_error(kPkg, "no PACKAGE given");
    const update_pkg::VerifyResult result = update_pkg::verify_package(package, log);
    std::printf("%s", result.report.c_str());
    return result.ok ? 0 : 1;
}

int run(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "build") return build(args);
    if (!args.empty() && args[0] == "verify") return verify(args);
    return marlock::usage_error(kPkg, "expected: pkg build ... or pkg verify PACKAGE");
}

}  // namespace
