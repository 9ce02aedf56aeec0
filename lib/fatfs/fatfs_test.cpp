// Library tests on in-memory images made by our own f_mkfs / f_fdisk: file and directory
// operations on every FAT type, short-name generation, bad images, disk errors, partitioning and
// driver linking. Checks against the real mkfs/fsck/mtools tools are in fatfs_peer_test.cpp.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fatfs/ff.h"
#include "fatfs/ff_gen_drv.h"
#include "fatfs/host/image_disk.h"

namespace {

// Pins the numeric result codes at compile time: an enumerator inserted in the middle stops the
// build instead of silently shifting the codes after it.
static_assert(FR_OK == 0 && FR_DISK_ERR == 1 && FR_NOT_READY == 3 && FR_NO_FILE == 4 && FR_NO_PATH == 5 &&
              FR_INVALID_NAME == 6 && FR_DENIED == 7 && FR_EXIST == 8 && FR_INVALID_OBJECT == 9 &&
              FR_WRITE_PROTECTED == 10 && FR_INVALID_DRIVE == 11 && FR_NOT_ENABLED == 12 && FR_NO_FILESYSTEM == 13 &&
              FR_MKFS_ABORTED == 14 && FR_TIMEOUT == 15 && FR_LOCKED == 16 && FR_NOT_ENOUGH_CORE == 17 &&
              FR_TOO_MANY_OPEN_FILES == 18 && FR_INVALID_PARAMETER == 19);
// FA_OPEN_APPEND, 0x30, contains the FA_OPEN_ALWAYS bit 0x10, which is why appending also creates
// a missing file.
static_assert(FA_READ == 1 && FA_WRITE == 2 && FA_OPEN_EXISTING == 0 && FA_CREATE_NEW == 4 && FA_CREATE_ALWAYS == 8 &&
              FA_OPEN_ALWAYS == 0x10 && FA_OPEN_APPEND == 0x30);
// FM_ANY is the sum of the three type bits, 1 + 2 + 4, and FM_SFD is a separate bit. A test for
// FM_EXFAT alone therefore also matches FM_ANY.
static_assert(FM_FAT == 1 && FM_FAT32 == 2 && FM_EXFAT == 4 && FM_ANY == 7 && FM_SFD == 8);

// On-disk numbers are little-endian: the bytes 34 12 read as 0x1234. Nothing checks the range, so
// the caller must keep the field inside the vector.
uint16_t rd16(const std::vector<uint8_t>& v, size_t at) { return static_cast<uint16_t>(v[at] | (v[at + 1] << 8)); }
uint32_t rd32(const std::vector<uint8_t>& v, size_t at) { return rd16(v, at) | (static_cast<uint32_t>(rd16(v, at + 2)) << 16); }
void wr16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

// Finds a byte pattern in the image (first occurrence) or returns npos.
size_t find_bytes(const std::vector<uint8_t>& v, const std::vector<uint8_t>& pat) {
    auto it = std::search(v.begin(), v.end(), pat.begin(), pat.end());
    return it == v.end() ? std::string::npos : static_cast<size_t>(it - v.begin());
}

// Gives the byte form in which FAT long names and exFAT names lie on the disk, for searching the
// raw image. It is correct for ASCII only, as the high byte is fixed at zero.
std::vector<uint8_t> utf16(const std::string& ascii) {
    std::vector<uint8_t> out;
    for (char c : ascii) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// Each sector holds 256 different bytes twice, and the (i >> 9) term raises every next sector by
// one. With seed 1, sector 0 starts with 7 and sector 1 with 8, so a sector read from the wrong
// place is noticed.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return v;
}

// One in-memory image, mounted as "0:" (VolToPart {0, 0}: whole image or its first partition).
class Image {
public:
    explicit Image(size_t bytes) : data(bytes, 0) { attach(); }
    // Unregisters fs before the image and the object disappear, then restores the mapping to
    // partition 1 for tests that format a partitioned card.
    ~Image() {
        f_mount(nullptr, "0:", 0);
        fatfs_host::image_close();
        VolToPart[0] = {0, 1};
    }
    void attach() {
        // The driver gets a raw pointer into data, so the vector must not be reallocated while it
        // is attached. Tests may change bytes in place, which is how they damage a volume.
        fatfs_host::image_use_memory(data.data(), data.size(), true);
        VolToPart[0] = {0, 0};
    }
    FRESULT format(BYTE opt, DWORD au = 0) {
        // The buffer is static to keep 4 KiB off the stack; its content has no meaning between
        // calls.
        static BYTE work[4096];
        return f_mkfs("0:", opt, au, work, sizeof work);
    }
    // The 1 forces the mount immediately, so a bad boot sector is reported here and not by the
    // first file access.
    FRESULT mount() { return f_mount(&fs, "0:", 1); }

