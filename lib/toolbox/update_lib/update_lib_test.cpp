// Update package formats on the virtual board (storage service on an in-memory card): CRC-32, path
// joining, the pointer file, manifest parsing, the configuration checks, DfuSe validation and the walk.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kelo/core/log.h"
#include "kelo/core/string.h"
#include "package_board.h"
#include "package_tool.h"
#include "toolbox/crc32_calc.h"
#include "toolbox/path.h"
#include "toolbox/update_lib/dfu_file.h"
#include "toolbox/update_lib/update_config.h"

namespace {

// One 320 MiB card, made on the first call and handed to every board run in this file. Files
// written by one run are still there in the next, so the tests keep to their own folders or remove
// what they need gone.
sim::SdCard* card() {
    static std::unique_ptr<sim::SdCard> card = [] {
        std::string error;
        auto made = update_host::make_memory_card(320ull << 20, &error);
        EXPECT_NE(made, nullptr) << error;
        return made;
    }();
    return card.get();
}

// Runs `body` on a fresh boot; returns the board's log.
std::string on_board(const std::function<void(Storage*)>& body) {
    // The body has no result of its own, so the run gets a fixed 0; tests pass values out through
    // captured variables.
    const update_host::BoardRun run = update_host::run_with_storage(card(), [&](Storage* storage) {
        body(storage);
        return 0;
    });
    // A run that ended early is reported here with its reason and log, since the captured
    // variables may then still hold their starting values.
    EXPECT_TRUE(run.returned) << run.run.reason << "\n" << run.log;
    return run.log;
}

// Creates the folder first, taken as everything before the last slash: "/ext/crc/file.bin" needs
// "/ext/crc". The path must contain a slash. ASSERT macros return from the function they stand in,
// so a failure here ends put and not the calling test body.
void put(Storage* storage, const std::string& path, const std::string& data) {
    ASSERT_TRUE(update_host::board_mkdirs(storage, path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(update_host::board_write_file(storage, path, data.data(), data.size())) << path;
}

// Returns a copy, so the text can still be compared after the KeloString or its owner has been
// freed.
std::string str(const KeloString* s) { return kelo_string_get_cstr(s); }

TEST(Crc32, CheckValueInOneCallAndByteByByte) {
    const char* text = "123456789";
    EXPECT_EQ(crc32_calc_buffer(0, text, 9), 0xCBF43926u);
    uint32_t crc = 0;
    // Each result is the seed of the next call. Feeding the nine digits one at a time must give
    // the same value as one call over all of them, which is what lets a file be summed in pieces.
    for (int i = 0; i < 9; ++i) crc = crc32_calc_buffer(crc, text + i, 1);
    EXPECT_EQ(crc, 0xCBF43926u);
    // With no data the seed comes back unchanged, be it 0 or 0x1234.
    EXPECT_EQ(crc32_calc_buffer(0, text, 0), 0u);
    EXPECT_EQ(crc32_calc_buffer(0x1234u, text, 0), 0x1234u);
}

TEST(Crc32, FileInPiecesWithProgress) {
    std::string data(20000, '\0');
    // The cast keeps the low 8 bits. As 7 is odd, any 256 bytes in a row hold every byte value
    // once.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    uint32_t crc = 0;
    std::vector<int> progress;
    on_board([&](Storage* storage) {
        put(storage, "/ext/crc/file.bin", data);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/crc/file.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        // The callback is a plain function pointer, so the lambda captures nothing and gets the
        // vector through the context argument.
        crc = crc32_calc_file(file, [](uint8_t p, void* ctx) { static_cast<std::vector<int>*>(ctx)->push_back(p); },
                              &progress);
        storage_file_free(file);
    });
    // The sum over the file must equal the sum over the same bytes in memory, including the short
    // last piece that reports no progress.
    EXPECT_EQ(crc, crc32_calc_buffer(0, data.data(), data.size()));
    // 39 whole pieces report; the short last piece (32 bytes) does not.
    ASSERT_EQ(progress.size(), 39u);
    // Integer division drops the fraction: 2.56 is reported as 2 and 99.84 as 99, so the callback
    // never sees 100 for this size.
    EXPECT_EQ(progress.front(), 2);   // 512 * 100 / 20000
    EXPECT_EQ(progress.back(), 99);   // 19968 * 100 / 20000
}

TEST(Path, JoiningAndFolders) {
    struct Case {
        const char* base;
        const char* suffix;
        const char* joined;
    };
    // Blanks and slashes around the joint are dropped from both sides and exactly one slash is put
    // between them. The third row has both kinds at once, the fourth keeps the slash inside the
    // suffix, and the last shows that an empty base still gives a leading slash.
    const Case joins[] = {
        {"/ext/pkg", "firmware.dfu", "/ext/pkg/firmware.dfu"},
        {"/ext/pkg/", "/firmware.dfu", "/ext/pkg/firmware.dfu"},
        {" /ext/pkg//\n", " /firmware.dfu/ \t", "/ext/pkg/firmware.dfu"},
        {"/ext", "apps_assets/gui/", "/ext/apps_assets/gui"},
        {"", "a", "/a"},
    };
    struct Dir {
        const char* path;
        const char* dirname;
    };
    // A name without a slash is returned whole, not as an empty folder. Blanks and trailing
    // slashes go first, so " /ext/pkg/ \r\n" counts as "/ext/pkg" and gives "/ext". A file
    // directly under the root has an empty folder.
    const Dir dirs[] = {{"/ext/pkg/manifest.json", "/ext/pkg"}, {"manifest.json", "manifest.json"},
                        {" /ext/pkg/ \r\n", "/ext"}, {"/manifest.json", ""}};
    on_board([&](Storage*) {
        // The same string takes every result, so each call must replace the former content and not
        // append to it.
        KeloString* out = kelo_string_alloc();
        for (const Case& c : joins) {
            path_concat(c.base, c.suffix, out);
            EXPECT_EQ(str(out), c.joined) << c.base << " + " << c.suffix;
        }
        for (const Dir& d : dirs) {
            path_extract_dirname(d.path, out);
            EXPECT_EQ(str(out), d.dirname) << d.path;
        }
        // path_cleanup works in place: the leading tab, the three slashes and the trailing space
        // all go, while the leading slash stays.
        kelo_string_set_str(out, "\t/ext/a/// ");
        path_cleanup(out);
        EXPECT_EQ(str(out), "/ext/a");
        kelo_string_free(out);
    });
}

TEST(PointerFile, ContentIsTakenVerbatimUpTo255Bytes) {
    struct Case {
        std::string content;
        bool ok;
        std::string path;
        const char* log;
    };
    // 300 bytes in all, 45 more than the reader takes; the expected path is "/ext/" and the first
    // 250 letters.
    const std::string long_path = "/ext/" + std::string(295, 'p');
    // The empty file fails although the storage error is OK. The overlong path is cut and still
    // counts as success, and the trailing newline of the last row stays in the path.
    const Case cases[] = {
        {"", false, "", "Ptr read failed: OK, Bytes: 0"},
        {long_path, true, long_path.substr(0, 255), nullptr},
        {"/ext/pkg/manifest.json\n", true, "/ext/pkg/manifest.json\n", nullptr},
    };
    for (const Case& c : cases) {
        bool ok = false;
        std::string path;
        const std::string log = on_board([&](Storage* storage) {
            put(storage, UPDATE_POINTER_FILE_PATH, c.content);
            // Starts with old content, so the empty-file case also proves that the output is
            // cleared on failure.
            KeloString* out = kelo_string_alloc_set_str("stale");
            ok = update_config_read_pointer_file(storage, out);
            path = str(out);
            kelo_string_free(out);
        });
        EXPECT_EQ(ok, c.ok) << log;
        EXPECT_EQ(path, c.path);
        if (c.log != nullptr) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
    }
    // The card still holds the pointer file of the last case, so it has to be removed to reach the
    // failed open.
    const std::string log = on_board([](Storage* storage) {
        storage_common_remove(storage, UPDATE_POINTER_FILE_PATH);
        KeloString* out = kelo_string_alloc();
        EXPECT_FALSE(update_config_read_pointer_file(storage, out));
        kelo_string_free(out);
    });
    EXPECT_NE(log.find("Ptr open failed: /ext/.sys_update.txt, Err: file/dir not exist"), std::string::npos) << log;
}

TEST(Manifest, ParsingRules) {
    on_board([](Storage*) {
        UpdateManifest* m = updater_manifest_alloc();
        // Keys match in any letter case, a fraction is cut off (1.9 loads as 1), and an unknown
        // key such as "other" does no harm.
        const char* good =
            R"({"VERSION": 1.9, "Target": 276, "updater_stage": "s.bin", "UPDATER_DFU": "f.dfu",
                "updater_stage_crc32": 4294967295, "update_name": 7, "other": true})";
        ASSERT_TRUE(updater_manifest_init_from_memory(m, good, std::strlen(good)));
        EXPECT_EQ(updater_manifest_get_version(m), 1u);
        EXPECT_EQ(updater_manifest_get_target(m), 20u);  // low 8 bits of 276
        // The largest 32-bit value must come through whole; a conversion by way of a signed 32-bit
        // integer could not hold it.
        EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m), 0xFFFFFFFFu);
        EXPECT_EQ(str(updater_manifest_get_path(m, UpdateManifestPathDfu)), "f.dfu");
        EXPECT_EQ(str(m->update_name), "");  // a number is not a name
        // A path index outside the known ones gives null, so callers that compute the index have
        // to check the result.
        EXPECT_EQ(updater_manifest_get_path(m, static_cast<UpdateManifestPath>(5)), nullptr);

        // A parse error keeps what was loaded; a parsed document overwrites every key.
        const char* broken = "{\"version\": 2,";
        EXPECT_FALSE(updater_manifest_init_from_memory(m, broken, std::strlen(broken)));
        EXPECT_EQ(updater_manifest_get_version(m), 1u);
        // A CRC written as a string is not a number and loads as 0, and a version of -1 wraps to
        // the largest unsigned value. The DFU path is absent here, so the "f.dfu" of the first
        // document must be gone afterwards.
        const char* other = R"({"updater_stage_crc32": "CBF43926", "version": -1})";
        ASSERT_TRUE(updater_manifest_init_from_memory(m, other, std::strlen(other)));
        EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m), 0u);
        EXPECT_EQ(updater_manifest_get_version(m), 0xFFFFFFFFu);
        EXPECT_EQ(str(updater_manifest_get_path(m, UpdateManifestPathDfu)), "");

        // Every name lands under the folder, an absolute one too; the display name is left alone.
        const char* names = R"({"updater_dfu": "/firmware.dfu", "updater_stage": " /s.bin/ ", "update_name": "/n"})";
        ASSERT_TRUE(updater_manifest_init_from_memory(m, names, std::strlen(names)));
        updater_manifest_prefix_paths(m, "/ext/pkg");
        EXPECT_EQ(str(m->updater_dfu), "/ext/pkg/firmware.dfu");
        EXPECT_EQ(str(m->updater_stage), "/ext/pkg/s.bin");
        // A path the manifest does not name stays empty and does not turn into the bare folder.
        // The empty-stage check in update_config_load depends on this, because it runs after the
        // prefixing.
        EXPECT_EQ(str(m->updater_resources), "");
        EXPECT_EQ(str(m->update_name), "/n");
        updater_manifest_free(m);
        // Freeing a null manifest is allowed and does nothing that the test could trip over.
        updater_manifest_free(nullptr);
    });
}

