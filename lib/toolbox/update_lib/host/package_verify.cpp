// `marlock pkg verify` and `marlock sd stage`: the firmware's own code run on the virtual board.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "kelo/core/log.h"
#include "kelo/core/string.h"
#include "toolbox/tar/tar_archive.h"
#include "toolbox/update_lib/resources/manifest.h"
#include "microtar/microtar.h"
#include "package_board.h"
#include "package_tool.h"
#include "toolbox/crc32_calc.h"
#include "toolbox/update_lib/dfu_file.h"
#include "toolbox/update_lib/update_config.h"

namespace fs = std::filesystem;

namespace update_pkg {

namespace {

constexpr uint64_t kTempCardBytes = 320ull << 20;
constexpr const char* kSessionPath = "/ext/.update_session.json";

std::string hex32(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", value);
    return buf;
}

const char* validation_name(UpdateConfigValidation v) {
    switch (v) {
        case UpdateConfigValidationOK: return "OK";
        case UpdateConfigValidationManifestPathInvalid: return "ManifestPathInvalid (the manifest cannot be opened)";
        case UpdateConfigValidationManifestFolderNotFound: return "ManifestFolderNotFound";
        case UpdateConfigValidationManifestInvalid: return "ManifestInvalid (the manifest cannot be read or parsed)";
        case UpdateConfigValidationStageMissing: return "StageMissing (no stage named, or it cannot be opened)";
        case UpdateConfigValidationStageIntegrityError: return "StageIntegrityError (stage CRC-32 differs from the manifest)";
        case UpdateConfigValidationManifestPointerCreateError: return "ManifestPointerCreateError";
        case UpdateConfigValidationManifestPointerCheckError: return "ManifestPointerCheckError";
        case UpdateConfigValidationTargetMismatch: return "TargetMismatch (the manifest is for another hardware target)";
        case UpdateConfigValidationOutdatedManifestVersion: return "OutdatedManifestVersion (only version 1 is read)";
        case UpdateConfigValidationUnspecifiedError: return "UnspecifiedError";
    }
    return "unknown";
}

struct Report {
    std::ostringstream out;
    int failures = 0;
    int warnings = 0;
    void ok(const std::string& text) { out << "  ok    " << text << "\n"; }
    void fail(const std::string& text) {
        out << "  FAIL  " << text << "\n";
        ++failures;
    }
    void warn(const std::string& text) {
        out << "  warn  " << text << "\n";
        ++warnings;
    }
    void info(const std::string& text) { out << "        " << text << "\n"; }
    void section(const std::string& text) { out << text << "\n"; }
};

// The walk's callbacks carry no context: the verifying body is the only user at a time.
struct DfuWalk {
    uint64_t pages = 0;
    uint64_t bytes = 0;
    std::vector<std::pair<size_t, bool>> addresses;  // checked address, accepted
} g_walk;

bool walk_page(uint8_t, const uint8_t*, uint16_t size) {
    ++g_walk.pages;
    g_walk.bytes += size;
    return true;
}

// The updater's own address check: inside the flash, below its end.
bool walk_address(size_t address) {
    const bool accepted = address >= kFlashBase && address < kFlashEnd;
    g_walk.addresses.emplace_back(address, accepted);
    return accepted;
}

void check_dfu(Storage* storage, const std::string& path, Report* r) {
    r->section("DfuSe file " + path);
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        r->fail("cannot be opened: " + std::string(storage_error_get_desc(storage_file_get_error(file))));
        storage_file_free(file);
        return;
    }
    const uint64_t size = storage_file_size(file);
    const bool crc_ok = dfu_file_validate_crc(file, nullptr, nullptr);
    if (crc_ok) r->ok("whole-file CRC-32 (" + std::to_string(size) + " bytes)");
    else r->fail("whole-file CRC-32 is wrong: the updater stops at \"DFU file CRC mismatch\"");
    const uint8_t targets = dfu_file_validate_headers(file, &pqv_dfu_params);
    if (targets > 0) r->ok("prefix and suffix, ST identifiers 0483:DF11, " + std::to_string(targets) + " target(s)");
    else r->fail("prefix or suffix refused (or no targets): the updater stops at \"Checking DFU file\"");
    if (targets > 0) {
        g_walk = DfuWalk{};
        const DfuUpdateTask task = {walk_page, nullptr, walk_address, nullptr};
        const bool walked = dfu_file_process_targets(&task, file, targets);
        size_t refused = 0;
        for (const auto& [address, accepted] : g_walk.addresses)
            if (!accepted) ++refused;
        if (walked) r->ok("page walk: " + std::to_string(g_walk.pages) + " page(s), " + std::to_string(g_walk.bytes) + " bytes");
        else r->fail("page walk failed after " + std::to_string(g_walk.pages) + " page(s): an element is off a page boundary, "
                     "short, or beyond the pages the updater reaches");
        if (refused > 0)
            r->fail(std::to_string(refused) + " element(s) outside the flash " + hex32(kFlashBase) + ".." + hex32(kFlashEnd) +
                    ": the updater skips them");
    }
    storage_file_free(file);

