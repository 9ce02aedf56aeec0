// `marlock pkg verify` and `marlock sd stage`: the firmware's own code run on the virtual board.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <algorithm>
#include <sstream>

#include "host_files.h"
#include "kelo/core/log.h"
#include "kelo/core/string.h"
#include "toolbox/tar/tar_archive.h"
#include "toolbox/update_lib/resources/manifest.h"
#include "fatfs/host/image_layout.h"
#include "microtar/microtar.h"
#include "package_board.h"
#include "package_tool.h"
#include "storage_card_tool.h"
#include "terminal.h"
#include "toolbox/crc32_calc.h"
#include "toolbox/update_lib/dfu_file.h"
#include "toolbox/update_lib/update_config.h"

namespace fs = std::filesystem;

namespace update_pkg {

namespace {

constexpr const char* kSessionPath = "/ext/.update_session.json";

// The longest text is "0x", eight digits and the terminator, 11 bytes, so the 16-byte buffer
// cannot truncate it. The zero padding keeps addresses and checksums the same width in the report:
// 0x1F comes out as 0x0000001F.
std::string hex32(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", value);
    return buf;
}

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a newly added one. A value outside the enumeration falls through to "unknown" instead of
// running off the end of the function.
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

// Lines of the report. Names and texts from the card reach it, so every line is made printable.
struct Report {
    std::ostringstream out;
    // The verdict rests on this counter alone: finish_report calls the package OK when it is zero.
    // Warnings only add a remark to an OK result, so anything that must stop staging has to go
    // through fail().
    int failures = 0;
    int warnings = 0;
    void ok(const std::string& text) { line("  ok    ", text); }
    void fail(const std::string& text) {
        line("  FAIL  ", text);
        ++failures;
    }
    void warn(const std::string& text) {
        line("  warn  ", text);
        ++warnings;
    }
    void info(const std::string& text) { line("        ", text); }
    void section(const std::string& text) { line("", text); }
    void line(const char* mark, const std::string& text) { out << mark << marlock::printable(text) << "\n"; }
};

// The walk's callbacks carry no context: the verifying body is the only user at a time.
struct DfuWalk {
    uint64_t pages = 0;
    uint64_t bytes = 0;
    // Refused addresses are recorded as well as accepted ones, because check_dfu counts them after
    // the walk and reports them apart from the walk's own result.
    std::vector<std::pair<size_t, bool>> addresses;  // checked address, accepted
} g_walk;

// Stands in for the flash write. It only counts and always returns true, so a walk that stops was
// stopped by the layout of the file and not by this callback.
bool walk_page(uint8_t, const uint8_t*, uint16_t size) {
    ++g_walk.pages;
    g_walk.bytes += size;
    return true;
}

// The updater's own address check: inside the flash, below its end.
bool walk_address(size_t address) {
    // The end is exclusive: 0x083FFFFF is accepted and 0x08400000 is not. This range is the whole
    // 4 MiB part, wider than the 256 pages of 8 KiB (2 MiB, up to 0x08200000) that kFlashReachEnd
    // marks, so an address that passes here can still be out of reach of the page index.
    const bool accepted = address >= kFlashBase && address < kFlashEnd;
    g_walk.addresses.emplace_back(address, accepted);
    return accepted;
}

// Runs the firmware's steps one after another (checksum, headers, page walk) and reports each
// result. A wrong checksum does not end the function, so one run can show several faults. Only the
// page walk depends on an earlier step, since it needs the number of targets from the headers.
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
        // g_walk is global and keeps the counts of the previous walk, so it has to be cleared
        // before each one. Without this a second check in the same process would add to the old
        // pages and addresses.
        g_walk = DfuWalk{};
        const DfuUpdateTask task = {walk_page, nullptr, walk_address, nullptr};
        const bool walked = dfu_file_process_targets(&task, file, targets);
        size_t refused = 0;
        for (const auto& [address, accepted] : g_walk.addresses)
            if (!accepted) ++refused;
        // The walk's result and the refused addresses are judged separately: an element whose
        // address is turned down is skipped, so the walk may still succeed while part of the file
        // would never be written.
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
    // The whole file is loaded into memory here, unlike the firmware's walk above, which works on
    // the open handle. If it cannot be read the function ends without the layout lines, and the
    // results already reported stand.
    if (!update_host::board_read_file(storage, path, &bytes)) return;
    const DfuLayout layout = inspect_dfuse(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    for (size_t t = 0; t < layout.targets.size(); ++t) {
        const DfuLayoutTarget& target = layout.targets[t];
        r->info("target " + std::to_string(t) + " \"" + target.name + "\", alternate " + std::to_string(target.alternate));
        for (const DfuLayoutElement& e : target.elements)
            r->info("  element at " + hex32(e.address) + ", " + std::to_string(e.size) + " bytes");
    }
    // The problems are printed as explanations and do not raise the failure count, which comes
    // from the firmware's own checks above. The notes do count as warnings.
    for (const std::string& p : layout.problems) r->info("why: " + p);
    for (const std::string& n : layout.notes) r->warn(n);
}

struct TarFile {
    File* file;
};

// A short read is an error, even when some bytes arrived. On success the callback returns the
// number of bytes and not a status code, so the result must not be compared with MTAR_ESUCCESS.
int tar_read(void* stream, void* data, unsigned size) {
    return storage_file_read(static_cast<TarFile*>(stream)->file, data, size) == size ? static_cast<int>(size) : MTAR_EREADFAIL;
}
int tar_seek(void* stream, unsigned offset) {
    return storage_file_seek(static_cast<TarFile*>(stream)->file, offset, true) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}
// Nothing is closed here because check_archive owns the File and frees it on each of its paths.
// The write slot of the table below is null, which is fine as long as the archive is opened with
// "r" only.
int tar_close(void*) { return MTAR_ESUCCESS; }
const mtar_ops_t kTarOps = {tar_read, nullptr, tar_seek, tar_close};

// Walks the archive twice. The first walk uses microtar directly, to look at each header and
// explain what is wrong with an entry. The second uses the firmware's tar reader, to show that its
// code gets to the end as well.
void check_archive(Storage* storage, const std::string& path, Report* r) {
    r->section("Resources archive " + path);
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        r->fail("cannot be opened: " + std::string(storage_error_get_desc(storage_file_get_error(file))));
        storage_file_free(file);
        return;
    }
    // Seven bytes cover the compressed header: the four letters of the magic, the version at index
    // 4, the window exponent at 5 and the lookahead exponent at 6. A file shorter than that is not
    // taken for compressed and goes on to the tar walk, which judges it.
    uint8_t head[7] = {};
    if (storage_file_read(file, head, sizeof head) == sizeof head && std::memcmp(head, "HSDS", 4) == 0) {
        r->fail("heatshrink-compressed archive (window " + std::to_string(head[5]) + ", lookahead " + std::to_string(head[6]) +
                "): the updater opens the resources archive as plain tar, so \"Extracting resources\" would fail");
        storage_file_free(file);
        return;
    }
    // The probe above moved the read position by up to seven bytes, and a tar header starts at
    // offset 0, so the file has to be rewound before the walk.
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
        // Folder entries may be written with a trailing slash. It is stripped so that "apps/" is
        // stored as "apps", the form in which a file's parent folder is looked up below.
        std::string trimmed = name;
        while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
        if (!tar_archive_entry_name_is_safe(h.name)) r->fail("entry \"" + name + "\" has a \"..\" component: it would reach outside /ext");
        if (h.type == MTAR_TDIR) {
            ++dirs;
            folders.insert(trimmed);
        } else if (h.type == MTAR_TREG || h.type == 0) {
            // Type 0 is the old tar marking for a regular file, so it is counted like MTAR_TREG.
            ++files;
            bytes += h.size;
            // Only the direct parent is looked up. For "apps/games/a.bin" the set must already
            // hold "apps/games", and an entry for "apps" alone is not enough. A file at the top
            // level has no slash and needs no folder entry.
            const size_t slash = trimmed.rfind('/');
            if (slash != std::string::npos && folders.count(trimmed.substr(0, slash)) == 0)
                r->fail("file \"" + name + "\" comes before any folder entry for \"" + trimmed.substr(0, slash) +
                        "\": the updater creates folders only as the archive lists them, so it cannot be written");
        } else {
            ++skipped;
            r->warn("entry \"" + name + "\" of type '" + std::string(1, static_cast<char>(h.type ? h.type : '0')) +
                    "' is skipped by the updater");
        }
        // The break leaves the error of mtar_next in rc, so the judgement after the loop sees why
        // the walk ended, just as it does when reading a header fails.
        if ((rc = mtar_next(&tar)) != MTAR_ESUCCESS) break;
    }
    // A null record is how a tar archive ends, so this one "error" is the normal way out of the
    // loop. Any other code means the walk stopped early, for instance on a damaged header or a
    // truncated file.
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
    // The callback has to be a plain function pointer, so its lambda captures nothing and reaches
    // this counter through the context argument. It counts the entry and then returns false, which
    // filters the entry out before it is written.
    size_t seen = 0;
    if (!tar_archive_open(archive, path.c_str(), TarOpenModeRead)) {
        r->fail("the updater's tar reader cannot open the archive");
    } else {
        tar_archive_set_file_callback(
            archive, [](const char*, bool, void* context) { return ++*static_cast<size_t*>(context), false; }, &seen);
        // Messages below error level are held back during this second walk so that they do not
        // fill the log. The former level is put back straight after the call, before the result is
        // looked at, so both outcomes restore it.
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
    // A card with no installed set has nothing to remove, so the section is left out and nothing
    // is counted.
    if (!storage_file_exists(storage, "/ext/Manifest")) return;
    r->section("Installed resources manifest /ext/Manifest");
    ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
    if (!resource_manifest_reader_open(reader, "/ext/Manifest")) {
        r->fail("cannot be opened");
    } else {
        // The backward walk starts where the forward one stopped, because both move the position
        // of the same reader, so the order of the two loops matters. Equal counts show that each
        // entry can be reached from both ends. With 10 entries forward and 7 backward the report
        // says 7 of 10, as a warning only, since the fault lies in what is already installed.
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

// Judges the pointer file as the updater reads it: the first 255 bytes, verbatim, as a path.
void check_pointer(Storage* storage, Report* r) {
    constexpr size_t kPointerMax = 255;
    File* file = storage_file_alloc(storage);
    std::string raw;
    uint64_t size = 0;
    const bool opened = storage_file_open(file, UPDATE_POINTER_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING);
    if (opened) {
        size = storage_file_size(file);
        // The string is first sized to what should be read, at most 255 bytes, and then cut to
        // what the read really returned, so a short read leaves no zero bytes at the end of the
        // path.
        raw.resize(static_cast<size_t>(std::min<uint64_t>(size, kPointerMax)));
        raw.resize(storage_file_read(file, raw.data(), raw.size()));
    }
    storage_file_free(file);
    const std::string what = std::string("pointer file ") + UPDATE_POINTER_FILE_PATH;
    if (!opened) return r->fail(what + " cannot be opened (is a package staged?)");
    if (raw.empty()) return r->fail(what + " is empty: the updater stops there");
    const std::string shown = what + " names '" + raw + "'";
    if (size > kPointerMax)
        return r->fail(shown + ": the file holds " + std::to_string(size) + " bytes and the updater reads only the first 255");
    // The byte is taken as unsigned so that UTF-8 bytes from 0x80 up are not negative and mistaken
    // for control characters. A pointer file saved by a text editor typically fails here:
    // "/ext/update/x/manifest.json" followed by a line feed holds the byte 0x0A.
    for (const unsigned char c : raw)
        if (c < 0x20 || c == 0x7F)
            return r->fail(shown + ": control characters are part of the path (the updater keeps even a final line break)");
    if (raw[0] != '/') return r->fail(shown + ": not a path on the card (/ext/...)");
    if (raw.rfind("/ext/", 0) != 0) return r->warn(shown + ": outside /ext, where packages are staged");
    r->ok(shown);
}

// Runs on the virtual board and collects its findings in r. The return value only says whether the
// checks could go on to the end. Both callers ignore it and read r->failures, so a new early
// return must record a failure first, or the package would count as good.
int32_t verify_body(Storage* storage, const std::string& given_path, Report* r, const ProgressFn& progress) {
    auto step = [&progress](const char* what) {
        if (progress) progress(what, 0, 0);
    };
    r->section("Manifest");
    std::string manifest_path = given_path;
    // An empty path means the card is judged as the updater would find it, starting from the
    // pointer file. check_pointer explains what is wrong with that file, while the firmware's own
    // reader supplies the path that is then used.
    if (manifest_path.empty()) {
        check_pointer(storage, r);
        KeloString* pointer = kelo_string_alloc();
        const bool ok = update_config_read_pointer_file(storage, pointer);
        manifest_path = kelo_string_get_cstr(pointer);
        kelo_string_free(pointer);
        if (!ok) return 1;
    }
    step("checking the manifest and the stage");
    UpdateConfig* config = update_config_alloc();
    const UpdateConfigValidation result = update_config_load(config, manifest_path.c_str());
    if (result == UpdateConfigValidationOK) r->ok("validation: " + std::string(validation_name(result)));
    else r->fail("validation: " + std::string(validation_name(result)));
    // Only these two results end the checks, because without a readable manifest there is nothing
    // more to look at. After others, such as a wrong target or a stage checksum that differs, the
    // manifest is loaded and the remaining checks still run, so that one report lists all they
    // find.
    if (result == UpdateConfigValidationManifestPathInvalid || result == UpdateConfigValidationManifestInvalid) {
        update_config_free(config);
        return 1;
    }
    UpdateManifest* m = update_config_get_manifest(config);
    r->info("name '" + std::string(kelo_string_get_cstr(m->update_name)) + "', version " +
            std::to_string(updater_manifest_get_version(m)) + ", target " + std::to_string(updater_manifest_get_target(m)) +
            " (this device: " + std::to_string(kDeviceTarget) + ")");
    // The validation above gives only a verdict on the stage. The checksum is calculated again
    // here so that both values can be shown side by side, which means one bad stage may count as
    // two failures.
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
        // An empty path means the package does not carry that part, which is allowed and only
        // mentioned. A path that is named but missing, or that is a folder, is a failure, while an
        // empty file is only a warning.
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
    // Both paths are copied into strings of their own before update_config_free, because they are
    // still needed after the configuration and its manifest are gone.
    const std::string dfu = kelo_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathDfu));
    const std::string resources = kelo_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathResources));
    update_config_free(config);
    step("checking the DfuSe file");
    // The existence test avoids a second report: a missing file was already counted as a failure
    // in the loop above, and check_dfu would fail it again on opening. The archive below is
    // handled the same way.
    if (!dfu.empty() && storage_file_exists(storage, dfu.c_str())) check_dfu(storage, dfu, r);
    step("walking the resources archive");
    if (!resources.empty() && storage_file_exists(storage, resources.c_str())) check_archive(storage, resources, r);
    check_installed_manifest(storage, r);
    return 0;
}

