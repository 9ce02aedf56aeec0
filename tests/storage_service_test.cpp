// The storage service end to end: the image boots on card images made by sfdisk + mkfs.exfat/mkfs.vfat
// and by `marlock sd create`'s firmware path, and a client task uses the storage API.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kelo/core/kernel.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/record.h"
#include "kelo/core/string.h"
#include "kelo/core/thread.h"
#include "sd_card.h"
#include "sim_board.h"
#include "storage.h"
#include "storage_card_tool.h"
#include "storage_i.h"

namespace {

// Boots the image with a simulated card and drives the storage service from a client task,
// checking API results and the console log. On the host, peer_image() builds a card with system
// tools and marlock_image() with the firmware's routine; open_card() opens the file, and
// boot_with_client() runs a lambda as the client. expect_client() checks that the client returned
// 0 and passes the console on. Inside the client, tests use the public calls, or
// storage_send_request() where they want the service's direct answer. Job threads with their own
// application id supply the second party for aliases, waiting opens and stray closes.
constexpr uint64_t kMiB = 1ull << 20;

// The directory is made on the first call and kept for the whole process, so image names must
// differ between tests that should not share a file. mkdtemp rewrites the X characters in place,
// which is why path is an array and not a pointer to a literal.
std::string temp_dir() {
    static std::string dir = [] {
        char path[] = "/tmp/storage_test.XXXXXX";
        const char* made = mkdtemp(path);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

// ASSERT_EQ needs a function returning void. On failure it leaves only this function; the caller
// goes on with its next command.
void sh(const std::string& command) {
    const int rc = std::system(command.c_str());
    ASSERT_EQ(rc, 0) << command;
}

// A card image laid out by sfdisk with partitions formatted by the system's mkfs tools ("exfat", "vfat").
std::string peer_image(const std::string& name, uint64_t total_mib, uint64_t p1_mib, const char* fs1, const char* fs2) {
    const std::string image = temp_dir() + "/" + name;
    const std::string part = image + ".part";
    // sfdisk counts in 512-byte sectors: 16 MiB gives 32768.
    const uint64_t p1_sectors = p1_mib * kMiB / 512;
    // The old file is removed first because truncate alone would keep the contents of an image
    // with the same name. The new one is all zeros and sparse, which the dd step below depends on.
    sh("rm -f " + image + " && truncate -s " + std::to_string(total_mib * kMiB) + " " + image);
    // Each sfdisk line is start, size, type. With a 16 MiB first partition they are "2048,32768,7"
    // and "34816,,7": the first starts at 1 MiB, and the empty size gives the second the rest of
    // the card. Both get type 7, even when one is formatted as FAT.
    sh("printf '2048,%s,7\\n%s,,7\\n' " + std::to_string(p1_sectors) + " " + std::to_string(2048 + p1_sectors) +
       " | sfdisk -q " + image + " >/dev/null");
    // The same layout in MiB. A 64 MiB card with a 16 MiB first partition gives sizes 16 and 47
    // and starts 1 and 17; 17 MiB is sector 34816, so these must stay in step with the sfdisk
    // lines.
    const uint64_t sizes[2] = {p1_mib, total_mib - 1 - p1_mib};
    const uint64_t starts[2] = {1, 1 + p1_mib};
    const char* fs[2] = {fs1, fs2};
    for (int i = 0; i < 2; ++i) {
        // mkfs takes the file system's size from the file, so the scratch file is recreated at the
        // exact partition size for both rounds.
        sh("rm -f " + part + " && truncate -s " + std::to_string(sizes[i] * kMiB) + " " + part);
        sh(std::string(std::strcmp(fs[i], "exfat") == 0 ? "mkfs.exfat " : "mkfs.vfat ") + part + " >/dev/null");
        // bs=1M makes seek count in MiB. notrunc keeps the partition table and the space behind
        // this partition, which dd would otherwise cut off; sparse skips zero blocks, which is
        // right because the target area is still zero.
        sh("dd if=" + part + " of=" + image + " bs=1M seek=" + std::to_string(starts[i]) +
           " conv=notrunc,sparse status=none");
    }
    sh("rm -f " + part);
    return image;
}

// A failed open is recorded and null is returned. boot_with_client() takes null as a board without
// a card, so the EXPECT here is what tells the two apart.
std::unique_ptr<sim::SdCard> open_card(const std::string& image, const sim::SdCardConfig& config = {}) {
    std::string error;
    std::unique_ptr<sim::SdCard> card = sim::SdCard::open_image(image, config, &error);
    EXPECT_NE(card, nullptr) << error;
    return card;
}

// Built on first use and shared by several tests. The first partition, 16 MiB of exFAT, serves
// /bkp, and the second, 47 MiB of FAT, serves /ext.
const std::string& exfat_vfat_image() {
    static const std::string image = peer_image("peer.img", 64, 16, "exfat", "vfat");
    return image;
}

const std::string& marlock_image() {
    static const std::string image = [] {
        const std::string path = temp_dir() + "/marlock.img";
        std::string error;
        // EXPECT, because ASSERT cannot be used in a lambda that returns a value.
        EXPECT_TRUE(storage_sim::create_card_image(path, 320 * kMiB, true, &error)) << error;
        return path;
    }();
    return image;
}

Storage* open_storage() { return static_cast<Storage*>(kelo_record_open(RECORD_STORAGE)); }

// True only if open, full write and close all succeed; a short write counts as failure.
bool write_file(Storage* storage, const char* path, const void* data, size_t size) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data, size) == size;
    // The close stands before the && so that it also runs after a failed open or write. The other
    // way round, a false ok would skip it.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

// A thread with an application id that runs `body` once, for the aliases and the waiting open.
struct Job {
    // A plain function pointer, so bodies are lambdas without captures; whatever they need or
    // report travels through the Job's other fields.
    void (*body)(Job*) = nullptr;
    Storage* storage = nullptr;
    const char* path = nullptr;
    bool ok = false;
    FS_Error error = FSE_OK;
    uint32_t tick = 0;
    // Set by the body so that the test can look at the other thread's file from outside.
    File* file = nullptr;
};

// The thread works on the caller's Job directly, so the Job has to live until finish_job() has
// joined the thread.
KeloThread* start_job(const char* appid, Job* job) {
    KeloThread* thread = kelo_thread_alloc_ex(
        "Job", 4096,
        [](void* context) -> int32_t {
            Job* j = static_cast<Job*>(context);
            j->body(j);
            return 0;
        },
        job);
    // The id is set before the start, so that the body's very first path is already resolved for
    // this application.
    kelo_thread_set_appid(thread, appid);
    kelo_thread_start(thread);
    return thread;
}

// Joining first makes sure that the body has finished with its Job and that the thread is no
// longer running when it is freed.
void finish_job(KeloThread* thread) {
    kelo_thread_join(thread);
    kelo_thread_free(thread);
}

// Both checks are EXPECTs, so the console is still returned and the caller's log checks run after
// a failure too.
std::string expect_client(const storage_sim::ClientRun& run) {
    EXPECT_TRUE(run.returned) << run.run.reason << "\n" << run.run.console;
    EXPECT_EQ(run.result, 0) << run.run.console;
    return run.run.console;
}

}  // namespace

TEST(StorageStartup, BothStoragesComeUpOnPeerAndFirmwareMadeCards) {
    for (const std::string& image : {exfat_vfat_image(), marlock_image()}) {
        SCOPED_TRACE(image);
        auto card = open_card(image);
        const std::string console = expect_client(storage_sim::boot_with_client(card.get(), [] {
            Storage* storage = open_storage();
            FileInfo info{};
            EXPECT_EQ(storage_common_stat(storage, "/ext", nullptr), FSE_INVALID_NAME);  // the root has no entry
            EXPECT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_OK);
            EXPECT_EQ(storage_common_stat(storage, "/ext/d", &info), FSE_OK);
            EXPECT_TRUE(file_info_is_dir(&info));
            // Succeeds although the folder was made just above, which is how it lets other tests
            // prepare folders without caring whether they exist.
            EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
            // The backup volume is read-only after start-up; reading works.
            File* dir = storage_file_alloc(storage);
            EXPECT_TRUE(storage_dir_open(dir, "/bkp"));
            // An empty directory ends on the first read: false together with FSE_NOT_EXIST marks
            // the end of a listing, not a failure. Null and 0 are passed because the entry's name
            // is not wanted.
            EXPECT_FALSE(storage_dir_read(dir, &info, nullptr, 0));
            EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
            storage_file_free(dir);
            kelo_record_close(RECORD_STORAGE);
            return 0;
        }));
        // With a good card the service logs nothing under its own tag, so any such line is taken
        // as a mount problem. The MMC line checked next is a normal part of bringing up a card.
        EXPECT_EQ(console.find("[Storage]"), std::string::npos) << console;
        EXPECT_NE(console.find("MMC init failed, trying SD card"), std::string::npos);
    }
}

