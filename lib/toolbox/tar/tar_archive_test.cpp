// Tar archives made by GNU tar (ustar and gnu formats, directories, a symbolic and a hard link) and
// their heatshrink-compressed form, unpacked onto a virtual card through the storage service.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelo/core/kernel.h"
#include "kelo/core/thread.h"
#include "sim_cpu.h"
#include "toolbox/tar/tar_archive.h"
#include "toolbox_test_support.h"

using namespace toolbox_test;

namespace {

// The tree every peer archive holds: dir/, dir/a.bin (more than two extraction blocks), dir/sub/,
// dir/sub/empty.txt, dir/link -> a.bin, dir/hard (hard link to a.bin), top.txt.
struct Peer {
    // At 40000 bytes the file is not a multiple of tar's 512-byte block: it fills 78 blocks and 64
    // bytes of a 79th, so a reader that failed to drop the padding would give back a longer file
    // than this one.
    Bytes a_bin = pattern(40000, 11);
    std::string top = "top level\n";
    // Whole archive files as read back from the host. The first two hold the tree above. The
    // others are small special cases: a name that climbs out with "..", a name that starts with a
    // slash, and a file stored without an entry for its folder.
    Bytes ustar, gnu, evil, absolute, orphan;
};

// The archives are built once per process, on the first call, and later calls return the same
// object, so tests must treat it as read-only. It runs host commands, which is why each test calls
// it before entering the client task.
const Peer& peer() {
    static const Peer p = [] {
        Peer p;
        const std::string d = temp_dir() + "/tree";
        // Removing the old tree first matters: a link left by an earlier run would make ln fail.
        sh("rm -rf " + d + " && mkdir -p " + d + "/dir/sub " + d + "/nodir");
        FILE* f = fopen((d + "/dir/a.bin").c_str(), "wb");
        fwrite(p.a_bin.data(), 1, p.a_bin.size(), f);
        fclose(f);
        f = fopen((d + "/top.txt").c_str(), "wb");
        fputs(p.top.c_str(), f);
        fclose(f);
        // The hard link shares its inode with a.bin. Whichever of the two tar meets first is
        // stored with the data, and the other becomes a link entry.
        sh("cd " + d + " && : > dir/sub/empty.txt && ln -s a.bin dir/link && ln dir/a.bin dir/hard && "
           "echo first > first.txt && echo evil > ok.txt && echo abs > abs.txt && echo x > nodir/x.txt");
        // Sorting by name puts dir/a.bin before dir/hard, so a.bin carries the data and hard is
        // the link; the expectations depend on that order. Fixed owner, group and time keep the
        // archive bytes independent of who builds them and when.
        const std::string tar = "tar --sort=name --owner=0 --group=0 --mtime=@0 -C " + d;
        // Only dir and top.txt are named, so the other fixture files and the archives written into
        // the same folder stay out.
        sh(tar + " --format=ustar -cf " + d + "/u.tar dir top.txt");
        sh(tar + " --format=gnu -cf " + d + "/g.tar dir top.txt");
        // Names GNU tar would clean up unless told not to (-P), made on purpose.
        sh(tar + " --format=ustar -P --transform='s,^ok,dir/../../escape,' -cf " + d + "/evil.tar first.txt ok.txt");
        // The transform turns abs.txt into /abs.txt, and -P keeps tar from stripping the leading
        // slash.
        sh(tar + " --format=ustar -P --transform='s,^abs,/abs,' -cf " + d + "/abs.tar abs.txt");
        // Naming the file rather than its folder means that no entry for nodir/ is stored, so
        // unpacking has nothing from which to create the folder.
        sh(tar + " --format=ustar -cf " + d + "/orphan.tar nodir/x.txt");
        p.ustar = read_host_file(d + "/u.tar");
        p.gnu = read_host_file(d + "/g.tar");
        p.evil = read_host_file(d + "/evil.tar");
        p.absolute = read_host_file(d + "/abs.tar");
        p.orphan = read_host_file(d + "/orphan.tar");
        return p;
    }();
    return p;
}

// Runs one whole open, unpack and free cycle, and frees the archive on failure too. A failed open
// records a test failure of its own, so a caller that expects false is really testing the unpack
// step.
bool unpack(const char* archive_path, TarOpenMode mode, const char* destination,
            TarArchiveNameConverter converter = nullptr, tar_unpack_file_cb filter = nullptr, void* context = nullptr) {
    TarArchive* archive = tar_archive_alloc(storage());
    bool ok = tar_archive_open(archive, archive_path, mode);
    EXPECT_TRUE(ok) << archive_path;
    tar_archive_set_file_callback(archive, filter, context);
    if (ok) ok = tar_archive_unpack_to(archive, destination, converter);
    tar_archive_free(archive);
    return ok;
}

// Compares whole sorted listings, so an extra entry fails the check just as a missing one does.
void expect_tree(const std::string& root, const Peer& p) {
    EXPECT_EQ(list_dir(root), (std::vector<std::string>{"dir", "top.txt"}));
    EXPECT_EQ(list_dir(root + "/dir"), (std::vector<std::string>{"a.bin", "sub"}));  // no link, no hard link
    EXPECT_EQ(list_dir(root + "/dir/sub"), (std::vector<std::string>{"empty.txt"}));
    EXPECT_EQ(read_file(root + "/dir/a.bin"), p.a_bin);
    // An empty result could also mean that the file could not be opened; the flag tells the two
    // apart.
    bool ok = false;
    EXPECT_TRUE(read_file(root + "/dir/sub/empty.txt", &ok).empty());
    EXPECT_TRUE(ok);
    EXPECT_EQ(read_text(root + "/top.txt"), p.top);
}

// The search resumes one character after each hit, so overlapping matches count: "aa" in "aaa" is
// found at 0 and 1, giving 2.
size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(TarArchive, GnuTarArchivesPlainAndCompressedUnpackAsListed) {
    const Peer& p = peer();
    auto card = fresh_card();
    const std::string console = run_on_card(card.get(), [&p] {
        EXPECT_TRUE(write_file("/ext/u.tar", p.ustar));
        EXPECT_TRUE(write_file("/ext/g.tar", p.gnu));
        // The compressed form carries its window and lookahead sizes in its header. Two different
        // pairs, 13 and 6 here, 8 and 4 below, show that unpacking works with more than one
        // setting.
        EXPECT_TRUE(write_file("/ext/g13.tar.hs", compressed_archive(p.gnu, 13, 6)));
        EXPECT_TRUE(write_file("/ext/u8.tar.hs", compressed_archive(p.ustar, 8, 4)));
        EXPECT_TRUE(storage_simply_mkdir(storage(), "/ext/u"));
        EXPECT_TRUE(storage_simply_mkdir(storage(), "/ext/g"));
        EXPECT_TRUE(storage_simply_mkdir(storage(), "/ext/g13"));
        EXPECT_TRUE(storage_simply_mkdir(storage(), "/ext/u8"));
        EXPECT_TRUE(unpack("/ext/u.tar", TarOpenModeRead, "/ext/u"));
        EXPECT_TRUE(unpack("/ext/g.tar", TarOpenModeRead, " /ext/g/ "));  // joined as the path rules say
        EXPECT_TRUE(unpack("/ext/g13.tar.hs", TarOpenModeReadHeatshrink, "/ext/g13"));
        EXPECT_TRUE(unpack("/ext/u8.tar.hs", TarOpenModeReadHeatshrink, "/ext/u8"));
        for (const char* root : {"/ext/u", "/ext/g", "/ext/g13", "/ext/u8"}) {
            SCOPED_TRACE(root);
            expect_tree(root, p);
        }

        // Progress: the archive file's position and size (compressed bytes for a compressed archive).
        for (const char* path : {"/ext/g.tar", "/ext/g13.tar.hs"}) {
            TarArchive* archive = tar_archive_alloc(storage());
            const bool compressed = strstr(path, ".hs") != nullptr;
            EXPECT_TRUE(tar_archive_open(archive, path, compressed ? TarOpenModeReadHeatshrink : TarOpenModeRead));
            // Starting from -1 ensures that the values checked below were really written by the
            // call.
            int32_t processed = -1, total = -1;
            EXPECT_TRUE(tar_archive_get_read_progress(archive, &processed, &total));
            // Opening a compressed archive already consumes its header: 4 magic bytes, version,
            // window and lookahead make 7. A plain archive has nothing to read at that point, so
            // it stays at 0.
            EXPECT_EQ(processed, compressed ? 7 : 0);
            FileInfo info{};
            EXPECT_EQ(storage_common_stat(storage(), path, &info), FSE_OK);
            EXPECT_EQ(total, static_cast<int32_t>(info.size));
            // On the second pass the folder and its files are left from the first, so both the
            // mkdir and the unpack must succeed over existing content.
            EXPECT_TRUE(storage_simply_mkdir(storage(), "/ext/again"));
            EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext/again", nullptr));
            EXPECT_TRUE(tar_archive_get_read_progress(archive, &processed, nullptr));
            // Only a range is checked, because unpacking need not read to the file's end. In the
            // plain archive the entries take 44544 bytes, while GNU tar by default pads the file
            // to 51200.
            EXPECT_GT(processed, total / 2);
            EXPECT_LE(processed, total);
            tar_archive_free(archive);
        }
        return 0;
    });
    // The closing quote is part of the needle, so the line for '/ext/u8' does not count as one for
    // '/ext/u'.
    EXPECT_EQ(count(console, "[I][TarArch] \033[0mRestoring '/ext/u'\r\n"), 1u) << console;
    // Six is the four unpacks of the first part plus the two progress passes.
    EXPECT_EQ(count(console, "[D][TarArch] \033[0mExtracting 40000 bytes to 'dir/a.bin'\r\n"), 6u);
    EXPECT_EQ(count(console, "[W][TarArch] \033[0mnot extracting unsupported type \"dir/link\"\r\n"), 6u);
    EXPECT_EQ(count(console, "[W][TarArch] \033[0mnot extracting unsupported type \"dir/hard\"\r\n"), 6u);
}

TEST(TarArchive, OpenRefusesWhatItCannotRead) {
    const Peer& p = peer();
    auto card = fresh_card();
    run_on_card(card.get(), [&p] {
        Bytes wrong_magic = compressed_archive(p.ustar, 8, 4);
        // Index 3 is the last magic byte, so the header reads "HSDX".
        wrong_magic[3] = 'X';
        Bytes bad_window = compressed_archive(p.ustar, 8, 4);
        // Byte 5 follows the four magic bytes and the version, so it is the window size.
        // Heatshrink windows go up to 15 bits, which puts 20 out of range.
        bad_window[5] = 20;
        EXPECT_TRUE(write_file("/ext/magic.hs", wrong_magic));
        EXPECT_TRUE(write_file("/ext/window.hs", bad_window));
        // The magic is right, but the three bytes that should follow it are absent.
        EXPECT_TRUE(write_file("/ext/short.hs", std::string("HSDS")));
        for (const char* path : {"/ext/magic.hs", "/ext/window.hs", "/ext/short.hs", "/ext/missing.hs"}) {
            SCOPED_TRACE(path);
            TarArchive* archive = tar_archive_alloc(storage());
            EXPECT_FALSE(tar_archive_open(archive, path, TarOpenModeReadHeatshrink));
            tar_archive_free(archive);
        }
        // The refused files were closed: writing them again does not wait.
        EXPECT_TRUE(write_file("/ext/magic.hs", p.ustar));
        EXPECT_TRUE(write_file("/ext/window.hs", p.ustar));
        TarArchive* archive = tar_archive_alloc(storage());
        // The file now holds a valid plain archive, so the unknown mode is the only reason left
        // for refusing it.
        EXPECT_FALSE(tar_archive_open(archive, "/ext/magic.hs", static_cast<TarOpenMode>('x')));
        EXPECT_FALSE(tar_archive_unpack_to(archive, "/ext", nullptr));  // never opened
        tar_archive_free(archive);
        // A compressed archive whose data ends early fails the unpack; what came before stays.
        Bytes cut = compressed_archive(p.gnu, 10, 5);
        // Half the stream is gone but the header is intact, so the open still succeeds and the
        // failure comes during the unpack. The entry for dir/ is the archive's first, well before
        // the cut.
        cut.resize(cut.size() / 2);
        EXPECT_TRUE(write_file("/ext/cut.hs", cut));
        EXPECT_TRUE(storage_simply_mkdir(storage(), "/ext/cut"));
        EXPECT_FALSE(unpack("/ext/cut.hs", TarOpenModeReadHeatshrink, "/ext/cut"));
        EXPECT_TRUE(is_dir("/ext/cut/dir"));
        return 0;
    });
}

TEST(TarArchive, NamesThatLeaveTheDestinationAreRefused) {
    const Peer& p = peer();
    auto card = fresh_card();
    const std::string console = run_on_card(card.get(), [&p] {
        EXPECT_TRUE(write_file("/ext/evil.tar", p.evil));
        EXPECT_TRUE(write_file("/ext/abs.tar", p.absolute));
        EXPECT_TRUE(storage_simply_mkdir(storage(), "/ext/a"));
        // The destination sits two levels down so that an escape would land somewhere visible:
        // dir/../../escape.txt below /ext/a/res would resolve to /ext/a/escape.txt.
        EXPECT_TRUE(storage_simply_mkdir(storage(), "/ext/a/res"));
        EXPECT_FALSE(unpack("/ext/evil.tar", TarOpenModeRead, "/ext/a/res"));
        EXPECT_EQ(read_text("/ext/a/res/first.txt"), "first\n");  // written before the refusal
        EXPECT_FALSE(exists("/ext/escape.txt"));
        EXPECT_FALSE(exists("/ext/a/escape.txt"));
        // An absolute name is joined below the destination like any other.
        EXPECT_TRUE(unpack("/ext/abs.tar", TarOpenModeRead, "/ext/a/res"));
        EXPECT_EQ(read_text("/ext/a/res/abs.txt"), "abs\n");
        EXPECT_FALSE(exists("/ext/abs.txt"));
        // A converter cannot smuggle one in either.
        EXPECT_TRUE(write_file("/ext/u.tar", p.ustar));
        // The converted name is what gets checked, with backslashes counting as separators.
        // Otherwise this one would climb two levels, to /ext/x.bin.
        EXPECT_FALSE(unpack("/ext/u.tar", TarOpenModeRead, "/ext/a/res", [](KeloString* name) {
            kelo_string_set_str(name, "..\\..\\x.bin");
        }));
        EXPECT_FALSE(exists("/ext/x.bin"));
        return 0;
    });
    EXPECT_NE(console.find("[E][TarArch] \033[0mRefusing entry \"dir/../../escape.txt\": a \"..\" in its name leads out "
                           "of the destination\r\n"),
              std::string::npos)
        << console;

    struct Name {
        const char* name;
        bool safe;
    };
    // A name is refused as soon as one component is "..", even where the path would resolve
    // inside, as in a/../b. Slash and backslash both separate components, and spaces around the
    // dots do not hide them. Dots within a longer component, as in "..." or "a..b", are harmless.
    for (const Name n : {Name{"..", false}, Name{"../a", false}, Name{"a/..", false}, Name{"a/../b", false},
                         Name{"a\\..\\b", false}, Name{" .. /x", false}, Name{"/..", false}, Name{"a//../b", false},
                         Name{"...", true}, Name{"a..b/c..", true}, Name{".../x", true}, Name{"./a", true},
                         Name{"/abs", true}, Name{"", true}}) {
        EXPECT_EQ(tar_archive_entry_name_is_safe(n.name), n.safe) << n.name;
    }
}

TEST(TarArchive, FilterConverterAndRetries) {
    const Peer& p = peer();
    auto card = fresh_card();
    const std::string console = run_on_card(card.get(), [&p] {
        EXPECT_TRUE(write_file("/ext/u.tar", p.ustar));
        EXPECT_TRUE(write_file("/ext/orphan.tar", p.orphan));
        EXPECT_TRUE(storage_simply_mkdir(storage(), "/ext/f"));
        struct Seen {
            std::vector<std::string> names;
            std::vector<bool> dirs;
        } seen;
        // The lambda captures nothing, so it converts to a plain function pointer; its state
        // travels through the context argument. Returning false skips the entry.
        auto filter = [](const char* name, bool is_directory, void* context) {
            Seen* s = static_cast<Seen*>(context);
            s->names.emplace_back(name);
            s->dirs.push_back(is_directory);
            return strcmp(name, "dir/a.bin") != 0;
        };
        // Appends a suffix to the name. The listings below show that files are renamed while
        // folders keep their names.
        auto upper = [](KeloString* name) { kelo_string_cat_str(name, ".conv"); };
        EXPECT_TRUE(unpack("/ext/u.tar", TarOpenModeRead, "/ext/f", upper, filter, &seen));
        // The filter sees names as stored, before conversion and with a trailing slash on folders.
        // Links reach it as well, although they are not extracted afterwards.
        EXPECT_EQ(seen.names, (std::vector<std::string>{"dir/", "dir/a.bin", "dir/hard", "dir/link", "dir/sub/",
                                                        "dir/sub/empty.txt", "top.txt"}));
        EXPECT_EQ(seen.dirs, (std::vector<bool>{true, false, false, false, true, false, false}));
        EXPECT_EQ(list_dir("/ext/f/dir"), (std::vector<std::string>{"sub"}));  // a.bin filtered out
        EXPECT_EQ(list_dir("/ext/f/dir/sub"), (std::vector<std::string>{"empty.txt.conv"}));
        EXPECT_EQ(read_text("/ext/f/top.txt.conv"), p.top);

        // A destination file held open elsewhere: the open waits for its close instead of failing.
        EXPECT_TRUE(storage_simply_mkdir(storage(), "/ext/w"));
        EXPECT_TRUE(write_file("/ext/w/top.txt", std::string("old")));
        // The closer thread takes over this handle and frees it, so nothing else here may free it.
        File* holder = storage_file_alloc(storage());
        EXPECT_TRUE(storage_file_open(holder, "/ext/w/top.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        KeloThread* closer = kelo_thread_alloc_ex(
            "Closer", 2048,
            [](void* context) -> int32_t {
                kelo_delay_ms(100);
                storage_file_free(static_cast<File*>(context));
                return 0;
            },
            holder);
        kelo_thread_start(closer);
        const sim::Nanos start = sim::now();
        // top.txt is the last entry, so dir/ is unpacked first and the wait falls on the final
        // file. The simulated time shows that the unpack could not finish before the holder let
        // go.
        EXPECT_TRUE(unpack("/ext/u.tar", TarOpenModeRead, "/ext/w"));
        EXPECT_GE(sim::now() - start, 100 * sim::kMilli);
        kelo_thread_join(closer);
        kelo_thread_free(closer);
        expect_tree("/ext/w", p);

        // A file whose folder the archive never made: ten tries, 25 ms apart, then failure.
        const sim::Nanos retry_start = sim::now();
        EXPECT_FALSE(unpack("/ext/orphan.tar", TarOpenModeRead, "/ext/f"));
        // Ten waits of 25 ms make 250 ms, so the delay follows the last failed try as well.
        EXPECT_GE(sim::now() - retry_start, 250 * sim::kMilli);
        return 0;
    });
    EXPECT_NE(console.find("[W][TarArch] \033[0mfilter: skipping entry \"dir/a.bin\"\r\n"), std::string::npos)
        << console;
    for (int left = 9; left >= 0; --left) {
        EXPECT_EQ(count(console, "Failed to open '/ext/f/nodir/x.txt', reties: " + std::to_string(left) + "\r\n"), 1u)
            << left;
    }
    // The loop finds one line for each count from 9 down to 0; this total rules out any further
    // try.
    EXPECT_EQ(count(console, "reties:"), 10u);
}