TEST(Config, LoadResultsAndLogLines) {
    const std::string stage = "stage image bytes";
    const uint32_t crc = crc32_calc_buffer(0, stage.data(), stage.size());
    // Builds a manifest that passes every check. The CRC is written in decimal, as JSON has no
    // hexadecimal numbers, and anything in `extra` must bring its own leading comma.
    auto manifest = [&](const std::string& extra) {
        return "{\"version\": 1, \"target\": 20, \"updater_stage\": \"stage.bin\", \"updater_stage_crc32\": " +
               std::to_string(crc) + extra + "}";
    };
    struct Case {
        std::string name;
        std::string content;  // of /ext/cfg/<name>/manifest.json; "-" for none
        UpdateConfigValidation result;
        std::string log;
    };
    // The rows follow the order of the checks in update_config_load: open, parse, version, target,
    // stage name, stage file, CRC. The rows refused for version 2 or target 19 name no stage
    // either, so they also show that the earlier check decides the result. The last row gives its
    // CRC as a string, which loads as 0.
    const Case cases[] = {
        {"good", manifest(""), UpdateConfigValidationOK, "Updater stage from manifest: /ext/cfg/good/stage.bin"},
        {"missing", "-", UpdateConfigValidationManifestPathInvalid, "Failed to open manifest '/ext/cfg/missing/manifest.json'"},
        {"empty", "", UpdateConfigValidationManifestInvalid, "Failed to read manifest '/ext/cfg/empty/manifest.json'"},
        {"notjson", "not json", UpdateConfigValidationManifestInvalid, "Failed to read manifest"},
        {"noversion", R"({"target": 20, "updater_stage": "stage.bin"})", UpdateConfigValidationOutdatedManifestVersion,
         "Manifest version mismatch: expected 1, got 0"},
        {"version2", R"({"version": 2, "target": 20})", UpdateConfigValidationOutdatedManifestVersion,
         "Manifest version mismatch: expected 1, got 2"},
        {"target19", R"({"version": 1, "target": 19})", UpdateConfigValidationTargetMismatch,
         "Target mismatch: manifest for '19', device is '20'"},
        {"nostage", R"({"version": 1, "target": 20})", UpdateConfigValidationStageMissing, "Stage path is empty in manifest"},
        {"stagegone", R"({"version": 1, "target": 20, "updater_stage": "gone.bin"})", UpdateConfigValidationStageMissing,
         "Failed to open stage file /ext/cfg/stagegone/gone.bin"},
        {"crcstring", R"({"version": 1, "target": 20, "updater_stage": "stage.bin", "updater_stage_crc32": "1A2B"})",
         UpdateConfigValidationStageIntegrityError, "Stage /ext/cfg/crcstring/stage.bin CRC mismatch: expected 00000000, got "},
    };
    for (const Case& c : cases) {
        // The load function does not return this value, so a run that never reached the load fails
        // the comparison.
        UpdateConfigValidation result = UpdateConfigValidationUnspecifiedError;
        std::string dfu;
        const std::string folder = "/ext/cfg/" + c.name;
        const std::string log = on_board([&](Storage* storage) {
            // The stage file exists in every case folder, even where the manifest is absent or
            // names another file, so a missing stage can only come from what the manifest says.
            put(storage, folder + "/stage.bin", stage);
            if (c.content != "-") put(storage, folder + "/manifest.json", c.content);
            UpdateConfig* config = update_config_alloc();
            result = update_config_load(config, (folder + "/manifest.json").c_str());
            dfu = str(update_config_get_manifest(config)->updater_dfu);
            // Holds after failures too: an open left behind would get in the way of the next load
            // through the same File.
            EXPECT_FALSE(storage_file_is_open(config->file));
            update_config_free(config);
        });
        EXPECT_EQ(result, c.result) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.log), std::string::npos) << c.name << "\n" << log;
    }
}