// The firmware's error and warning lines, which say why in its words.
void add_firmware_lines(const std::string& log, Report* r) {
    std::istringstream in(log);
    std::string line, lines;
    while (std::getline(in, line))
        // The card bring-up tries MMC first and logs its refusal on every boot: not about the package.
        if ((line.find("[E]") != std::string::npos || line.find("[W]") != std::string::npos) &&
            line.find("[KeloHalSDMMC]") == std::string::npos)
            lines += "    " + line + "\n";  // plain_log made it printable already
    if (!lines.empty()) r->out << "Firmware log (errors and warnings)\n" << lines;
}

// Must be the last call on a report, because it adds the closing line and then copies the text
// into the result. With 2 failures and 1 warning it writes "Result: 2 failure(s)"; warnings are
// mentioned only when there are no failures.
void finish_report(Report* r, VerifyResult* result) {
    r->section(r->failures == 0 ? "Result: package OK" + std::string(r->warnings ? " (with warnings)" : "")
                                : "Result: " + std::to_string(r->failures) + " failure(s)");
    result->ok = r->failures == 0;
    result->report = r->out.str();
}

// ---- The files of a package ----

struct PackageFile {
    std::string name;  // in the package ("stage.bin", "sub/x.rps")
    std::string host;  // path on the host
    uint64_t size = 0;
};

