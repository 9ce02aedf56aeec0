// `marlock pkg build`, `marlock sd stage` and `marlock pkg verify` end to end, with dfu-util's dfu-suffix
// and GNU tar as peers for the files the tool writes.
#include "tool_test_support.h"

namespace {

using namespace tool_test;

// Gives the shell the variable, not the path itself; the double quotes keep a path with blanks in
// one word.
std::string tool() { return "\"$M\""; }

// The parts of a release, and a package built from them.
std::string inputs() {
    // A static local runs the lambda on the first call only, so the tests in one process share
    // these files. Do not change them in place: the page counts and byte totals expected below
    // come from their sizes. Tests that need other inputs add them beside these, outside `res`, so
    // the archive does not change.
    static const std::string in = [] {
        const std::string d = dir() + "/in";
        write(d + "/stage.bin", bytes(7000, 1));
        write(d + "/boot.bin", bytes(3000, 2));
        write(d + "/app.bin", bytes(40000, 3));
        write(d + "/fw.rps", bytes(2000, 4));
        write(d + "/nwp.rps", bytes(2500, 5));
        write(d + "/res/apps_assets/updater/images/fail_back_12x12.bin", bytes(300, 6));
        write(d + "/res/apps_assets/updater/animations/spinner.anim", bytes(5000, 7));
        write(d + "/res/Manifest", "V:1\nD:apps_assets\n");
        return d;
    }();
    return in;
}

std::string build_args(const std::string& out) {
    const std::string in = inputs();
    // The two images are placed to leave a gap. With flash pages of 8192 bytes, boot.bin's 3000
    // bytes lie in page 0, and app.bin starts at 0x08004000, which is page 2. Its 40000 bytes need
    // five pages, 2 to 6, so page 1 is not part of the update.
    return tool() + " pkg build " + out + " --force --stage " + in + "/stage.bin --bin " + in + "/boot.bin@0x08000000 --bin " +
           in + "/app.bin@0x08004000 --917-fw " + in + "/fw.rps --917-radio " + in + "/nwp.rps --resources " + in +
           "/res --name 'Release 1.4'";
}

TEST(PkgTool, BuildStageVerifyWithPeers) {
    const std::string pkg = dir() + "/release";
    Out out = sh(build_args(pkg));
    ASSERT_EQ(out.status, 0) << out.text;

    // dfu-util's own check of the suffix, and GNU tar's listing of the archive.
    out = sh("dfu-suffix --check " + pkg + "/firmware.dfu");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("Vendor ID:\t0x0483"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("BCD DFU:\t0x011A"), std::string::npos) << out.text;
    out = sh("tar -tf " + pkg + "/resources.tar");
    EXPECT_EQ(out.status, 0) << out.text;
    // The order is part of the expectation: a folder comes before what it contains, and names sort
    // by byte value, which puts the capital M of Manifest ahead of apps_assets.
    EXPECT_EQ(out.text, "Manifest\napps_assets/\napps_assets/updater/\napps_assets/updater/animations/\n"
                        "apps_assets/updater/animations/spinner.anim\napps_assets/updater/images/\n"
                        "apps_assets/updater/images/fail_back_12x12.bin\n");

    out = sh(tool() + " pkg verify " + pkg);
    EXPECT_EQ(out.status, 0) << out.text;
    // One page for boot.bin and five for app.bin make 6; 3000 + 40000 bytes make 43000.
    EXPECT_NE(out.text.find("page walk: 6 page(s), 43000 bytes"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("Result: package OK"), std::string::npos) << out.text;

    const std::string card = dir() + "/card.img";
    out = sh(tool() + " sd create " + card + " --size 320M --force");
    ASSERT_EQ(out.status, 0) << out.text;
    out = sh(tool() + " sd stage " + card + " " + pkg + " --no-917-radio");
    ASSERT_EQ(out.status, 0) << out.text;
    // The folder on the card is named after the package folder, `release`, and not after the
    // --name text `Release 1.4`. The pointer has no newline at its end.
    EXPECT_EQ(sh(tool() + " fs cat " + card + ":1:/.sys_update.txt").text, "/ext/update/release/manifest.json");
    const std::string session = sh(tool() + " fs cat " + card + ":1:/.update_session.json").text;
    // --no-917-radio has to turn off this one flag, although the package does contain the radio
    // file; the parts not mentioned stay on, as the next check shows for the resources.
    EXPECT_NE(session.find("\"do_update_917_radio_stack\":\tfalse"), std::string::npos) << session;
    EXPECT_NE(session.find("\"do_update_resources\":\ttrue"), std::string::npos) << session;

    // On the card the package is found through the pointer file, as the updater finds it; the installed
    // set's manifest is walked as the cleanup walks it.
    write(dir() + "/Manifest", "V:1\nD:a\nF:0123456789abcdef0123456789ABCDEF:10:a/x\nD:b\n");
    ASSERT_EQ(sh(tool() + " fs put " + dir() + "/Manifest " + card + ":1:/Manifest").status, 0);
    out = sh(tool() + " pkg verify " + card);
    // The manifest has one F line and two D lines, which gives these counts. The test puts neither
    // the file nor the folders on the card, so the numbers come from the lines alone.
    EXPECT_NE(out.text.find("ok    1 file(s), 2 folder(s) to remove"), std::string::npos) << out.text;
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("pointer file /ext/.sys_update.txt names '/ext/update/release/manifest.json'"),
              std::string::npos) << out.text;
    EXPECT_NE(out.text.find("Result: package OK"), std::string::npos) << out.text;
}

TEST(PkgTool, DfuFileWithSuffixFromDfuSuffixIsAccepted) {
    const std::string pkg = dir() + "/suffix";
    ASSERT_EQ(sh(build_args(pkg)).status, 0);
    // Strip our suffix and let dfu-suffix write its own.
    const std::string dfu = dir() + "/peer.dfu";
    fs::copy_file(pkg + "/firmware.dfu", dfu, fs::copy_options::overwrite_existing);
    // -D removes the suffix and -a appends a new one with the given identifiers. Both tools start
    // from the same contents, so the files must agree to the last byte, including the CRC.
    Out out = sh("dfu-suffix -D " + dfu + " && dfu-suffix -v 0483 -p df11 -d ffff -S 0x011a -a " + dfu);
    ASSERT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(read(dfu), read(pkg + "/firmware.dfu"));
    const std::string in = inputs();
    out = sh(tool() + " pkg build " + dir() + "/peer --force --stage " + in + "/stage.bin --dfu " + dfu);
    ASSERT_EQ(out.status, 0) << out.text;
    // Here verify is given the manifest's path, where the other tests give the package folder or a
    // card image; all three forms are accepted.
    out = sh(tool() + " pkg verify " + dir() + "/peer/manifest.json");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("prefix and suffix, ST identifiers 0483:DF11, 1 target(s)"), std::string::npos) << out.text;
}

