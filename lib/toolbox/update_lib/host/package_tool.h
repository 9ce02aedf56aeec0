// Host side of update packages: build a package folder, check a DfuSe file's layout, verify a package with
// the firmware's own checks on the virtual board, and stage a package onto a card image.
#pragma once

#include <cstdint>
#include <string>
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
    bool force = false;
};

// Writes the package folder. False with the reason in *error; nothing is left behind then.
bool build_package(const BuildOptions& options, std::string* summary, std::string* error);

// Packs `folder` as a tar archive as the updater unpacks it (directories listed before their contents,
// names of at most 100 characters that the card's file system accepts). False with the reason.
bool pack_resources(const std::string& folder, std::vector<uint8_t>* tar, std::string* error);
// The compressed archive form: "HSDS", version 1, window and lookahead exponents, heatshrink data.
std::vector<uint8_t> compress_archive(const std::vector<uint8_t>& tar, uint8_t window_sz2, uint8_t lookahead_sz2);

// ---- Verifying ----

struct VerifyResult {
    bool ok = false;
    std::string report;
};

// Runs the firmware's checks on a card: the manifest at `manifest_path` (empty: the one the pointer file
// names), its validation, the files it names, the DfuSe file, the resources archive.
VerifyResult verify_on_card(sim::SdCard* card, const std::string& manifest_path, bool echo_log = false);
// A package folder (or its manifest file) is put on a temporary card first; an image path may carry the
// manifest's path on the card as IMAGE:/ext/...json.
VerifyResult verify_package(const std::string& package, bool echo_log = false);

// ---- Staging ----

struct StageOptions {
    std::string destination;  // folder on the card; default /ext/update/<package folder name>
    bool write_session = true;
    bool do_update_u5_firmware = true;
    bool do_update_917_firmware = true;
    bool do_update_917_radio_stack = true;
    bool do_update_resources = true;
};

// Copies the package folder onto the card image, writes the pointer file and the session file.
bool stage_package(const std::string& image, const std::string& package, const StageOptions& options,
                   std::string* summary, std::string* error);

}  // namespace update_pkg
