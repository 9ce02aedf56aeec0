// Image decoding: PNG files of every colour type decode to what PIL decodes; binary images made by
// `marlock asset image` from a PNG draw what PIL decodes from that PNG; broken files leave no source
// and a warning; a file is decoded once, when it is set.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lvgl_test.h"

namespace {

using lvgl_test::Files;

// mkdtemp replaces the XXXXXX in place and returns the same characters, hence the writable local
// string; the result is copied out before that string goes away.
std::string temp_dir() {
    std::string dir = ::testing::TempDir() + "lv_image_decoder_XXXXXX";
    return mkdtemp(dir.data());
}

// Straight RGBA from a decoded ARGB8888 buffer (stored B, G, R, A).
std::vector<uint8_t> rgba_of(const lv_draw_buf_t* buf) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < buf->header.h; y++) {
        // Rows are found through the stride, so padding at the end of a row would not reach the
        // result.
        const uint8_t* p = buf->data + y * buf->header.stride;
        for (uint32_t x = 0; x < buf->header.w; x++, p += 4) out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
    return out;
}

// The script writes, for each name, a PNG and an .rgba file with the expected pixels. The PNGs are
// served from a memory-backed drive, and the decoded buffer must match the expected bytes exactly,
// without tolerance.
TEST(LvImageDecoder, PngDecodesToWhatPilDecodes) {
    const std::string dir = temp_dir();
    std::string out;
    ASSERT_EQ(lvgl_test::run_command("/usr/bin/python3 " LV_TEST_DIR "/make_pngs.py " + dir, &out), 0) << out;
    static Files files;
    // The map is static and would keep its entries if the test ran again in the same process.
    files.clear();
    const char* names[] = {"rgba", "rgb", "grey", "grey_alpha", "palette", "one_bit", "interlaced"};
    for (const char* n : names) files[std::string("/") + n + ".png"] = lvgl_test::read_host_file(dir + "/" + n + ".png");
    const auto run = lvgl_test::run([&] {
        lvgl_test::mount_files('M', &files);
        for (const char* n : names) {
            const std::string path = std::string("M:/") + n + ".png";
            lv_image_header_t header;
            // This decodes and closes the image once already, so the open below also shows that
            // the same path can be decoded a second time.
            EXPECT_EQ(lv_image_decoder_get_info(path.c_str(), &header), LV_RESULT_OK) << n;
            EXPECT_EQ(header.w, 13u);
            EXPECT_EQ(header.h, 9u);
            lv_image_decoder_dsc_t dsc;
            if (lv_image_decoder_open(&dsc, path.c_str(), nullptr) != LV_RESULT_OK) {
                ADD_FAILURE() << n << ": " << dsc.error_msg;
                // Nothing was decoded, so the pixel checks are skipped and the next image still
                // gets its turn.
                continue;
            }
            EXPECT_EQ(dsc.decoded->header.cf, LV_COLOR_FORMAT_ARGB8888);
            EXPECT_EQ(rgba_of(dsc.decoded), lvgl_test::read_host_file(dir + "/" + n + ".rgba")) << n;
            lv_image_decoder_close(&dsc);
        }
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

// Converts one RGBA picture to six formats, draws each through an image widget, and compares the
// display with what that format can still express of the source.
TEST(LvImageDecoder, BinaryImagesDrawWhatPilDecodes) {
    const std::string dir = temp_dir();
    std::string out;
    ASSERT_EQ(lvgl_test::run_command("/usr/bin/python3 " LV_TEST_DIR "/make_pngs.py " + dir, &out), 0) << out;
    const char* formats[] = {"RGB888", "ARGB8888", "XRGB8888", "L8", "A8", "RGB565"};
    static Files files;
    files.clear();
    for (const char* f : formats) {
        const std::string bin = dir + "/" + f + ".bin";
        ASSERT_EQ(lvgl_test::run_command(std::string(MARLOCK_BIN) + " asset image " + dir + "/rgba.png " + bin +
                                             " --format " + f, &out), 0) << out;
        files[std::string("/") + f + ".bin"] = lvgl_test::read_host_file(bin);
    }
    const std::vector<uint8_t> ref = lvgl_test::read_host_file(dir + "/rgba.rgba");
    const auto run = lvgl_test::run([&] {
        lvgl_test::mount_files('M', &files);
        // Larger than the 13 x 9 picture, so all of it is visible, and with 8 bits per channel, so
        // the display adds no colour loss of its own.
        auto* td = lvgl_test::make_display(16, 12, LV_COLOR_FORMAT_XRGB8888);
        lv_obj_t* scr = lv_display_get_screen_active(td->disp);
        // Over opaque black a blended channel is simply colour times alpha, which keeps the
        // expected values easy to work out.
        lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        lv_obj_t* img = lv_image_create(scr);
        // A8 images take the recolour as their colour.
        lv_obj_set_style_image_recolor(img, lv_color_white(), 0);
        for (const char* f : formats) {
            const std::string fmt = f;
            lv_image_set_src(img, (std::string("M:/") + f + ".bin").c_str());
            if (lv_image_get_src(img) == nullptr) {
                ADD_FAILURE() << f << " did not decode";
                continue;
            }
            // Draws at once, so the pixels read below belong to the format just set.
            lv_refr_now(td->disp);
            for (uint32_t y = 0; y < 9; y++) {
                for (uint32_t x = 0; x < 13; x++) {
                    // The reference is tightly packed with 4 bytes per pixel: x = 2, y = 1 starts
                    // at (13 + 2) * 4 = 60.
                    const uint8_t* s = &ref[(y * 13 + x) * 4];
                    const uint8_t* p = td->px((int32_t)x, (int32_t)y);
                    // What the picture shows over black in this format.
                    const bool alpha = fmt == "ARGB8888" || fmt == "A8";
                    // Formats with alpha are blended over black with rounding: 200 at alpha 128
                    // gives (25600 + 127) / 255 = 100. The others carry no alpha, so the stored
                    // colour is expected as it is.
                    auto over = [&](uint32_t c) { return alpha ? (c * s[3] + 127) / 255 : c; };
                    uint32_t r = s[0], g = s[1], b = s[2];
                    if (fmt == "L8") r = g = b = lv_color_luminance(lv_color_make(s[0], s[1], s[2]));
                    // A8 keeps only the alpha; its colour is the white recolour set above.
                    if (fmt == "A8") r = g = b = 255;
                    // RGB565 keeps 5 bits of red and blue, so dropping the low 3 bits can shift a
                    // channel by up to 7. The other formats are allowed a rounding difference of
                    // 1.
                    const int tol = fmt == "RGB565" ? 8 : 1;
                    // Display pixels are stored B, G, R, while the reference is R, G, B, A, so the
                    // indexes run in opposite directions.
                    EXPECT_NEAR(p[2], over(r), tol) << f << " " << x << "," << y;
                    EXPECT_NEAR(p[1], over(g), tol) << f << " " << x << "," << y;
                    EXPECT_NEAR(p[0], over(b), tol) << f << " " << x << "," << y;
                }
            }
        }
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

// Builds a binary image by hand: the 12-byte header with its 16-bit fields low byte first, then
// `data` bytes of 0x55. The stride is that of 3-byte pixels whatever cf says; a width of 4000
// gives 12000, stored as 0xE0, 0x2E. The payload length is independent of the header, so files can
// be made too short on purpose.
std::vector<uint8_t> bin(uint8_t magic, uint8_t cf, uint16_t flags, uint16_t w, uint16_t h, size_t data) {
    const uint16_t stride = (uint16_t)(w * 3);
    std::vector<uint8_t> b = {magic, cf, (uint8_t)flags, (uint8_t)(flags >> 8), (uint8_t)w, (uint8_t)(w >> 8),
                              (uint8_t)h, (uint8_t)(h >> 8), (uint8_t)stride, (uint8_t)(stride >> 8), 0, 0};
    b.resize(12 + data, 0x55);
    return b;
}

// The binary cases each break one property of the good 4 x 4 file, whose payload is 4 * 3 * 4 = 48
// bytes, so that each reaches a different refusal.
TEST(LvImageDecoder, BadFilesLeaveNoSourceAndAWarning) {
    static Files files;
    files.clear();
    files["/good.bin"] = bin(0x19, LV_COLOR_FORMAT_RGB888, 0, 4, 4, 48);
    files["/magic.bin"] = bin(0x18, LV_COLOR_FORMAT_RGB888, 0, 4, 4, 48);
    files["/format.bin"] = bin(0x19, 0x30, 0, 4, 4, 48);
    files["/compressed.bin"] = bin(0x19, LV_COLOR_FORMAT_RGB888, LV_IMAGE_FLAGS_COMPRESSED, 4, 4, 48);
    // One byte less than the 48 the header calls for; the header passes and the read of the pixels
    // fails.
    files["/short.bin"] = bin(0x19, LV_COLOR_FORMAT_RGB888, 0, 4, 4, 47);
    // The magic is right but only 4 of the 12 header bytes exist, so the length test must answer
    // first.
    files["/header.bin"] = std::vector<uint8_t>{0x19, 0x0F, 0, 0};
    // The size is refused from the header alone, before the missing pixels could matter.
    files["/huge.bin"] = bin(0x19, LV_COLOR_FORMAT_RGB888, 0, 4000, 4000, 16);
    // A PNG signature and a complete IHDR chunk for a 4 x 4 image; the data stops two bytes into
    // the next chunk's length.
    files["/cut.png"] = std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                             0, 0, 0, 4, 0, 0, 0, 4, 8, 6, 0, 0, 0, 1, 2, 3, 4, 0, 0};
    struct Case {
        const char* path;
        const char* reason;
    };
    // Each reason is a fragment expected in the log. For the cut PNG only the path is looked for,
    // which leaves the wording of the PNG decoder's message open.
    const Case cases[] = {{"M:/magic.bin", "bad magic"},
                          {"M:/format.bin", "unknown colour format"},
                          {"M:/compressed.bin", "compressed"},
                          {"M:/short.bin", "shorter than its header"},
                          {"M:/header.bin", "shorter than an image header"},
                          {"M:/huge.bin", "too large"},
                          {"M:/cut.png", "M:/cut.png"},
                          {"M:/missing.png", "cannot open"}};
    const auto run = lvgl_test::run([&] {
        lvgl_test::mount_files('M', &files);
        lvgl_test::make_display(16, 16, LV_COLOR_FORMAT_L8);
        lv_obj_t* img = lv_image_create(lv_display_get_screen_active(lv_display_get_default()));
        for (const Case& c : cases) {
            // Setting a good image first means the empty source afterwards must come from the bad
            // file, not from the previous case.
            lv_image_set_src(img, "M:/good.bin");
            EXPECT_NE(lv_image_get_src(img), nullptr);
            lv_image_set_src(img, c.path);
            EXPECT_EQ(lv_image_get_src(img), nullptr) << c.path;
            // The width is computed by the layout, so it has to be brought up to date before it is
            // read.
            lv_obj_update_layout(img);
            EXPECT_EQ(lv_obj_get_width(img), 0) << c.path;
            EXPECT_TRUE(lvgl_test::log_has(c.reason)) << c.path << " wants a warning with '" << c.reason << "'";
            EXPECT_TRUE(lvgl_test::log_has(std::string("[Warn]"))) << c.path;
            // Failed opens must close the file as well, or the count would grow from case to case.
            EXPECT_EQ(lvgl_test::open_files(), 0) << c.path;
        }
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

TEST(LvImageDecoder, AFileIsDecodedOnceWhenSet) {
    static Files files;
    files.clear();
    // 2 x 2 pixels of 3 bytes make the 12-byte payload.
    files["/icon.bin"] = bin(0x19, LV_COLOR_FORMAT_RGB888, 0, 2, 2, 12);
    const auto run = lvgl_test::run([&] {
        lvgl_test::mount_files('M', &files);
        auto* td = lvgl_test::make_display(8, 8, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* img = lv_image_create(lv_display_get_screen_active(td->disp));
        lv_image_set_src(img, "M:/icon.bin");
        EXPECT_STREQ(static_cast<const char*>(lv_image_get_src(img)), "M:/icon.bin");
        EXPECT_EQ(lvgl_test::open_files(), 0);  // not held open while it shows
        // The asset folder is rewritten while the picture shows: what was decoded stays.
        files.erase("/icon.bin");
        // Forces a redraw; without it the refresh could leave the earlier pixels and prove nothing
        // about the decoded copy.
        lv_obj_invalidate(img);
        lv_refr_now(td->disp);
        // (1, 1) is the last pixel of the 2 x 2 picture and shows its 0x55 fill; (2, 2) lies just
        // outside and must stay untouched.
        EXPECT_EQ(td->px(1, 1)[0], 0x55);
        EXPECT_EQ(td->px(2, 2)[0], 0x00);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

}  // namespace