TEST(Config, PathsResolveIntoTheManifestFolder) {
    UpdateConfigValidation result = UpdateConfigValidationUnspecifiedError;
    std::string dfu, stage_path;
    on_board([&](Storage* storage) {
        put(storage, "/ext/join/s.bin", "x");
        // The stage name has slashes on both ends and the DFU name has blanks; both must come out
        // as plain names in the manifest's folder. The stage is the single byte "x", so its CRC is
        // computed on the spot.
        const std::string m = "{\"version\": 1, \"target\": 20, \"Updater_Stage\": \"/s.bin/\", \"updater_stage_crc32\": " +
                              std::to_string(crc32_calc_buffer(0, "x", 1)) + ", \"UPDATER_DFU\": \" /fw.dfu \"}";
        put(storage, "/ext/join/manifest.json", m);
        UpdateConfig* config = update_config_alloc();
        // The leading space makes the open fail, although path_extract_dirname would have trimmed
        // it.
        result = update_config_load(config, " /ext/join/manifest.json");
        EXPECT_EQ(result, UpdateConfigValidationManifestPathInvalid);  // the open takes the path as given
        // The same configuration is loaded again after a failure, which works because the failed
        // load closed its file.
        result = update_config_load(config, "/ext/join/manifest.json");
        dfu = str(updater_manifest_get_path(update_config_get_manifest(config), UpdateManifestPathDfu));
        stage_path = str(update_config_get_manifest(config)->updater_stage);
        update_config_free(config);
    });
    EXPECT_EQ(result, UpdateConfigValidationOK);
    EXPECT_EQ(dfu, "/ext/join/fw.dfu");
    EXPECT_EQ(stage_path, "/ext/join/s.bin");
}