TEST(StorageStartup, MissingCardLeavesBothStoragesNotReady) {
    const std::string console = expect_client(storage_sim::boot_with_client(nullptr, [] {
        Storage* storage = open_storage();
        EXPECT_EQ(storage_common_stat(storage, "/ext/x", nullptr), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/bkp/x", nullptr), FSE_NOT_READY);
        // An unknown storage is an invalid name even without a card, so the name is judged before
        // the card's state.
        EXPECT_EQ(storage_common_stat(storage, "/int/x", nullptr), FSE_INVALID_NAME);
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/a", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_READY);
        EXPECT_TRUE(storage_file_is_open(file));  // until closed or freed
        // Freed while it still counts as open: the failed open left it in that state, and the free
        // has to cope with it.
        storage_file_free(file);
        return 0;
    }));
    EXPECT_NE(console.find("SD card init failed\r\n"), std::string::npos) << console;
    EXPECT_NE(console.find("[E][Storage] \033[0mStorage bsp init failed: 1\r\n"), std::string::npos) << console;
}

TEST(StorageStartup, OldBigBackupPartitionIsRefusedAndNothingMounts) {
    // 560 MiB in total with 520 for the first partition leaves 560 - 1 - 520 = 39 for the second.
    // The backup is the oversized one.
    const std::string image = peer_image("big.img", 560, 520, "exfat", "exfat");
    auto card = open_card(image);
    const std::string console = expect_client(storage_sim::boot_with_client(card.get(), [] {
        Storage* storage = open_storage();
        EXPECT_EQ(storage_common_stat(storage, "/bkp/x", nullptr), FSE_NOT_READY);
        // The second partition has an ordinary size, but refusing the backup also keeps /ext from
        // mounting.
        EXPECT_EQ(storage_common_stat(storage, "/ext/x", nullptr), FSE_NOT_READY);
        return 0;
    }));
    // The pattern stops after "51", so the digits that follow may vary.
    EXPECT_NE(console.find("[E][Storage] \033[0mBackup partition is too big, probably old partition table, size: 51"),
              std::string::npos)
        << console;
}

TEST(StorageApi, FilesDirectoriesAndPathRules) {
    auto card = open_card(exfat_vfat_image());
    expect_client(storage_sim::boot_with_client(card.get(), [] {
        Storage* storage = open_storage();
        std::vector<uint8_t> data(200000);
        // i * 7 alone repeats every 256 bytes; adding i / 251 shifts each repeat, so a block read
        // from the wrong place does not match. For example, i = 0 gives 0, while i = 256 gives
        // 1792 + 1, stored as 1.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
        EXPECT_TRUE(write_file(storage, "/ext/long.bin", data.data(), data.size()));

        // Chunked read of 200,000 bytes (requests of 65535 x 3 and 3395).
        File* file = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(file, "/ext/long.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        std::vector<uint8_t> back(data.size() + 100);
        EXPECT_EQ(storage_file_read(file, back.data(), data.size()), data.size());
        EXPECT_EQ(std::memcmp(back.data(), data.data(), data.size()), 0);
        EXPECT_TRUE(storage_file_eof(file));
        // The end of the file: a short count with FSE_OK.
        EXPECT_TRUE(storage_file_seek(file, 199990, true));
        EXPECT_EQ(storage_file_read(file, back.data(), 100), 10u);
        EXPECT_EQ(storage_file_get_error(file), FSE_OK);
        EXPECT_TRUE(storage_file_seek(file, 0, false));
        EXPECT_EQ(storage_file_tell(file), 200000u);
        EXPECT_EQ(storage_file_size(file), 200000u);

        // The path is held: a second open at the service is refused; an exact-byte other path is not.
        File* other = storage_file_alloc(storage);
        // The request goes straight to the service because storage_file_open() waits until the
        // path is free. This thread holds the path itself, so that wait would not end.
        SAData request{};
        SAReturn result{};
        request.fopen = {other, "/ext/long.bin", FSAM_READ, FSOM_OPEN_EXISTING, kelo_thread_get_current_id()};
        storage_send_request(storage, StorageCommandFileOpen, &request, &result);
        EXPECT_FALSE(result.bool_value);
        EXPECT_EQ(storage_file_get_error(other), FSE_ALREADY_OPEN);
        // Removal is refused in the same way as a second open while any file object holds the
        // path.
        EXPECT_EQ(storage_common_remove(storage, "/ext/long.bin"), FSE_ALREADY_OPEN);
        EXPECT_FALSE(storage_file_close(other));  // never accepted: unknown to the service
        EXPECT_EQ(storage_file_get_error(other), FSE_INVALID_PARAMETER);
        EXPECT_FALSE(storage_file_open(other, "/ext/LONG.bin", FSAM_READ, FSOM_OPEN_EXISTING) &&
                     storage_file_get_error(other) == FSE_ALREADY_OPEN);
        storage_file_free(other);
        // This free also has to close the file and release its path, as no close was called.
        // Otherwise the append open below would wait on it.
        storage_file_free(file);

        // Append places the position at the end of an existing file and creates a missing one.
        file = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(file, "/ext/long.bin", FSAM_WRITE, FSOM_OPEN_APPEND));
        EXPECT_EQ(storage_file_tell(file), 200000u);
        EXPECT_TRUE(storage_file_close(file));
        EXPECT_TRUE(storage_file_open(file, "/ext/new.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
        EXPECT_EQ(storage_file_write(file, "abc", 3), 3u);
        // Truncation cuts at the current position: seeking to 1 in "abc" leaves "a", size 1.
        EXPECT_TRUE(storage_file_seek(file, 1, true));
        EXPECT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 1u);
        storage_file_free(file);
        EXPECT_EQ(storage_common_remove(storage, "/ext/long.bin"), FSE_OK);
        EXPECT_EQ(storage_common_stat(storage, "/ext/long.bin", nullptr), FSE_NOT_EXIST);

        // Existence, next free name.
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
        // A directory does not count as an existing file, even though the path is there.
        EXPECT_FALSE(storage_file_exists(storage, "/ext/d"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/d/a.txt"));
        KeloString* name = kelo_string_alloc();
        // The result is the bare name without extension. While a.txt is missing it is "a"; once
        // a.txt and a1.txt exist, the first free number gives "a2".
        storage_get_next_filename(storage, "/ext/d", "a", ".txt", name, 255);
        EXPECT_STREQ(kelo_string_get_cstr(name), "a");
        EXPECT_TRUE(write_file(storage, "/ext/d/a.txt", "1", 1));
        EXPECT_TRUE(write_file(storage, "/ext/d/a1.txt", "1", 1));
        EXPECT_TRUE(storage_file_exists(storage, "/ext/d/a.txt"));
        storage_get_next_filename(storage, "/ext/d", "a", ".txt", name, 255);
        EXPECT_STREQ(kelo_string_get_cstr(name), "a2");
        // The last argument limits the name's length. "a2" has two characters, more than the 1
        // allowed, so the plain "a" comes back although a.txt exists.
        storage_get_next_filename(storage, "/ext/d", "a", ".txt", name, 1);
        EXPECT_STREQ(kelo_string_get_cstr(name), "a");
        kelo_string_free(name);

        // Directory listing to its end; a directory and a file under the same path are refused alike.
        File* dir = storage_file_alloc(storage);
        EXPECT_TRUE(storage_dir_open(dir, "/ext/d"));
        int entries = 0;
        FileInfo info{};
        // Room for the longest name here: "a1.txt" takes 6 characters plus the terminator.
        char entry[8];
        while (storage_dir_read(dir, &info, entry, sizeof entry)) ++entries;
        EXPECT_EQ(entries, 2);
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        // The read that hits the end also clears the name buffer, so the last entry's name does
        // not linger.
        EXPECT_STREQ(entry, "");
        File* same = storage_file_alloc(storage);
        request = {};
        request.fopen = {same, "/ext/d", FSAM_READ, FSOM_OPEN_EXISTING, kelo_thread_get_current_id()};
        storage_send_request(storage, StorageCommandFileOpen, &request, &result);
        EXPECT_EQ(storage_file_get_error(same), FSE_ALREADY_OPEN);
        storage_file_free(same);
        storage_file_free(dir);

        // Names from outside with a control character are refused; the file their first part names is
        // neither removed nor overwritten.
        EXPECT_TRUE(write_file(storage, "/ext/d/small.txt", "keep", 4));
        EXPECT_EQ(storage_common_remove(storage, "/ext/d/small.txt\tx"), FSE_INVALID_NAME);
        file = storage_file_alloc(storage);
        // The hex escape ends at "j", which is not a hex digit, so the control character is
        // followed by "junk". CREATE_ALWAYS would empty small.txt if the name were cut at that
        // character.
        EXPECT_FALSE(storage_file_open(file, "/ext/d/small.txt\x01junk", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_NAME);
        storage_file_free(file);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/d\x1f"), FSE_INVALID_NAME);
        FileInfo small{};
        EXPECT_EQ(storage_common_stat(storage, "/ext/d/small.txt", &small), FSE_OK);
        // Still the 4 bytes of "keep", so neither refused call touched the file.
        EXPECT_EQ(small.size, 4u);
        EXPECT_EQ(storage_common_remove(storage, "/ext/d/small.txt"), FSE_OK);

        // Path classification.
        EXPECT_EQ(storage_common_stat(storage, "/extra", nullptr), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_stat(storage, "/EXT/d", nullptr), FSE_INVALID_NAME);
        // The columns are two paths, whether b may lie below a, and the expected answer. Below the
        // storage name, case is ignored, and trailing slashes do not count in the fourth row. With
        // subdir set, /ext/DIR/sub belongs to /ext/dir. The row with /EXT expects false: it
        // differs from the one after it in the storage name's case and a final slash.
        struct {
            const char* a;
            const char* b;
            bool subdir;
            bool equal;
        } const cases[] = {
            {"/ext/Foo", "/ext/foo", false, true},
            {"/ext/dir", "/EXT/DIR/sub/", true, false},
            {"/ext/dir", "/ext/DIR/sub", true, true},
            {"/ext/dir//", "/ext/dir", false, true},
            {"/ext/dir", "/bkp/dir", false, false},
        };
        for (const auto& c : cases) {
            request = {};
            request.cequivpath = {c.a, c.b, c.subdir, kelo_thread_get_current_id()};
            storage_send_request(storage, StorageCommandCommonEquivalentPath, &request, &result);
            EXPECT_EQ(result.bool_value, c.equal) << c.a << " " << c.b;
        }
        // A value without a text of its own gets the general one.
        EXPECT_STREQ(storage_error_get_desc(static_cast<FS_Error>(42)), "unknown error");
        EXPECT_STREQ(storage_error_get_desc(FSE_ALREADY_OPEN), "file is already open");
        kelo_record_close(RECORD_STORAGE);
        return 0;
    }));
}

TEST(StorageApi, AliasesFollowTheApplicationOfTheCallingThread) {
    auto card = open_card(exfat_vfat_image());
    expect_client(storage_sim::boot_with_client(card.get(), [] {
        Storage* storage = open_storage();
        // Parents are made before children, one level per call.
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/apps_assets"));
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/apps_assets/updater"));
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/apps_assets/updater/images"));
        EXPECT_TRUE(write_file(storage, "/ext/apps_assets/updater/images/a.bin", "img", 3));

        Job data{};
        data.storage = storage;
        data.body = [](Job* j) { j->ok = write_file(j->storage, "/data/config.json", "{}", 2); };
        finish_job(start_job("back_display", &data));
        EXPECT_TRUE(data.ok);
        // Checked through the full path, since /data means a different folder for this thread than
        // for the job.
        EXPECT_TRUE(storage_file_exists(storage, "/ext/apps_data/back_display/config.json"));

        Job assets{};
        assets.storage = storage;
        assets.body = [](Job* j) {
            File* file = storage_file_alloc(j->storage);
            // Zero-filled and one byte longer than the read, so the three bytes are terminated for
            // strcmp.
            char text[4] = {};
            j->ok = storage_file_open(file, "/assets/images/a.bin", FSAM_READ, FSOM_OPEN_EXISTING) &&
                    storage_file_read(file, text, 3) == 3 && std::strcmp(text, "img") == 0;
            storage_file_free(file);
            // /data of this application: the folder is made on the first open.
            KeloString* path = kelo_string_alloc_set_str("/data/x");
            SAData request{};
            // The service rewrites the string in place, and the thread id tells it whose
            // application folder to use. No result is needed, so null is passed for it.
            request.cresolvepath = {path, kelo_thread_get_current_id()};
            storage_send_request(j->storage, StorageCommandCommonResolvePath, &request, nullptr);
            j->ok = j->ok && kelo_string_cmp_str(path, "/ext/apps_data/updater/x") == 0;
            kelo_string_free(path);
        };
        // Has to run before the job: it shows that the folder seen afterwards was made while the
        // job ran, which only resolves a /data path and opens no file there.
        EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data/updater", nullptr), FSE_NOT_EXIST);
        finish_job(start_job("updater", &assets));
        EXPECT_TRUE(assets.ok);
        EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data/updater", nullptr), FSE_OK);
        // The client task has no application: "system".
        EXPECT_TRUE(write_file(storage, "/data/s.txt", "s", 1));
        EXPECT_TRUE(storage_file_exists(storage, "/ext/apps_data/system/s.txt"));
        return 0;
    }));
}

TEST(StorageApi, OpenWaitsWhileAnotherThreadHoldsThePath) {
    auto card = open_card(exfat_vfat_image());
    expect_client(storage_sim::boot_with_client(card.get(), [] {
        Storage* storage = open_storage();
        EXPECT_TRUE(write_file(storage, "/ext/held.txt", "x", 1));
        File* held = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(held, "/ext/held.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        Job waiter{};
        waiter.storage = storage;
        waiter.body = [](Job* j) {
            File* file = storage_file_alloc(j->storage);
            j->ok = storage_file_open(file, "/ext/held.txt", FSAM_READ, FSOM_OPEN_EXISTING);
            j->tick = kelo_get_tick();
            storage_file_free(file);
        };
        KeloThread* thread = start_job("waiter", &waiter);  // runs above us until its open blocks
        // Still false because the waiter's open has not returned, not because it failed.
        EXPECT_FALSE(waiter.ok);
        kelo_delay_ms(100);
        EXPECT_FALSE(waiter.ok);
        // Any close wakes the waiter; it retries, is refused again and waits on.
        EXPECT_TRUE(write_file(storage, "/ext/other.txt", "y", 1));
        // write_file() closed a different path, so the waiter was woken without being able to get
        // its own.
        EXPECT_FALSE(waiter.ok);
        // Taken before the close, so a waiter tick at or after it shows that the open returned no
        // earlier than the release.
        const uint32_t closed_at = kelo_get_tick();
        EXPECT_TRUE(storage_file_close(held));
        finish_job(thread);
        EXPECT_TRUE(waiter.ok);
        EXPECT_GE(waiter.tick, closed_at);
        storage_file_free(held);
        return 0;
    }));
}

// The close the API requires after every open attempt, and a second close, must never reach the file
// that another thread opened meanwhile, even when its tracking entry took the freed entry's address.
TEST(StorageApi, ACloseNeverShutsAnotherThreadsFile) {
    auto card = open_card(marlock_image());
    expect_client(storage_sim::boot_with_client(card.get(), [] {
        struct Case {
            const char* name;
            const char* refused_path;  // null: the file is simply closed twice
            FS_AccessMode mode;
            FS_Error refusal;
        } const cases[] = {
            {"double close", nullptr, FSAM_READ, FSE_OK},
            {"open refused: invalid name", "/int/x", FSAM_READ, FSE_INVALID_NAME},
            {"open refused: denied", "/bkp/x", FSAM_WRITE, FSE_DENIED},
        };
        // The other thread's steps, each started by a bit of `step` and acknowledged on `done`.
        static KeloEventFlag* step;
        static KeloEventFlag* done;
        step = kelo_event_flag_alloc();
        done = kelo_event_flag_alloc();
        // Starts one step and blocks until the other thread reports the same bit, so the steps run
        // strictly in turn. The bits are used again for the next case, which relies on the wait
        // clearing them.
        auto run_step = [](uint32_t bit) {
            kelo_event_flag_set(step, bit);
            kelo_event_flag_wait(done, bit, KeloFlagWaitAny, KeloWaitForever);
        };
        Storage* storage = open_storage();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Everything the other thread needs is allocated before our file is opened, so that its
            // tracking entry lands where ours was.
            Job other{};
            other.storage = storage;
            other.body = [](Job* j) {
                j->file = storage_file_alloc(j->storage);
                kelo_event_flag_wait(step, 1, KeloFlagWaitAny, KeloWaitForever);
                j->ok = storage_file_open(j->file, "/ext/theirs.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
                kelo_event_flag_set(done, 1);
                kelo_event_flag_wait(step, 2, KeloFlagWaitAny, KeloWaitForever);
                j->ok = j->ok && storage_file_write(j->file, "abc", 3) == 3 &&
                        storage_file_get_error(j->file) == FSE_OK && storage_file_close(j->file);
                storage_file_free(j->file);
                kelo_event_flag_set(done, 2);
            };
            // The new thread must have allocated its File and be waiting for step 1 before our
            // file is opened; otherwise its allocation could take the address that the test wants
            // reused.
            KeloThread* thread = start_job("other", &other);

            File* mine = storage_file_alloc(storage);
            EXPECT_TRUE(storage_file_open(mine, "/ext/mine.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            // Kept because the refused open below may change the id in our File.
            const uint32_t first_id = mine->file_id;
            EXPECT_TRUE(storage_file_close(mine));
            if (c.refused_path != nullptr) {
                EXPECT_FALSE(storage_file_open(mine, c.refused_path, c.mode, FSOM_CREATE_ALWAYS));
                EXPECT_EQ(storage_file_get_error(mine), c.refusal);
            }
            run_step(1);
            EXPECT_TRUE(other.ok);
            // The condition that gives the test its meaning: our old id now names the other
            // thread's file. With a different address, a stale close could do no harm and the
            // checks below would prove nothing.
            EXPECT_EQ(other.file->file_id, first_id);  // the freed entry's address serves the new open

            EXPECT_FALSE(storage_file_close(mine));
            EXPECT_EQ(storage_file_get_error(mine), FSE_INVALID_PARAMETER);
            storage_file_free(mine);

            // The other thread writes, checks its error and closes only now, after our stray
            // close. All three must work, which they could not if that close had reached its file.
            run_step(2);
            EXPECT_TRUE(other.ok);
            finish_job(thread);
            // Removal needs the path to be free, so this also confirms that the other thread's
            // close was carried out.
            EXPECT_EQ(storage_common_remove(storage, "/ext/theirs.txt"), FSE_OK);
        }
        kelo_event_flag_free(step);
        kelo_event_flag_free(done);
        return 0;
    }));
}

TEST(StorageApi, BackupIsReadOnlyAndMakePartitionsNeedsItWritable) {
    auto card = open_card(marlock_image());
    expect_client(storage_sim::boot_with_client(card.get(), [] {
        Storage* storage = open_storage();
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/bkp/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_free(file);
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/d"), FSE_DENIED);
        // Nothing of that name exists, as the stat below shows, yet the answer is FSE_DENIED: the
        // read-only state is checked before the path is looked up.
        EXPECT_EQ(storage_common_remove(storage, "/bkp/d"), FSE_DENIED);
        EXPECT_EQ(storage_common_stat(storage, "/bkp/d", nullptr), FSE_NOT_EXIST);

        uint64_t total = 0, free = 0;
        bool read_only = false;
        SAData request{};
        SAReturn result{};
        request.cfsinfo = {"/bkp", &total, &free, &read_only, kelo_thread_get_current_id()};
        storage_send_request(storage, StorageCommandCommonFSInfo, &request, &result);
        EXPECT_EQ(result.error_value, FSE_OK);
        EXPECT_TRUE(read_only);
        // The backup partition is 256 MiB at most; the lower bound leaves up to 6 MiB for the file
        // system's own structures.
        EXPECT_GT(total, 250 * kMiB);
        EXPECT_LE(total, 256 * kMiB);

        SDInfo info{};
        request = {};
        request.sdinfo = {"/ext", &info, kelo_thread_get_current_id()};
        storage_send_request(storage, StorageCommandSDInfo, &request, &result);
        EXPECT_EQ(result.error_value, FSE_OK);
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        EXPECT_EQ(info.sector_size, 512);
        EXPECT_STREQ(info.product_name, "SC16G");
        EXPECT_EQ(info.manufacturing_year, 2024);
        EXPECT_GT(info.kb_total, 0u);

        // The request stamps the storage with the RTC: 2025-01-01 plus the seconds of this run.
        uint32_t stamp = 0;
        request = {};
        request.ctimestamp = {"/ext", &stamp, kelo_thread_get_current_id()};
        storage_send_request(storage, StorageCommandCommonTimestamp, &request, &result);
        EXPECT_GE(stamp, 1735689600u);
        EXPECT_LT(stamp, 1735689600u + 60);

        request = {};
        // Partitioning concerns the whole card, so its path is "/". That is denied while the
        // backup is read-only, whereas "/ext" is an invalid name in the same state: the path is
        // checked first.
        request.path = {"/", kelo_thread_get_current_id()};
        storage_send_request(storage, StorageCommandSDMakePartitions, &request, &result);
        EXPECT_EQ(result.error_value, FSE_DENIED);
        request.path = {"/ext", kelo_thread_get_current_id()};
        storage_send_request(storage, StorageCommandSDMakePartitions, &request, &result);
        EXPECT_EQ(result.error_value, FSE_INVALID_NAME);
        request = {};
        request.readonly = {false};
        storage_send_request(storage, StorageCommandBackupReadOnly, &request, &result);
        EXPECT_TRUE(result.bool_value);
        // Shows that the backup accepts changes now, and leaves a folder whose absence is checked
        // at the end.
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/d"), FSE_OK);
        request = {};
        request.path = {"/", kelo_thread_get_current_id()};
        storage_send_request(storage, StorageCommandSDMakePartitions, &request, &result);
        EXPECT_EQ(result.error_value, FSE_OK);
        // Formatting one volume labels it and mounts it again.
        request.path = {"/bkp", kelo_thread_get_current_id()};
        storage_send_request(storage, StorageCommandSDFormat, &request, &result);
        EXPECT_EQ(result.error_value, FSE_OK);
        request = {};
        request.sdinfo = {"/bkp", &info, kelo_thread_get_current_id()};
        storage_send_request(storage, StorageCommandSDInfo, &request, &result);
        EXPECT_STREQ(info.label, "MARLOCK SD");  // FAT labels are upper case
        EXPECT_EQ(storage_common_stat(storage, "/bkp/d", nullptr), FSE_NOT_EXIST);  // a new file system
        return 0;
    }));
}

// A card fault in the middle of a file: the write reports a short count and an error, never success,
// and the card stays not ready until it is brought up again.
TEST(StorageFaults, CardFailureMidFileIsAnError) {
    struct Case {
        const char* name;
        // Called from inside the client once the file is open, so fault positions are counted from
        // the commands already sent.
        void (*arm)(sim::SdCard*);
        FS_Error error;
        const char* log;
    } const cases[] = {
        {"write CRC error", [](sim::SdCard* c) { c->config().fail_write_at = static_cast<int64_t>(c->stats().write_commands) + 3; },
         FSE_INTERNAL, "DMA operation error 0x00000002"},
        {"write timeout", [](sim::SdCard* c) {
             // The same position as in the CRC case: with 40 write commands so far, number 43
             // fails. The extra switch turns the failure into a timeout.
             c->config().fail_write_at = static_cast<int64_t>(c->stats().write_commands) + 3;
             c->config().timeout_faults = true;
         },
         FSE_INTERNAL, "DMA operation error 0x00000008 for"},  // the controller's data timer runs out
        {"card dies", [](sim::SdCard* c) { c->config().die_at = static_cast<int64_t>(c->stats().read_commands + c->stats().write_commands) + 3; },
         FSE_INTERNAL, "sdmmc_write_blocks_dma call failed for"},
        {"card removed",
         [](sim::SdCard* c) {
             const uint64_t at = c->stats().write_commands + 3;
             // at is captured by value, since the hook fires long after this function has
             // returned. Using >= rather than == also covers every later write.
             c->config().on_command = [c, at](bool write, uint64_t, uint32_t, uint64_t n) {
                 if (write && n >= at) c->remove();
             };
         },
         FSE_INTERNAL, "sdmmc_write_blocks_dma failed with error 0x00000004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built again for each case: peer_image() deletes the old file, so no case starts on a
        // card left damaged by the one before.
        const std::string image = peer_image("fault.img", 64, 16, "exfat", "exfat");
        auto card = open_card(image);
        sim::SdCard* raw = card.get();
        // The client lambda captures nothing, so the current case and card reach it through
        // statics, set just before the boot.
        static const Case* current;
        static sim::SdCard* faulty;
        current = &c;
        faulty = raw;
        const std::string console = expect_client(storage_sim::boot_with_client(raw, [] {
            Storage* storage = open_storage();
            File* file = storage_file_alloc(storage);
            EXPECT_TRUE(storage_file_open(file, "/ext/f.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            // Large enough to need several write commands, so that the third one falls in the
            // middle of the data.
            std::vector<uint8_t> data(300000, 0xA5);
            // Armed after the open, so that the writes for creating the file are not the ones that
            // fail.
            current->arm(faulty);
            const size_t written = storage_file_write(file, data.data(), data.size());
            EXPECT_LT(written, data.size());
            EXPECT_EQ(storage_file_get_error(file), current->error);
            // The close has to be called even now, but it must report failure too, because the
            // data did not all reach the card.
            EXPECT_FALSE(storage_file_close(file));
            storage_file_free(file);
            // Holds for all four cases, including the CRC error, where the card itself is still in
            // place.
            EXPECT_EQ(storage_common_stat(storage, "/ext/f.bin", nullptr), FSE_NOT_READY);
            return 0;
        }));
        EXPECT_NE(console.find(c.log), std::string::npos) << console;
    }
}