    FATFS fs{};
    std::vector<uint8_t> data;
};

// A full volume lets f_write succeed with fewer bytes, so the count is compared and a short write
// reported as FR_DENIED. The file is closed in either case, and the first error is the one
// returned.
FRESULT write_file(const std::string& path, const std::vector<uint8_t>& content, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
    FIL f;
    FRESULT r = f_open(&f, path.c_str(), mode);
    if (r != FR_OK) return r;
    UINT bw = 0;
    r = f_write(&f, content.data(), static_cast<UINT>(content.size()), &bw);
    if (r == FR_OK && bw != content.size()) r = FR_DENIED;
    FRESULT c = f_close(&f);
    return r != FR_OK ? r : c;
}

// The recorded file size sets the buffer length; a read that succeeds with fewer bytes is turned
// into FR_INT_ERR, so a chain that ends early cannot pass as a short file.
FRESULT read_file(const std::string& path, std::vector<uint8_t>* out) {
    FIL f;
    FRESULT r = f_open(&f, path.c_str(), FA_READ);
    if (r != FR_OK) return r;
    out->assign(static_cast<size_t>(f_size(&f)), 0);
    UINT br = 0;
    r = f_read(&f, out->data(), static_cast<UINT>(out->size()), &br);
    if (r == FR_OK && br != out->size()) r = FR_INT_ERR;
    f_close(&f);
    return r;
}

// An empty name marks the end of the directory. On an error the names found so far are still
// returned, and res tells the two endings apart: FR_OK for a complete listing, otherwise the code
// that stopped it.
std::vector<std::string> list_dir(const std::string& path, FRESULT* res = nullptr) {
    std::vector<std::string> names;
    DIR d;
    FRESULT r = f_opendir(&d, path.c_str());
    FILINFO fi;
    while (r == FR_OK && (r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) names.push_back(fi.fname);
    if (res) *res = r;
    return names;
}

struct Format {
    const char* name;
    size_t bytes;
    BYTE opt;
    DWORD au;
    BYTE type;
};

// The last column is the type expected after mounting. FAT32 is given 512-byte clusters so that 40
// MiB yields more than the 65525 clusters it needs, and FM_ANY at 64 MiB is expected to settle on
// FAT16.
const Format kFormats[] = {
    {"fat12", 2u << 20, FM_FAT | FM_SFD, 0, FS_FAT12},
    {"fat16", 32u << 20, FM_FAT | FM_SFD, 0, FS_FAT16},
    {"fat32", 40u << 20, FM_FAT32 | FM_SFD, 512, FS_FAT32},
    {"exfat", 16u << 20, FM_EXFAT | FM_SFD, 0, FS_EXFAT},
    {"exfat_mbr", 16u << 20, FM_EXFAT, 4096, FS_EXFAT},
    {"any_mbr", 64u << 20, FM_ANY, 0, FS_FAT16},
};

class EveryFormat : public ::testing::TestWithParam<Format> {
protected:
    // Every test of this fixture starts on a newly formatted, empty and mounted volume of the
    // expected type; a failed assertion here keeps the test body from running.
    void SetUp() override {
        img = std::make_unique<Image>(GetParam().bytes);
        ASSERT_EQ(img->format(GetParam().opt, GetParam().au), FR_OK);
        ASSERT_EQ(img->mount(), FR_OK);
        ASSERT_EQ(img->fs.fs_type, GetParam().type);
    }
    // Uses EXPECT because the ASSERT macros contain a bare return and cannot stand in a function
    // that returns a value.
    DWORD free_clusters() {
        DWORD n = 0;
        FATFS* fs;
        EXPECT_EQ(f_getfree("0:", &n, &fs), FR_OK);
        return n;
    }
    std::unique_ptr<Image> img;
};

TEST_P(EveryFormat, FilesReadWriteSeekTruncateUnlink) {
    // Taken while the root is empty, as the reference for the leak check at the end of the test.
    DWORD free0 = free_clusters();
    DWORD bcs = img->fs.csize * 512u;
    // Sizes around sector and cluster boundaries.
    const size_t sizes[] = {0, 1, 511, 512, 513, bcs - 1, bcs, bcs + 1, 3 * bcs + 700};
    // The index becomes part of the file name, and later steps rely on it: file2 has 511 bytes,
    // file4 has 513, and file8 is the longest with three clusters and 700 bytes.
    for (size_t i = 0; i < std::size(sizes); i++) {
        std::string name = "0:/file" + std::to_string(i) + ".bin";
        auto content = pattern(sizes[i], static_cast<unsigned>(i));
        ASSERT_EQ(write_file(name, content), FR_OK) << name;
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file(name, &back), FR_OK) << name;
        EXPECT_EQ(back, content) << name;
    }
    EXPECT_EQ(write_file("0:/file1.bin", {1}, FA_WRITE | FA_CREATE_NEW), FR_EXIST);

    // Append mode starts at the end and creates a missing file.
    FIL f;
    UINT bw, br;
    ASSERT_EQ(f_open(&f, "0:/file4.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    EXPECT_EQ(f_tell(&f), 513u);
    ASSERT_EQ(f_write(&f, "xyz", 3, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&f, "0:/new_by_append.txt", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    EXPECT_EQ(f_tell(&f), 0u);
    ASSERT_EQ(f_close(&f), FR_OK);

    // Seek past the end of a writable file extends it with zeros; read-only seeks stop at the end.
    ASSERT_EQ(f_open(&f, "0:/file2.bin", FA_READ | FA_WRITE), FR_OK);
    // The file had 511 bytes. With 512-byte clusters the seek takes it to 1034, so it gains
    // clusters without any write having filled them.
    ASSERT_EQ(f_lseek(&f, 2 * bcs + 10), FR_OK);
    EXPECT_EQ(f_tell(&f), 2 * bcs + 10);
    EXPECT_EQ(f_size(&f), 2 * bcs + 10);
    EXPECT_TRUE(f_eof(&f));
    ASSERT_EQ(f_write(&f, "END", 3, &bw), FR_OK);
    ASSERT_EQ(f_lseek(&f, 0), FR_OK);
    // The seek position 2 * bcs + 10 plus the three bytes of "END".
    std::vector<uint8_t> all(2 * bcs + 13);
    ASSERT_EQ(f_read(&f, all.data(), static_cast<UINT>(all.size()), &br), FR_OK);
    ASSERT_EQ(br, all.size());
    auto p2 = pattern(511, 2);
    EXPECT_TRUE(std::equal(p2.begin(), p2.end(), all.begin()));
    // Checks the gap between the old content and "END", where stale disk data would show if the
    // extension did not clear it.
    EXPECT_TRUE(std::all_of(all.begin() + 511, all.end() - 3, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(0, std::memcmp(all.data() + all.size() - 3, "END", 3));
    // Truncate at the position frees the clusters after it.
    ASSERT_EQ(f_lseek(&f, 100), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), 100u);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&f, "0:/file2.bin", FA_READ), FR_OK);
    EXPECT_EQ(f_size(&f), 100u);
    // The same call that extended the file above now stops at 100, because this handle was opened
    // without FA_WRITE.
    EXPECT_EQ(f_lseek(&f, 5000), FR_OK);
    EXPECT_EQ(f_tell(&f), 100u);
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_read(&f, all.data(), 1, &br), FR_INVALID_OBJECT);  // closed object

    // Everything survives a remount; deleting everything gives back every cluster.
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    ASSERT_EQ(img->mount(), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("0:/file8.bin", &back), FR_OK);
    EXPECT_EQ(back, pattern(sizes[8], 8));
    for (size_t i = 0; i < std::size(sizes); i++) EXPECT_EQ(f_unlink(("0:/file" + std::to_string(i) + ".bin").c_str()), FR_OK);
    EXPECT_EQ(f_unlink("0:/new_by_append.txt"), FR_OK);
    EXPECT_EQ(f_unlink("0:/file1.bin"), FR_NO_FILE);
    // Equal counts mean that neither the append, the extension by seeking nor the truncation lost
    // a cluster.
    EXPECT_EQ(free_clusters(), free0);
    EXPECT_TRUE(list_dir("0:/").empty());
}

TEST_P(EveryFormat, NamesAndDirectories) {
    ASSERT_EQ(f_mkdir("0:/apps_data"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/apps_data/Front Display"), FR_OK);
    EXPECT_EQ(f_mkdir("0:/apps_data"), FR_EXIST);
    EXPECT_EQ(f_mkdir("0:/missing/x"), FR_NO_PATH);
    // Doubled separators are accepted; names are found case-insensitively.
    ASSERT_EQ(write_file("0://apps_data/front display/config.json", {'{', '}'}), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat("0:/APPS_DATA/Front Display/Config.JSON", &fi), FR_OK);
    // The search ignores case, but the name is reported as it was created.
    EXPECT_STREQ(fi.fname, "config.json");
    EXPECT_EQ(fi.fsize, 2u);
    // The root has no directory entry of its own to describe. Below, a missing last component
    // gives FR_NO_FILE and a missing one before it FR_NO_PATH.
    EXPECT_EQ(f_stat("0:/", &fi), FR_INVALID_NAME);
    EXPECT_EQ(f_stat("0:/nothing", &fi), FR_NO_FILE);
    EXPECT_EQ(f_stat("0:/nothing/deeper", &fi), FR_NO_PATH);

    // Long names: 255 units are fine, 256 are not; UTF-8 round trip.
    std::string longest(255, 'n');
    longest[0] = 'L';
    ASSERT_EQ(write_file("0:/" + longest, {1, 2, 3}), FR_OK);
    EXPECT_EQ(write_file("0:/" + longest + "x", {1}), FR_INVALID_NAME);
    // Covers UTF-8 sequences of two, three and four bytes; the last needs a surrogate pair in
    // UTF-16. The literal is split before "e" because the compiler would otherwise read that
    // letter as another digit of the \x9F escape.
    const std::string utf8_name = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80.txt";  // "Grüße € 😀.txt"
    ASSERT_EQ(write_file("0:/" + utf8_name, {7}), FR_OK);
    // Besides the reserved characters, the list has names made only of dots or a space and, with
    // \xFF, a byte that is not valid UTF-8.
    for (const char* bad : {"0:/a*b", "0:/a?b", "0:/a<b", "0:/a|b", "0:/a\"b", "0:/.", "0:/..", "0:/ ", "0:/a\xFF"})
        EXPECT_EQ(write_file(bad, {1}), FR_INVALID_NAME) << bad;
    EXPECT_EQ(write_file("9:/x", {1}), FR_INVALID_DRIVE);

    // A control character does not end a name: the name is refused and the file its first part
    // names stays as it is.
    ASSERT_EQ(write_file("0:/mid.bin", {1, 2}), FR_OK);
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    // Static, because the lambdas below are converted to plain function pointers and so cannot
    // capture; objects with static storage need no capture.
    static DIR cd;
    static FIL cf;
    const std::pair<const char*, FRESULT (*)(const char*)> control_cases[] = {
        {"0:/mid.bin\tx", [](const char* p) { return f_unlink(p); }},
        {"0:/mid.bin\x01junk", [](const char* p) { return write_file(p, {9}); }},
        {"0:/mid.bin\x1f", [](const char* p) { return f_open(&cf, p, FA_READ); }},
        {"0:/mid.bin\r", [](const char* p) { return f_stat(p, nullptr); }},
        {"0:/dir\n/mid.bin", [](const char* p) { return write_file(p, {9}); }},
        {"0:/dir\x05", [](const char* p) { return f_opendir(&cd, p); }},
        {"0:/dir/new\x7f", [](const char* p) { return f_mkdir(p); }},
        {"0:/dir/\x02", [](const char* p) { return f_mkdir(p); }},
        {"\x03", [](const char* p) { return f_mkdir(p); }},
    };
    for (const auto& [path, op] : control_cases) EXPECT_EQ(op(path), FR_INVALID_NAME) << path;
    std::vector<uint8_t> mid;
    ASSERT_EQ(read_file("0:/mid.bin", &mid), FR_OK);
    // The content is compared because one of the refused calls would have overwritten the file
    // with a 9 if its name had been cut at the control character.
    EXPECT_EQ(mid, (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(list_dir("0:/dir").empty());
    ASSERT_EQ(f_unlink("0:/dir"), FR_OK);
    ASSERT_EQ(f_unlink("0:/mid.bin"), FR_OK);

    // A file is not a directory and a directory is not a file.
    DIR d;
    // A file in the place of a directory is a path error. The two opens that follow show that a
    // directory counts as no file for reading and as a refusal for creating.
    EXPECT_EQ(f_opendir(&d, "0:/apps_data/Front Display/config.json"), FR_NO_PATH);
    FIL f;
    EXPECT_EQ(f_open(&f, "0:/apps_data", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "0:/apps_data", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);

    // Enough entries to grow a directory over several clusters (and the FAT12/16 root limit).
    ASSERT_EQ(f_mkdir("0:/many"), FR_OK);
    // On FAT each of these names, 36 to 38 characters long, takes three long-name entries and one
    // short entry. That is 128 bytes a file and 19200 for all 150, which is 38 clusters of 512
    // bytes on the FAT32 volume.
    const int count = 150;
    for (int i = 0; i < count; i++)
        ASSERT_EQ(write_file("0:/many/a rather long file name number " + std::to_string(i) + ".dat", {static_cast<uint8_t>(i)}), FR_OK) << i;
    auto names = list_dir("0:/many");
    // An exact count also shows that the dot entries of a subdirectory are not listed.
    ASSERT_EQ(names.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; i += 37) {
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file("0:/many/A RATHER long file name number " + std::to_string(i) + ".dat", &back), FR_OK);
        EXPECT_EQ(back, std::vector<uint8_t>{static_cast<uint8_t>(i)});
    }
    auto root = list_dir("0:");
    EXPECT_NE(std::find(root.begin(), root.end(), longest), root.end());
    EXPECT_NE(std::find(root.begin(), root.end(), utf8_name), root.end());

    // Only empty directories can be removed; a directory rewinds.
    EXPECT_EQ(f_unlink("0:/apps_data/Front Display"), FR_DENIED);
    EXPECT_EQ(f_unlink("0:/apps_data/Front Display/config.json"), FR_OK);
    EXPECT_EQ(f_unlink("0:/apps_data/Front Display"), FR_OK);
    ASSERT_EQ(f_opendir(&d, "0:/many"), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    std::string first = fi.fname;
    // After the rewind the next read must return the first entry again, not the second.
    ASSERT_EQ(f_rewinddir(&d), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_EQ(first, fi.fname);
    EXPECT_EQ(f_closedir(&d), FR_OK);
}

TEST_P(EveryFormat, VolumeLabel) {
    char label[34];
    DWORD vsn = 0;
    ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    ASSERT_EQ(f_setlabel("0:Marlock SD"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    // FAT stores labels in upper case, while exFAT keeps the case given.
    EXPECT_STREQ(label, GetParam().type == FS_EXFAT ? "Marlock SD" : "MARLOCK SD");
    EXPECT_EQ(f_setlabel("0:bad.label"), FR_INVALID_NAME);
    // Twelve characters including the space, one more than a label can hold.
    EXPECT_EQ(f_setlabel("0:twelve chars"), FR_INVALID_NAME);
    // Nothing after the drive prefix means that the label is removed.
    ASSERT_EQ(f_setlabel("0:"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
}

INSTANTIATE_TEST_SUITE_P(Fatfs, EveryFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks which short names the library makes up, that they open the file as well, and that a long
// name is dropped once its link to the short entry is broken.
TEST(FatfsShortNames, NumericTailsCaseFlagsAndChecksums) {
    Image img(8u << 20);
    ASSERT_EQ(img.format(FM_FAT | FM_SFD), FR_OK);
    ASSERT_EQ(img.mount(), FR_OK);
    struct Case {
        const char* name;
        const char* alt;
    } cases[] = {
        {"readme.txt", "README.TXT"},          // lower case fits 8.3: no long name, case flags
        {"ReadMe.md", "README.MD"},            // mixed case: long name, same short name
        {"Long File Name.text", "LONGFI~1.TEX"},
        {"Long File Name.texts", "LONGFI~2.TEX"},
        {"longfilename.textual", "LONGFI~3.TEX"},
        {"a+b.c", "A_B~1.C"},
        {".profile", "PROFIL~1"},
        {"caf\xC3\xA9.txt", "CAF\xC3\x89.TXT"},  // code page 437 upper case
    };
    // The tails follow the order of creation, so the three LONGFI names must be written in table
    // order to get ~1, ~2 and ~3. All files exist before the first is checked, which shows that
    // later ones do not disturb earlier ones.
    for (const Case& c : cases) ASSERT_EQ(write_file(std::string("0:/") + c.name, {1}), FR_OK) << c.name;
    for (const Case& c : cases) {
        FILINFO fi;
        ASSERT_EQ(f_stat((std::string("0:/") + c.name).c_str(), &fi), FR_OK) << c.name;
        EXPECT_STREQ(fi.fname, c.name);
        EXPECT_STREQ(fi.altname, c.alt) << c.name;
    }
    // The short name opens the file too.
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/LONGFI~2.TEX", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "Long File Name.texts");
    // Past the first tails the numbers come from the name, all distinct.
    std::vector<std::string> alts;
    for (int i = 0; i < 12; i++) {
        std::string n = "0:/Collision test " + std::to_string(i) + ".bin";
        ASSERT_EQ(write_file(n, {1}), FR_OK);
        ASSERT_EQ(f_stat(n.c_str(), &fi), FR_OK);
        alts.push_back(fi.altname);
        EXPECT_NE(alts.back().find('~'), std::string::npos) << alts.back();
        // Eight characters, the dot and three for the extension make 12 at most, tail included.
        EXPECT_LE(alts.back().size(), 12u) << alts.back();
    }
    // std::unique compares neighbours only, so the list has to be sorted before a repeated short
    // name can be found.
    std::sort(alts.begin(), alts.end());
    EXPECT_EQ(std::unique(alts.begin(), alts.end()), alts.end());

    // A long-name entry with a wrong checksum no longer belongs to its short entry.
    ASSERT_EQ(write_file("0:/Checksum Test File.txt", {9}), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    // The volume was unmounted first, so the change below is made to what is on the disk and read
    // again by the next mount.
    size_t at = find_bytes(img.data, utf16("Check"));
    ASSERT_NE(at, std::string::npos);
    // The first five characters start at byte 1 of a long-name entry, so at - 1 is the entry's
    // beginning and byte 13 its checksum. The XOR with a nonzero value is certain to change it.
    img.data[at - 1 + 13] ^= 0x5A;
    ASSERT_EQ(img.mount(), FR_OK);
    EXPECT_EQ(f_stat("0:/Checksum Test File.txt", &fi), FR_NO_FILE);
    ASSERT_EQ(f_stat("0:/CHECKS~1.TXT", &fi), FR_OK);
    // Without a valid long name the short one is reported as the file's name.
    EXPECT_STREQ(fi.fname, "CHECKS~1.TXT");
}

TEST(FatfsFormat, EverySizeMountsWithTheRightType) {
    // Sizes across the FAT12/FAT16/FAT32 limits and exFAT, each formatted and mounted back.
    std::vector<uint8_t> mem(200000u * 512);
    BYTE work[1024];
    int formatted = 0;
    // Sizes grow by an eighth plus 37 sectors, 4096, 4645, 5262 and so on; the odd addend keeps
    // them from staying on round values.
    for (DWORD sectors = 4096; sectors <= 200000; sectors = sectors * 9 / 8 + 37) {
        for (BYTE opt : {BYTE(FM_FAT | FM_SFD), BYTE(FM_FAT32 | FM_SFD), BYTE(FM_EXFAT | FM_SFD), BYTE(FM_ANY)}) {
            fatfs_host::image_use_memory(mem.data(), sectors * 512u, true);
            VolToPart[0] = {0, 0};
            FRESULT r = f_mkfs("0:", opt, 0, work, sizeof work);
            if (r == FR_MKFS_ABORTED) continue;  // too small for that type
            ASSERT_EQ(r, FR_OK) << sectors << " opt " << int(opt);
            // Created anew for each volume and unregistered at the end of the pass, because the
            // library keeps a pointer to it.
            FATFS fs{};
            ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK) << sectors << " opt " << int(opt);
            DWORD nfree;
            FATFS* pfs;
            ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK);
            // n_fatent counts the two reserved FAT entries as well, so n_fatent - 2 is the number
            // of clusters. Up to three may be in use on a new volume, as exFAT needs for its
            // allocation bitmap, up-case table and root directory.
            EXPECT_GE(nfree + 3, fs.n_fatent - 2) << sectors;
            // FM_ANY contains the exFAT bit and has to be excluded by name. Zero means that the
            // exact type depends on the size, and then only exFAT is ruled out.
            BYTE want = (opt & FM_EXFAT) && opt != FM_ANY ? FS_EXFAT : opt == (FM_FAT32 | FM_SFD) ? FS_FAT32 : 0;
            if (want != 0) {
                EXPECT_EQ(fs.fs_type, want) << sectors;
            } else {
                EXPECT_NE(fs.fs_type, FS_EXFAT) << sectors;
            }
            f_mount(nullptr, "0:", 0);
            formatted++;
        }
    }
    // Sizes a type cannot have are skipped above, so this lower bound keeps the test from passing
    // with hardly anything formatted.
    EXPECT_GT(formatted, 60);
    fatfs_host::image_close();
    VolToPart[0] = {0, 1};
}

// Layout helpers for a FAT16 volume made by our mkfs with FM_SFD.
struct Fat16 {
    // A reference, so offsets are computed from the current bytes of the image; damage to the boot
    // sector would change them too.
    const std::vector<uint8_t>& v;
    // The 16-bit field at offset 14 counts the reserved sectors in front of the first FAT. A FAT16
    // entry takes two bytes, so the link of cluster c lies at fat() + 2 * c.
    size_t fat() const { return rd16(v, 14) * 512u; }
    // Offset 22 holds the sectors per FAT, and the root directory follows the two copies.
    size_t root() const { return fat() + 2u * rd16(v, 22) * 512u; }
    size_t cluster(uint32_t c) const { return root() + rd16(v, 17) * 32u + (c - 2) * v[13] * 512u; }
};

TEST(FatfsBadImages, BrokenBootSectorsAndTruncation) {
    Image img(4u << 20);
    ASSERT_EQ(img.format(FM_FAT | FM_SFD), FR_OK);
    ASSERT_EQ(img.mount(), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    // Taken after the unmount, as the undamaged state that each case starts from.
    const std::vector<uint8_t> good = img.data;
    struct Breakage {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {{"signature", 510, 0}, {"bytes per sector", 12, 4}, {"cluster size 3", 13, 3}, {"no reserved sectors", 14, 0},
                 {"three FATs", 16, 3}, {"FAT size 0", 22, 0},
                 {"odd root entries", 17, 7}, {"volume larger than the disk", 20, 0xFF}};
    for (const Breakage& b : cases) {
        img.data = good;
        // One byte is enough for most rows: 4 at offset 12 turns 512 bytes per sector into 1024,
        // and 0xFF at offset 20 makes the sector count at least 65280 on a disk of 8192.
        img.data[b.at] = b.value;
        // This field and the one at 22 are 16 bits wide, so the high byte must be cleared as well
        // for the value to be zero.
        if (b.at == 14) img.data[15] = 0;
        if (b.at == 22) img.data[23] = 0;
        img.attach();
        EXPECT_EQ(img.mount(), FR_NO_FILESYSTEM) << b.what;
    }
    // A truncated image: the volume claims more sectors than there are.
    std::vector<uint8_t> shorter(good.begin(), good.begin() + good.size() / 2);
    // Half of the 4 MiB image, with a boot sector that still describes the whole.
    fatfs_host::image_use_memory(shorter.data(), shorter.size(), true);
    EXPECT_EQ(img.mount(), FR_NO_FILESYSTEM);
    // An empty disk has no file system; an image of all 0xFF neither.
    std::vector<uint8_t> ff(1u << 20, 0xFF);
    fatfs_host::image_use_memory(ff.data(), ff.size(), true);
    EXPECT_EQ(img.mount(), FR_NO_FILESYSTEM);
    img.data = good;
    img.attach();
    // The good image mounts with the same FATFS object, so the refusals before it left nothing
    // behind that blocks a later mount.
    EXPECT_EQ(img.mount(), FR_OK);
}

TEST(FatfsBadImages, LoopingAndEscapingChains) {
    Image img(4u << 20);
    // One sector per cluster makes 20 sectors a chain of 20 clusters. It also gives the 4 MiB
    // volume roughly 8000 clusters, above the FAT12 limit of 4084, so the two-byte links patched
    // below are right.
    ASSERT_EQ(img.format(FM_FAT | FM_SFD, 512), FR_OK);
    ASSERT_EQ(img.mount(), FR_OK);
    ASSERT_EQ(write_file("0:/data.bin", pattern(20 * 512, 1)), FR_OK);  // clusters 2..21
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);                                // cluster 22
    for (int i = 0; i < 40; i++) ASSERT_EQ(write_file("0:/dir/f" + std::to_string(i), {1}), FR_OK);  // dir grows
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    Fat16 l{img.data};
    const std::vector<uint8_t> good = img.data;
    std::vector<uint8_t> out;

    // Only the link of cluster 5 is changed. Read_file asks for 20 clusters, more than the chain
    // has distinct ones, so the loop has to be noticed for the read to fail instead of returning
    // repeated data.
    wr16(img.data, l.fat() + 2 * 5, 3);  // 2 -> 3 -> 4 -> 5 -> 3 ...
    ASSERT_EQ(img.mount(), FR_OK);
    EXPECT_EQ(read_file("0:/data.bin", &out), FR_INT_ERR);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/data.bin", FA_READ | FA_WRITE), FR_OK);
    EXPECT_EQ(f_lseek(&f, 19 * 512), FR_INT_ERR);
    f_close(&f);
    EXPECT_EQ(f_unlink("0:/data.bin"), FR_OK);  // freeing a looping chain ends

    // Also brings back the file deleted in the previous case. Mounting again after each patch
    // makes the library read the changed table.
    img.data = good;
    // Cluster 7 is the file's sixth. The value lies below the end marks, which start at 0xFFF8,
    // but far above the volume's last cluster, so it is neither a valid link nor an end.
    wr16(img.data, l.fat() + 2 * 7, 0xFFF0);  // leaves the volume
    ASSERT_EQ(img.mount(), FR_OK);
    EXPECT_EQ(read_file("0:/data.bin", &out), FR_INT_ERR);
    img.data = good;
    wr16(img.data, l.fat() + 2 * 7, 0);  // ends on a free cluster
    ASSERT_EQ(img.mount(), FR_OK);
    EXPECT_EQ(read_file("0:/data.bin", &out), FR_INT_ERR);

    // The directory's second cluster links back to its first.
    img.data = good;
    // Read from the table because it cannot be assumed to be 23: the files created in the
    // directory take a cluster each before the directory needs its second one.
    uint16_t second = rd16(img.data, l.fat() + 2 * 22);
    // Together with the next check this proves that the directory really continues in another
    // cluster; with an end mark here the loop could not be built.
    ASSERT_GE(second, 2);
    ASSERT_LT(second, 0xFFF8);
    wr16(img.data, l.fat() + 2 * second, 22);
    ASSERT_EQ(img.mount(), FR_OK);
    FRESULT r;
    list_dir("0:/dir", &r);
    EXPECT_EQ(r, FR_INT_ERR);
    // Creating a file has to search the whole directory first, so it meets the same loop and must
    // stop as well.
    EXPECT_EQ(write_file("0:/dir/new file", {1}), FR_INT_ERR);
}

TEST(FatfsBadImages, ExfatEntrySetChecksum) {
    Image img(8u << 20);
    ASSERT_EQ(img.format(FM_EXFAT | FM_SFD), FR_OK);
    ASSERT_EQ(img.mount(), FR_OK);
    ASSERT_EQ(write_file("0:/first.txt", {1}), FR_OK);
    ASSERT_EQ(write_file("0:/zqxfile.txt", {2}), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    size_t at = find_bytes(img.data, utf16("zqx"));
    ASSERT_NE(at, std::string::npos);
    // Changes the case of one letter without updating the checksum over the file's entries, so the
    // set is still well formed but no longer matches its sum.
    img.data[at] = 'Z';
    ASSERT_EQ(img.mount(), FR_OK);
    FRESULT r;
    list_dir("0:/", &r);
    EXPECT_EQ(r, FR_INT_ERR);
    FILINFO fi;
    // This file was created first, so the search finds it before reaching the damaged set. The
    // name in the next check does not exist, and the search has to pass the damage to find that
    // out.
    EXPECT_EQ(f_stat("0:/first.txt", &fi), FR_OK);
    EXPECT_EQ(f_stat("0:/other.txt", &fi), FR_INT_ERR);
}

TEST(FatfsExfat, SpaceBeyondTheValidLengthReadsAsZeros) {
    Image img(8u << 20);
    ASSERT_EQ(img.format(FM_EXFAT | FM_SFD), FR_OK);
    ASSERT_EQ(img.mount(), FR_OK);
    const auto content = pattern(9000, 6);
    ASSERT_EQ(write_file("0:/vdlfile", content), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    // As another system leaves a preallocated file: valid data length 1000 of 9000.
    size_t name = find_bytes(img.data, utf16("vdlfile"));
    ASSERT_NE(name, std::string::npos);
    // The characters start at byte 2 of the name entry, the third 32-byte entry of the set. Going
    // back 2 and then 64 reaches the file entry, which the type byte 0x85 confirms.
    size_t set = name - 2 - 64;
    ASSERT_EQ(img.data[set], 0x85);
    // The valid length starts at byte 8 of the second entry. 1000 is 0x03E8, so E8 and 03 are
    // written; the old value 9000 fits in 16 bits too, so the higher bytes are zero already.
    img.data[set + 32 + 8] = 1000 & 0xFF;
    img.data[set + 32 + 9] = 1000 >> 8;
    // Recomputes the set's checksum, rotating right by one bit and adding each byte. It covers the
    // three entries, 96 bytes, and leaves out bytes 2 and 3, where the sum itself is stored.
    // Without this the set would be refused, as in the test above.
    uint16_t sum = 0;
    for (size_t i = 0; i < 96; i++)
        if (i != 2 && i != 3) sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + img.data[set + i]);
    wr16(img.data, set + 2, sum);
    ASSERT_EQ(img.mount(), FR_OK);
    std::vector<uint8_t> expect(content.begin(), content.begin() + 1000), back;
    // The first 1000 bytes as written, then 8000 zeros, although the old content is still in the
    // clusters.
    expect.resize(9000, 0);
    ASSERT_EQ(read_file("0:/vdlfile", &back), FR_OK);
    EXPECT_EQ(back, expect);
    // Opening it for writing makes the unwritten part zeros on the disk too.
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/vdlfile", FA_READ | FA_WRITE), FR_OK);
    EXPECT_EQ(f_tell(&f), 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    // Nothing was written through the handle, so the open and close alone must have raised the
    // valid length to the full size.
    EXPECT_EQ(rd16(img.data, set + 32 + 8), 9000);
    ASSERT_EQ(img.mount(), FR_OK);
    ASSERT_EQ(read_file("0:/vdlfile", &back), FR_OK);
    EXPECT_EQ(back, expect);
}

TEST(FatfsBadImages, WritesStayInsideThePartition) {
    Image img(24u << 20);
    DWORD szt[4] = {8192, 16384, 0, 0};
    BYTE work[512];
    ASSERT_EQ(f_fdisk(0, szt, work), FR_OK);
    // Formatting and mounting now go to the second partition, with another in front of it and free
    // space behind it, so writes straying either way can be seen.
    VolToPart[0] = {0, 2};
    ASSERT_EQ(img.format(FM_FAT), FR_OK);
    // Fill everything outside partition 2 with a marker.
    uint32_t start = rd32(img.data, 446 + 16 + 8), count = rd32(img.data, 446 + 16 + 12);
    // Sector 0 is left alone so that the partition table survives. The second table entry lies at
    // 446 + 16 = 462, with its first sector at byte 470 and its sector count at 474.
    for (size_t i = 512; i < img.data.size(); i++)
        if (i < start * 512ull || i >= (start + count) * 512ull) img.data[i] = 0xA5;
    const std::vector<uint8_t> before = img.data;
    ASSERT_EQ(img.mount(), FR_OK);
    // Fill the volume until it is full.
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    auto chunk = pattern(64 * 1024, 3);
    // Any nonzero value gets the loop started. It ends when a write succeeds with 0 bytes, which
    // is how a full volume is reported.
    UINT bw = 1;
    while (bw > 0) ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    DWORD nfree;
    FATFS* fs;
    ASSERT_EQ(f_getfree("0:", &nfree, &fs), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // Includes sector 0, which the marker did not cover. ASSERT stops at the first changed byte
    // instead of reporting each one.
    for (size_t i = 0; i < img.data.size(); i++) {
        if (i < start * 512ull || i >= (start + count) * 512ull) {
            ASSERT_EQ(img.data[i], before[i]) << "byte " << i;
        }
    }
    // A volume that claims more sectors than its partition is refused.
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    // The 16-bit sector count at offset 19 becomes 0x5000, or 20480, while the partition has
    // 16384.
    img.data[start * 512ull + 19] = 0;
    img.data[start * 512ull + 20] = 0x50;  // 20480 sectors
    EXPECT_EQ(img.mount(), FR_NO_FILESYSTEM);
}

TEST(FatfsDisk, ErrorsAndWriteProtection) {
    Image img(4u << 20);
    ASSERT_EQ(img.format(FM_FAT | FM_SFD), FR_OK);
    ASSERT_EQ(img.mount(), FR_OK);
    fatfs_host::image_fail_writes_after(0);
    EXPECT_EQ(write_file("0:/x.txt", {1}), FR_DISK_ERR);
    fatfs_host::image_fail_writes_after(-1);
    // The same memory is attached again as read-only. Mounting and looking up names must still
    // work, and the failed creation must not have left an entry.
    fatfs_host::image_use_memory(img.data.data(), img.data.size(), false);
    VolToPart[0] = {0, 0};
    EXPECT_EQ(img.mount(), FR_OK);
    EXPECT_EQ(write_file("0:/y.txt", {1}), FR_WRITE_PROTECTED);
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/y.txt", &fi), FR_NO_FILE);
    fatfs_host::image_close();  // card gone
    // The volume is still registered, so the missing disk gives FR_NOT_READY. Drive 1 has no FATFS
    // object at all, which is the different error FR_NOT_ENABLED at the end.
    EXPECT_EQ(f_stat("0:/y.txt", &fi), FR_NOT_READY);
    EXPECT_EQ(f_mount(nullptr, "1:", 0), FR_OK);
    EXPECT_EQ(f_stat("1:/y.txt", &fi), FR_NOT_ENABLED);
}

TEST(FatfsPartitions, CardLayoutAndBothVolumes) {
    char dir[] = "/tmp/fatfs_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/card.img";
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    const uint64_t sectors = 15523840;
    // The disk is about 7.4 GiB, too large for the in-memory images of the other tests; a sparse
    // file takes up only the parts that are written.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(sectors * 512)), 0);  // sparse
    std::string err;
    ASSERT_TRUE(fatfs_host::image_open(path, true, &err)) << err;
    DWORD szt[4] = {524288, static_cast<DWORD>(sectors - 524288), 0, 0};
    BYTE work[512];
    ASSERT_EQ(f_fdisk(0, szt, work), FR_OK);
    std::vector<uint8_t> mbr(512);
    FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_EQ(std::fread(mbr.data(), 1, 512, in), 512u);
    std::fclose(in);
    // Table entries are 16 bytes long from offset 446, so the second is at 462. Byte 4 of an entry
    // is the type, byte 8 the first sector and byte 12 the number of sectors.
    uint32_t s1 = rd32(mbr, 446 + 8), n1 = rd32(mbr, 446 + 12), s2 = rd32(mbr, 462 + 8), n2 = rd32(mbr, 462 + 12);
    EXPECT_EQ(mbr[446 + 4], 0x07);
    EXPECT_EQ(mbr[462 + 4], 0x07);
    EXPECT_EQ(n1, 524288u);
    // Alignment may leave a gap between the partitions, but they must not overlap, and the second
    // has to end with the disk.
    EXPECT_GE(s2, s1 + n1);
    EXPECT_EQ(s2 + n2, sectors);
    EXPECT_NEAR(static_cast<double>(n2), 14999552.0, 8192.0);
    // Both volumes, formatted exFAT the way the firmware does, mount on their own partitions.
    FATFS fs0{}, fs1{};
    ASSERT_EQ(f_mkfs("0:/", FM_EXFAT, 0, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", FM_EXFAT, 0, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mount(&fs0, "0:/", 1), FR_OK);
    ASSERT_EQ(f_mount(&fs1, "1:/", 1), FR_OK);
    EXPECT_EQ(fs0.volbase, s1);
    EXPECT_EQ(fs1.volbase, s2);
    ASSERT_EQ(write_file("1:/only_on_ext.txt", {5}), FR_OK);
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/only_on_ext.txt", &fi), FR_NO_FILE);
    EXPECT_EQ(f_stat("1:/only_on_ext.txt", &fi), FR_OK);
    // kb_total as the storage back-end computes it stays below the 513 MiB refusal.
    uint64_t total0 = static_cast<uint64_t>(fs0.n_fatent - 2) * fs0.csize * 512;
    // The limit is 513 * 1048576 bytes. The partition has 524288 sectors, or 256 MiB, and its
    // clusters cannot add up to more.
    EXPECT_LT(total0, 537919488u);
    // fs0 and fs1 are locals, so both are unregistered before the function returns.
    f_mount(nullptr, "0:/", 0);
    f_mount(nullptr, "1:/", 0);
    fatfs_host::image_close();
    unlink(path.c_str());
    rmdir(dir);
}

TEST(FatfsDriverLinking, HandsOutVolumeRootsInOrder) {
    std::vector<uint8_t> mem(1 << 20);
    fatfs_host::image_use_memory(mem.data(), mem.size(), true);  // links "0:/" and "1:/"
    EXPECT_EQ(FATFS_GetAttachedDriversNbr(), 2);
    // An empty driver table is enough, because the test only links it and never accesses a disk
    // through it.
    static const Diskio_drvTypeDef dummy = {};
    char path[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(FATFS_LinkDriver(&dummy, path), 1);  // at most two
    // A writable array, since a string literal cannot be passed as a plain char pointer.
    char one[] = "1:/";
    EXPECT_EQ(FATFS_UnLinkDriver(one), 0);
    EXPECT_EQ(FATFS_GetAttachedDriversNbr(), 1);
    // The host driver again takes the free slot and gets "1:/" back.
    fatfs_host::image_close();
    char again[4];
    EXPECT_EQ(FATFS_LinkDriverEx(&dummy, again, 1), 0);
    EXPECT_STREQ(again, "1:/");
    // Frees the slot again, so the empty driver is not left linked for tests that run later.
    EXPECT_EQ(FATFS_UnLinkDriver(again), 0);
}

}  // namespace
