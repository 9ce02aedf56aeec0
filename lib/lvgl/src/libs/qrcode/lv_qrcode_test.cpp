// The QR code object: what the back display shows is read back by zbarimg; data that cannot fit
// leaves a blank square.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "lvgl_test.h"

namespace {

// The L8 frame as a PGM picture scaled up 4 times (zbarimg reads it).
void write_pgm(const std::string& path, const lvgl_test::TestDisplay* td, int32_t w, int32_t h) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << w * 4 << " " << h * 4 << "\n255\n";
    for (int32_t y = 0; y < h * 4; y++) {
        for (int32_t x = 0; x < w * 4; x++) out.put((char)td->px(x / 4, y / 4)[0]);
    }
}

TEST(LvQrcode, ZbarimgReadsWhatTheDisplayShows) {
    const std::string data = "https://marlock.example/update?device=42&code=7";
    std::string dir = ::testing::TempDir() + "lv_qrcode_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const auto run = lvgl_test::run([&] {
        auto* td = lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* scr = lv_display_get_screen_active(td->disp);
        lv_obj_set_style_bg_color(scr, lv_color_white(), 0);
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        lv_obj_t* qr = lv_qrcode_create(scr);
        lv_qrcode_set_size(qr, 70);
        EXPECT_EQ(lv_qrcode_set_data(qr, data.c_str()), LV_RESULT_OK);
        lv_obj_set_pos(qr, 45, 5);
        lv_refr_now(td->disp);
        lv_obj_update_layout(qr);
        EXPECT_EQ(lv_obj_get_width(qr), 70);
        write_pgm(dir + "/qr.pgm", td, 160, 80);
        // Too much data for the pixels: no code, a light square, a warning.
        lv_qrcode_set_size(qr, 20);
        EXPECT_EQ(lv_qrcode_set_data(qr, data.c_str()), LV_RESULT_INVALID);
        lv_refr_now(td->disp);
        for (int32_t y = 5; y < 25; y++) {
            for (int32_t x = 45; x < 65; x++) EXPECT_EQ(td->px(x, y)[0], 0xFF);
        }
        EXPECT_TRUE(lvgl_test::log_has("needs at least"));
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    std::string out;
    EXPECT_EQ(lvgl_test::run_command("echo; zbarimg --raw -q " + dir + "/qr.pgm", &out), 0) << out;
    // zbarimg may add notes of its own (on standard error); the decoded text is one line of them.
    EXPECT_NE(out.find("\n" + data + "\n"), std::string::npos) << out;
}

}  // namespace
