// microtar against GNU tar: archives GNU tar makes (ustar and gnu formats) are walked and read exactly,
// archives we write are listed and extracted by GNU tar exactly; corrupt and truncated input gives errors.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "microtar/microtar.h"
#include "microtar/microtar_stdio.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// In-memory stream. Reads succeed with the byte count; seeks backwards (other than a rewind) are
// refused so the walk is checked to work over a forward-only source.
struct MemStream {
    Bytes data;
    size_t pos = 0;
    bool closed = false;
    // Counted as well as refused, so a test can assert that no such seek was even tried.
    int backward_seeks = 0;
};

int mem_read(void* s, void* d, unsigned n) {
    auto* m = static_cast<MemStream*>(s);
    // `pos` can lie beyond the data, since mem_seek accepts any forward offset. Testing that first
    // keeps the unsigned subtraction from wrapping round to a huge remainder.
    if (m->pos > m->data.size() || n > m->data.size() - m->pos) {
        return MTAR_EREADFAIL;
    }
    std::memcpy(d, m->data.data() + m->pos, n);
    m->pos += n;
    return static_cast<int>(n);
}

int mem_write(void* s, const void* d, unsigned n) {
    auto* m = static_cast<MemStream*>(s);
    // Grows the buffer only when the write passes its end; a gap left by a forward seek would be
    // filled with zeros.
    if (m->data.size() < m->pos + n) m->data.resize(m->pos + n);
    std::memcpy(m->data.data() + m->pos, d, n);
    m->pos += n;
    return static_cast<int>(n);
}

int mem_seek(void* s, unsigned offset) {
    auto* m = static_cast<MemStream*>(s);
    // A seek to the current position is allowed, and offset 0 is the one way back.
    if (offset != 0 && offset < m->pos) {
        m->backward_seeks++;
        return MTAR_ESEEKFAIL;
    }
    m->pos = offset;
    return 0;
}

int mem_close(void* s) {
    static_cast<MemStream*>(s)->closed = true;
    return 0;
}

const mtar_ops_t kMemOps = {mem_read, mem_write, mem_seek, mem_close};

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives an empty result, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const Bytes& data) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The same seed gives the same bytes in every run, so a failure can be repeated.
Bytes random_bytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Returns stdout and stderr together. `status` receives the raw value from pclose, which is 0 only
// when the command exited with 0.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// Owns a fresh directory and removes it with its contents. The destructor also runs when a failed
// ASSERT returns early from the test.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/microtar_test.XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// One walked entry: its header and the part of its data that walk() read.
struct Entry {
    mtar_header_t header;
    Bytes data;
};

// Walks with a mix of read sizes, leaving part of some entries unread (mtar_next skips the rest).
int walk(mtar_t* tar, std::vector<Entry>& out, bool read_all = true) {
    // Starting with a rewind lets a test call this on an archive that has already been read or has
    // reported an error.
    int err = mtar_rewind(tar);
    while (err == MTAR_ESUCCESS) {
        Entry e{};
        err = mtar_read_header(tar, &e.header);
        if (err) break;
        // Half is rounded down: of 513 bytes, 256 are read, and mtar_next must skip the other 257
        // and the padding.
        unsigned left = read_all ? e.header.size : e.header.size / 2;
        unsigned chunk = 1;
        while (left > 0 && err == MTAR_ESUCCESS) {
            const unsigned n = std::min(left, chunk);
            const size_t at = e.data.size();
            e.data.resize(at + n);
            err = mtar_read_data(tar, e.data.data() + at, n);
            left -= n;
            // The pieces are 1, 103, 409, 1327 and so on, so reads start and end at odd places
            // inside blocks. A 1000-byte file is read as 1, 103, 409 and 487 bytes.
            chunk = chunk * 3 + 100;
        }
        // The entry is kept even when reading its data failed; the error then ends the loop and is
        // returned.
        out.push_back(e);
        if (err == MTAR_ESUCCESS) err = mtar_next(tar);
    }
    // The end-of-archive block is the normal way out, so it becomes success; every other error
    // goes to the caller.
    return err == MTAR_ENULLRECORD ? MTAR_ESUCCESS : err;
}

