// Our library against the real tools: volumes made by mkfs.vfat / mkfs.exfat (whole images and
// sfdisk partitions) are read and written by us and then checked by fsck and mtools; volumes and
// partition tables made by us are checked the same way and by sfdisk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fatfs/ff.h"
#include "fatfs/host/image_disk.h"

namespace {

// The status is the command's exit code, or -1 if it could not be started or did not exit
// normally, for example when a signal ended it.
struct ShResult {
    int status;
    std::string out;
};

// The redirection is added at the end of the text, so in a pipeline it covers the last command,
// whose exit code is also the one returned. The output is read to its end before pclose, so the
// command never blocks on a full pipe.
ShResult sh(const std::string& cmd) {
    ShResult r{-1, ""};
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// mkdtemp replaces the X characters in place, which is why the template is a writable array. An
// empty path means that no directory was made, and the destructor then removes nothing. Pass the
// object by reference: a copy's destructor would delete the directory under the original.
class TempDir {
public:
    TempDir() {
        char t[] = "/tmp/fatfs_peerXXXXXX";
        path = mkdtemp(t) ? t : "";
    }
    ~TempDir() {
        if (!path.empty()) sh("rm -rf '" + path + "'");
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// The factor 7 gives a run of 256 different bytes, and the (i >> 8) term shifts each following
// run, so exchanged sectors show up. With seed 1, byte 0 is 13, while byte 512 is 3584 + 13 + 6 =
// 3603, which is 19 after the mask.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>((i * 7 + seed * 13 + (i >> 8) * 3) & 0xFF);
    return v;
}

// The stream is a temporary, closed at the end of the statement, so a tool started next finds the
// whole file on disk.
void write_host(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened gives an empty vector, which then fails the caller's comparison.
std::vector<uint8_t> read_host(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The file is closed even after a failed write, and the write's error takes precedence over that
// of the close. The close result counts on its own too, because cached data and the directory
// entry may only reach the disk there.
FRESULT put(const std::string& path, const std::vector<uint8_t>& data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
    FIL f;
    FRESULT r = f_open(&f, path.c_str(), mode);
    if (r != FR_OK) return r;
    UINT bw;
    r = f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw);
    FRESULT c = f_close(&f);
    return r != FR_OK ? r : c;
}

// The buffer takes its size from the directory entry, so a wrong recorded length shows up as a
// difference in the caller's comparison.
FRESULT get(const std::string& path, std::vector<uint8_t>* out) {
    FIL f;
    FRESULT r = f_open(&f, path.c_str(), FA_READ);
    if (r != FR_OK) return r;
    out->resize(static_cast<size_t>(f_size(&f)));
    UINT br;
    r = f_read(&f, out->data(), static_cast<UINT>(out->size()), &br);
    f_close(&f);
    return r;
}

// Mounts volume 0 of the image (partition pt, 0 = whole image) with our library.
class Mounted {
public:
    // The partition mapping has to be set before f_mount, whose last argument 1 makes it read the
    // volume at once. With pt 0 the library also finds the first partition of an image that has a
    // table, which the OurVolumes cases rely on.
    Mounted(const std::string& image, BYTE pt) {
        std::string err;
        ok = fatfs_host::image_open(image, true, &err);
        VolToPart[0] = {0, pt};
        result = ok ? f_mount(&fs, "0:", 1) : FR_NOT_READY;
    }
    // The library holds a pointer to fs, so the volume is unregistered before the image and this
    // object go away. The mapping goes back to partition 1, which the card test further down
    // expects.
    ~Mounted() {
        f_mount(nullptr, "0:", 0);
        fatfs_host::image_close();
        VolToPart[0] = {0, 1};
    }
    FATFS fs{};
    bool ok = false;
    FRESULT result;
};

// Copies the partition's sectors into a file of their own (fsck.* works on whole files).
std::string extract(const TempDir& t, const std::string& disk, uint64_t start, uint64_t count) {
    // The byte flags make skip and count exact byte values in spite of the 1 MiB block size. Start
    // sector 6144, for example, becomes skip=3145728.
    std::string out = t.file("part.img");
    sh("dd if='" + disk + "' of='" + out + "' bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(start * 512) +
       " count=" + std::to_string(count * 512) + " conv=sparse status=none");
    return out;
}

bool is_fat(const std::string& kind) { return kind != "exfat"; }

// Returns an empty string for a volume without complaints and the tool's whole output otherwise,
// so comparing with "" prints the reason for a failure. The -n option keeps the tools from
// repairing, and so changing, what they check.
std::string fsck(const std::string& kind, const std::string& vol) {
    ShResult r = is_fat(kind) ? sh("fsck.vfat -n '" + vol + "'") : sh("fsck.exfat -n '" + vol + "'");
    return r.status == 0 ? "" : "fsck exit " + std::to_string(r.status) + ":\n" + r.out;
}

struct PeerCase {
    const char* name;
    const char* kind;    // fat12, fat16, fat32, exfat
    const char* mkfs;    // command, %s = volume file
    uint64_t vol_sectors;
    bool partitioned;    // volume in partition 2 of an sfdisk table, else the whole image
};

// Sizes are in sectors of 512 bytes: 8192 is 4 MiB, 65536 is 32 MiB and 81920 is 40 MiB. The FAT32
// rows ask for one sector per cluster, because FAT32 needs at least 65525 clusters and 40 MiB
// reaches that only with very small ones.
const PeerCase kPeerCases[] = {
    {"fat12", "fat12", "mkfs.vfat -F 12 -n PEER", 8192, false},
    {"fat16", "fat16", "mkfs.vfat -F 16 -n PEER", 65536, false},
    {"fat32", "fat32", "mkfs.vfat -F 32 -s 1 -n PEER", 81920, false},
    {"exfat", "exfat", "mkfs.exfat -L PEER", 65536, false},
    {"fat16_sfdisk", "fat16", "mkfs.vfat -F 16", 65536, true},
    {"fat32_sfdisk", "fat32", "mkfs.vfat -F 32 -s 1", 81920, true},
    {"exfat_sfdisk", "exfat", "mkfs.exfat", 65536, true},
};

class PeerVolumes : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerVolumes, WeReadAndWriteAndTheToolsAgree) {
    const PeerCase& c = GetParam();
    TempDir t;
    ASSERT_FALSE(t.path.empty());
    std::string vol = t.file("vol.img");
    ASSERT_EQ(sh("truncate -s " + std::to_string(c.vol_sectors * 512) + " '" + vol + "'").status, 0);
    // The quoted path is simply appended to the command; no placeholder in it is filled in.
    ShResult mk = sh(std::string(c.mkfs) + " '" + vol + "'");
    ASSERT_EQ(mk.status, 0) << mk.out;
    // Content made by mtools (FAT) before we touch the volume.
    auto peer_data = pattern(70000, 1);
    // mtools knows the FAT types but not exFAT, so exFAT volumes start out empty.
    if (is_fat(c.kind)) {
        write_host(t.file("peer.bin"), peer_data);
        ASSERT_EQ(sh("mmd -i '" + vol + "' '::/Peer Folder'").status, 0);
        ShResult cp = sh("mcopy -i '" + vol + "' '" + t.file("peer.bin") + "' '::/Peer Folder/A peer file with a long name.bin'");
        ASSERT_EQ(cp.status, 0) << cp.out;
        ASSERT_EQ(sh("mcopy -i '" + vol + "' '" + t.file("peer.bin") + "' ::/SHORT.BIN").status, 0);
    }
    std::string disk = vol;
    uint64_t start = 0;
    BYTE pt = 0;
    if (c.partitioned) {
        disk = t.file("disk.img");
        // The volume follows directly after a filler partition of 4096 sectors that starts at
        // 2048, so it begins at 6144. The 100 sectors added to the total lie behind it, and the
        // partition therefore does not end with the disk.
        start = 2048 + 4096;
        uint64_t total = start + c.vol_sectors + 100;
        ASSERT_EQ(sh("truncate -s " + std::to_string(total * 512) + " '" + disk + "'").status, 0);
        // The doubled backslashes leave \n for the shell's printf to expand. Type 7 is written for
        // the FAT volumes as well, so the file system type expected after mounting has to come
        // from the volume and not from the table.
        ShResult sf = sh("printf 'start=2048,size=4096,type=83\\nstart=" + std::to_string(start) + ",size=" +
                    std::to_string(c.vol_sectors) + ",type=7\\n' | sfdisk -q '" + disk + "'");
        ASSERT_EQ(sf.status, 0) << sf.out;
        // notrunc keeps the partition table and the tail of the disk image. Skipping zero blocks
        // with sparse is correct here, because the freshly extended file already reads as zeros.
        ASSERT_EQ(sh("dd if='" + vol + "' of='" + disk + "' bs=1M oflag=seek_bytes seek=" + std::to_string(start * 512) +
                     " conv=notrunc,sparse status=none").status, 0);
        pt = 2;
    }

    std::vector<std::string> ours;
    {
        Mounted m(disk, pt);
        ASSERT_EQ(m.result, FR_OK);
        EXPECT_EQ(m.fs.fs_type, std::string(c.kind) == "fat12" ? FS_FAT12 : std::string(c.kind) == "fat16" ? FS_FAT16
                                 : std::string(c.kind) == "fat32" ? FS_FAT32 : FS_EXFAT);
        std::vector<uint8_t> back;
        if (is_fat(c.kind)) {
            // The letter case differs from the name mcopy stored, so this also tests the
            // case-insensitive search on a foreign long name.
            ASSERT_EQ(get("0:/peer folder/a PEER file with a long name.bin", &back), FR_OK);
            EXPECT_EQ(back, peer_data);
            ASSERT_EQ(get("0:/short.bin", &back), FR_OK);
            EXPECT_EQ(back, peer_data);
            // Change the peer's files: append to one, remove the other.
            ASSERT_EQ(put("0:/Peer Folder/A peer file with a long name.bin", {'+', '+'}, FA_WRITE | FA_OPEN_APPEND), FR_OK);
            ASSERT_EQ(f_unlink("0:/SHORT.BIN"), FR_OK);
        }
        // Room for eleven characters of up to three UTF-8 bytes each, plus the terminator: 11 * 3
        // + 1 = 34.
        char label[34];
        ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
        // The partitioned cases are formatted without a label option, so only the others have a
        // known label.
        if (!c.partitioned) {
            EXPECT_STREQ(label, "PEER");
        }
        ASSERT_EQ(f_mkdir("0:/Our Folder"), FR_OK);
        ASSERT_EQ(f_mkdir("0:/Our Folder/deeper"), FR_OK);
        // The lengths run from 0 to 59 * 37 = 2183 bytes, so file 0 is empty and later ones span
        // several sectors. The index in ours equals the file's number, which the checks below use
        // to recompute the content.
        for (int i = 0; i < 60; i++) {
            std::string name = "Our Folder/file with a long name " + std::to_string(i) + ".txt";
            ASSERT_EQ(put("0:/" + name, pattern(static_cast<size_t>(i * 37), static_cast<unsigned>(i))), FR_OK) << name;
            ours.push_back(name);
        }
        ASSERT_EQ(put("0:/Our Folder/deeper/big.bin", pattern(300000, 9)), FR_OK);
        ASSERT_EQ(put("0:/lower.txt", pattern(10, 10)), FR_OK);
        ASSERT_EQ(put("0:/Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt", pattern(11, 11)), FR_OK);  // "Grüße €.txt"
        // Deletes numbers 0, 7, 14 and so on up to 56, leaving gaps in a long directory for fsck
        // to judge.
        for (int i = 0; i < 60; i += 7) ASSERT_EQ(f_unlink(("0:/" + ours[static_cast<size_t>(i)]).c_str()), FR_OK);
        ASSERT_EQ(f_setlabel("0:OURS"), FR_OK);
        DWORD nfree;
        FATFS* fs;
        ASSERT_EQ(f_getfree("0:", &nfree, &fs), FR_OK);
        EXPECT_GT(nfree, 0u);
    }
    // By now the scope above has unmounted the volume and closed the image, so the tools do not
    // read a half-written state.
    std::string checked = c.partitioned ? extract(t, disk, start, c.vol_sectors) : disk;
    EXPECT_EQ(fsck(c.kind, checked), "");
    if (is_fat(c.kind)) {
        // mtools reads back exactly what we wrote.
        ShResult ls = sh("mdir -/ -a -i '" + checked + "' ::/");
        EXPECT_EQ(ls.status, 0) << ls.out;
        // Number 1 was kept and number 7 deleted. The space before the digit in the search text
        // keeps 17.txt or 27.txt from matching.
        EXPECT_NE(ls.out.find("file with a long name 1.txt"), std::string::npos) << ls.out;
        EXPECT_EQ(ls.out.find("file with a long name 7.txt"), std::string::npos);
        EXPECT_EQ(ls.out.find("SHORT"), std::string::npos);
        // Visits 1, 12, 23, 34, 45 and 56; the last is a multiple of 7, was deleted above and is
        // skipped.
        for (int i = 1; i < 60; i += 11) {
            if (i % 7 == 0) continue;
            // The -n option lets mcopy replace out.bin without asking, since every comparison
            // reuses that file.
            ShResult cp = sh("mcopy -n -i '" + checked + "' '::/" + ours[static_cast<size_t>(i)] + "' '" + t.file("out.bin") + "'");
            ASSERT_EQ(cp.status, 0) << cp.out;
            EXPECT_EQ(read_host(t.file("out.bin")), pattern(static_cast<size_t>(i * 37), static_cast<unsigned>(i))) << i;
        }
        ASSERT_EQ(sh("mcopy -n -i '" + checked + "' '::/Our Folder/deeper/big.bin' '" + t.file("out.bin") + "'").status, 0);
        EXPECT_EQ(read_host(t.file("out.bin")), pattern(300000, 9));
        ASSERT_EQ(sh("mcopy -n -i '" + checked + "' '::/Peer Folder/A peer file with a long name.bin' '" + t.file("out.bin") + "'").status, 0);
        auto appended = peer_data;
        appended.push_back('+');
        appended.push_back('+');
        EXPECT_EQ(read_host(t.file("out.bin")), appended);
        EXPECT_NE(sh("mlabel -s -i '" + checked + "' ::").out.find("OURS"), std::string::npos);
    } else {
        // exFAT: our own second look after the fsck.
        Mounted m(disk, pt);
        ASSERT_EQ(m.result, FR_OK);
        std::vector<uint8_t> back;
        ASSERT_EQ(get("0:/our folder/DEEPER/big.bin", &back), FR_OK);
        EXPECT_EQ(back, pattern(300000, 9));
    }
}

INSTANTIATE_TEST_SUITE_P(Fatfs, PeerVolumes, ::testing::ValuesIn(kPeerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cluster size au is in bytes, and 0 leaves the choice to f_mkfs. Without FM_SFD in opt a
// partition table is written around the volume.
struct OurCase {
    const char* name;
    const char* kind;
    BYTE opt;
    DWORD au;
    uint64_t sectors;
};

const OurCase kOurCases[] = {
    {"fat12_sfd", "fat12", FM_FAT | FM_SFD, 0, 8192},
    {"fat16_sfd", "fat16", FM_FAT | FM_SFD, 0, 131072},
    {"fat32_sfd", "fat32", FM_FAT32 | FM_SFD, 512, 81920},
    {"exfat_sfd", "exfat", FM_EXFAT | FM_SFD, 0, 65536},
    {"fat16_mbr", "fat16", FM_ANY, 0, 131072},
    {"fat32_mbr", "fat32", FM_FAT32, 1024, 204800},
    {"exfat_mbr", "exfat", FM_EXFAT, 0, 65536},
};

class OurVolumes : public ::testing::TestWithParam<OurCase> {};

TEST_P(OurVolumes, PassFsckAndAreReadByTheTools) {
    const OurCase& c = GetParam();
    TempDir t;
    std::string disk = t.file("disk.img");
    ASSERT_EQ(sh("truncate -s " + std::to_string(c.sectors * 512) + " '" + disk + "'").status, 0);
    {
        std::string err;
        ASSERT_TRUE(fatfs_host::image_open(disk, true, &err)) << err;
        // Partition 0 gives f_mkfs the whole disk, so it can create the partition table itself in
        // the cases without FM_SFD.
        VolToPart[0] = {0, 0};
        BYTE work[1024];
        ASSERT_EQ(f_mkfs("0:", c.opt, c.au, work, sizeof work), FR_OK);
        fatfs_host::image_close();
    }
    uint64_t start = 0, count = c.sectors;
    if (!(c.opt & FM_SFD)) {
        // One partition, which sfdisk reads back.
        ShResult d = sh("sfdisk -d '" + disk + "'");
        ASSERT_EQ(d.status, 0) << d.out;
        unsigned long long s = 0, n = 0;
        unsigned type = 0;
        size_t at = d.out.find("start=");
        ASSERT_NE(at, std::string::npos) << d.out;
        ASSERT_EQ(std::sscanf(d.out.c_str() + at, "start= %llu, size= %llu, type=%x", &s, &n, &type), 3) << d.out;
        // The single partition has to reach the last sector of the image.
        EXPECT_EQ(s + n, c.sectors);
        // These are the usual MBR type bytes: 07 for exFAT, 0C for FAT32 with LBA and 06 for
        // FAT16.
        EXPECT_EQ(type, std::string(c.kind) == "exfat" ? 0x07u : std::string(c.kind) == "fat32" ? 0x0Cu : 0x06u);
        start = s;
        count = n;
    }
    {
        Mounted m(disk, 0);
        ASSERT_EQ(m.result, FR_OK);
        ASSERT_EQ(f_mkdir("0:/Made by us"), FR_OK);
        ASSERT_EQ(put("0:/Made by us/data file.bin", pattern(50000, 4)), FR_OK);
        ASSERT_EQ(f_setlabel("0:Marlock SD"), FR_OK);
    }
    std::string vol = start ? extract(t, disk, start, count) : disk;
    EXPECT_EQ(fsck(c.kind, vol), "");
    if (is_fat(c.kind)) {
        ShResult info = sh("minfo -i '" + vol + "' ::");
        EXPECT_EQ(info.status, 0) << info.out;
        ASSERT_EQ(sh("mcopy -n -i '" + vol + "' '::/Made by us/data file.bin' '" + t.file("out.bin") + "'").status, 0);
        EXPECT_EQ(read_host(t.file("out.bin")), pattern(50000, 4));
        // And mtools writes into our volume, which we read back.
        write_host(t.file("in.bin"), pattern(12345, 5));
        // The @@ suffix is the mtools form for a byte offset into an image, so the file goes into
        // the original disk and not into the extracted copy. For a volume without a table the
        // offset is 0.
        ASSERT_EQ(sh("mcopy -i '" + disk + "@@" + std::to_string(start * 512) + "' '" + t.file("in.bin") + "' '::/Made by us/From mtools.bin'").status, 0);
        Mounted m(disk, 0);
        ASSERT_EQ(m.result, FR_OK);
        std::vector<uint8_t> back;
        ASSERT_EQ(get("0:/Made by us/From mtools.bin", &back), FR_OK);
        EXPECT_EQ(back, pattern(12345, 5));
    }
}

INSTANTIATE_TEST_SUITE_P(Fatfs, OurVolumes, ::testing::ValuesIn(kOurCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatfsPeers, CardPartitionsReadBySfdiskAndFsck) {
    TempDir t;
    std::string disk = t.file("card.img");
    const uint64_t sectors = 15523840;
    ASSERT_EQ(sh("truncate -s " + std::to_string(sectors * 512) + " '" + disk + "'").status, 0);
    std::string err;
    ASSERT_TRUE(fatfs_host::image_open(disk, true, &err)) << err;
    // Partition sizes in sectors: 524288 is 256 MiB, and the second entry asks for the remaining
    // 14999552.
    DWORD szt[4] = {524288, static_cast<DWORD>(sectors - 524288), 0, 0};
    BYTE work[512];
    ASSERT_EQ(f_fdisk(0, szt, work), FR_OK);
    // Volume 0 must map to partition 1 here; the destructor of Mounted restores that after the
    // earlier tests.
    ASSERT_EQ(f_mkfs("0:/", FM_EXFAT, 0, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", FM_EXFAT, 0, work, sizeof work), FR_OK);
    fatfs_host::image_close();
    ShResult d = sh("sfdisk -d '" + disk + "'");
    ASSERT_EQ(d.status, 0) << d.out;
    unsigned long long s1, n1, s2, n2;
    unsigned t1, t2;
    // If the first search finds nothing, a + 1 wraps to 0 and the second search fails as well, so
    // the one check on b covers both.
    size_t a = d.out.find("start="), b = d.out.find("start=", a + 1);
    ASSERT_NE(b, std::string::npos) << d.out;
    ASSERT_EQ(std::sscanf(d.out.c_str() + a, "start= %llu, size= %llu, type=%x", &s1, &n1, &t1), 3);
    ASSERT_EQ(std::sscanf(d.out.c_str() + b, "start= %llu, size= %llu, type=%x", &s2, &n2, &t2), 3);
    EXPECT_EQ(t1, 7u);
    EXPECT_EQ(t2, 7u);
    EXPECT_EQ(n1, 524288u);
    EXPECT_EQ(s2 + n2, sectors);
    // Aligning the partitions may move the second one's start, so its size is allowed to differ
    // from the request by up to 8192 sectors, or 4 MiB.
    EXPECT_NEAR(static_cast<double>(n2), 14999552.0, 8192.0);
    EXPECT_EQ(fsck("exfat", extract(t, disk, s1, n1)), "");
}

}  // namespace
