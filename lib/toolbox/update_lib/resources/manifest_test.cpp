// The resources manifest reader on the virtual card: forwards, backwards, mixed walks, skipped lines,
// hashes and sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage_i.h"
#include "toolbox/update_lib/resources/manifest.h"
#include "toolbox_test_support.h"

using namespace toolbox_test;

namespace {

const std::string kHash = "00112233445566778899aabbCCDDEEFF";

// "V:1" style text of an entry, or "null".
std::string show(const ResourceManifestEntry* e) {
    if (e == nullptr) return "null";
    const char kinds[] = "?VTDF";
    std::string text = std::string(1, kinds[e->type]) + ":" + kelo_string_get_cstr(e->name);
    if (e->type == ResourceManifestEntryTypeFile) text += "#" + std::to_string(e->size);
    return text;
}

std::vector<std::string> walk(ResourceManifestReader* r, bool forward, int steps) {
    std::vector<std::string> seen;
    for (int i = 0; i < steps; ++i) {
        seen.push_back(show(forward ? resource_manifest_reader_next(r) : resource_manifest_reader_previous(r)));
    }
    return seen;
}

ResourceManifestReader* open_reader(const std::string& path) {
    ResourceManifestReader* r = resource_manifest_reader_alloc(storage());
    EXPECT_TRUE(resource_manifest_reader_open(r, path.c_str()));
    return r;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(ResourceManifest, ForwardsThenBackwardsOverEveryLineEnding) {
    auto card = fresh_card();
    run_on_card(card.get(), [] {
        const std::string f = "F:" + kHash + ":10:a/x";
        const std::string junk = "X:ignored\n\n   \t\nF:" + kHash.substr(1) + ":10:short-hash\n";
        const std::string files[] = {
            "V:1\nD:a\n" + f + "\nD:b\n",
            "V:1\nD:a\n" + f + "\nD:b",
            "V:1\r\nD:a\r\n" + f + "\r\nD:b\r\n",
            "V:1\r\nD:a\r\n" + f + "\r\nD:b\r\n\r",  // a last line of only "\r"
            junk + "  V:1  \n" + junk + "D:a\n" + std::string(1500, ' ') + "\n" + f + "\n" + junk + "D:b\n" + junk,
        };
        const Lines forward = {"V:1", "D:a", "F:a/x#10", "D:b", "null"};
        const Lines backward = {"D:b", "F:a/x#10", "D:a", "V:1", "null"};
        int i = 0;
        for (const std::string& text : files) {
            SCOPED_TRACE("file " + std::to_string(i));
            const std::string path = "/ext/m" + std::to_string(i++);
            EXPECT_TRUE(write_file(path, text));
            ResourceManifestReader* r = open_reader(path);
            EXPECT_EQ(show(resource_manifest_reader_previous(r)), "null");  // nothing before the start
            EXPECT_EQ(walk(r, true, 5), forward);
            EXPECT_EQ(show(resource_manifest_reader_next(r)), "null");
            EXPECT_EQ(walk(r, false, 5), backward);
            EXPECT_EQ(show(resource_manifest_reader_previous(r)), "null");
            // The reader is still on the first entry: next gives the one after it.
            EXPECT_EQ(walk(r, true, 2), (Lines{"D:a", "F:a/x#10"}));
            EXPECT_EQ(walk(r, false, 1), (Lines{"D:a"}));
            EXPECT_EQ(walk(r, true, 1), (Lines{"F:a/x#10"}));
            EXPECT_TRUE(resource_manifest_rewind(r));
            EXPECT_EQ(walk(r, true, 1), (Lines{"V:1"}));
            resource_manifest_reader_free(r);
        }
        ResourceManifestReader* r = resource_manifest_reader_alloc(storage());
        EXPECT_FALSE(resource_manifest_reader_open(r, "/ext/none"));
        resource_manifest_reader_free(r);
        return 0;
    });
}

TEST(ResourceManifest, HashesSizesAndTheLineThatEndsTheWalk) {
    auto card = fresh_card();
    run_on_card(card.get(), [] {
        EXPECT_TRUE(write_file("/ext/sizes",
                               "T:2024-06-01\n"
                               "F:" + kHash + ":+10:plus\n"
                               "F:" + kHash + ":010:zero-led\n"
                               "F:" + kHash + ":0x10:hex-prefix\n"
                               "F:" + kHash + ": 0:zero:with:colons\n"
                               "F:" + kHash + ":4294967295:max\n"
                               "F:0011zz33445566778899aabbccddeeff:1:bad-hex\n"
                               "D:before\n"
                               "F:" + kHash + ":abc:stop\n"
                               "D:after\n"));
        ResourceManifestReader* r = open_reader("/ext/sizes");
        EXPECT_EQ(walk(r, true, 3), (Lines{"T:2024-06-01", "F:plus#10", "F:zero-led#10"}));
        const ResourceManifestEntry* e = resource_manifest_reader_next(r);
        EXPECT_EQ(show(e), "F:hex-prefix#10");
        const uint8_t expect_hash[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                         0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
        EXPECT_EQ(Bytes(e->hash, e->hash + 16), Bytes(expect_hash, expect_hash + 16));
        EXPECT_EQ(walk(r, true, 2), (Lines{"F:zero:with:colons#0", "F:max#4294967295"}));
        e = resource_manifest_reader_next(r);
        EXPECT_EQ(show(e), "F:bad-hex#1");
        EXPECT_EQ(Bytes(e->hash, e->hash + 3), (Bytes{0x00, 0x11, 0x00}));  // stops at the first bad pair
        EXPECT_EQ(walk(r, true, 3), (Lines{"D:before", "null", "null"}));
        // From the end backwards the unparsable size stops the walk too.
        EXPECT_EQ(walk(r, false, 3), (Lines{"D:after", "null", "null"}));
        EXPECT_EQ(walk(r, true, 1), (Lines{"null"}));
        resource_manifest_reader_free(r);

        // A file line without the separator before its path is skipped in both directions; an empty
        // path after the separator is a name of its own.
        EXPECT_TRUE(write_file("/ext/nopath", "D:a\nF:" + kHash + ":10\nF:" + kHash + ":7:\nD:b\n"));
        r = open_reader("/ext/nopath");
        EXPECT_EQ(walk(r, true, 4), (Lines{"D:a", "F:#7", "D:b", "null"}));
        EXPECT_EQ(walk(r, false, 4), (Lines{"D:b", "F:#7", "D:a", "null"}));
        resource_manifest_reader_free(r);

        for (const char* size : {"-1", "4294967296", "++1", ""}) {
            SCOPED_TRACE(size);
            EXPECT_TRUE(write_file("/ext/bad", "V:x\nF:" + kHash + ":" + size + ":p\n"));
            r = open_reader("/ext/bad");
            EXPECT_EQ(walk(r, true, 2), (Lines{"V:x", "null"}));
            resource_manifest_reader_free(r);
        }
        return 0;
    });
}

// The 32-byte reads of the line reader and the backward search come from the stream's 1 KiB cache: a walk
// in either direction costs a few storage requests per KiB of manifest, not several per line.
TEST(ResourceManifest, WalksReadThroughTheStreamCache) {
    auto card = fresh_card();
    run_on_card(card.get(), [] {
        std::string text = "V:1\n";
        for (int i = 0; i < 100; ++i) {
            text += "D:apps_assets/dir" + std::to_string(i) + "\n";
            text += "F:" + kHash + ":" + std::to_string(1000 + i) + ":apps_assets/dir" + std::to_string(i) + "/file.bin\n";
        }
        EXPECT_TRUE(write_file("/ext/Manifest", text));
        const uint32_t kib = static_cast<uint32_t>((text.size() + 1023) / 1024);
        ResourceManifestReader* r = open_reader("/ext/Manifest");
        uint32_t before = storage()->request_count;
        int entries = 0;
        while (resource_manifest_reader_next(r) != nullptr) ++entries;
        const uint32_t forwards = storage()->request_count - before;
        before = storage()->request_count;
        while (resource_manifest_reader_previous(r) != nullptr) ++entries;
        const uint32_t backwards = storage()->request_count - before;
        resource_manifest_reader_free(r);
        EXPECT_EQ(entries, 2 * 201);
        // Forwards: a refill per KiB and the end. Backwards: a seek (with the size check) and a refill
        // per 768 bytes. Before the stream kept its cache across seeks: 1008 and 3619 for these 9 KiB.
        EXPECT_LE(forwards, kib + 3);
        EXPECT_LE(backwards, 5 * kib);
        return 0;
    });
}