TEST(PkgTool, CorruptedPackagesFailVerifyWithTheReason) {
    struct Case {
        const char* name;
        std::string command;  // damages the package in $P
        const char* reason;
    };
    // Most rows damage one thing and leave the rest readable, so the reason is specific. The dd
    // rows keep the file length. 1536 bytes are three tar blocks: the header and the data of
    // Manifest, and the header of apps_assets/. The archive thus stops between two entries,
    // without the blocks that mark its end.
    const Case cases[] = {
        {"stage", "printf 'X' | dd of=$P/stage.bin bs=1 seek=100 conv=notrunc status=none",
         "FAIL  validation: StageIntegrityError"},
        {"dfu", "printf 'X' | dd of=$P/firmware.dfu bs=1 seek=5000 conv=notrunc status=none",
         "FAIL  whole-file CRC-32 is wrong"},
        {"target", "sed -i 's/\"target\":\t20/\"target\":\t19/' $P/manifest.json", "FAIL  validation: TargetMismatch"},
        {"missing", "rm $P/fw.rps", "FAIL  SiWx917 firmware /ext/update/package/fw.rps does not exist"},
        {"tar", "truncate -s 1536 $P/resources.tar", "FAIL  tar walk stopped"},
        {"json", "printf '{\"version\": 1,' > $P/manifest.json", "FAIL  validation: ManifestInvalid"},
    };
    for (const Case& c : cases) {
        // Each case damages a package of its own, built afresh, so one fault cannot hide or cause
        // the next.
        const std::string pkg = dir() + "/bad-" + c.name;
        ASSERT_EQ(sh(build_args(pkg)).status, 0);
        ASSERT_EQ(sh("P=" + pkg + "; " + c.command).status, 0) << c.name;
        const Out out = sh(tool() + " pkg verify " + pkg);
        EXPECT_EQ(out.status, 1) << c.name << "\n" << out.text;
        EXPECT_NE(out.text.find(c.reason), std::string::npos) << c.name << "\n" << out.text;
        EXPECT_NE(out.text.find("failure(s)"), std::string::npos) << c.name;
    }
}