// A package on the host: its folder, its manifest and the files the manifest names.
struct PackageFiles {
    fs::path folder;
    std::string manifest;             // file name in the folder
    std::vector<PackageFile> files;   // the manifest first, then the files it names
    // The names are kept as the manifest writes them, with any leading slash, for use in messages.
    // The entries in files hold the name relative to the folder instead.
    std::vector<std::string> missing;  // named but not there (or not regular files)
    uint64_t bytes = 0;               // of all the files
    // While this is false, files holds the manifest alone, and the two fields that depend on its
    // contents (missing and names_stage) are still at their defaults.
    bool parsed = false;                                    // the firmware's parser read the manifest
    bool names_stage = false;
};

constexpr uint64_t kManifestLimit = 1u << 20;  // real manifests are a few hundred bytes

// A package given as a folder or as its manifest file; the files are those the manifest names, never
// anything else in the folder. False (with the reason) only when there is no manifest to read.
bool read_package(const std::string& package, PackageFiles* p, std::string* error) {
    std::error_code ec;
    if (fs::is_directory(package, ec)) {
        p->folder = fs::path(package);
        p->manifest = kManifestName;
    } else if (fs::is_regular_file(package, ec)) {
        p->folder = fs::path(package).parent_path();
        // A bare "manifest.json" has an empty parent path. The dot stands for the current folder,
        // so that later messages and the default destination have a folder to work with.
        if (p->folder.empty()) p->folder = ".";
        p->manifest = fs::path(package).filename().string();
    } else {
        *error = package + ": no such folder or file";
        return false;
    }
    const fs::path manifest = p->folder / p->manifest;
    if (!fs::is_regular_file(manifest, ec)) {
        *error = manifest.string() + ": no manifest in the package";
        return false;
    }
    const uint64_t size = fs::file_size(manifest, ec);
    // When the size cannot be read, fs::file_size returns the largest possible value instead of
    // throwing, so that case is refused here too. The test comes before the file is read into
    // memory.
    if (size > kManifestLimit) {
        *error = manifest.string() + ": " + marlock::human(size) + " is not an update manifest (a few hundred bytes of JSON)";
        return false;
    }
    std::ifstream in(manifest, std::ios::binary);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    p->files.push_back({p->manifest, manifest.string(), size});
    p->bytes = size;
    update_host::ManifestNames names;
    p->parsed = update_host::parse_manifest(json, &names);
    // A manifest that does not parse still counts as read, and the callers decide what it means.
    // verify_package copies it alone and lets the firmware report the fault, while stage_package
    // refuses it.
    if (!p->parsed) return true;
    p->names_stage = !names.stage.empty();
    for (const std::string* name : {&names.stage, &names.dfu, &names.sil_fw, &names.sil_radio_fw, &names.resources}) {
        if (name->empty()) continue;
        // The leading slashes must go before the paths are joined: joining a folder with an
        // absolute path in std::filesystem gives the absolute path and drops the folder.
        // "/stage.bin" becomes "stage.bin", and a name made of slashes only becomes empty and is
        // listed as missing.
        std::string relative = *name;
        while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);  // placed under the folder too
        const fs::path host = p->folder / relative;
        bool inside = !relative.empty();
        // Whole path components are compared, so "a..b.bin" is accepted while "sub/../x.bin" is
        // not, even though it would end up inside the folder again.
        for (const fs::path& part : fs::path(relative))
            if (part == "..") inside = false;
        if (!inside || !fs::is_regular_file(host, ec)) {
            p->missing.push_back(*name);
            continue;
        }
        p->files.push_back({relative, host.string(), fs::file_size(host, ec)});
        p->bytes += p->files.back().size;
    }
    return true;
}