    // The layout in words, from the same bytes.
    std::string bytes;
    if (!update_host::board_read_file(storage, path, &bytes)) return;
    const DfuLayout layout = inspect_dfuse(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    for (size_t t = 0; t < layout.targets.size(); ++t) {
        const DfuLayoutTarget& target = layout.targets[t];
        r->info("target " + std::to_string(t) + " \"" + target.name + "\", alternate " + std::to_string(target.alternate));
        for (const DfuLayoutElement& e : target.elements)
            r->info("  element at " + hex32(e.address) + ", " + std::to_string(e.size) + " bytes");
    }
    for (const std::string& p : layout.problems) r->info("why: " + p);
    for (const std::string& n : layout.notes) r->warn(n);
}

struct TarFile {
    File* file;
};

int tar_read(void* stream, void* data, unsigned size) {
    return storage_file_read(static_cast<TarFile*>(stream)->file, data, size) == size ? static_cast<int>(size) : MTAR_EREADFAIL;
}
int tar_seek(void* stream, unsigned offset) {
    return storage_file_seek(static_cast<TarFile*>(stream)->file, offset, true) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}
int tar_close(void*) { return MTAR_ESUCCESS; }
const mtar_ops_t kTarOps = {tar_read, nullptr, tar_seek, tar_close};

void check_archive(Storage* storage, const std::string& path, Report* r) {
    r->section("Resources archive " + path);
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        r->fail("cannot be opened: " + std::string(storage_error_get_desc(storage_file_get_error(file))));
        storage_file_free(file);
        return;
    }
    uint8_t head[7] = {};
    if (storage_file_read(file, head, sizeof head) == sizeof head && std::memcmp(head, "HSDS", 4) == 0) {
        r->fail("heatshrink-compressed archive (window " + std::to_string(head[5]) + ", lookahead " + std::to_string(head[6]) +
                "): the updater opens the resources archive as plain tar, so \"Extracting resources\" would fail");
        storage_file_free(file);
        return;
    }
    storage_file_seek(file, 0, true);
    TarFile stream{file};
    mtar_t tar;
    mtar_open(&tar, &kTarOps, &stream, "r");
    std::set<std::string> folders;
    size_t files = 0, dirs = 0, skipped = 0;
    uint64_t bytes = 0;
    int rc = MTAR_ESUCCESS;
    mtar_header_t h;
    while ((rc = mtar_read_header(&tar, &h)) == MTAR_ESUCCESS) {
        std::string name = h.name;
        std::string trimmed = name;
        while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
        if (!tar_archive_entry_name_is_safe(h.name)) r->fail("entry \"" + name + "\" has a \"..\" component: it would reach outside /ext");
        if (h.type == MTAR_TDIR) {
            ++dirs;
            folders.insert(trimmed);
        } else if (h.type == MTAR_TREG || h.type == 0) {
            ++files;
            bytes += h.size;
            const size_t slash = trimmed.rfind('/');
            if (slash != std::string::npos && folders.count(trimmed.substr(0, slash)) == 0)
                r->fail("file \"" + name + "\" comes before any folder entry for \"" + trimmed.substr(0, slash) +
                        "\": the updater creates folders only as the archive lists them, so it cannot be written");
        } else {
            ++skipped;
            r->warn("entry \"" + name + "\" of type '" + std::string(1, static_cast<char>(h.type ? h.type : '0')) +
                    "' is skipped by the updater");
        }
        if ((rc = mtar_next(&tar)) != MTAR_ESUCCESS) break;
    }
    if (rc == MTAR_ENULLRECORD)
        r->ok("tar walk: " + std::to_string(files) + " file(s) (" + std::to_string(bytes) + " bytes), " +
              std::to_string(dirs) + " folder(s)" + (skipped ? ", " + std::to_string(skipped) + " skipped" : std::string()));
    else
        r->fail(std::string("tar walk stopped: ") + mtar_strerror(rc) + " after " + std::to_string(files + dirs + skipped) +
                " entries (the updater's unpack fails there)");
    storage_file_free(file);