TEST(PkgTool, BuildRefusesWhatTheUpdaterWouldRefuseOrMisread) {
    const std::string in = inputs();
    // One character over the 100 that the name field of a tar header holds.
    const std::string long_name(101, 'n');
    write(in + "/longres/" + long_name, "x");
    write(in + "/linkres/a", "x");
    fs::create_symlink("a", in + "/linkres/b");
    struct Case {
        std::string args;
        const char* message;
    };
    // The addresses follow from pages of 8192 bytes. 0x08000100 is 256 bytes into page 0. app.bin
    // at 0x08000000 reaches into page 4, which starts at 0x08008000, where boot.bin is put.
    // 0x08300000 is page 384: inside a flash of 4 MiB, but past the 256 pages the updater can
    // index.
    const Case cases[] = {
        {"--bin " + in + "/app.bin@0x08000100", "address is not on a flash page boundary"},
        {"--bin " + in + "/app.bin@0x08000000 --bin " + in + "/boot.bin@0x08008000", "shares flash page 4"},
        {"--bin " + in + "/app.bin@0x08300000", "the updater's page index reaches the first 256 pages only"},
        {"--bin " + in + "/app.bin@0x07000000", "outside the flash"},
        {"--resources " + in + "/longres", "name of 101 characters; tar entries hold at most 100"},
        {"--resources " + in + "/linkres", "b: not a regular file or folder"},
        {"--dfu " + in + "/app.bin", "app.bin: file CRC does not match"},
    };
    for (const Case& c : cases) {
        const std::string out_dir = dir() + "/refused";
        const Out out = sh(tool() + " pkg build " + out_dir + " --force --stage " + in + "/stage.bin " + c.args);
        EXPECT_EQ(out.status, 1) << c.args << "\n" << out.text;
        EXPECT_NE(out.text.find(c.message), std::string::npos) << c.args << "\n" << out.text;
        // A refused build must not leave even an empty folder, and the next case relies on
        // starting without one.
        EXPECT_FALSE(fs::exists(out_dir)) << c.args;
    }
    // A missing option is a usage error with status 2, unlike the refused inputs above, which give
    // 1.
    const Out out = sh(tool() + " pkg build " + dir() + "/nostage --917-fw " + in + "/fw.rps");
    EXPECT_EQ(out.status, 2);
    EXPECT_NE(out.text.find("--stage is required"), std::string::npos) << out.text;
}

}  // namespace

// The demo keeps the device's flash and backup SRAM in files; after an update run the flash holds the
// DfuSe file's pages, and `marlock flash compare` says so (and finds a blank flash different).
TEST(PkgTool, TheDemoKeepsTheFlashAnUpdateWroteAndFlashCompareChecksIt) {
    const std::string pkg = dir() + "/flashed";
    ASSERT_EQ(sh(build_args(pkg)).status, 0);
    const std::string card = dir() + "/flash-card.img", flash = dir() + "/flash.bin", backup = dir() + "/backup.bin";
    ASSERT_EQ(sh(tool() + " sd create " + card + " --size 320M --force").status, 0);
    // The other parts are switched off so that the run has just the flash image to install, which
    // is what gets compared afterwards.
    Out out = sh(tool() + " sd stage " + card + " " + pkg + " --no-917-firmware --no-917-radio --no-resources");
    ASSERT_EQ(out.status, 0) << out.text;
    out = sh(tool() + " demo --until 30 --card " + card + " --flash " + flash + " --backup-sram " + backup);
    // The run has to end by the device's reset and not by reaching the limit of 30, so the text is
    // checked here.
    EXPECT_NE(out.text.find("-- run ended: reset"), std::string::npos) << out.text;
    EXPECT_EQ(fs::file_size(flash), 4u * 1024 * 1024);
    EXPECT_EQ(fs::file_size(backup), 2048u);

    out = sh(tool() + " flash compare " + flash + " " + pkg + "/firmware.dfu");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("page   2 0x08004000: same\n"), std::string::npos) << out.text;
    // The six pages are the ones the DfuSe file covers, page 0 and pages 2 to 6; the rest of the 4
    // MiB does not enter the count.
    EXPECT_NE(out.text.find("0 of 6 pages differ"), std::string::npos) << out.text;

    // An empty file is taken as a blank flash rather than an error, so all six pages are reported
    // as different and the status is 1.
    write(dir() + "/blank.bin", "");
    out = sh(tool() + " flash compare " + dir() + "/blank.bin " + pkg + "/firmware.dfu");
    EXPECT_EQ(out.status, 1) << out.text;
    EXPECT_NE(out.text.find("page   0 0x08000000: differs: "), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("6 of 6 pages differ"), std::string::npos) << out.text;

    // The next run starts from the saved state: the record in backup SRAM is valid, the flash the same.
    out = sh(tool() + " demo --until 1 --flash " + flash + " --backup-sram " + backup);
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(sh(tool() + " flash compare " + flash + " " + pkg + "/firmware.dfu").status, 0);
}