// A tree with directories, sizes around the block size, a symbolic link, a hard link and a name of
// exactly 100 characters.
std::string make_tree(const fs::path& root) {
    fs::create_directories(root / "res/sub/deeper");
    write_file(root / "res/a.bin", random_bytes(1000, 1));
    write_file(root / "res/empty.txt", {});
    // Exactly one block, so no padding follows the data. The 513-byte file further down is the
    // opposite case, with 511 bytes of padding.
    write_file(root / "res/sub/block.bin", random_bytes(512, 2));
    write_file(root / "res/sub/big.bin", random_bytes(70001, 3));
    // The directory part has 15 characters, so 85 more make exactly MTAR_NAME_MAX. Such a name
    // fills the tar name field and leaves no room there for a terminating zero.
    const std::string long_name = "res/sub/deeper/" + std::string(100 - 15, 'n');
    write_file(root / long_name, random_bytes(513, 4));
    // An explicit mode that does not depend on the umask, giving the mode comparison a value
    // unlike the other files' usual one.
    chmod((root / "res/sub/block.bin").c_str(), 0600);
    fs::create_symlink("a.bin", root / "res/link");
    // The tests archive with --sort=name, so res/a.bin is stored first with the data and res/hard
    // becomes the link record pointing at it.
    fs::create_hard_link(root / "res/a.bin", root / "res/hard");
    return long_name;
}

// The expected values come from outside the library: names and their order from `tar -tf`, the
// metadata from lstat and the contents from the files on disk. Each archive is walked twice, once
// reading everything and once leaving half of each entry to mtar_next.
TEST(Microtar, ReadsGnuTarArchives) {
    TempDir tmp;
    const std::string long_name = make_tree(tmp.path());
    for (const char* format : {"ustar", "gnu", "v7"}) {
        SCOPED_TRACE(format);
        // The archive lies beside `res`, not in it, so tar does not try to pack its own output.
        const fs::path archive = tmp.path() / (std::string(format) + ".tar");
        int status = 0;
        // v7 cannot hold the 100-character name with its directory entry slash: leave that file out there.
        const std::string exclude = std::strcmp(format, "v7") == 0 ? " --exclude=deeper" : "";
        const std::string out = run("tar --format=" + std::string(format) + exclude + " --sort=name -cf " +
                                    archive.string() + " -C " + tmp.path().string() + " res", &status);
        ASSERT_EQ(status, 0) << out;
        std::istringstream listing(run("tar -tf " + archive.string()));
        std::vector<std::string> names;
        for (std::string line; std::getline(listing, line);) names.push_back(line);

        for (bool read_all : {true, false}) {
            MemStream ms{read_file(archive)};
            mtar_t tar;
            ASSERT_EQ(mtar_open(&tar, &kMemOps, &ms, "r"), MTAR_ESUCCESS);
            std::vector<Entry> entries;
            ASSERT_EQ(walk(&tar, entries, read_all), MTAR_ESUCCESS);
            EXPECT_EQ(ms.backward_seeks, 0);
            // This must stop the test on a mismatch, because the loop below indexes `names` with
            // positions from `entries`.
            ASSERT_EQ(entries.size(), names.size());
            for (size_t i = 0; i < entries.size(); i++) {
                const mtar_header_t& h = entries[i].header;
                SCOPED_TRACE(h.name);
                EXPECT_EQ(h.name, names[i]);
                const fs::path on_disk = tmp.path() / h.name;
                struct stat st{};
                // lstat describes the symbolic link itself; stat would follow it to a.bin and give
                // the wrong mode and times.
                ASSERT_EQ(lstat(on_disk.c_str(), &st), 0);
                // The mask drops the file-type bits of st_mode, leaving the permission, set-id and
                // sticky bits that are compared with the header.
                EXPECT_EQ(h.mode, st.st_mode & 07777u);
                EXPECT_EQ(h.mtime, static_cast<unsigned>(st.st_mtime));
                EXPECT_EQ(h.owner, st.st_uid);
                if (h.name == std::string("res/link")) {
                    EXPECT_EQ(h.type, unsigned{MTAR_TSYM});
                    EXPECT_STREQ(h.linkname, "a.bin");
                    EXPECT_EQ(h.size, 0u);
                } else if (h.name == std::string("res/hard")) {
                    EXPECT_EQ(h.type, unsigned{MTAR_TLNK});
                    EXPECT_STREQ(h.linkname, "res/a.bin");
                    // On disk the hard link shows the 1000 bytes it shares with a.bin, but its tar
                    // record carries no data of its own. That is why it is tested before the
                    // regular-file case.
                    EXPECT_EQ(h.size, 0u);
                } else if (S_ISDIR(st.st_mode)) {
                    EXPECT_EQ(h.type, unsigned{MTAR_TDIR});
                    EXPECT_EQ(h.name[std::strlen(h.name) - 1], '/');
                } else {
                    // v7 regular files carry a zero type byte.
                    EXPECT_TRUE(h.type == MTAR_TREG || (h.type == 0 && std::strcmp(format, "v7") == 0));
                    const Bytes expected = read_file(on_disk);
                    EXPECT_EQ(h.size, expected.size());
                    // Has to match the rounding in walk(), which reads size / 2 bytes when
                    // read_all is false.
                    const Bytes want = read_all ? expected : Bytes(expected.begin(), expected.begin() + expected.size() / 2);
                    EXPECT_TRUE(entries[i].data == want);
                }
            }
            if (std::strcmp(format, "v7") != 0) {
                // Makes sure the 100-character name really was in the archive; without it the
                // comparisons above could pass without covering that limit.
                EXPECT_NE(std::find(names.begin(), names.end(), long_name), names.end());
            }
            EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
            EXPECT_TRUE(ms.closed);
        }
    }
}

