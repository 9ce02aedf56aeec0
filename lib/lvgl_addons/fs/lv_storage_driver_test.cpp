// The storage driver on the image booted over a virtual card: paths with and without "C:", the
// open modes, reads, writes, the three seeks and tell, directories.
#include <gtest/gtest.h>

#include <algorithm>

#include "kelo/core/kernel.h"
#include "lv_storage_driver.h"
#include "lvgl.h"
#include "toolbox_test_support.h"

namespace {

using toolbox_test::Bytes;

uint32_t tick() { return kelo_get_tick(); }

void start_lvgl() {
    lv_init();
    lv_tick_set_cb(tick);
    lv_storage_driver_init();
}

TEST(LvStorageDriver, FilesThroughDriveC) {
    auto card = toolbox_test::fresh_card();
    toolbox_test::run_on_card(card.get(), [] {
        start_lvgl();
        EXPECT_TRUE(toolbox_test::write_file("/ext/hundred.bin", toolbox_test::pattern(100, 7)));
        char letters[4];
        EXPECT_STREQ(lv_fs_get_letters(letters), "C");

        // A plain storage path and a "C:" path name the same file.
        for (const char* path : {"/ext/hundred.bin", "C:/ext/hundred.bin"}) {
            lv_fs_file_t f;
            EXPECT_EQ(lv_fs_open(&f, path, LV_FS_MODE_RD), LV_FS_RES_OK) << path;
            uint8_t buf[128];
            uint32_t n = 0;
            EXPECT_EQ(lv_fs_read(&f, buf, sizeof buf, &n), LV_FS_RES_OK);
            EXPECT_EQ(n, 100u);
            EXPECT_EQ(Bytes(buf, buf + 100), toolbox_test::pattern(100, 7));
            // Seeks: from the end by 10 -> 90; by 200 -> 0; relative; tell.
            uint32_t pos = 0;
            EXPECT_EQ(lv_fs_seek(&f, 10, LV_FS_SEEK_END), LV_FS_RES_OK);
            EXPECT_EQ(lv_fs_tell(&f, &pos), LV_FS_RES_OK);
            EXPECT_EQ(pos, 90u);
            EXPECT_EQ(lv_fs_seek(&f, 200, LV_FS_SEEK_END), LV_FS_RES_OK);
            lv_fs_tell(&f, &pos);
            EXPECT_EQ(pos, 0u);
            EXPECT_EQ(lv_fs_seek(&f, 30, LV_FS_SEEK_SET), LV_FS_RES_OK);
            EXPECT_EQ(lv_fs_seek(&f, 5, LV_FS_SEEK_CUR), LV_FS_RES_OK);
            lv_fs_tell(&f, &pos);
            EXPECT_EQ(pos, 35u);
            EXPECT_EQ(lv_fs_read(&f, buf, 4, &n), LV_FS_RES_OK);
            const Bytes all = toolbox_test::pattern(100, 7);
            EXPECT_EQ(Bytes(buf, buf + 4), Bytes(all.begin() + 35, all.begin() + 39));
            // A read mode file refuses writes: the count says so, the result stays OK.
            EXPECT_EQ(lv_fs_write(&f, "x", 1, &n), LV_FS_RES_OK);
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
        }

        // Write mode opens existing files only (read and write access).
        lv_fs_file_t f;
        EXPECT_NE(lv_fs_open(&f, "/ext/missing.bin", LV_FS_MODE_WR), LV_FS_RES_OK);
        EXPECT_NE(lv_fs_open(&f, "/ext/missing.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        EXPECT_EQ(toolbox_test::exists("/ext/missing.bin"), false);
        EXPECT_EQ(lv_fs_open(&f, "/ext/hundred.bin", (lv_fs_mode_t)(LV_FS_MODE_WR | LV_FS_MODE_RD)), LV_FS_RES_OK);
        uint32_t n = 0;
        EXPECT_EQ(lv_fs_seek(&f, 98, LV_FS_SEEK_SET), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_write(&f, "abcd", 4, &n), LV_FS_RES_OK);
        EXPECT_EQ(n, 4u);
        uint8_t back[2];
        EXPECT_EQ(lv_fs_seek(&f, 2, LV_FS_SEEK_END), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_read(&f, back, 2, &n), LV_FS_RES_OK);
        EXPECT_EQ(std::string((char*)back, 2), "cd");
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
        EXPECT_EQ(toolbox_test::read_file("/ext/hundred.bin").size(), 102u);

        // Another drive letter has no driver.
        EXPECT_EQ(lv_fs_open(&f, "D:/ext/hundred.bin", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
        return 0;
    });
}

TEST(LvStorageDriver, Directories) {
    auto card = toolbox_test::fresh_card();
    toolbox_test::run_on_card(card.get(), [] {
        start_lvgl();
        EXPECT_TRUE(storage_simply_mkdir(toolbox_test::storage(), "/ext/d"));
        EXPECT_TRUE(storage_simply_mkdir(toolbox_test::storage(), "/ext/d/sub"));
        EXPECT_TRUE(toolbox_test::write_file("/ext/d/a.txt", std::string("a")));
        lv_fs_dir_t d;
        EXPECT_EQ(lv_fs_dir_open(&d, "/ext/d"), LV_FS_RES_OK);
        std::vector<std::string> names;
        char fn[64];
        for (int i = 0; i < 10; i++) {
            EXPECT_EQ(lv_fs_dir_read(&d, fn, sizeof fn), LV_FS_RES_OK);
            if (fn[0] == '\0') break;  // the end
            names.push_back(fn);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub"}));  // no prefix marks folders
        EXPECT_EQ(lv_fs_dir_close(&d), LV_FS_RES_OK);
        EXPECT_NE(lv_fs_dir_open(&d, "/ext/nope"), LV_FS_RES_OK);
        return 0;
    });
}

}  // namespace