    // The updater's own walk (the archive opened as the worker opens it), every entry filtered out so
    // that nothing is written.
    TarArchive* archive = tar_archive_alloc(storage);
    size_t seen = 0;
    if (!tar_archive_open(archive, path.c_str(), TarOpenModeRead)) {
        r->fail("the updater's tar reader cannot open the archive");
    } else {
        tar_archive_set_file_callback(
            archive, [](const char*, bool, void* context) { return ++*static_cast<size_t*>(context), false; }, &seen);
        const KeloLogLevel level = kelo_log_get_level();
        kelo_log_set_level(KeloLogLevelError);
        const bool walked = tar_archive_unpack_to(archive, "/ext", nullptr);
        kelo_log_set_level(level);
        if (walked) r->ok("the updater's tar reader walks all " + std::to_string(seen) + " entries");
        else r->fail("the updater's tar reader stops after " + std::to_string(seen) + " entries");
    }
    tar_archive_free(archive);
}

// The installed set's manifest, which the updater walks forwards (files) and backwards (folders) before
// unpacking the new set.
void check_installed_manifest(Storage* storage, Report* r) {
    if (!storage_file_exists(storage, "/ext/Manifest")) return;
    r->section("Installed resources manifest /ext/Manifest");
    ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
    if (!resource_manifest_reader_open(reader, "/ext/Manifest")) {
        r->fail("cannot be opened");
    } else {
        size_t files = 0, folders = 0, forward = 0, backward = 0;
        while (ResourceManifestEntry* e = resource_manifest_reader_next(reader)) {
            ++forward;
            files += e->type == ResourceManifestEntryTypeFile;
            folders += e->type == ResourceManifestEntryTypeDirectory;
        }
        while (resource_manifest_reader_previous(reader) != nullptr) ++backward;
        const std::string text = std::to_string(files) + " file(s), " + std::to_string(folders) + " folder(s) to remove";
        if (forward == backward) r->ok(text);
        else r->warn(text + "; the backward walk sees " + std::to_string(backward) + " of " + std::to_string(forward) +
                     " entries (an unreadable size ends a walk), so some folders stay");
    }
    resource_manifest_reader_free(reader);
}

int32_t verify_body(Storage* storage, const std::string& given_path, Report* r) {
    r->section("Manifest");
    std::string manifest_path = given_path;
    if (manifest_path.empty()) {
        KeloString* pointer = kelo_string_alloc();
        const bool ok = update_config_read_pointer_file(storage, pointer);
        manifest_path = kelo_string_get_cstr(pointer);
        kelo_string_free(pointer);
        if (!ok) {
            r->fail(std::string("pointer file ") + UPDATE_POINTER_FILE_PATH + " cannot be read");
            return 1;
        }
        r->ok(std::string("pointer file ") + UPDATE_POINTER_FILE_PATH + " names '" + manifest_path + "'");
    }
    UpdateConfig* config = update_config_alloc();
    const UpdateConfigValidation result = update_config_load(config, manifest_path.c_str());
    if (result == UpdateConfigValidationOK) r->ok("validation: " + std::string(validation_name(result)));
    else r->fail("validation: " + std::string(validation_name(result)));
    if (result == UpdateConfigValidationManifestPathInvalid || result == UpdateConfigValidationManifestInvalid) {
        update_config_free(config);
        return 1;
    }
    UpdateManifest* m = update_config_get_manifest(config);
    r->info("name '" + std::string(kelo_string_get_cstr(m->update_name)) + "', version " +
            std::to_string(updater_manifest_get_version(m)) + ", target " + std::to_string(updater_manifest_get_target(m)) +
            " (this device: " + std::to_string(kDeviceTarget) + ")");
    const std::string stage = kelo_string_get_cstr(m->updater_stage);
    if (!stage.empty()) {
        File* file = storage_file_alloc(storage);
        if (storage_file_open(file, stage.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
            const uint32_t crc = crc32_calc_file(file, nullptr, nullptr);
            const uint32_t expected = updater_manifest_get_updater_stage_crc32(m);
            const std::string text = "stage " + stage + ": CRC-32 " + hex32(crc) + ", manifest " + hex32(expected);
            if (crc == expected) r->ok(text);
            else r->fail(text);
        } else {
            r->fail("stage " + stage + " cannot be opened");
        }
        storage_file_free(file);
    }
    struct Named {
        UpdateManifestPath which;
        const char* what;
    };
    const Named named[] = {{UpdateManifestPathDfu, "DfuSe file"},
                           {UpdateManifestPath917, "SiWx917 firmware"},
                           {UpdateManifestPath917Radio, "SiWx917 radio stack"},
                           {UpdateManifestPathResources, "resources archive"}};
    for (const Named& n : named) {
        const std::string path = kelo_string_get_cstr(updater_manifest_get_path(m, n.which));
        if (path.empty()) {
            r->info(std::string(n.what) + ": none");
            continue;
        }
        FileInfo info{};
        if (storage_common_stat(storage, path.c_str(), &info) != FSE_OK || file_info_is_dir(&info))
            r->fail(std::string(n.what) + " " + path + " does not exist");
        else if (info.size == 0)
            r->warn(std::string(n.what) + " " + path + " is empty");
        else
            r->ok(std::string(n.what) + " " + path + ", " + std::to_string(info.size) + " bytes");
    }
    const std::string dfu = kelo_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathDfu));
    const std::string resources = kelo_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathResources));
    update_config_free(config);
    if (!dfu.empty() && storage_file_exists(storage, dfu.c_str())) check_dfu(storage, dfu, r);
    if (!resources.empty() && storage_file_exists(storage, resources.c_str())) check_archive(storage, resources, r);
    check_installed_manifest(storage, r);
    return 0;
}