TEST(Microtar, FindAndForeach) {
    TempDir tmp;
    make_tree(tmp.path());
    const fs::path archive = tmp.path() / "a.tar";
    ASSERT_EQ(std::system(("tar --format=gnu --sort=name -cf " + archive.string() + " -C " + tmp.path().string() + " res").c_str()), 0);

    mtar_t tar;
    ASSERT_EQ(mtar_open_file(&tar, archive.c_str(), "r"), MTAR_ESUCCESS);
    mtar_header_t h;
    ASSERT_EQ(mtar_find(&tar, "res/sub/block.bin", &h), MTAR_ESUCCESS);
    EXPECT_EQ(h.size, 512u);
    Bytes data(512);
    ASSERT_EQ(mtar_read_data(&tar, data.data(), 512), MTAR_ESUCCESS);
    EXPECT_EQ(data, read_file(tmp.path() / "res/sub/block.bin"));
    // The entry's 512 bytes are used up, so one more byte is refused although the stream itself
    // goes on.
    EXPECT_EQ(mtar_read_data(&tar, data.data(), 1), MTAR_EFAILURE);  // past the entry
    // This search runs to the end of the archive. The next one still finds an earlier entry
    // because mtar_find rewinds first.
    EXPECT_EQ(mtar_find(&tar, "res/missing", &h), MTAR_ENOTFOUND);
    EXPECT_EQ(mtar_find(&tar, "res/a.bin", nullptr), MTAR_ESUCCESS);

    struct Ctx {
        std::vector<std::string> names;
        // No count of names equals -1, so by default the callback lets the walk run to the end.
        int stop_after = -1;
    } ctx;
    // Captures nothing, which is what allows it to convert to the plain function pointer
    // mtar_foreach_cb. Its state arrives through the context pointer instead.
    auto cb = [](mtar_t* t, const mtar_header_t* hdr, void* c) -> int {
        auto* x = static_cast<Ctx*>(c);
        x->names.push_back(hdr->name);
        if (hdr->size > 0) {
            uint8_t byte;
            // Reads a single byte and leaves the rest, so mtar_foreach has to skip the remaining
            // data. The result -100 lies outside the MTAR_E* codes and cannot be mistaken for one.
            if (mtar_read_data(t, &byte, 1) != MTAR_ESUCCESS) return -100;
        }
        return static_cast<int>(x->names.size()) == x->stop_after ? 42 : 0;
    };
    EXPECT_EQ(mtar_foreach(&tar, cb, &ctx), MTAR_ESUCCESS);
    // Three directories, five regular files, the symbolic link and the hard link.
    EXPECT_EQ(ctx.names.size(), 10u);
    ctx.names.clear();
    ctx.stop_after = 3;
    // The callback's own result comes back unchanged, and the walk started again from the first
    // entry: three names were collected before it stopped.
    EXPECT_EQ(mtar_foreach(&tar, cb, &ctx), 42);
    EXPECT_EQ(ctx.names.size(), 3u);
    EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_open_file(&tar, (tmp.path() / "nope.tar").c_str(), "r"), MTAR_EOPENFAIL);
}