// ---- DfuSe ----

struct Walk {
    std::vector<std::pair<int, int>> pages;  // index, length
    std::vector<int> progress;
};
// Global because the page callback has no context argument to carry a recorder; run_dfu resets it
// before each walk.
Walk g_walk;

// Keeps only the index and length. Returning true lets the walk go on to the next page.
bool record_page(uint8_t index, const uint8_t*, uint16_t size) {
    g_walk.pages.emplace_back(index, size);
    return true;
}
void record_progress(uint8_t p, void*) { g_walk.progress.push_back(p); }
// The updater's check: inside the flash, the end exclusive.
bool inside_flash(size_t address) { return address >= 0x08000000u && address < 0x08400000u; }

// Recomputes the closing CRC after a test has edited the file, so that a refusal comes from the
// edited field and not from the checksum. The sum covers all but the last four bytes and is stored
// inverted, as DfuSe leaves out the final inversion that crc32_calc_buffer applies. The file must
// have at least four bytes.
std::vector<uint8_t> with_crc(std::vector<uint8_t> file) {
    const uint32_t stored = ~crc32_calc_buffer(0, file.data(), file.size() - 4);
    std::memcpy(file.data() + file.size() - 4, &stored, 4);
    return file;
}

struct DfuOutcome {
    bool crc = false;
    uint8_t targets = 0;
    bool walked = false;
};

