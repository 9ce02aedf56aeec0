// `marlock` never damages a user's files: the real binary on real images, checked with the peers
// (fsck.vfat, fsck.exfat, mtools, sfdisk, flock).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include "tool_test_support.h"

namespace {

using namespace tool_test;

// A FAT32 volume on the whole image, made by mkfs.vfat.
std::string fat32_image(const std::string& name, int mib = 64) {
    const std::string image = dir() + "/" + name;
    // mkfs.vfat -C creates the image file itself and refuses a path that already exists, so a
    // leftover from an earlier run has to go first.
    fs::remove(image);
    // The size argument counts blocks of 1024 bytes, hence mib * 1024: the default of 64 MiB
    // becomes 65536.
    const Out out = sh("mkfs.vfat -F 32 -C '" + image + "' " + std::to_string(mib * 1024) + " >/dev/null");
    // An ASSERT cannot be used in a function that returns a value. A failed mkfs is therefore
    // recorded here, and the caller carries on with the returned path.
    EXPECT_EQ(out.status, 0) << out.text;
    return image;
}

// A card as the firmware partitions it: exFAT /bkp and /ext.
std::string card(const std::string& name, const std::string& size = "320M") {
    const std::string image = dir() + "/" + name;
    // The create command below runs without --force, so the path is cleared first. Code that wants
    // to replace a live card has to run `sd create --force` itself.
    fs::remove(image);
    const Out out = sh("$M sd create '" + image + "' --size " + size);
    EXPECT_EQ(out.status, 0) << out.text;
    return image;
}

// A package built from fresh inputs in `name`.
std::string package(const std::string& name, size_t stage_bytes = 7000) {
    const std::string in = dir() + "/" + name + ".in";
    write(in + "/stage.bin", bytes(std::min<size_t>(stage_bytes, 7000), 1));
    // Stage sizes above 7000 are reached by letting truncate extend the file with a hole that
    // reads as zeros. A stage of 100 MiB thus costs neither memory nor a long write here, while
    // its length is still the full 104857600 bytes.
    if (stage_bytes > 7000) {
        EXPECT_EQ(sh("truncate -s " + std::to_string(stage_bytes) + " " + in + "/stage.bin").status, 0);
    }
    write(in + "/fw.rps", bytes(3000, 2));
    write(in + "/res/apps_assets/a.bin", bytes(500, 3));
    const std::string out = dir() + "/" + name;
    // `name` serves twice: as the package's --name and as the folder it is built in. The tests
    // later look for the package on the card under /update/ followed by that same name.
    const Out r = sh("$M pkg build '" + out + "' --force --stage '" + in + "/stage.bin' --917-fw '" + in +
                     "/fw.rps' --resources '" + in + "/res' --name " + name);
    EXPECT_EQ(r.status, 0) << r.text;
    return out;
}

// ---- 7: an output that is one of the inputs ----

TEST(ToolSafety, OutputThatIsTheImageIsRefused) {
    const std::string image = fat32_image("self.img");
    write(dir() + "/f.txt", "hello\n");
    ASSERT_EQ(sh("$M fs put " + dir() + "/f.txt " + image + ":/f.txt").status, 0);
    fs::create_symlink(image, dir() + "/self-link.img");
    // The digest is taken after f.txt is in place and before the first refused command, so each
    // case below is measured against the same finished image.
    const std::string before = digest(image);
    // The `fs cat` case redirects with >> on purpose. With > the shell would truncate the image
    // before marlock even started, and the test would destroy its own subject. As standard output
    // is the image there, the refusal can reach out.text only through standard error.
    const std::string cases[] = {
        "$M fs get " + image + ":/f.txt " + image,                   // the image as the output
        "$M fs get " + image + ":/f.txt " + dir() + "/self-link.img",  // through a link
        "$M fs cat " + image + ":/f.txt >> " + image,                 // standard output is the image
        "$M fs put " + image + " " + image + ":/copy.img",            // the image as a source
    };
    for (const std::string& c : cases) {
        const Out out = sh(c);
        EXPECT_EQ(out.status, 1) << c << "\n" << out.text;
        EXPECT_TRUE(contains(out.text, "is the card image itself")) << c << "\n" << out.text;
        // Compared after each command, so that the first one to touch the image is named in the
        // failure, not just the last one run.
        EXPECT_EQ(digest(image), before) << c;
    }
    EXPECT_EQ(fsck_vfat(image), "");
    EXPECT_EQ(sh("mtype -i " + image + " ::/f.txt").text, "hello\n");
}

// ---- 8: two commands on one image ----

TEST(ToolSafety, ParallelWritersAreSerialised) {
    const std::string image = fat32_image("parallel.img");
    std::string command;
    // Six files of 1500000 bytes make 9000000 in all, far below the 64 MiB of the volume, so lack
    // of space cannot explain a failure. Nothing creates /dir beforehand: the put that gets the
    // image first has to make it, and the later ones have to find it there and not add a second.
    for (int i = 0; i < 6; ++i) {
        write(dir() + "/par" + std::to_string(i), bytes(1500000, 10 + i));
        command += "$M fs put " + dir() + "/par" + std::to_string(i) + " " + image + ":/dir/f" + std::to_string(i) + " & ";
    }
    // A `wait` without operands returns 0 whatever its jobs returned. The status below therefore
    // speaks for the shell, and a put that failed shows up in the byte comparisons at the end.
    const Out out = sh(command + "wait");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(fsck_vfat(image), "");
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(same_bytes("mtype -i " + image + " ::/dir/f" + std::to_string(i), dir() + "/par" + std::to_string(i))) << i;
}

TEST(ToolSafety, ParallelStagesAndPutOnExfatAreSerialised) {
    const std::string image = card("parallel-card.img");
    const std::string a = package("pa"), b = package("pb");
    write(dir() + "/extra.bin", bytes(800000, 5));
    // Three writers of two kinds compete for the volume :1:, which is /ext. Both stage commands
    // also write the same pointer file there. Which package it names at the end depends on who
    // came last, so the test checks the two package folders and not the pointer.
    const Out out = sh("$M sd stage " + image + " " + a + " & $M sd stage " + image + " " + b + " & $M fs put " + dir() +
                       "/extra.bin " + image + ":1:/extra.bin & wait");
    EXPECT_EQ(out.status, 0) << out.text;
    // marlock counts volumes from 0 in `:1:`, while the fsck helper gets the partition number
    // counted from 1, so both mean the second partition.
    EXPECT_EQ(fsck_exfat(image, 2), "");
    EXPECT_TRUE(same_bytes("$M fs cat " + image + ":1:/extra.bin", dir() + "/extra.bin"));
    // `fs ls` of a path that is not there exits with a non-zero status, so its status alone tells
    // whether the file arrived. Other tests use the same call the other way round to prove that a
    // path is gone.
    EXPECT_EQ(sh("$M fs ls " + image + ":1:/update/pa/stage.bin").status, 0);
    EXPECT_EQ(sh("$M fs ls " + image + ":1:/update/pb/stage.bin").status, 0);
}

TEST(ToolSafety, WritersWaitForTheLockAndReadersShareIt) {
    const std::string image = fat32_image("locked.img");
    write(dir() + "/w.bin", bytes(200000, 9));
    // While another holder has the image (flock(1) speaks the same lock), a writer waits and says so, and
    // the image does not change under the holder. The writer's subshell keeps the output open, so the
    // command returns when the writer has finished.
    const Out held = sh("flock -o -s " + image + " sh -c 'md5sum < " + image + " > " + dir() + "/held.before; " +
                        "( $M fs put " + dir() + "/w.bin " + image + ":/w.bin > " + dir() + "/writer.out 2>&1 ) & " +
                        "sleep 1; md5sum < " + image + " > " + dir() + "/held.after'");
    EXPECT_EQ(held.status, 0) << held.text;
    // The second sum is taken after one second of sleep, while the lock is still held. Equal sums
    // mean the writer, started in between, had not written to the image by then.
    EXPECT_EQ(read(dir() + "/held.before"), read(dir() + "/held.after"));
    EXPECT_TRUE(contains(read(dir() + "/writer.out"), "in use by another marlock command; waiting")) << read(dir() + "/writer.out");
    // The wait must end in a finished copy, not in giving up: once the holder's shell exits, the
    // lock is free and the put goes through.
    EXPECT_TRUE(same_bytes("mtype -i " + image + " ::/w.bin", dir() + "/w.bin"));
    // Readers share: a reader under a shared holder goes straight on (the time-out only ends a hang).
    const Out reader = sh("flock -o -s " + image + " timeout 60 $M fs ls " + image + ":/");
    // If the reader asked for an exclusive lock it would hang behind the holder until timeout
    // ended it, and timeout then exits with 124.
    EXPECT_EQ(reader.status, 0) << reader.text;
    EXPECT_FALSE(contains(reader.text, "waiting")) << reader.text;
}

TEST(ToolSafety, CardReplacedUnderAReaderKeepsTheReadersFile) {
    const std::string image = card("replaced.img");
    write(dir() + "/r.bin", bytes(3000000, 4));
    ASSERT_EQ(sh("$M fs put " + dir() + "/r.bin " + image + ":1:/r.bin").status, 0);
    // A reader holds the image while `sd create --force` wants it: the new image waits for the reader, and
    // the reader's file stays whole; afterwards the path names the new, empty card.
    const Out out = sh("flock -o -s " + image + " sh -c '( $M sd create " + image + " --size 320M --force > " + dir() +
                       "/create.out 2>&1 ) & sleep 1; $M fs cat " + image + ":1:/r.bin | cmp - " + dir() + "/r.bin && echo same'");
    EXPECT_TRUE(contains(out.text, "same")) << out.text;
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_TRUE(contains(read(dir() + "/create.out"), "waiting")) << read(dir() + "/create.out");
    // The lookup has to fail now: r.bin was on the old card, and finding it would mean that the
    // waiting create never took effect.
    EXPECT_NE(sh("$M fs ls " + image + ":1:/r.bin").status, 0);
    EXPECT_EQ(fsck_exfat(image, 2), "");
}

// ---- 9: pkg build --force never deletes what it did not build ----

TEST(ToolSafety, BuildReplacesOnlyAPackageItBuilt) {
    const std::string work = dir() + "/build9";
    write(work + "/stage.bin", bytes(5000, 1));
    write(work + "/res/a.txt", "resource\n");
    write(work + "/notes/readme.txt", "mine\n");
    write(work + "/file.out", "a file\n");
    struct Case {
        std::string out;
        const char* message;
    };
    // The first two rows name the same folder, once as `.` and once by its absolute path, and get
    // different messages. The inputs are given as relative names while the other outputs are
    // absolute, so comparing the strings as typed would not find that one holds the other.
    const Case cases[] = {
        {".", "give the package a folder of its own"},
        {work, "holds the input"},                           // holds the stage and the resources
        {work + "/res", "holds the input"},                  // the resources folder itself
        {work + "/res/pkg", "lies inside the resources folder"},
        {work + "/notes", "not a package built before"},     // somebody's folder
        {work + "/file.out", "exists and is not a package folder"},
    };
    // Sums every file under the work folder together with its path, so a changed, added, renamed
    // or deleted file alters the text. The sort is needed because find promises no order. Empty
    // folders do not show, as only files are listed.
    auto listing = [&] { return sh("cd " + work + " && find . -type f | sort | xargs md5sum").text; };
    const std::string before = listing();
    for (const Case& c : cases) {
        const Out out = sh("cd " + work + " && $M pkg build " + c.out + " --force --stage stage.bin --resources res");
        EXPECT_EQ(out.status, 1) << c.out << "\n" << out.text;
        EXPECT_TRUE(contains(out.text, c.message)) << c.out << "\n" << out.text;
        EXPECT_EQ(listing(), before) << c.out;
    }
    // A package built before is replaced whole, and nothing is left beside it.
    ASSERT_EQ(sh("cd " + work + "/.. && $M pkg build pkg9 --stage build9/stage.bin --resources build9/res").status, 0);
    write(work + "/stage.bin", bytes(6000, 2));
    // The second build leaves out --resources on purpose. The first one made a resources.tar, so
    // if the new package were merged into the old folder, that archive would survive; its absence
    // shows that the folder was replaced.
    const Out again = sh("cd " + work + "/.. && $M pkg build pkg9 --force --stage build9/stage.bin");
    EXPECT_EQ(again.status, 0) << again.text;
    EXPECT_TRUE(read(dir() + "/pkg9/stage.bin") == read(work + "/stage.bin"));
    EXPECT_FALSE(fs::exists(dir() + "/pkg9/resources.tar"));
    // Only the printed count is compared, because grep -c exits with 1 when it counts 0. The -a
    // makes names with a leading dot count too.
    EXPECT_EQ(sh("ls -a " + dir() + " | grep -c partial").text, "0\n");
}

// ---- 10: never shrink or reshape an image unless asked ----

TEST(ToolSafety, ExistingCardIsNeitherResizedNorReshaped) {
    const std::string image = card("card10.img", "400M");
    write(dir() + "/keep.bin", bytes(100000, 7));
    ASSERT_EQ(sh("$M fs put " + dir() + "/keep.bin " + image + ":1:/keep.bin").status, 0);
    const std::string table = sh("sfdisk -d " + image).text;
    // Taken once keep.bin is on the card. Both the digest and the sfdisk dump must still match
    // after the refused commands, so the forced fdisk, which changes the table, has to come last.
    const std::string before = digest(image);
    struct Case {
        std::string command;
        const char* message;
    };
    const Case cases[] = {
        {"$M fs mkfs " + image + ":0: --size 100M", "would shrink it"},
        {"$M fs mkfs " + image + "@1 --size 2G", "would grow it"},
        {"$M fs mkfs " + image + ":", "holds a partition table"},
        {"$M fs mkfs " + image + " --sfd", "holds a partition table"},
        {"$M fs fdisk " + image, "already holds partitions 1"},
        {"$M fs fdisk " + image + " 100M rest --size 400M", "already holds partitions 1"},
    };
    for (const Case& c : cases) {
        const Out out = sh(c.command);
        EXPECT_EQ(out.status, 1) << c.command << "\n" << out.text;
        EXPECT_TRUE(contains(out.text, c.message)) << c.command << "\n" << out.text;
        EXPECT_EQ(digest(image), before) << c.command;
    }
    EXPECT_EQ(sh("sfdisk -d " + image).text, table);
    // 400 MiB is 400 << 20, or 419430400 bytes; the ull keeps the arithmetic in 64 bits, as
    // file_size returns it.
    EXPECT_EQ(fs::file_size(image), 400ull << 20);
    EXPECT_TRUE(same_bytes("$M fs cat " + image + ":1:/keep.bin", dir() + "/keep.bin"));
    // Asked explicitly, it is done.
    EXPECT_EQ(sh("$M fs fdisk " + image + " 100M rest --force").status, 0);
    // 100 MiB is 104857600 bytes, or 204800 sectors of 512. The run of blanks is sfdisk's own
    // padding of the number, and type 7 is the partition id that exFAT uses.
    EXPECT_TRUE(contains(sh("sfdisk -d " + image).text, "size=      204800, type=7"));
    // A new image that cannot be formatted is not left behind.
    const Out small = sh("$M fs mkfs " + dir() + "/tiny.img: --type fat32 --size 8M");
    EXPECT_EQ(small.status, 1) << small.text;
    EXPECT_FALSE(fs::exists(dir() + "/tiny.img"));
}

// ---- 11: overwriting on a full volume, and an interrupted put ----

TEST(ToolSafety, OverwriteThatDoesNotFitKeepsTheOldFile) {
    // The sizes in this test hang together. The volume is 40 MiB, or 41943040 bytes, and the old
    // file takes 20000000 of them. A new file of 45000000 cannot fit even if the old one is given
    // up, so it must be refused while the old one is still intact.
    const std::string image = fat32_image("full.img", 40);
    write(dir() + "/old.bin", bytes(20'000'000, 1));
    ASSERT_EQ(sh("mcopy -i " + image + " " + dir() + "/old.bin ::/f.bin").status, 0);
    write(dir() + "/new.bin", bytes(45'000'000, 2));
    const Out out = sh("$M fs put " + dir() + "/new.bin " + image + ":/f.bin");
    EXPECT_EQ(out.status, 1) << out.text;
    EXPECT_TRUE(contains(out.text, "not enough space")) << out.text;
    EXPECT_TRUE(contains(out.text, "in the files it replaces")) << out.text;
    EXPECT_TRUE(same_bytes("mtype -i " + image + " ::/f.bin", dir() + "/old.bin"));
    EXPECT_EQ(fsck_vfat(image), "");
    // A new file that fits the space the old one leaves is written.
    write(dir() + "/new.bin", bytes(30'000'000, 3));
    // 30000000 bytes exceed what is free beside the old file, at most 21943040, yet fit the volume
    // once the old file is gone. The put can succeed only if it counts the replaced file's
    // clusters as available and really reuses them.
    EXPECT_EQ(sh("$M fs put " + dir() + "/new.bin " + image + ":/f.bin").status, 0);
    EXPECT_TRUE(same_bytes("mtype -i " + image + " ::/f.bin", dir() + "/new.bin"));
    EXPECT_EQ(fsck_vfat(image), "");
}

TEST(ToolSafety, InterruptedPutLeavesNoPartialFileAndNoLostClusters) {
    const std::string image = fat32_image("interrupt.img", 1200);
    const std::string big = dir() + "/big.bin";
    // 1000 MiB is chosen to keep the put busy long enough to be caught in the middle, and the 1200
    // MiB volume has room for it, so the copy is not refused for space.
    ASSERT_EQ(sh("head -c 1000M /dev/zero > " + big).status, 0);
    // P keeps the process id of the background put for the commands that follow. The condition
    // waits until mdir shows the entry in the root folder, so the interruption comes when there is
    // already something to clean up. The -i in grep is there because mdir prints short names in
    // capitals.
    const Out out = sh("$M fs put " + big + " " + image + ":/big.bin & P=$!; " +
                       interrupt_when("mdir -i " + image + " ::/ | grep -qi big"));
    // Removed before the checks, as it holds 1000 MiB of disk that nothing below needs.
    fs::remove(big);
    // 130 is 128 + 2, the usual status for a command ended by SIGINT, whose number is 2.
    EXPECT_EQ(out.status, 130) << out.text;
    EXPECT_TRUE(contains(out.text, "interrupted; the partial copy was removed")) << out.text;
    EXPECT_FALSE(contains(sh("mdir -i " + image + " ::/").text, "big")) << sh("mdir -i " + image + " ::/").text;
    EXPECT_EQ(fsck_vfat(image), "");  // fsck reports lost clusters as errors
}

// ---- 12: refuse what does not fit before writing ----

TEST(ToolSafety, WhatDoesNotFitIsRefusedBeforeWriting) {
    const std::string image = dir() + "/fit.img";
    ASSERT_EQ(sh("truncate -s 64M " + image).status, 0);
    const std::string fat = fat32_image("fit32.img");
    // 4 GiB is 4294967296 bytes, one more than the largest size a FAT directory entry can hold in
    // its 32 bits. The file is sparse, so it takes next to no disk.
    ASSERT_EQ(sh("truncate -s 4G " + dir() + "/four.bin").status, 0);
    struct Case {
        std::string command;
        // Both codes occur in the table: 2 where the argument itself is unusable, such as a number
        // out of range, and 1 where the argument is understood but the work is refused.
        int status;
        const char* message;
    };
    // The huge sizes are picked to wrap in 64 bits. 17179869185G is (2^34 + 1) * 2^30, or 2^64 +
    // 2^30, which would come out as a harmless 1 GiB; 18446744073709551617 is 2^64 + 1 and would
    // come out as 1. In the first row 32M + 40M is 72M on an image of 64M. In the third, 32M and
    // 50% already use up all 64M, so nothing is left for the 20%.
    const Case cases[] = {
        {"$M fs fdisk " + image + " 32M 40M", 1, "partition 2 of 40.0 MiB does not fit"},
        {"$M fs fdisk " + image + " 128M", 1, "partition 1 of 128.0 MiB does not fit"},
        {"$M fs fdisk " + image + " 32M 50% 20%", 1, "does not fit"},
        {"$M fs fdisk " + image + " 17179869185G", 2, "too large"},
        {"$M sd create " + dir() + "/wrap.img --size 17179869185G", 2, "too large"},
        {"$M fs mkfs " + dir() + "/wrap.img: --size 18446744073709551617", 2, "too large"},
        {"$M fs put " + dir() + "/four.bin " + fat + ":/four.bin", 1, "too large for a FAT volume"},
        {"$M demo --until 1e30", 2, "--until 1e30"},
        {"$M demo --until -1", 2, "--until -1"},
        {"$M demo --until inf", 2, "--until inf"},
    };
    const std::string before = digest(image), fat_before = digest(fat);
    for (const Case& c : cases) {
        const Out out = sh(c.command);
        EXPECT_EQ(out.status, c.status) << c.command << "\n" << out.text;
        EXPECT_TRUE(contains(out.text, c.message)) << c.command << "\n" << out.text;
    }
    fs::remove(dir() + "/four.bin");
    EXPECT_EQ(digest(image), before);
    EXPECT_EQ(digest(fat), fat_before);
    // Two commands named wrap.img; neither may leave a file behind, as the size has to be rejected
    // before the image is created.
    EXPECT_FALSE(fs::exists(dir() + "/wrap.img"));
}

// ---- 13: pkg verify of large packages and read-only images ----

TEST(ToolSafety, VerifySizesItsCardToThePackage) {
    const std::string in = dir() + "/large.in";
    write(in + "/stage.bin", bytes(4096, 1));
    ASSERT_EQ(sh("head -c 150M /dev/zero > " + in + "/fw.rps").status, 0);
    ASSERT_EQ(sh("$M pkg build " + dir() + "/large --stage " + in + "/stage.bin --917-fw " + in + "/fw.rps").status, 0);
    // The package holds its own copy, so the input can go; the verify below still finds all
    // 157286400 bytes, which is 150 * 1048576.
    fs::remove(in + "/fw.rps");
    fs::create_directories(dir() + "/tmp13");
    // TMPDIR points to an empty folder used by nothing else, so anything the command leaves behind
    // is found by the emptiness check at the end.
    const Out out = sh("TMPDIR=" + dir() + "/tmp13 $M pkg verify " + dir() + "/large");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_TRUE(contains(out.text, "ok    SiWx917 firmware /ext/update/package/fw.rps, 157286400 bytes")) << out.text;
    EXPECT_TRUE(contains(out.text, "Result: package OK")) << out.text;
    EXPECT_TRUE(fs::is_empty(dir() + "/tmp13"));  // its temporary card went to TMPDIR and is gone
}

TEST(ToolSafety, VerifyReadsAReadOnlyImage) {
    const std::string image = card("readonly.img");
    ASSERT_EQ(sh("$M sd stage " + image + " " + package("ro")).status, 0);
    const std::string before = digest(image);
    // The folder needs 755 so that another user can reach the image through it; 444 then lets that
    // user open the image for reading and nothing more. A verify that opened it for writing would
    // fail here.
    ASSERT_EQ(sh("chmod 755 " + dir() + " && chmod 444 " + image).status, 0);
    // As a user who may only read it (root reads and writes anything).
    const std::string as_reader = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    const Out out = sh(as_reader + "$M pkg verify " + image);
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_TRUE(contains(out.text, "Result: package OK")) << out.text;
    EXPECT_EQ(digest(image), before);
}

// ---- 14: sd stage puts only packages on a card, and only what fits ----

TEST(ToolSafety, StageRefusesWhatIsNotAPackage) {
    const std::string image = card("stage14.img");
    // The three manifests are well-formed JSON with a version and a target, so that the stage
    // entry is what each is refused for: it points outside the folder, is absent, or names a file
    // that does not exist.
    write(dir() + "/np/manifest.json", "{\"version\": 1, \"target\": 20, \"updater_stage\": \"../stage.bin\"}");
    write(dir() + "/ns/manifest.json", "{\"version\": 1, \"target\": 20, \"update_name\": \"no stage\"}");
    write(dir() + "/nf/manifest.json", "{\"version\": 1, \"target\": 20, \"updater_stage\": \"gone.bin\"}");
    struct Case {
        std::string package;
        const char* message;
    };
    const Case cases[] = {
        {"/etc/passwd", "not an update manifest"},
        {"/bin/sh", "not an update manifest"},
        {dir() + "/np", "outside the package folder"},
        {dir() + "/ns", "names no updater stage"},
        {dir() + "/nf", "which is not a file in"},
    };
    const std::string before = digest(image);
    for (const Case& c : cases) {
        const Out out = sh("$M sd stage " + image + " " + c.package);
        EXPECT_EQ(out.status, 1) << c.package << "\n" << out.text;
        EXPECT_TRUE(contains(out.text, c.message)) << c.package << "\n" << out.text;
    }
    EXPECT_EQ(digest(image), before);
}

TEST(ToolSafety, StageCopiesOnlyThePackageAndCleansUpAfterAFailure) {
    const std::string image = card("stage14b.img");
    const std::string pkg = package("x");  // a one-character folder name
    write(pkg + "/unrelated.txt", "not part of the package\n");
    // The link leads to a folder outside the package. Following it, or copying whatever the folder
    // contains, would add names to the listing below, which must show exactly four files.
    fs::create_symlink("/etc", pkg + "/etc-link");
    Out out = sh("$M sd stage " + image + " " + pkg);
    EXPECT_EQ(out.status, 0) << out.text;
    // awk keeps the last column, the name, and tr joins the lines with blanks, so the expected
    // text ends in a blank too.
    EXPECT_EQ(sh("$M fs ls " + image + ":1:/update/x | awk '{print $NF}' | sort | tr '\\n' ' '").text,
              "fw.rps manifest.json resources.tar stage.bin ");
    EXPECT_EQ(sh("$M fs cat " + image + ":1:/.sys_update.txt").text, "/ext/update/x/manifest.json");
    // A package the firmware refuses is removed again and the pointer keeps naming the good one.
    const std::string bad = package("bad");
    // conv=notrunc overwrites the single byte at offset 10 and keeps the rest; without it dd would
    // cut the file off after that byte. The length stays right, so the fault can only be found by
    // checking the contents.
    ASSERT_EQ(sh("printf 'X' | dd of=" + bad + "/stage.bin bs=1 seek=10 conv=notrunc status=none").status, 0);
    out = sh("$M sd stage " + image + " " + bad);
    EXPECT_EQ(out.status, 1) << out.text;
    EXPECT_TRUE(contains(out.text, "FAIL  validation: StageIntegrityError")) << out.text;
    EXPECT_NE(sh("$M fs ls " + image + ":1:/update/bad").status, 0);
    EXPECT_EQ(sh("$M fs cat " + image + ":1:/.sys_update.txt").text, "/ext/update/x/manifest.json");
    EXPECT_EQ(fsck_exfat(image, 2), "");
}

TEST(ToolSafety, StageChecksSpaceAndCtrlCRemovesThePartialCopy) {
    const std::string image = card("stage14c.img");
    const std::string listing = sh("$M fs ls " + image + ":1:/").text;
    // Free space is recorded besides the listing because clusters can stay allocated with no name
    // pointing to them, which a listing would not show.
    const std::string free_before = sh("$M fs df " + image + ":1:").text;
    // More than the card's /ext holds: refused before anything is written.
    const std::string huge = package("huge", 100u << 20);
    Out out = sh("$M sd stage " + image + " " + huge);
    EXPECT_EQ(out.status, 1) << out.text;
    EXPECT_TRUE(contains(out.text, "not enough space on the card's /ext")) << out.text;
    EXPECT_EQ(sh("$M fs ls " + image + ":1:/").text, listing);
    // Stopped while copying (the sparse image takes new blocks): what was copied goes again.
    const std::string mid = package("mid", 50u << 20);
    // B is the number of blocks the image occupies on disk, read before the stage starts. The
    // image is sparse, so the count changes as soon as copied data lands in a hole, and that is
    // the moment to interrupt. The 50 MiB stage makes the copy last beyond it.
    out = sh("B=$(stat -c %b " + image + "); $M sd stage " + image + " " + mid + " & P=$!; " +
             interrupt_when("[ $(stat -c %b " + image + ") != $B ]"));
    EXPECT_EQ(out.status, 130) << out.text;
    EXPECT_TRUE(contains(out.text, "interrupted; what was copied was removed again")) << out.text;
    EXPECT_EQ(sh("$M fs ls " + image + ":1:/").text, listing);
    EXPECT_EQ(sh("$M fs df " + image + ":1:").text, free_before);
    EXPECT_EQ(fsck_exfat(image, 2), "");
}

// ---- 15: the pointer file is judged and shown safely ----

TEST(ToolSafety, VerifyEscapesAndJudgesThePointerFile) {
    const std::string image = card("pointer.img");
    ASSERT_EQ(sh("$M sd stage " + image + " " + package("ptr")).status, 0);
    struct Case {
        std::string content;
        const char* shown;
        const char* verdict;
    };
    // The third string carries its length, 11: three raw bytes and the eight of ` garbage`. In the
    // last row `/ext/` and 300 letters make 305 bytes, past the 255 that the updater reads. The
    // second row holds terminal sequences that clear the screen and set the window title; the
    // expected text shows their bytes as \x1b and \x07.
    const Case cases[] = {
        {"/ext/update/ptr/manifest.json\n", "'/ext/update/ptr/manifest.json\\n'", "control characters are part of the path"},
        {"/ext/update/ptr/manifest.json\033[2J\033]0;owned\007", "\\x1b[2J\\x1b]0;owned\\x07", "control characters"},
        {std::string("\x9b\xff\xfe garbage", 11), "'\\x9b\\xff\\xfe garbage'", "not a path on the card"},
        {"update/ptr/manifest.json", "'update/ptr/manifest.json'", "not a path on the card"},
        {"/ext/" + std::string(300, 'a'), "the updater reads only the first 255", "holds 305 bytes"},
    };
    for (const Case& c : cases) {
        write(dir() + "/ptr.txt", c.content);
        ASSERT_EQ(sh("$M fs put " + dir() + "/ptr.txt " + image + ":1:/.sys_update.txt").status, 0);
        const Out out = sh("$M pkg verify " + image);
        EXPECT_EQ(out.status, 1) << out.text;
        EXPECT_TRUE(contains(out.text, "FAIL  pointer file /ext/.sys_update.txt names")) << out.text;
        EXPECT_TRUE(contains(out.text, c.shown)) << out.text;
        EXPECT_TRUE(contains(out.text, c.verdict)) << out.text;
        // None of the control bytes may reach the output raw, whichever row is tested. 0x9b is
        // included because some terminals take this single byte for ESC followed by [. The cast is
        // needed as the value does not fit a signed char.
        for (const char control : {'\033', '\007', static_cast<char>(0x9b)}) EXPECT_FALSE(contains(out.text, std::string(1, control)));
    }
}

}  // namespace