TEST(Microtar, NamesTooLongForTheHeaderAreRefused) {
    // Over 100 characters: ustar splits the name into prefix and name, gnu adds an 'L' record. Either way the
    // entry is refused rather than returned under a shortened name.
    TempDir tmp;
    // 64 characters, so the directory fits, while the file in it has 64 + 1 + 50 = 115 and does
    // not.
    const std::string dir = "res/" + std::string(60, 'd');
    fs::create_directories(tmp.path() / dir);
    write_file(tmp.path() / dir / std::string(50, 'f'), random_bytes(10, 5));
    // Lies outside `dir`, so the archives made in the loop do not contain it; it is packed
    // separately at the end of the test.
    fs::create_symlink(std::string(120, 't'), tmp.path() / "res/longlink");
    for (const char* format : {"ustar", "gnu"}) {
        SCOPED_TRACE(format);
        const fs::path archive = tmp.path() / (std::string(format) + ".tar");
        run("tar --format=" + std::string(format) + " --sort=name -cf " + archive.string() + " -C " +
            tmp.path().string() + " " + dir);
        MemStream ms{read_file(archive)};
        mtar_t tar;
        mtar_open(&tar, &kMemOps, &ms, "r");
        std::vector<Entry> entries;
        // walk() stops at the refused entry, so `entries` holds only what came before it.
        EXPECT_EQ(walk(&tar, entries), MTAR_ENAMETOOLONG);
        ASSERT_EQ(entries.size(), 1u);  // the directory (65 characters) comes first and is fine
        EXPECT_EQ(entries[0].header.name, dir + "/");
    }
    // A long link target is only representable in gnu format.
    const fs::path archive = tmp.path() / "link.tar";
    run("tar --format=gnu -cf " + archive.string() + " -C " + tmp.path().string() + " res/longlink");
    MemStream ms{read_file(archive)};
    mtar_t tar;
    mtar_open(&tar, &kMemOps, &ms, "r");
    mtar_header_t h;
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_ENAMETOOLONG);
}