// Puts the file on the card, then runs the CRC check, the header check and the walk on one open
// File. The pages and progress values land in g_walk, so they must be read before the next call.
DfuOutcome run_dfu(const std::vector<uint8_t>& file, std::string* log = nullptr) {
    DfuOutcome out;
    // Without this, the pages of the former run would still be in the list.
    g_walk = Walk{};
    const std::string text = on_board([&](Storage* storage) {
        kelo_log_set_level(KeloLogLevelDebug);
        put(storage, "/ext/dfu/t.dfu", std::string(file.begin(), file.end()));
        File* f = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(f, "/ext/dfu/t.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
        out.crc = dfu_file_validate_crc(f, nullptr, nullptr);
        out.targets = dfu_file_validate_headers(f, &pqv_dfu_params);
        // The null is the context handed to the progress callback, which ignores it.
        const DfuUpdateTask task = {record_page, record_progress, inside_flash, nullptr};
        // The walk runs even when the headers are refused, to see what it would do.
        out.walked = dfu_file_process_targets(&task, f, out.targets > 0 ? out.targets : 1);
        storage_file_free(f);
    });
    if (log != nullptr) *log = text;
    return out;
}

TEST(DfuFile, ValidationEdgeCases) {
    // Prefix with no targets and a suffix: 27 bytes, correct CRC, refused for having no target.
    std::vector<uint8_t> no_targets = {'D', 'f', 'u', 'S', 'e', 1, 11, 0, 0, 0, 0,
                                       0xFF, 0xFF, 0x11, 0xDF, 0x83, 0x04, 0x1A, 0x01, 'U', 'F', 'D', 16, 0, 0, 0, 0};
    no_targets = with_crc(no_targets);
    ASSERT_EQ(no_targets.size(), 27u);
    DfuOutcome o = run_dfu(no_targets);
    EXPECT_TRUE(o.crc);
    EXPECT_EQ(o.targets, 0);

    const std::vector<uint8_t> good = update_pkg::make_dfuse({{0x08000000u, std::vector<uint8_t>(100, 0xAB)}});
    o = run_dfu(good);
    EXPECT_TRUE(o.crc);
    EXPECT_EQ(o.targets, 1);
    EXPECT_TRUE(o.walked);

    std::vector<uint8_t> full_size = good;  // DFUImageSize counting the suffix too
    const uint32_t whole = static_cast<uint32_t>(full_size.size());
    // Offset 6 holds the image size, which must leave out the 16-byte suffix. For this file that
    // is 393 of 409 bytes: 11 prefix, 274 target prefix, 8 element header and 100 data. The CRC is
    // made right again, so only the header check can refuse it.
    std::memcpy(full_size.data() + 6, &whole, 4);
    o = run_dfu(with_crc(full_size));
    EXPECT_TRUE(o.crc);
    EXPECT_EQ(o.targets, 0);

    std::vector<uint8_t> old_dfu = good;  // bcdDFU 0x0100 with matching identifiers
    // The version is stored low byte first, at offset 6 of the 16-byte suffix, so 0x00 and then
    // 0x01 give 0x0100.
    old_dfu[old_dfu.size() - 16 + 6] = 0x00;
    old_dfu[old_dfu.size() - 16 + 7] = 0x01;
    o = run_dfu(with_crc(old_dfu));
    EXPECT_EQ(o.targets, 0);

    std::vector<uint8_t> flipped = good;
    // The data begins at 11 + 274 + 8 = 293, so byte 300 lies in the image itself. The CRC is left
    // as it was, which is the point of this case.
    flipped[300] ^= 1;
    EXPECT_FALSE(run_dfu(flipped).crc);
}

TEST(DfuFile, WalkPagesProgressAndElementRules) {
    std::string log;
    // 20000 bytes: three consecutive pages of 8192, 8192 and 3616 bytes, progress 0, 40, 81, 100.
    DfuOutcome o = run_dfu(update_pkg::make_dfuse({{0x08004000u, std::vector<uint8_t>(20000, 1)}}), &log);
    EXPECT_TRUE(o.walked);
    EXPECT_EQ(g_walk.pages, (std::vector<std::pair<int, int>>{{2, 8192}, {3, 8192}, {4, 3616}}));
    EXPECT_EQ(g_walk.progress, (std::vector<int>{0, 40, 81, 100}));
    EXPECT_NE(log.find("Processing update element at 0x08004000, size 20000"), std::string::npos);

    // Off a page boundary: the walk fails at once and reads nothing of the element.
    o = run_dfu(update_pkg::make_dfuse({{0x08000100u, std::vector<uint8_t>(10, 1)}}));
    EXPECT_FALSE(o.walked);
    EXPECT_TRUE(g_walk.pages.empty());

    // An empty element at an accepted address: success without a page task call.
    o = run_dfu(update_pkg::make_dfuse({{0x08000000u, {}}, {0x08002000u, std::vector<uint8_t>(5, 1)}}));
    EXPECT_TRUE(o.walked);
    EXPECT_EQ(g_walk.pages, (std::vector<std::pair<int, int>>{{1, 5}}));

    // Ending exactly at the flash end (exclusive), or starting below the base: skipped, the walk goes on.
    o = run_dfu(update_pkg::make_dfuse({{0x083FE000u, std::vector<uint8_t>(8192, 1)},
                                        {0x07FFE000u, std::vector<uint8_t>(16, 1)},
                                        {0x08000000u, std::vector<uint8_t>(16, 1)}}),
                &log);
    EXPECT_TRUE(o.walked);
    EXPECT_EQ(g_walk.pages, (std::vector<std::pair<int, int>>{{0, 16}}));
    EXPECT_NE(log.find("Update task address callback failed for element at 0x083FE000, size 8192, skipping"),
              std::string::npos) << log;

    // Inside the flash but beyond the 256 pages the 8-bit page index reaches: refused, never another page.
    o = run_dfu(update_pkg::make_dfuse({{0x08200000u, std::vector<uint8_t>(16, 1)}}));
    EXPECT_FALSE(o.walked);
    EXPECT_TRUE(g_walk.pages.empty());

    // Data shorter than the header says: the element fails.
    std::vector<uint8_t> short_data = update_pkg::make_dfuse({{0x08000000u, std::vector<uint8_t>(100, 1)}});
    const uint32_t claimed = 200;
    // The element header follows the two prefixes, with the address in its first four bytes and
    // the size in the next four. The size now says 200, but only 100 data bytes and the 16-byte
    // suffix are left to read.
    std::memcpy(short_data.data() + 11 + 274 + 4, &claimed, 4);
    EXPECT_FALSE(run_dfu(with_crc(short_data)).walked);

    // A target prefix cut short ends the walk successfully (the CRC check is what refuses such a file).
    std::vector<uint8_t> cut = update_pkg::make_dfuse({});
    // Leaves 100 of the 274 bytes of the target prefix, while the count at offset 10 promises two
    // targets.
    cut.resize(11 + 100);
    cut[10] = 2;
    o = run_dfu(cut);
    EXPECT_TRUE(o.walked);
}

// The updater's check: inside the flash, the end inclusive (an element may end exactly at the end).
bool inside_flash_or_at_end(size_t address) { return address >= 0x08000000u && address <= 0x08400000u; }

TEST(DfuFile, CheckBeforeWritingRefusesWhatCannotBeWrittenWhole) {
    using Elements = std::vector<update_pkg::DfuElement>;
    std::vector<uint8_t> past_end = update_pkg::make_dfuse({{0x08000000u, std::vector<uint8_t>(100, 1)}});
    // Ten bytes more than the element has. They do exist in the file, inside the 16-byte suffix,
    // so a short read would not reveal the error; the check has to compare with the end of the
    // image.
    const uint32_t claimed = 110;  // the suffix would be taken as data
    std::memcpy(past_end.data() + 11 + 274 + 4, &claimed, 4);
    past_end = with_crc(past_end);
    std::vector<uint8_t> cut = update_pkg::make_dfuse({});
    cut.resize(11 + 100);
    cut[10] = 2;

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        DfuAddressValidationCb address_cb;
        const char* refusal;  // null: accepted
    };
    // Each refused file breaks one rule, and its text names the element and the reason. Page 255
    // is the last reachable one and ends at 0x08200000, so 8193 bytes from its start need page
    // 256. The 8200 bytes at the base run 8 bytes into page 1, which the element before it already
    // uses, so the order of the elements does not matter.
    const Case cases[] = {
        {"pages apart, the last one ending at the reachable end",
         update_pkg::make_dfuse(Elements{{0x08000000u, std::vector<uint8_t>(8192, 1)},
                                         {0x08000000u + 255 * 8192u, std::vector<uint8_t>(8192, 2)},
                                         {0x08004000u, {}}}),
         inside_flash_or_at_end, nullptr},
        {"off a page boundary", update_pkg::make_dfuse(Elements{{0x08000100u, std::vector<uint8_t>(10, 1)}}),
         inside_flash_or_at_end, "Element at 0x08000100, size 10 cannot be written: not on a page boundary"},
        {"refused by the address check", update_pkg::make_dfuse(Elements{{0x083FE000u, std::vector<uint8_t>(8193, 1)}}),
         inside_flash_or_at_end, "Element at 0x083FE000, size 8193 cannot be written: outside the flash"},
        {"beyond the reachable pages after a good one",
         update_pkg::make_dfuse(Elements{{0x08000000u, std::vector<uint8_t>(16, 1)}, {0x081FE000u, std::vector<uint8_t>(8193, 1)}}),
         inside_flash_or_at_end, "Element at 0x081FE000, size 8193 cannot be written: beyond the flash pages the updater reaches"},
        {"below the flash without an address check", update_pkg::make_dfuse(Elements{{0x07FFE000u, std::vector<uint8_t>(16, 1)}}),
         nullptr, "Element at 0x07FFE000, size 16 cannot be written: beyond the flash pages the updater reaches"},
        {"two elements sharing a page",
         update_pkg::make_dfuse(Elements{{0x08002000u, std::vector<uint8_t>(8, 1)}, {0x08000000u, std::vector<uint8_t>(8200, 1)}}),
         inside_flash_or_at_end, "Element at 0x08000000, size 8200 cannot be written: a page shared with another element"},
        {"data running into the suffix", past_end, inside_flash_or_at_end,
         "Element at 0x08000000, size 110 cannot be written: its data runs past the end of the image"},
        {"target prefix cut short (as the walk, it ends there)", cut, inside_flash_or_at_end, nullptr},
    };
    for (const Case& c : cases) {
        bool accepted = false;
        const std::string log = on_board([&](Storage* storage) {
            put(storage, "/ext/dfu/check.dfu", std::string(c.file.begin(), c.file.end()));
            File* f = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(f, "/ext/dfu/check.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
            // Takes the target count straight from offset 10 of the file, without the header
            // check, so that the cut file with its count of 2 reaches the function.
            accepted = dfu_file_check_targets(f, c.file[10], c.address_cb);
            storage_file_free(f);
        });
        EXPECT_EQ(accepted, c.refusal == nullptr) << c.what;
        // An accepted file has no message to look for, so only refusals are matched against the
        // log.
        if (c.refusal != nullptr) {
            EXPECT_NE(log.find(c.refusal), std::string::npos) << c.what << "\n" << log;
        }
    }
}

}  // namespace