// Copies the manifest and the files onto the card under `destination` (made first); `made` and `written`
// collect what was created, for a clean-up.
bool copy_package(Storage* storage, const PackageFiles& p, const std::string& destination, const ProgressFn& progress,
                  std::vector<std::string>* made, std::vector<std::string>* written, std::string* error) {
    uint64_t done = 0;
    // The count runs on across all files, so the progress climbs once from 0 to p.bytes and does
    // not start again with each file.
    auto count = [&](uint64_t n) {
        done += n;
        if (progress) progress("copying", done, p.bytes);
    };
    for (const PackageFile& file : p.files) {
        const std::string target = destination + "/" + file.name;
        // The parent folder is worked out for each file because a name may contain folders of its
        // own: "sub/x.rps" needs destination/sub. The part before the last slash is the folder to
        // make.
        if (!update_host::board_mkdirs(storage, target.substr(0, target.rfind('/')), made)) {
            *error = "cannot make the folders of " + target + " on the card";
            return false;
        }
        // Recorded before the copy starts, so that a file left half written by a failed copy is on
        // the list for remove_copied as well.
        written->push_back(target);
        if (!update_host::board_copy_file(storage, file.host, target, count, error)) return false;
    }
    return true;
}

// Files go first and folders after them, each list backwards, because a folder can be removed only
// when it is empty and inner folders were made after the outer ones. Results are ignored: an entry
// may name a file that was never created, and the rest should still be removed.
void remove_copied(Storage* storage, const std::vector<std::string>& made, const std::vector<std::string>& written) {
    for (auto it = written.rbegin(); it != written.rend(); ++it) storage_common_remove(storage, it->c_str());
    for (auto it = made.rbegin(); it != made.rend(); ++it) storage_common_remove(storage, it->c_str());
}