TEST(Microtar, LongNameRecordsAndPrefixThatFit) {
    // GNU 'L'/'K' records fold into the entry after them; a ustar prefix is joined with a slash.
    MemStream ms;
    mtar_t tar;
    ASSERT_EQ(mtar_open(&tar, &kMemOps, &ms, "w"), MTAR_ESUCCESS);
    // Writes one long-name or long-link record: a header of the given type whose data is the text.
    auto record = [&](unsigned type, const std::string& text) {
        mtar_header_t h{};
        h.type = type;
        // The terminating zero counts as data: "dir/real-name.bin" has 17 characters and is stored
        // as 18 bytes.
        h.size = static_cast<unsigned>(text.size() + 1);
        std::strcpy(h.name, "././@LongLink");
        ASSERT_EQ(mtar_write_header(&tar, &h), MTAR_ESUCCESS);
        ASSERT_EQ(mtar_write_data(&tar, text.c_str(), h.size), MTAR_ESUCCESS);
    };
    // Two records in a row must both apply to the symbolic link that follows them.
    record('L', "dir/real-name.bin");
    record('K', "link-target");
    mtar_header_t h{};
    h.type = MTAR_TSYM;
    // The entry's own names are cut short, so the checks below can tell that the records replace
    // them.
    std::strcpy(h.name, "dir/real-na");
    std::strcpy(h.linkname, "link-ta");
    ASSERT_EQ(mtar_write_header(&tar, &h), MTAR_ESUCCESS);
    // Only a name record this time. The empty link name expected below shows that the earlier 'K'
    // record does not carry over to later entries.
    record('L', "dir/second");
    ASSERT_EQ(mtar_write_file_header(&tar, "dir/sec", 5), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_write_data(&tar, "hello", 5), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_write_file_header(&tar, "file", 0), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    // Give the last entry a prefix, as POSIX ustar writers do for long names.
    const size_t last = ms.data.size() - 3 * 512;
    // "file" has no data, so its header is followed only by the two end blocks and starts three
    // blocks before the end. The prefix field begins at offset 345 of a ustar header.
    std::memcpy(ms.data.data() + last + 345, "pre/fix", 7);
    // A tar checksum is the sum of the header's bytes with the checksum field itself taken as
    // eight spaces, so the field must be blanked before summing.
    std::memset(ms.data.data() + last + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; i++) sum += ms.data[last + i];
    // Six octal digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal.
    // snprintf adds the zero, and the eighth byte keeps its space.
    std::snprintf(reinterpret_cast<char*>(ms.data.data()) + last + 148, 8, "%06o", sum);

    // Reads from a copy, because the bytes in `ms` are used again below.
    MemStream in{ms.data};
    ASSERT_EQ(mtar_open(&tar, &kMemOps, &in, "r"), MTAR_ESUCCESS);
    std::vector<Entry> entries;
    ASSERT_EQ(walk(&tar, entries), MTAR_ESUCCESS);
    // Six headers were written, but the three long-name and long-link records do not appear as
    // entries.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_STREQ(entries[0].header.name, "dir/real-name.bin");
    EXPECT_STREQ(entries[0].header.linkname, "link-target");
    EXPECT_STREQ(entries[1].header.name, "dir/second");
    EXPECT_EQ(entries[1].data, Bytes({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_STREQ(entries[1].header.linkname, "");
    EXPECT_STREQ(entries[2].header.name, "pre/fix/file");

    // A long-name record with nothing after it is an error, not the end of the archive.
    Bytes dangling(ms.data.begin(), ms.data.begin() + 1024);
    // The first 1024 bytes are the 'L' header and its one padded data block; two zero blocks then
    // stand where the named entry should be.
    dangling.resize(dangling.size() + 1024, 0);
    MemStream d{dangling};
    mtar_open(&tar, &kMemOps, &d, "r");
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_EFAILURE);
}

TEST(Microtar, GnuTarReadsWhatWeWrite) {
    TempDir tmp;
    const fs::path archive = tmp.path() / "ours.tar";
    // 6 + 94 characters, the longest name the header can hold.
    const std::string name100 = "out/d/" + std::string(94, 'x');
    const std::map<std::string, Bytes> files = {
        {"out/empty", {}}, {"out/d/odd", random_bytes(513, 6)}, {"out/block", random_bytes(512, 7)},
        {"out/d/big", random_bytes(40000, 8)}, {name100, random_bytes(3, 9)}};
    mtar_t tar;
    ASSERT_EQ(mtar_open_file(&tar, archive.c_str(), "w"), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_write_dir_header(&tar, "out/"), MTAR_ESUCCESS);
    // Written without the final slash, unlike "out/"; the extraction check below confirms that tar
    // still takes it for a directory.
    ASSERT_EQ(mtar_write_dir_header(&tar, "out/d"), MTAR_ESUCCESS);
    for (const auto& [name, data] : files) {
        ASSERT_EQ(mtar_write_file_header(&tar, name.c_str(), static_cast<unsigned>(data.size())), MTAR_ESUCCESS);
        // Written in two pieces to check the padding is added only once the entry is complete.
        const unsigned half = static_cast<unsigned>(data.size() / 2);
        // For the empty file both pieces are 0 bytes long, so a zero-length write has to succeed.
        // The 513-byte file is written as 256 + 257.
        ASSERT_EQ(mtar_write_data(&tar, data.data(), half), MTAR_ESUCCESS);
        ASSERT_EQ(mtar_write_data(&tar, data.data() + half, static_cast<unsigned>(data.size()) - half), MTAR_ESUCCESS);
    }
    mtar_header_t link{};
    link.type = MTAR_TSYM;
    link.mode = 0777;
    // This is 2023-11-14 22:13:20 UTC; the date is looked for in tar's listing below.
    link.mtime = 1700000000;
    std::strcpy(link.name, "out/link");
    std::strcpy(link.linkname, "block");
    ASSERT_EQ(mtar_write_header(&tar, &link), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    // Closing flushes the stdio buffer, so it must happen before the file size is checked and tar
    // opens the archive.
    ASSERT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(fs::file_size(archive) % 512, 0u);

    int status = 0;
    const std::string listing = run("tar -tvf " + archive.string(), &status);
    ASSERT_EQ(status, 0) << listing;
    EXPECT_NE(listing.find("out/link -> block"), std::string::npos) << listing;
    EXPECT_NE(listing.find("2023-11-14"), std::string::npos) << listing;
    const fs::path dest = tmp.path() / "x";
    fs::create_directories(dest);
    const std::string out = run("tar -xf " + archive.string() + " -C " + dest.string(), &status);
    ASSERT_EQ(status, 0) << out;
    // tar can print a warning and still exit with 0, so its output has to be empty as well.
    EXPECT_EQ(out, "");
    for (const auto& [name, data] : files) {
        EXPECT_EQ(read_file(dest / name), data) << name;
    }
    EXPECT_TRUE(fs::is_directory(dest / "out/d"));
    EXPECT_EQ(fs::read_symlink(dest / "out/link"), "block");
    // And our reader reads it back.
    MemStream ms{read_file(archive)};
    ASSERT_EQ(mtar_open(&tar, &kMemOps, &ms, "r"), MTAR_ESUCCESS);
    std::vector<Entry> entries;
    ASSERT_EQ(walk(&tar, entries), MTAR_ESUCCESS);
    // The files plus two directories and the symbolic link.
    EXPECT_EQ(entries.size(), files.size() + 3);
}

TEST(Microtar, WriterMisuse) {
    MemStream ms;
    mtar_t tar;
    // Appending is not a supported mode.
    EXPECT_EQ(mtar_open(&tar, &kMemOps, &ms, "a"), MTAR_EOPENFAIL);
    ASSERT_EQ(mtar_open(&tar, &kMemOps, &ms, "w"), MTAR_ESUCCESS);
    mtar_header_t h;
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_EFAILURE);
    EXPECT_EQ(mtar_write_file_header(&tar, std::string(101, 'a').c_str(), 1), MTAR_ENAMETOOLONG);
    mtar_header_t bad{};
    std::memset(bad.name, 'a', sizeof bad.name);  // not terminated
    EXPECT_EQ(mtar_write_header(&tar, &bad), MTAR_ENAMETOOLONG);
    bad = {};
    bad.mode = 010000000;  // eight octal digits do not fit
    EXPECT_EQ(mtar_write_header(&tar, &bad), MTAR_EBADFIELD);
    // None of the refused headers left a byte in the stream, so a caller can correct the header
    // and go on with the same archive.
    EXPECT_TRUE(ms.data.empty());

    // The entry stays open with all 4 bytes due through the three refused calls that follow: the
    // oversized write consumes nothing, and the correct write afterwards still succeeds.
    ASSERT_EQ(mtar_write_file_header(&tar, "f", 4), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_write_data(&tar, "abcde", 5), MTAR_EFAILURE);   // more than the entry holds
    EXPECT_EQ(mtar_write_dir_header(&tar, "d"), MTAR_EFAILURE);     // entry incomplete
    EXPECT_EQ(mtar_finalize(&tar), MTAR_EFAILURE);
    EXPECT_EQ(mtar_write_data(&tar, "abcd", 4), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    // The header, one block for the 4 padded bytes and two end blocks.
    EXPECT_EQ(ms.data.size(), 512u * 4);

    // A stream whose writes fail reports it.
    static const mtar_ops_t failing = {
        nullptr, [](void*, const void*, unsigned n) { return static_cast<int>(n) - 1; }, nullptr, nullptr};
    // The write operation reports one byte fewer than asked and no error code, so the library
    // itself has to turn the short count into MTAR_EWRITEFAIL.
    ASSERT_EQ(mtar_open(&tar, &failing, nullptr, "w"), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_write_dir_header(&tar, "d"), MTAR_EWRITEFAIL);
    // Without a read operation, opening for reading fails at once and not at the first read.
    EXPECT_EQ(mtar_open(&tar, &failing, nullptr, "r"), MTAR_EOPENFAIL);
}

// Builds a one-file archive and lets `edit` change its header, fixing the checksum afterwards.
Bytes edited_archive(void (*edit)(uint8_t* raw), bool fix_checksum = true) {
    MemStream ms;
    mtar_t tar;
    mtar_open(&tar, &kMemOps, &ms, "w");
    mtar_write_file_header(&tar, "file", 1000);
    const Bytes data = random_bytes(1000, 10);
    mtar_write_data(&tar, data.data(), 1000);
    mtar_finalize(&tar);
    // The file's header is the first block, so `raw` offsets are header offsets: name at 0, size
    // at 124, mtime at 136 and checksum at 148.
    edit(ms.data.data());
    // Without this step the edit leaves a checksum that no longer matches, which is what the two
    // checksum cases need.
    if (fix_checksum) {
        std::memset(ms.data.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (int i = 0; i < 512; i++) sum += ms.data[i];
        std::snprintf(reinterpret_cast<char*>(ms.data.data()) + 148, 8, "%06o", sum);
    }
    return ms.data;
}

TEST(Microtar, CorruptAndTruncatedArchives) {
    struct Case {
        const char* what;
        Bytes archive;
        // When this is an error, reading data and mtar_next are both expected to fail as well, and
        // `next_err` is then the result of mtar_next itself.
        int header_err;  // from mtar_read_header
        int data_err;    // from reading the whole entry's data
        int next_err;    // from mtar_next then mtar_read_header
    };
    // 2560 bytes: a 512-byte header, 1000 bytes of data padded to 1024, and two end blocks.
    // Cutting at 1536 therefore removes exactly the end blocks, and cutting at 900 leaves 388
    // bytes of data.
    const Bytes good = edited_archive([](uint8_t*) {});
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
    // Eleven octal sevens are 2^33 - 1, too large for 32 bits. In base-256 the first byte 0x80 is
    // the marker, so 0x03 0xe8 in the last two bytes is 1000, while a 1 at offset 130 has five
    // bytes after it and means 2^40. 37777777777 is 2^32 - 1: it fits `unsigned`, but the header
    // and padding push the entry's end past the limit. 37777776000 is 2^32 - 1024, and with the
    // 512-byte header it still fits.
    const Case cases[] = {
        {"intact", good, MTAR_ESUCCESS, MTAR_ESUCCESS, MTAR_ENULLRECORD},
        {"bad checksum", edited_archive([](uint8_t* r) { r[0] = 'g'; }, false), MTAR_EBADCHKSUM, MTAR_EBADCHKSUM, MTAR_EBADCHKSUM},
        {"checksum not octal", edited_archive([](uint8_t* r) { r[148] = 'x'; }, false), MTAR_EBADCHKSUM, MTAR_EBADCHKSUM, MTAR_EBADCHKSUM},
        {"size not octal", edited_archive([](uint8_t* r) { r[130] = '9'; }), MTAR_EBADFIELD, MTAR_EBADFIELD, MTAR_EBADFIELD},
        {"size above 32 bits", edited_archive([](uint8_t* r) { std::memcpy(r + 124, "77777777777", 11); }), MTAR_EBADFIELD, MTAR_EBADFIELD, MTAR_EBADFIELD},
        {"base-256 size", edited_archive([](uint8_t* r) { std::memset(r + 124, 0, 12); r[124] = 0x80; r[134] = 0x03; r[135] = 0xe8; }),
         MTAR_ESUCCESS, MTAR_ESUCCESS, MTAR_ENULLRECORD},
        {"base-256 size too large", edited_archive([](uint8_t* r) { std::memset(r + 124, 0, 12); r[124] = 0x80; r[130] = 1; }),
         MTAR_EBADFIELD, MTAR_EBADFIELD, MTAR_EBADFIELD},
        {"negative base-256 mtime", edited_archive([](uint8_t* r) { std::memset(r + 136, 0xff, 12); }), MTAR_EBADFIELD, MTAR_EBADFIELD, MTAR_EBADFIELD},
        {"entry would end past 4 GiB", edited_archive([](uint8_t* r) { std::memcpy(r + 124, "37777777777", 11); }), MTAR_EBADFIELD, MTAR_EBADFIELD, MTAR_EBADFIELD},
        {"size just under 4 GiB", edited_archive([](uint8_t* r) { std::memcpy(r + 124, "37777776000", 11); }), MTAR_ESUCCESS, MTAR_EREADFAIL, MTAR_ENULLRECORD},
        {"cut inside the header", cut(300), MTAR_EREADFAIL, MTAR_EREADFAIL, MTAR_EREADFAIL},
        {"cut inside the data", cut(900), MTAR_ESUCCESS, MTAR_EREADFAIL, MTAR_ENULLRECORD /* not reached */},
        {"no end block", cut(1536), MTAR_ESUCCESS, MTAR_ESUCCESS, MTAR_EREADFAIL},
        {"empty stream", {}, MTAR_EREADFAIL, MTAR_EREADFAIL, MTAR_EREADFAIL},
        {"only end blocks", Bytes(1024, 0), MTAR_ENULLRECORD, MTAR_ENULLRECORD, MTAR_ENULLRECORD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemStream ms{c.archive};
        mtar_t tar;
        ASSERT_EQ(mtar_open(&tar, &kMemOps, &ms, "r"), MTAR_ESUCCESS);
        mtar_header_t h;
        EXPECT_EQ(mtar_read_header(&tar, &h), c.header_err);
        if (c.header_err == MTAR_ESUCCESS) {
            // The cap keeps the case just under 4 GiB from allocating that much. 4096 bytes are
            // still more than the 2048 that follow the header, so the read fails as expected.
            Bytes data(h.size < 4096 ? h.size : 4096);
            const int data_err = mtar_read_data(&tar, data.data(), static_cast<unsigned>(data.size()));
            EXPECT_EQ(data_err, c.data_err);
            // After a failed read the following header is not checked, so `next_err` plays no part
            // in those cases.
            if (data_err == MTAR_ESUCCESS) {
                EXPECT_EQ(mtar_next(&tar), MTAR_ESUCCESS);
                EXPECT_EQ(mtar_read_header(&tar, &h), c.next_err);
            }
        } else {
            // `h` serves only as a place for one byte; the call must return the header's error.
            EXPECT_EQ(mtar_read_data(&tar, &h, 1), c.data_err);
            EXPECT_EQ(mtar_next(&tar), c.next_err);
        }
        // A whole walk succeeds exactly for the well-formed archives.
        const bool well_formed = c.header_err == MTAR_ENULLRECORD ||
                                 (c.header_err == MTAR_ESUCCESS && c.data_err == MTAR_ESUCCESS && c.next_err == MTAR_ENULLRECORD);
        std::vector<Entry> entries;
        // walk() rewinds first, so whatever state the calls above left behind, errors included,
        // does not affect it.
        EXPECT_EQ(walk(&tar, entries) == MTAR_ESUCCESS, well_formed);
    }
}

TEST(Microtar, ErrorsAreKeptWithoutRereading) {
    // A bad second header: asking again gives the same error and never seeks back over the stream.
    MemStream ms;
    mtar_t tar;
    mtar_open(&tar, &kMemOps, &ms, "w");
    mtar_write_file_header(&tar, "a", 600);
    const Bytes data = random_bytes(600, 11);
    mtar_write_data(&tar, data.data(), 600);
    mtar_write_file_header(&tar, "b", 0);
    mtar_finalize(&tar);
    // Entry "a" takes 512 + 1024 bytes, so offset 1536 is the first byte of the second header. The
    // flip turns 'b' into 'B' and changes the byte sum by 32.
    ms.data[1536] ^= 0x20;  // the name of "b": checksum no longer matches

    MemStream in{ms.data};
    ASSERT_EQ(mtar_open(&tar, &kMemOps, &in, "r"), MTAR_ESUCCESS);
    std::vector<Entry> entries;
    EXPECT_EQ(walk(&tar, entries), MTAR_EBADCHKSUM);
    mtar_header_t h;
    uint8_t byte;
    // walk() has already met this error. The three calls must each repeat it, since reading the
    // header again would need a backward seek that the stream refuses.
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_EBADCHKSUM);
    EXPECT_EQ(mtar_read_data(&tar, &byte, 1), MTAR_EBADCHKSUM);
    EXPECT_EQ(mtar_next(&tar), MTAR_EBADCHKSUM);
    EXPECT_EQ(in.backward_seeks, 0);
    // A rewind starts over.
    ASSERT_EQ(mtar_rewind(&tar), MTAR_ESUCCESS);
    // The rewind drops the stored error, and the intact first header can be read again.
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "a");
}

TEST(Microtar, StrError) {
    EXPECT_STREQ(mtar_strerror(MTAR_EBADCHKSUM), "bad checksum");
    EXPECT_STREQ(mtar_strerror(MTAR_ENULLRECORD), "null record");
    EXPECT_STREQ(mtar_strerror(MTAR_ENAMETOOLONG), "name too long");
    // A code outside the list still gives a string, so the result can be passed on to a message
    // without a check.
    EXPECT_STREQ(mtar_strerror(12345), "unknown error");
}

}  // namespace
