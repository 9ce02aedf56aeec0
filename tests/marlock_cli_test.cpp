// `marlock` as people expect a command-line tool to behave (sfdisk, mtools, dfu-util conventions): help,
// version, exit statuses, error texts, colour, volume names, progress, memory, reproducible images and
// temporary files.
#include <regex>

#include "tool_test_support.h"

namespace {

using namespace tool_test;

// Command paths as typed after the program name, groups as well as their subcommands. A command
// added here gets its help tested in both forms, with --help and through the help command.
const char* const kCommands[] = {"",         "demo",     "sd",       "sd create", "sd stage", "pkg",
                                 "pkg build", "pkg verify", "fs",    "fs mkfs",   "fs fdisk", "fs ls",
                                 "fs cat",   "fs put",   "fs get",   "fs rm",     "fs mkdir", "fs label",
                                 "fs df",    "help"};

TEST(ToolCli, EveryCommandHasHelpOnStandardOutput) {
    for (const char* command : kCommands) {
        const std::string c = command;
        const Out out = sh("$M " + c + " --help", false);
        EXPECT_EQ(out.status, 0) << c;
        // The usage line has to repeat the full command path: for "fs put" it is "Usage: marlock
        // fs put [OPTIONS]".
        EXPECT_TRUE(contains(out.text, "Usage: marlock" + (c.empty() ? "" : " " + c) + " [OPTIONS]")) << c << "\n" << out.text;
        // The order of the redirections matters: standard error goes to the captured output first
        // and only then is standard output discarded, so the text compared is what help wrote to
        // standard error.
        EXPECT_EQ(sh("$M " + c + " --help 2>&1 >/dev/null", false).text, "") << c;
        if (!c.empty()) {
            EXPECT_EQ(sh("$M help " + c, false).text, out.text) << c;
        }
    }
    // The volume forms are explained where volumes are taken.
    EXPECT_TRUE(contains(sh("$M fs put --help").text, "IMAGE@1   IMAGE@2    partition 1 and partition 2, numbered as sfdisk"));
    const Out version = sh("$M --version", false);
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 can match only at the very start, which makes this a prefix test; the
    // later tests use the same idiom.
    EXPECT_EQ(version.text.rfind("marlock ", 0), 0u) << version.text;
}

// A wrong command line exits with 2, while a well-formed command that fails at its work exits with
// 1, as the next test expects.
TEST(ToolCli, UsageErrorsExitWithTwoAndSayWhatIsWrong) {
    struct Case {
        const char* args;
        const char* message;
    };
    // The images and packages named here are not made by this test, so the expected messages call
    // for the arguments to be judged before a missing file is reported. Each message is the start
    // of the output, not the whole of it.
    const Case cases[] = {
        {"", "marlock: a command is needed (one of: demo, sd, pkg, fs, asset, flash, help)"},
        {"bogus", "marlock: unknown command 'bogus'"},
        {"fs bogus", "marlock: fs: unknown command 'bogus'"},
        {"fs ls", "marlock: fs ls: PATH is required"},
        {"fs ls a.img:/ b", "marlock: fs ls: unexpected argument 'b'"},
        {"fs ls --bogus a.img:/", "marlock: fs ls: unknown option '--bogus'"},
        {"sd create x.img --size", "marlock: sd create: --size needs a value"},
        {"pkg build out --stage", "marlock: pkg build: --stage needs a value"},
        {"demo --until", "marlock: demo: --until needs a value"},
        {"demo --uart USART7=pty", "marlock: demo: --uart USART7=pty: NAME=pty with NAME one of USART1, USART2, USART3, UART4, UART5, USART6"},
        {"demo --uart USART2=cable", "marlock: demo: --uart USART2=cable: the far end is pty, or pty:RATE with a rate of 10 to 20000000 bit/s"},
        {"sd stage card.img pkg --dest", "marlock: sd stage: --dest needs a value"},
        {"sd create x.img --size 12Q", "marlock: sd create: --size '12Q': unknown unit 'Q'"},
        {"sd create x.img --size 100M", "marlock: sd create: --size 100M: a card is at least 300M"},
        {"fs mkfs x.img: --type ntfs", "marlock: fs mkfs: --type: ntfs not in {any,fat,fat32,exfat}"},
        {"fs fdisk x.img 0%", "marlock: fs fdisk: 0%: a share of the image is 1% to 100%"},
        {"pkg build out --stage s --dfu a --bin b@0", "marlock: pkg build: --dfu excludes --bin"},
        {"pkg build out --stage s --bin app.bin", "marlock: pkg build: --bin app.bin: expected FILE@ADDRESS"},
        {"demo --realtime --pace 2", "marlock: demo: --realtime excludes --pace"},
    };
    for (const Case& c : cases) {
        // Runs in the test's own directory, so a relative name such as x.img would end up there if
        // a command did create it.
        const Out out = sh(std::string("cd ") + dir() + " && $M " + c.args);
        EXPECT_EQ(out.status, 2) << c.args << "\n" << out.text;
        EXPECT_EQ(out.text.rfind(c.message, 0), 0u) << c.args << "\n" << out.text;
        // The leading newline requires the hint to begin a line of its own, after the message.
        EXPECT_TRUE(contains(out.text, "\nTry 'marlock")) << c.args << "\n" << out.text;
        // With standard error dropped nothing may remain, so a script that reads the tool's output
        // never takes an error text for data.
        EXPECT_EQ(sh(std::string("cd ") + dir() + " && $M " + c.args + " 2>/dev/null", false).text, "") << c.args;
    }
    // An unusable environment value counts as a usage error too, even for a command that only
    // lists.
    EXPECT_EQ(sh("SOURCE_DATE_EPOCH=yesterday $M fs ls x.img:/").status, 2);
}

TEST(ToolCli, ErrorsNameTheFileOnceAndSayTheCause) {
    const std::string d = dir();
    // A FAT32 volume cut short, a card with a folder that holds a file, a full volume.
    ASSERT_EQ(sh("mkfs.vfat -F 32 -C " + d + "/cut.img 65536 >/dev/null && truncate -s 1M " + d + "/cut.img").status, 0);
    // mkfs.vfat -C counts in blocks of 1024 bytes: 2048 makes a 2 MiB volume, too small for the 3
    // MiB file written last. The 65536 above likewise makes 64 MiB, of which truncate leaves 1
    // MiB.
    ASSERT_EQ(sh("mkfs.vfat -C " + d + "/small.img 2048 >/dev/null && mmd -i " + d + "/small.img ::/dir && "
                 "echo x > " + d + "/x && mcopy -i " + d + "/small.img " + d + "/x ::/dir/x && "
                 "head -c 3M /dev/zero > " + d + "/three").status, 0);
    struct Case {
        std::string args;
        std::string line;  // the whole message
    };
    // The sizes in the messages follow from the images made above. The FAT32 minimum is 65,525
    // clusters of 512 bytes, that is 33,548,800 bytes, which rounds to the 32.0 MiB shown.
    const Case cases[] = {
        {"fs ls " + d + "/none.img:1:/", "marlock: " + d + "/none.img: No such file or directory\n"},
        {"fs ls " + d + "/cut.img:/", "marlock: " + d + "/cut.img: the image ends before the file system does (it holds 1.0 MiB of 64.0 MiB)\n"},
        {"fs mkfs " + d + "/new.img: --type fat32 --sfd --size 16M",
         "marlock: " + d + "/new.img: FAT32 needs at least 65,525 clusters: 32.0 MiB with 512-byte clusters, and the volume has 16.0 MiB (--type fat or exfat suits small volumes)\n"},
        {"fs rm " + d + "/small.img:/dir", "marlock: " + d + "/small.img:/dir: the folder is not empty\n"},
        {"fs put " + d + "/three " + d + "/small.img:/three",
         "marlock: " + d + "/small.img: not enough space: 3.0 MiB needed, 2.0 MiB free; nothing was written\n"},
        {"fs ls " + d + "/small.img@3:/", "marlock: " + d + "/small.img@3: the image has no partition 3\n"},
        {"fs ls " + d + "/small.img:/nowhere/x", "marlock: " + d + "/small.img:/nowhere/x: no such folder\n"},
        {"sd stage " + d + "/none.img " + d, "marlock: " + d + "/manifest.json: no manifest in the package\n"},
    };
    for (const Case& c : cases) {
        const Out out = sh("$M " + c.args);
        EXPECT_EQ(out.status, 1) << c.args << "\n" << out.text;
        // Compares the whole output, so a file named twice, a usage hint or any further line fails
        // here.
        EXPECT_EQ(out.text, c.line) << c.args;
        EXPECT_FALSE(contains(out.text, "FatFs")) << c.args;
    }
}

TEST(ToolCli, ColourOnlyOnATerminalAndTheMmcProbeIsNotRed) {
    // Its tick depends on how long the build block before it took on the log port.
    const std::string probe = " [E][KeloHalSDMMC] sdmmc_mmc_power_on failed with error 0x10000000\n";
    const Out piped = sh("$M demo --until 0.2");
    EXPECT_EQ(piped.status, 0) << piped.text;
    // Looks for the bare escape character, so it catches colour and any other terminal sequence.
    EXPECT_FALSE(contains(piped.text, "\033")) << piped.text;
    EXPECT_TRUE(contains(piped.text, probe)) << piped.text;  // the firmware's line as it is
    // script(1) gives the tool a terminal.
    const Out tty = sh("script -qec \"$M demo --until 0.2\" /dev/null");
    // The -e option makes script return the exit status of the command it ran; without it this
    // would say nothing about the demo.
    EXPECT_EQ(tty.status, 0) << tty.text;
    EXPECT_TRUE(contains(tty.text, "\033[0;32m[I][SvcStartup] \033[0mStarting 6 services")) << tty.text;
    // The expected line is dimmed from the tick to its end. The tick is matched as any number, and
    // the brackets are escaped because they are special in a regular expression.
    EXPECT_TRUE(std::regex_search(tty.text, std::regex("\033\\[2m[0-9]+ \\[E\\]\\[KeloHalSDMMC\\] sdmmc_mmc_power_on failed "
                                                       "with error 0x10000000\033\\[0m")))
        << tty.text;
    // The red form would mark a real error, and this probe message also appears in runs that end
    // with status 0.
    EXPECT_FALSE(contains(tty.text, "\033[0;31m[E][KeloHalSDMMC]")) << tty.text;
    const Out no_colour = sh("NO_COLOR=1 script -qec \"$M demo --until 0.2\" /dev/null");
    EXPECT_FALSE(contains(no_colour.text, "\033[0;32m")) << no_colour.text;
}

// Runs the demo three times: once keeping its files, to check the results, and twice without, to
// compare the outputs with each other.
TEST(ToolCli, DemoInstallsItsReleaseTheSameWayEveryTime) {
    const std::string kept = dir() + "/demo-kept";
    const Out first = sh("$M demo --keep " + kept);
    // Stops the test on failure, since the comparison below needs the files that this run keeps.
    ASSERT_EQ(first.status, 0) << first.text;
    // The counts of 133 pages and 327 files belong to the release that the demo installs; a
    // release with other counts needs them changed here.
    for (const char* check : {"the run ends with the device's reset: ok", "flash holds the firmware (133 pages from 0x08000000): ok",
                              "/ext holds the new resources (327 of 327 files equal): ok", "the old set is removed (0 entries left): ok",
                              "the session file /ext/.update_session.json is gone: ok"})
        EXPECT_TRUE(contains(first.text, std::string("-- check: ") + check)) << check << "\n" << first.text;
    EXPECT_FALSE(contains(first.text, "FAILED")) << first.text;
    // What it kept is what it checked: the firmware in the saved flash, as the tool's own comparison sees it.
    const Out compare = sh("$M flash compare " + kept + "/flash.bin " + kept + "/package/firmware.dfu");
    EXPECT_EQ(compare.status, 0) << compare.text;
    // Same bytes on every run but the wall time.
    const Out second = sh("$M demo | grep -v 'wall time'"), third = sh("$M demo | grep -v 'wall time'");
    // The status of a pipeline is that of its last command, here grep, so success is read from the
    // text. Without this line, two runs that failed in the same way would pass as equal.
    EXPECT_TRUE(contains(second.text, "-- check: /ext holds the new resources (327 of 327 files equal): ok")) << second.text;
    EXPECT_EQ(second.text, third.text);
}

TEST(ToolCli, DemoBridgesTheLogPortToAPseudoTerminal) {
    // The demo runs in the background with its output in a file. The loop looks there for the
    // terminal's path, up to 100 times at 0.05 s intervals, about 5 s; head then reads 40 bytes
    // within 10 s, and wait lets the demo finish before the file is examined.
    const std::string d = dir();
    // A program on this machine reads the log from the printed path while the board runs.
    const Out out = sh("$M demo --uart USART6=pty --until 2 > " + d + "/demo.txt & "
                       "for i in $(seq 100); do P=$(grep -o '/dev/pts/[0-9]*' " + d + "/demo.txt) && break; sleep 0.05; done; "
                       "timeout 10 head -c 40 \"$P\"; wait");
    EXPECT_EQ(out.status, 0) << out.text;
    // The expected start is 37 bytes long, escape sequences included, so the 40 bytes read by head
    // cover it. A longer text here may need a larger count there.
    EXPECT_EQ(out.text.rfind("0 \033[0;32m[I][Marlock] \033[0m\r\n\tFirmware", 0), 0u) << out.text;
    const std::string demo = sh("cat " + d + "/demo.txt").text;
    EXPECT_EQ(demo.rfind("-- USART6: /dev/pts/", 0), 0u) << demo;
    EXPECT_TRUE(contains(demo, " (pty, 230400 bit/s)\n")) << demo;
    EXPECT_TRUE(contains(demo, "-- USART6 pty: ")) << demo;
}

TEST(ToolCli, PartitionsAreNamedAsSfdiskNumbersThem) {
    const std::string image = dir() + "/three.img";
    // Formats partition 3 first and leaves partition 2 for later, so the first file can only be
    // stored if @3 leads to the right partition.
    ASSERT_EQ(sh("$M fs fdisk " + image + " 8M 8M rest --size 32M && $M fs mkfs " + image + "@3 --type fat").status, 0);
    write(dir() + "/p3.txt", "third\n");
    ASSERT_EQ(sh("$M fs put " + dir() + "/p3.txt " + image + "@3:/p3.txt").status, 0);
    // mtools reads it at the offset sfdisk gives for partition 3.
    const Out offset = sh("sfdisk -d " + image + " | awk -F'[=,]' '/three.img3 :/ { print $2 * 512 }'", false);
    // awk splits the dump line at "=" and ",", which makes the second field the start sector;
    // times 512 it is a byte offset. A start of 34816 would give 17825792.
    ASSERT_EQ(offset.status, 0);
    // The offset is pasted into the middle of the next command line, where a trailing newline
    // would end the command early.
    std::string bytes_offset = offset.text;
    while (!bytes_offset.empty() && (bytes_offset.back() == '\n' || bytes_offset.back() == ' ')) bytes_offset.pop_back();
    // mtools takes a byte offset after "@@". Reading with a separate program shows that the file
    // really lies in the partition that sfdisk calls 3, not just where the tool itself looks for
    // it.
    EXPECT_EQ(sh("mtype -i " + image + "@@" + bytes_offset + " ::/p3.txt", false).text, "third\n");
    // The firmware's volume 1 is partition 2.
    ASSERT_EQ(sh("$M fs mkfs " + image + ":1: --type fat").status, 0);
    ASSERT_EQ(sh("$M fs put " + dir() + "/p3.txt " + image + "@2:/same.txt").status, 0);
    // Written through @2 and read back through :1:, so both names have to reach the same
    // partition.
    EXPECT_EQ(sh("$M fs cat " + image + ":1:/same.txt").text, "third\n");
    // The image has three partitions; asking for a fifth is a failure of the work, not of usage,
    // hence 1.
    EXPECT_EQ(sh("$M fs ls " + image + "@5:/").status, 1);
}

TEST(ToolCli, LongOperationsShowProgressOnATerminalOnly) {
    const std::string in = dir() + "/progress";
    write(in + "/stage.bin", bytes(5000, 1));
    write(in + "/res/a.bin", bytes(3000000, 2));
    const std::string pkg = in + "/pkg";
    const std::string card = in + "/card.img";
    ASSERT_EQ(sh("$M sd create " + card + " --size 320M").status, 0);
    struct Case {
        std::string command;
        const char* shown;
    };
    // The order matters: the build makes the package that verify and stage read, and put stores
    // the file that get fetches. The package still exists afterwards, which is why the last build
    // of this test passes --force.
    const Case cases[] = {
        {"pkg build " + pkg + " --stage " + in + "/stage.bin --resources " + in + "/res", "pkg build " },
        {"pkg verify " + pkg, "pkg verify: copying"},
        {"sd stage " + card + " " + pkg, "sd stage " },
        {"fs put " + in + "/res/a.bin " + card + ":1:/a.bin", "put: /a.bin"},
        {"fs get " + card + ":1:/a.bin " + in + "/back.bin", "get " },
    };
    for (const Case& c : cases) {
        const Out tty = sh("script -qec \"$M " + c.command + "\" /dev/null");
        EXPECT_EQ(tty.status, 0) << c.command << "\n" << tty.text;
        // A progress line starts with a carriage return, which takes the cursor back to the start
        // of the line to overwrite it. Requiring it tells progress apart from ordinary output with
        // the same words.
        EXPECT_TRUE(contains(tty.text, std::string("\r") + c.shown)) << c.command << "\n" << tty.text;
    }
    // Not on a terminal: no progress lines.
    EXPECT_EQ(sh("$M pkg build " + pkg + " --force --stage " + in + "/stage.bin --resources " + in + "/res 2>&1 >/dev/null").text, "");
}

TEST(ToolCli, BuildStreamsTheArchive) {
    const std::string in = dir() + "/stream";
    write(in + "/stage.bin", bytes(5000, 1));
    // truncate makes a sparse file, so the 400 MiB input takes hardly any disk space; the archive
    // built from it may take the full size.
    ASSERT_EQ(sh("mkdir -p " + in + "/res && truncate -s 400M " + in + "/res/big.bin").status, 0);
    const Out out = sh("$M pkg build " + in + "/pkg --stage " + in + "/stage.bin --resources " + in + "/res");
    EXPECT_EQ(out.status, 0) << out.text;
    // 400 MiB is 419,430,400 bytes, a multiple of the 512-byte tar block, so no padding is added.
    // With the header and the two zero blocks at the end the total is 419,431,936.
    EXPECT_EQ(fs::file_size(in + "/pkg/resources.tar"), (400u << 20) + 512 + 1024);  // one header, the data, the end
    // The limit of 100 MiB is a quarter of the archive, so a build that held the data in memory
    // would exceed it.
    EXPECT_LT(out.max_rss_kib, 100 * 1024) << "peak memory " << out.max_rss_kib << " KiB for a 400 MiB archive";
    const Out listed = sh("tar -tvf " + in + "/pkg/resources.tar");
    // The size is read back by the system's tar, which shows that the header is valid for other
    // programs.
    EXPECT_TRUE(contains(listed.text, "419430400")) << listed.text;
    fs::remove_all(in);
}

TEST(ToolCli, CardImagesAreReproducibleWithSourceDateEpoch) {
    const std::string d = dir() + "/repro";
    fs::create_directories(d);
    auto make = [&](const std::string& name, const char* epoch) {
        const Out out = sh(std::string("SOURCE_DATE_EPOCH=") + epoch + " $M sd create " + d + "/" + name + " --size 320M");
        EXPECT_EQ(out.status, 0) << out.text;
    };
    make("a.img", "1700000000");
    make("b.img", "1700000000");
    // The third image differs only in its epoch. If it came out equal to the first, the variable
    // would not be reaching the image, and the match of the first two would prove little.
    make("c.img", "1800000000");
    EXPECT_EQ(sh("cmp " + d + "/a.img " + d + "/b.img").status, 0);
    EXPECT_NE(sh("cmp " + d + "/a.img " + d + "/c.img").status, 0);
    // File times too (FAT keeps them in UTC here: 2023-11-14 22:13:20).
    write(d + "/t.txt", "t\n");
    // The file was written just now, so the date expected below can only come from the variable
    // and not from the file's own time.
    ASSERT_EQ(sh("SOURCE_DATE_EPOCH=1700000000 $M fs put " + d + "/t.txt " + d + "/a.img:1:/t.txt").status, 0);
    EXPECT_TRUE(contains(sh("$M fs ls " + d + "/a.img:1:/t.txt").text, "2023-11-14 22:13 t.txt"));
    fs::remove_all(d);
}

TEST(ToolCli, TemporaryFilesGoToTmpdirAndAwayOnCtrlC) {
    const std::string tmp = dir() + "/tmpdir";
    fs::create_directories(tmp);
    const std::string in = dir() + "/ctrlc";
    write(in + "/stage.bin", bytes(5000, 1));
    // A sparse 3 GiB input keeps the build busy long enough to be interrupted; the 300 MiB
    // firmware file below does the same for verify. That file is deleted once it is packed,
    // because the listing after each case does not allow for it.
    ASSERT_EQ(sh("mkdir -p " + in + "/res && truncate -s 3G " + in + "/res/big.bin").status, 0);
    ASSERT_EQ(sh("truncate -s 300M " + in + "/fw.rps && $M pkg build " + in + "/small --stage " + in + "/stage.bin --917-fw " +
                 in + "/fw.rps && rm " + in + "/fw.rps").status, 0);
    struct Case {
        std::string command;  // started in the background
        std::string appears;  // a path (glob) that shows it is under way
    };
    // The demo and verify work below TMPDIR, while build writes to a hidden folder beside its
    // output, so the leftovers have to be looked for in both places.
    const Case cases[] = {
        {"$M demo --until 3600 --realtime", tmp + "/marlock-demo.*/card.img"},
        {"$M pkg verify " + in + "/small", tmp + "/marlock-verify.*/card.img"},
        {"$M pkg build " + in + "/pkg --stage " + in + "/stage.bin --resources " + in + "/res", in + "/.pkg.partial-*/resources.tar"},
    };
    for (const Case& c : cases) {
        const Out out = sh("export TMPDIR=" + tmp + "; " + c.command + " >/dev/null & P=$!; " + interrupt_when("ls " + c.appears));
        // 130 is 128 plus 2, the number of SIGINT: the status by which shells report a command
        // ended by Ctrl-C.
        EXPECT_EQ(out.status, 130) << c.command << "\n" << out.text;
        // The -A option lists hidden names too, so a partial build folder left behind would show.
        // grep removes the inputs and the small package, and nothing else may remain.
        EXPECT_EQ(sh("ls -A " + tmp + "; ls -A " + in + " | grep -v -e stage.bin -e res -e small").text, "") << c.command;
    }
    // An interrupted build must not leave a folder under the final name, where it could be taken
    // for a complete package.
    EXPECT_FALSE(fs::exists(in + "/pkg"));
    // A reader that stops reading early (SIGPIPE) is the same.
    EXPECT_EQ(sh("TMPDIR=" + tmp + " $M demo --until 0.2 | head -1").text, "-- SD card: a new card made by the firmware's make-partitions path (320 MiB)\n");
    // head exits after one line, so the demo's later output meets a closed pipe; its temporary
    // folder must be gone even so.
    EXPECT_TRUE(fs::is_empty(tmp));
    fs::remove_all(in);
}

}  // namespace