bool copy_folder_to_card(Storage* storage, const fs::path& folder, const std::string& destination, Report* r) {
    if (!update_host::board_mkdirs(storage, destination)) {
        r->fail("cannot make " + destination + " on the card");
        return false;
    }
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry);
    if (ec) {
        r->fail(folder.string() + ": " + ec.message());
        return false;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        const std::string target = destination + "/" + entry.path().filename().string();
        if (entry.is_directory()) {
            if (!copy_folder_to_card(storage, entry.path(), target, r)) return false;
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            r->fail(entry.path().string() + ": cannot be read");
            return false;
        }
        if (!update_host::board_write_file(storage, target, data.data(), data.size())) {
            r->fail("cannot write " + target + " on the card");
            return false;
        }
    }
    return true;
}

// A package given as a folder or as its manifest file: the folder and the manifest's name.
bool package_folder(const std::string& package, fs::path* folder, std::string* manifest, std::string* error) {
    std::error_code ec;
    if (fs::is_directory(package, ec)) {
        *folder = fs::path(package);
        *manifest = kManifestName;
    } else if (fs::is_regular_file(package, ec)) {
        *folder = fs::path(package).parent_path();
        if (folder->empty()) *folder = ".";
        *manifest = fs::path(package).filename().string();
    } else {
        *error = package + ": no such folder or file";
        return false;
    }
    if (!fs::is_regular_file(*folder / *manifest, ec)) {
        *error = (*folder / *manifest).string() + ": no manifest in the package";
        return false;
    }
    return true;
}

std::string session_json(const StageOptions& o) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    std::ostringstream s;
    s << "{\n\t\"do_update_u5_firmware\":\t" << b(o.do_update_u5_firmware) << ",\n\t\"do_update_917_firmware\":\t"
      << b(o.do_update_917_firmware) << ",\n\t\"do_update_917_radio_stack\":\t" << b(o.do_update_917_radio_stack)
      << ",\n\t\"do_update_resources\":\t" << b(o.do_update_resources) << "\n}";
    return s.str();
}

}  // namespace

VerifyResult verify_on_card(sim::SdCard* card, const std::string& manifest_path, bool echo_log) {
    Report report;
    const update_host::BoardRun run = update_host::run_with_storage(
        card, [&](Storage* storage) { return verify_body(storage, manifest_path, &report); }, echo_log);
    VerifyResult result;
    if (!run.returned) report.fail("the virtual board stopped: " + run.run.reason);
    // The firmware's own error and warning lines say why in its words.
    std::istringstream log(run.log);
    std::string line, firmware;
    while (std::getline(log, line))
        // The card bring-up tries MMC first and logs its refusal on every boot: not about the package.
        if ((line.find("[E]") != std::string::npos || line.find("[W]") != std::string::npos) &&
            line.find("[KeloHalSDMMC]") == std::string::npos)
            firmware += "    " + line + "\n";
    if (!firmware.empty()) report.section("Firmware log (errors and warnings)\n" + firmware);
    report.section(report.failures == 0 ? "Result: package OK" + std::string(report.warnings ? " (with warnings)" : "")
                                        : "Result: " + std::to_string(report.failures) + " failure(s)");
    result.ok = report.failures == 0;
    result.report = report.out.str();
    return result;
}