// All four switches are written, also those left at true. The same function supplies the file on
// the card and the text in the summary, so the two cannot differ.
std::string session_json(const StageOptions& o) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    std::ostringstream s;
    s << "{\n\t\"do_update_u5_firmware\":\t" << b(o.do_update_u5_firmware) << ",\n\t\"do_update_917_firmware\":\t"
      << b(o.do_update_917_firmware) << ",\n\t\"do_update_917_radio_stack\":\t" << b(o.do_update_917_radio_stack)
      << ",\n\t\"do_update_resources\":\t" << b(o.do_update_resources) << "\n}";
    return s.str();
}

// A folder path on the card that the updater's paths can hold: under /ext/, no empty, "." or ".." parts,
// no characters the card refuses.
bool destination_ok(const std::string& destination, std::string* why) {
    if (destination.rfind("/ext/", 0) != 0 || destination.size() <= 5) {
        *why = "the destination must be a folder under /ext/";
        return false;
    }
    size_t start = 5;
    // The comparison includes the end of the string so that a trailing slash is seen as an empty
    // last part: in "/ext/a/" the second round starts at 7, the length, and is refused.
    // stage_package strips trailing slashes before it calls this.
    while (start <= destination.size()) {
        const size_t slash = destination.find('/', start);
        const std::string part = destination.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") {
            *why = "the destination has an empty, \".\" or \"..\" part";
            return false;
        }
        for (const unsigned char c : part) {
            // The control character test must come first. It also catches a zero byte, which
            // strchr would otherwise find as the terminator of the list. Bytes from 0x80 up pass,
            // so UTF-8 names are allowed.
            if (c < 0x20 || c == 0x7F || std::strchr("\"*:<>?\\|", c) != nullptr) {
                *why = "the destination holds a character the card's file system refuses";
                return false;
            }
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// Adds up the file sizes below a path, or gives the size of a single file; a path that does not
// exist counts as 0. Folders themselves and the unused ends of clusters are not counted, so the
// result is a cautious figure for the space that removing the tree gives back.
uint64_t tree_bytes(Storage* storage, const std::string& path) {
    FileInfo info{};
    if (storage_common_stat(storage, path.c_str(), &info) != FSE_OK) return 0;
    if (!file_info_is_dir(&info)) return info.size;
    uint64_t total = 0;
    File* dir = storage_file_alloc(storage);
    if (storage_dir_open(dir, path.c_str())) {
        char name[256];
        FileInfo entry{};
        // Subfolders are collected first and visited after storage_dir_close, so only one
        // directory is open at a time, however deep the tree is.
        std::vector<std::string> folders;
        while (storage_dir_read(dir, &entry, name, sizeof name)) {
            if (file_info_is_dir(&entry)) folders.push_back(path + "/" + name);
            else total += entry.size;
        }
        storage_dir_close(dir);
        for (const std::string& f : folders) total += tree_bytes(storage, f);
    }
    storage_file_free(dir);
    return total;
}

}  // namespace

namespace {

// The checks on a card, after failures found before the card was made (`found`).
VerifyResult verify_card(sim::SdCard* card, const std::string& manifest_path, const VerifyOptions& options,
                         const std::vector<std::string>& found) {
    // The report lives outside the board run and is filled through a reference, so lines written
    // before the board stopped are kept. A stop is then added as one more failure, and only after
    // that are the log lines and the verdict appended.
    Report report;
    for (const std::string& failure : found) report.fail(failure);
    const update_host::BoardRun run = update_host::run_with_storage(
        card, [&](Storage* storage) { return verify_body(storage, manifest_path, &report, options.progress); }, options.log);
    VerifyResult result;
    if (!run.returned) report.fail("the virtual board stopped: " + run.run.reason);
    add_firmware_lines(run.log, &report);
    finish_report(&report, &result);
    return result;
}

}  // namespace

VerifyResult verify_on_card(sim::SdCard* card, const std::string& manifest_path, const VerifyOptions& options) {
    return verify_card(card, manifest_path, options, {});
}

VerifyResult verify_package(const std::string& package, const VerifyOptions& options) {
    VerifyResult result;
    std::error_code ec;
    // IMAGE:/ext/...json names a manifest on a card image.
    const size_t colon = package.find(":/");
    std::string image, manifest_on_card;
    // For "card.img:/ext/update/a/manifest.json" the colon is at 8, which gives the image
    // "card.img" and the path "/ext/update/a/manifest.json" with its slash. The part before the
    // colon must be an existing file, so a folder name that happens to contain ":/" is still
    // treated as a package.
    if (colon != std::string::npos && fs::is_regular_file(package.substr(0, colon), ec)) {
        image = package.substr(0, colon);
        manifest_on_card = package.substr(colon + 1);
    } else if (fs::is_regular_file(package, ec) && fs::path(package).extension() != ".json") {
        // A plain file that does not end in .json is taken for a card image. The manifest path
        // then stays empty, which makes verify_body follow the pointer file on the card.
        image = package;
    }
    if (!image.empty()) {
        // Verify only reads: a read-only image will do, and the card is write-protected on the board.
        marlock::FileLock lock;
        std::string error;
        if (!lock.acquire(image, marlock::LockMode::Shared, &error)) {
            result.error = error;
            return result;
        }
        sim::SdCardConfig config;
        config.write_protected = true;
        std::unique_ptr<sim::SdCard> card = sim::SdCard::open_image(image, config, &error);
        if (!card) {
            result.error = error;
            return result;
        }
        result = verify_on_card(card.get(), manifest_on_card, options);
        result.report = "Card image " + marlock::printable(image) + "\n" + result.report;
        return result;
    }
    PackageFiles p;
    std::string error;
    if (!read_package(package, &p, &error)) {
        result.error = error;
        return result;
    }
    // A temporary card in TMPDIR, sized to the package: the backup partition, the files with room for
    // their clusters, and a margin for the file system.
    constexpr uint64_t kMiB = 1ull << 20;
    // The sum is rounded up to whole MiB. For 10 MiB in 3 files it is 256 + 10 + 0.625 + 7 * 0.25
    // + 64 = 332.375, so the card gets 333 MiB.
    const uint64_t bytes = std::max<uint64_t>(
        320 * kMiB, (256 * kMiB + p.bytes + p.bytes / 16 + (p.files.size() + 4) * 256 * 1024 + 64 * kMiB + kMiB - 1) / kMiB * kMiB);
    marlock::TempPath folder;
    if (!marlock::make_temp_folder("verify", &folder, &error)) {
        result.error = error;
        return result;
    }
    // The order of declaration matters here: destructors run in reverse, so the card opened below
    // goes first, then this path, and the folder that contains it last.
    const marlock::TempPath card_file(folder.path() + "/card.img", false);
    if (options.progress) options.progress("making a temporary card", 0, 0);
    if (!storage_sim::create_card_image(card_file.path(), bytes, false, &error)) {
        result.error = "temporary card: " + error;
        return result;
    }
    std::unique_ptr<sim::SdCard> card = sim::SdCard::open_image(card_file.path(), sim::SdCardConfig{}, &error);
    if (!card) {
        result.error = "temporary card: " + error;
        return result;
    }
    const std::string destination = "/ext/update/package";
    std::vector<std::string> made, written;
    // The package is copied in a board run of its own, and verify_card starts another one on the
    // same card. The checks therefore begin from a fresh start of the board and read what was
    // really stored.
    const update_host::BoardRun run = update_host::run_with_storage(card.get(), [&](Storage* storage) {
        return copy_package(storage, p, destination, options.progress, &made, &written, &error) ? 0 : 1;
    });
    if (!run.returned || run.result != 0) {
        result.error = "copying the package onto a temporary card failed: " + error;
        return result;
    }
    // Names that lead out of the folder were not copied, and the reason can only be given here, on
    // the host. Other missing names need no line, because verify_body finds that they do not exist
    // on the card.
    std::vector<std::string> outside;
    for (const std::string& name : p.missing)
        if (name.find("..") != std::string::npos) outside.push_back("the manifest names '" + name + "', outside the package folder");
    result = verify_card(card.get(), destination + "/" + p.manifest, options, outside);
    result.report = "Package " + marlock::printable(p.folder.string()) + " (on a temporary card of " + marlock::human(bytes) +
                    " as " + destination + ")\n" + result.report;
    return result;
}

bool stage_package(const std::string& image, const std::string& package, const StageOptions& options,
                   std::string* summary, std::string* error) {
    // What is staged must be a package: a manifest the firmware reads, naming a stage and files that exist.
    PackageFiles p;
    if (!read_package(package, &p, error)) return false;
    const std::string manifest_file = (p.folder / p.manifest).string();
    // The comma expression stores the message and then yields false, so the error text and the
    // return stay in one statement. The same form is used for the refusals below.
    if (!p.parsed) return *error = manifest_file + ": not an update manifest (the firmware's parser refuses it)", false;
    if (!p.names_stage) return *error = manifest_file + ": names no updater stage, so the updater refuses it", false;
    for (const std::string& name : p.missing) {
        // A name outside the package folder is refused even with allow_invalid. That option only
        // lets through names that are merely missing, to stage a package whose failure is wanted.
        if (name.find("..") != std::string::npos)
            return *error = manifest_file + ": names '" + marlock::printable(name) + "', outside the package folder", false;
        if (!options.allow_invalid)
            return *error = manifest_file + ": names '" + marlock::printable(name) + "', which is not a file in " +
                            p.folder.string(), false;
    }
    std::string destination = options.destination;
    if (destination.empty()) {
        // The path is resolved first because "." or "pkg/" has no usable last component of its
        // own; resolved, it gives the real folder name. Only the root folder leaves the name
        // empty, and "package" is used then.
        std::string name = fs::weakly_canonical(fs::absolute(p.folder)).filename().string();
        if (name.empty()) name = "package";
        destination = "/ext/update/" + name;
    }
    while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
    std::string why;
    if (!destination_ok(destination, &why)) return *error = why + " (got '" + marlock::printable(destination) + "')", false;
    const std::string pointer = destination + "/" + p.manifest;
    // The same limit as in check_pointer: a path of 255 bytes is still read whole, while one of
    // 256 would lose its last character. It is tested before the image is locked or opened.
    if (pointer.size() > 255)
        return *error = "the manifest path '" + pointer + "' is longer than the 255 bytes the updater reads", false;

    marlock::FileLock lock;
    // The lock is taken before the layout is read and is held until the function returns, so the
    // cluster size and the free space found below stay true while the package is written.
    if (!lock.acquire(image, marlock::LockMode::Exclusive, error)) return false;
    // Space is counted in the external volume's clusters (partition 2).
    fatfs_host::ImageLayout layout;
    if (!fatfs_host::read_image_layout(image, &layout, error)) return false;
    const fatfs_host::PartitionEntry* ext = fatfs_host::find_partition(layout, 2);
    const uint64_t cluster = ext != nullptr && ext->volume.cluster_bytes != 0 ? ext->volume.cluster_bytes : 128 * 1024;
    // Each slash in the destination stands for a folder that may need a cluster, and three more
    // are added on top. "/ext/update/pkg" has 3 slashes, so 6 clusters are reserved, or 768 KiB
    // with clusters of 128 KiB.
    uint64_t needed = (3 + std::count(destination.begin(), destination.end(), '/')) * cluster;  // folders, pointer, session
    // Each file is rounded up to whole clusters. With clusters of 131072 bytes, a file of 1 byte
    // takes 131072, one of 131073 takes 262144 and an empty one takes none.
    for (const PackageFile& file : p.files) needed += (file.size + cluster - 1) / cluster * cluster;
    std::unique_ptr<sim::SdCard> card = sim::SdCard::open_image(image, sim::SdCardConfig{}, error);
    if (!card) return false;

    marlock::InterruptPoint point;
    Report verify;
    std::string problem;
    const update_host::BoardRun run = update_host::run_with_storage(card.get(), [&](Storage* storage) -> int32_t {
        uint64_t free_bytes = 0;
        if (!update_host::board_free_space(storage, "/ext", &free_bytes)) return problem = "the card's /ext volume cannot be read", 1;
        FileInfo info{};
        const bool exists = storage_common_stat(storage, destination.c_str(), &info) == FSE_OK;
        const uint64_t old_bytes = exists ? tree_bytes(storage, destination) : 0;
        if (exists && !options.replace)
            return problem = destination + " is already on the card (--force replaces it)", 1;
        // The space of the old copy counts as available because that copy is removed before
        // anything is written. Its size is in plain bytes while the need is in whole clusters, so
        // the comparison leans towards refusing.
        if (needed > free_bytes + old_bytes)
            return problem = "not enough space on the card's /ext: the package needs " + marlock::human(needed) + ", " +
                             marlock::human(free_bytes) + " are free" +
                             (old_bytes ? " and " + marlock::human(old_bytes) + " in the copy it replaces" : std::string()) +
                             "; nothing was written",
                   1;
        // This is the first change to the card. A test that can refuse the package without writing
        // belongs above this line, because undo below removes only the new files and does not
        // bring the old copy back.
        if (exists && !update_host::board_remove_tree(storage, destination))
            return problem = "the old " + destination + " cannot be removed", 1;
        std::vector<std::string> made, written;
        // Each later failure leaves through here. It removes what the two lists hold, stores the
        // reason for the host side and returns the non-zero result that marks the run as failed.
        auto undo = [&](const std::string& why) {
            remove_copied(storage, made, written);
            problem = why + "; what was copied was removed again";
            return int32_t{1};
        };
        std::string copy_error;
        if (!copy_package(storage, p, destination, options.progress, &made, &written, &copy_error)) return undo(copy_error);
        if (options.progress) options.progress("checking", 0, 0);
        // The manifest path is passed explicitly because the pointer file is not written yet; with
        // an empty path the check would judge whatever an earlier staging left there. The return
        // value is not needed, since verify.failures holds the verdict.
        verify_body(storage, pointer, &verify, nullptr);
        if (verify.failures > 0 && !options.allow_invalid)
            return undo("the package fails the firmware's checks (--allow-invalid stages it anyway)");
        if (marlock::interrupted()) return undo("interrupted");
        // The pointer file is what leads the updater to the package, so it is written only after
        // the copy is complete and has been checked. Until then an interrupted run leaves no
        // pointer to half a package.
        if (!update_host::board_write_file(storage, UPDATE_POINTER_FILE_PATH, pointer.data(), pointer.size()))
            return undo(std::string("cannot write ") + UPDATE_POINTER_FILE_PATH);
        if (options.write_session) {
            const std::string session = session_json(options);
            if (!update_host::board_write_file(storage, kSessionPath, session.data(), session.size()))
                return undo(std::string("cannot write ") + kSessionPath);
        } else if (storage_common_remove(storage, kSessionPath) != FSE_OK && storage_file_exists(storage, kSessionPath)) {
            // An old session file has to go, or its switches would apply to the new package. A
            // failed removal matters only if the file is still there, since removing one that
            // never existed fails too.
            return undo(std::string("cannot remove the old ") + kSessionPath);
        }
        return 0;
    });
    if (!run.returned || run.result != 0) {
        *error = image + ": " + (run.returned ? problem : "the virtual board stopped: " + run.run.reason);
        // The report is attached only when the checks found something; for a full card or a failed
        // copy the reason alone is enough. finish_report has not run yet at this point, so the log
        // lines can still be added before the closing line.
        if (verify.failures > 0) {
            VerifyResult checks;
            add_firmware_lines(run.log, &verify);
            finish_report(&verify, &checks);
            *error += "\n" + checks.report;
        }
        return false;
    }
    std::ostringstream s;
    s << image << ": package " << p.folder.string() << " staged at " << destination << "\n  " << UPDATE_POINTER_FILE_PATH
      << " -> " << pointer << "\n  " << kSessionPath << ": "
      << (options.write_session ? session_json(options) : std::string("none (the updater creates it with all parts on)"))
      << "\n";
    // Reached with failures only under allow_invalid, because otherwise the run above ended in
    // undo. The function still returns true, so this line is the only sign of them in the summary.
    if (verify.failures > 0) s << "  warning: staged although it fails the firmware's checks (" << verify.failures << " failure(s))\n";
    *summary = s.str();
    return true;
}

}  // namespace update_pkg
