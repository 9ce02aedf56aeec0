// Host side of update packages: build a package folder, check a DfuSe file's layout, verify a package with
// the firmware's own checks on the virtual board, and stage a package onto a card image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sd_card.h"

namespace update_pkg {

constexpr const char* kManifestName = "manifest.json";
constexpr uint8_t kDeviceTarget = 20;
// The flash the updater writes: base, end (a 4 MiB part) and the pages its 8-bit page index reaches.
constexpr uint32_t kFlashBase = 0x08000000u;
constexpr uint32_t kFlashEnd = 0x08400000u;
constexpr uint32_t kFlashPage = 8192u;
constexpr uint32_t kFlashReachEnd = kFlashBase + 256u * kFlashPage;

// Progress of a long step: what is being done, bytes done and the total (0: unknown).
using ProgressFn = std::function<void(const std::string& what, uint64_t done, uint64_t total)>;
// The board's log as it is written.
using LogFn = std::function<void(std::string_view chunk)>;

// ---- DfuSe files ----

struct DfuElement {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

// A DfuSe file with one target holding `elements`, with ST's identifiers (0483:DF11, device FFFF).
std::vector<uint8_t> make_dfuse(const std::vector<DfuElement>& elements);

struct DfuLayoutElement {
    uint32_t address = 0;
    uint32_t size = 0;
    uint64_t offset = 0;  // of the data in the file
};
struct DfuLayoutTarget {
    uint8_t alternate = 0;
    std::string name;
    std::vector<DfuLayoutElement> elements;
};
struct DfuLayout {
    std::vector<DfuLayoutTarget> targets;
    std::vector<std::string> problems;  // everything the updater would refuse or mis-write, in words
    std::vector<std::string> notes;     // harmless oddities
};
// Reads a DfuSe file's layout and checks it as the updater will: CRC, prefix, suffix, identifiers,
// elements on page boundaries inside the flash it can reach, no page written twice.
DfuLayout inspect_dfuse(const std::vector<uint8_t>& file);

// ---- Building ----

struct BuildOptions {
    std::string out_dir;
    std::string stage;                      // the updater stage image (required)
    std::string dfu;                        // a DfuSe file used as it is, or
    std::vector<std::pair<std::string, uint32_t>> binaries;  // binaries and their flash addresses
    std::string sil_fw;                     // SiWx917 firmware image
    std::string sil_radio_fw;               // SiWx917 radio stack image
    std::string resources;                  // folder packed as the resources tar archive
    bool compress = false;
    uint8_t window_sz2 = 11;
    uint8_t lookahead_sz2 = 4;
    std::string name;
    int target = kDeviceTarget;
    bool force = false;  // replace out_dir when it holds a package built before
    ProgressFn progress;
};

// Writes the package folder. It is built beside out_dir and put in its place at the end, so a failure or
// Ctrl-C leaves out_dir as it was. An out_dir that holds an input, lies inside the resources folder or holds
// anything but a package is refused. Files are streamed: memory use does not grow with the package.
// False with the reason in *error.
bool build_package(const BuildOptions& options, std::string* summary, std::string* error);

// Writes `folder` as a tar archive into the open file `out` as the updater unpacks it (folders listed
// before their contents, names of at most 100 characters that the card's file system accepts), heatshrink-
// compressed when `compress` ("HSDS", version 1, window and lookahead exponents, then the data). `*bytes`
// gets the archive's size. False with the reason.
bool write_resources_archive(const std::string& folder, FILE* out, bool compress, uint8_t window_sz2,
                             uint8_t lookahead_sz2, const ProgressFn& progress, uint64_t* bytes, std::string* error);

// ---- Verifying ----

struct VerifyOptions {
    LogFn log;  // the board's log as it runs (none: kept quiet)
    ProgressFn progress;
};

struct VerifyResult {
    bool ok = false;
    std::string report;
    std::string error;  // why the checks could not run at all (report empty then)
};

// Runs the firmware's checks on a card: the manifest at `manifest_path` (empty: the one the pointer file
// names), its validation, the files it names, the DfuSe file, the resources archive.
VerifyResult verify_on_card(sim::SdCard* card, const std::string& manifest_path, const VerifyOptions& options = {});
// A package folder (or its manifest file) is put on a temporary card sized to it first; an image (opened
// read-only, under a shared lock) may carry the manifest's path on the card as IMAGE:/ext/...json.
VerifyResult verify_package(const std::string& package, const VerifyOptions& options = {});

// ---- Staging ----

struct StageOptions {
    std::string destination;  // folder on the card; default /ext/update/<package folder name>
    bool write_session = true;
    bool do_update_u5_firmware = true;
    bool do_update_917_firmware = true;
    bool do_update_917_radio_stack = true;
    bool do_update_resources = true;
    bool replace = false;        // the destination may hold an older copy, which is removed first
    bool allow_invalid = false;  // stage a package that fails the firmware's checks (to test failure paths)
    ProgressFn progress;
};

// Puts the package on the card image: the manifest and the files it names (nothing else), checked with
// the firmware's checks, then the pointer file and the session file. Refuses, before writing, what is not
// a package and what does not fit; removes what it copied when a step fails or Ctrl-C stops it.
bool stage_package(const std::string& image, const std::string& package, const StageOptions& options,
                   std::string* summary, std::string* error);

}  // namespace update_pkg