VerifyResult verify_package(const std::string& package, bool echo_log) {
    VerifyResult result;
    std::error_code ec;
    // IMAGE:/ext/...json names a manifest on a card image.
    const size_t colon = package.find(":/");
    std::string image, manifest_on_card;
    if (colon != std::string::npos && fs::is_regular_file(package.substr(0, colon), ec)) {
        image = package.substr(0, colon);
        manifest_on_card = package.substr(colon + 1);
    } else if (fs::is_regular_file(package, ec) && fs::path(package).extension() != ".json") {
        image = package;
    }
    if (!image.empty()) {
        std::string error;
        std::unique_ptr<sim::SdCard> card = sim::SdCard::open_image(image, sim::SdCardConfig{}, &error);
        if (!card) {
            result.report = image + ": " + error + "\n";
            return result;
        }
        result = verify_on_card(card.get(), manifest_on_card, echo_log);
        result.report = "Card image " + image + "\n" + result.report;
        return result;
    }
    fs::path folder;
    std::string manifest, error;
    if (!package_folder(package, &folder, &manifest, &error)) {
        result.report = error + "\n";
        return result;
    }
    std::unique_ptr<sim::SdCard> card = update_host::make_memory_card(kTempCardBytes, &error);
    if (!card) {
        result.report = "temporary card: " + error + "\n";
        return result;
    }
    Report copy;
    const std::string destination = "/ext/update/package";
    const update_host::BoardRun run = update_host::run_with_storage(
        card.get(), [&](Storage* storage) { return copy_folder_to_card(storage, folder, destination, &copy) ? 0 : 1; });
    if (!run.returned || run.result != 0) {
        result.report = "copying the package onto a temporary card failed\n" + copy.out.str();
        return result;
    }
    result = verify_on_card(card.get(), destination + "/" + manifest, echo_log);
    result.report = "Package " + folder.string() + " (on a temporary card as " + destination + ")\n" + result.report;
    return result;
}

bool stage_package(const std::string& image, const std::string& package, const StageOptions& options,
                   std::string* summary, std::string* error) {
    fs::path folder;
    std::string manifest;
    if (!package_folder(package, &folder, &manifest, error)) return false;
    std::string destination = options.destination;
    if (destination.empty()) {
        std::string name = fs::weakly_canonical(folder).filename().string();
        if (name.empty()) name = "package";
        destination = "/ext/update/" + name;
    }
    while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
    if (destination.rfind("/ext/", 0) != 0 || destination.find("/../") != std::string::npos ||
        destination.find("/./") != std::string::npos || destination.size() - destination.rfind('/') <= 2) {
        *error = "the destination must be a folder under /ext/ (got '" + destination + "')";
        return false;
    }
    const std::string pointer = destination + "/" + manifest;
    if (pointer.size() > 255) {
        *error = "the manifest path '" + pointer + "' is longer than the 255 bytes the updater reads";
        return false;
    }
    std::unique_ptr<sim::SdCard> card = sim::SdCard::open_image(image, sim::SdCardConfig{}, error);
    if (!card) return false;
    Report r;
    const update_host::BoardRun run = update_host::run_with_storage(card.get(), [&](Storage* storage) -> int32_t {
        if (!copy_folder_to_card(storage, folder, destination, &r)) return 1;
        if (!update_host::board_write_file(storage, UPDATE_POINTER_FILE_PATH, pointer.data(), pointer.size())) {
            r.fail(std::string("cannot write ") + UPDATE_POINTER_FILE_PATH);
            return 1;
        }
        if (options.write_session) {
            const std::string session = session_json(options);
            if (!update_host::board_write_file(storage, kSessionPath, session.data(), session.size())) {
                r.fail(std::string("cannot write ") + kSessionPath);
                return 1;
            }
        } else if (storage_common_remove(storage, kSessionPath) != FSE_OK && storage_file_exists(storage, kSessionPath)) {
            r.fail(std::string("cannot remove the old ") + kSessionPath);
            return 1;
        }
        return 0;
    });
    if (!run.returned || run.result != 0) {
        *error = "staging failed" + (run.returned ? std::string() : " (the virtual board stopped: " + run.run.reason + ")") +
                 "\n" + r.out.str() + run.log;
        return false;
    }
    std::ostringstream s;
    s << image << ": package " << folder.string() << " staged at " << destination << "\n  " << UPDATE_POINTER_FILE_PATH
      << " -> " << pointer << "\n  " << kSessionPath << ": "
      << (options.write_session ? session_json(options) : std::string("none (the updater creates it with all parts on)"))
      << "\n";
    *summary = s.str();
    return true;
}

}  // namespace update_pkg
