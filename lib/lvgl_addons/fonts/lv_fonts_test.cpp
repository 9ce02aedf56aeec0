// The five fonts: every glyph the GUI needs exists, and each glyph as the renderer draws it equals
// the source font's bitmap as FreeType renders it (fonts_check.py), advance included.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "kelo/core/memmgr.h"
#include "lvgl_addons/fonts/lv_fonts.h"
#include "lvgl_test.h"

namespace {

struct FontCase {
    const char* name;
    const lv_font_t* font;
    int32_t line_height, base_line;
    std::vector<uint32_t> codes;
};

// Both ends are included and `extra` follows in the order given: range(0x30, 0x3A, {'h', 'm'})
// yields the ten digits, the colon, then h and m, 13 codes in all.
std::vector<uint32_t> range(uint32_t a, uint32_t b, std::vector<uint32_t> extra = {}) {
    std::vector<uint32_t> v;
    for (uint32_t c = a; c <= b; c++) v.push_back(c);
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
}

const std::vector<uint32_t> kTriangles = {0x25B6, 0x25B9, 0x25C3};

std::vector<FontCase> cases() {
    std::vector<uint32_t> tiny58_extra = {0x221E};
    tiny58_extra.insert(tiny58_extra.end(), kTriangles.begin(), kTriangles.end());
    return {
        {"lv_font_tiny_6", &lv_font_tiny_6, 5, 1, range(0x20, 0x7F)},
        {"lv_font_tiny5_8", &lv_font_tiny5_8, 7, 1, range(0x20, 0x7E, tiny58_extra)},
        {"lv_font_ark_regular_10", &lv_font_ark_regular_10, 10, 2, range(0x20, 0x7E, kTriangles)},
        {"lv_font_ark_regular_20", &lv_font_ark_regular_20, 20, 4, range(0x20, 0x7E, kTriangles)},
        {"lv_font_ark_numerals_regular_10", &lv_font_ark_numerals_regular_10, 7, 0,
         range(0x30, 0x3A, {'h', 'm'})},
    };
}

// Encodes one code point in one to three bytes, enough for codes up to 0xFFFF. U+25B6, for
// example, becomes E2 96 B6.
std::string utf8(uint32_t c) {
    std::string s;
    if (c < 0x80) s += (char)c;
    else if (c < 0x800) s += (char)(0xC0 | (c >> 6)), s += (char)(0x80 | (c & 0x3F));
    else s += (char)(0xE0 | (c >> 12)), s += (char)(0x80 | ((c >> 6) & 0x3F)), s += (char)(0x80 | (c & 0x3F));
    return s;
}

constexpr int32_t kPen = 2;  // margin left of the pen, for glyphs that reach left of it

// The glyph drawn white on black by the renderer into an L8 canvas of line height x (advance + 4).
std::vector<std::string> render(const lv_font_t* font, uint32_t code, int32_t adv, int32_t w) {
    const int32_t h = font->line_height;
    // One byte per pixel with rows `w` bytes apart, which the readback below relies on. Nothing
    // fills the canvas, so the black background is the zero-fill of kelo_malloc.
    auto* buf = static_cast<uint8_t*>(kelo_malloc((size_t)(w * h)));
    lv_obj_t* canvas = lv_canvas_create(lv_display_get_screen_active(lv_display_get_default()));
    lv_canvas_set_buffer(canvas, buf, w, h, LV_COLOR_FORMAT_L8);
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.font = font;
    dsc.color = lv_color_white();
    // Keeps the text on one line whatever the width of the area, so a narrow advance cannot wrap
    // the glyph.
    dsc.flag = LV_TEXT_FLAG_EXPAND;
    const std::string text = utf8(code);
    dsc.text = text.c_str();
    dsc.text_local = 1;
    // Area ends are inclusive: an advance of 6 covers columns 2 to 7 of a canvas 10 wide, leaving
    // two free on either side. LV_MAX keeps the area one pixel wide when the advance is 0.
    const lv_area_t area = {kPen, 0, kPen + LV_MAX(adv, 1) - 1, h - 1};
    lv_draw_label(&layer, &dsc, &area);
    // Drawing is only queued until here; finishing the layer carries out the tasks, so the buffer
    // must not be read earlier.
    lv_canvas_finish_layer(canvas, &layer);
    std::vector<std::string> rows;
    for (int32_t y = 0; y < h; y++) {
        std::string row;
        // A grey pixel becomes '?' instead of being rounded to black or white, so blending shows
        // up in the dump as a difference.
        for (int32_t x = 0; x < w; x++) row += buf[y * w + x] == 0xFF ? '#' : buf[y * w + x] == 0 ? '.' : '?';
        rows.push_back(row);
    }
    // The canvas refers to the buffer, so it goes first.
    lv_obj_delete(canvas);
    kelo_free(buf);
    return rows;
}

// Rendering happens in the device run and gathers text in `dump`; the comparison follows on the
// host, once the run is over.
TEST(LvFonts, EveryGlyphEqualsTheSourceFont) {
    std::ostringstream dump;
    const auto run = lvgl_test::run([&] {
        // render() puts its canvas on the active screen of the default display, so one has to
        // exist although its own frames are not looked at.
        lvgl_test::make_display(16, 16, LV_COLOR_FORMAT_L8);
        for (const FontCase& fc : cases()) {
            EXPECT_EQ(fc.font->line_height, fc.line_height) << fc.name;
            EXPECT_EQ(fc.font->base_line, fc.base_line) << fc.name;
            for (uint32_t code : fc.codes) {
                lv_font_glyph_dsc_t g;
                // The last argument is the following letter; 0 means none, so kerning cannot alter
                // the advance.
                if (!lv_font_get_glyph_dsc(fc.font, &g, code, 0)) {
                    ADD_FAILURE() << fc.name << " lacks U+" << std::hex << code;
                    continue;
                }
                const int32_t w = g.adv_w + 2 * kPen;
                char head[128];
                // Each header announces the size of the picture after it: line_height rows of `w`
                // characters, with the pen at column kPen.
                std::snprintf(head, sizeof head, "GLYPH %s %04X %d %d %d %d\n", fc.name, code, g.adv_w, w,
                              fc.font->line_height, kPen);
                dump << head;
                for (const std::string& row : render(fc.font, code, g.adv_w, w)) dump << row << "\n";
            }
        }
        return 0;
    });
    // Stops here if the run broke off, since the dump would then be incomplete.
    ASSERT_TRUE(run.returned) << run.run.console;
    const std::string path = ::testing::TempDir() + "lv_fonts_dump.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // script opens it.
    std::ofstream(path) << dump.str();
    const std::string cmd = "/usr/bin/python3 " LV_FONTS_CHECK_SCRIPT " " + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, p)) out += line;
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << out;
    // The leading space matters: without it "10 differ" would match too.
    EXPECT_NE(out.find(" 0 differ"), std::string::npos) << out;
}

// Letters a font lacks show as a box of half the line height, not as nothing.
TEST(LvFonts, MissingLetterIsAPlaceholderBox) {
    const auto run = lvgl_test::run([] {
        lv_font_glyph_dsc_t g;
        EXPECT_FALSE(lv_font_get_glyph_dsc(&lv_font_ark_numerals_regular_10, &g, 'A', 0));
        EXPECT_TRUE(g.is_placeholder);
        // Half of line height 7 in integer division.
        EXPECT_EQ(g.box_h, 3);
        EXPECT_GT(g.adv_w, 0);
        // A line feed is not found either, but unlike 'A' it takes up no width.
        EXPECT_FALSE(lv_font_get_glyph_dsc(&lv_font_tiny5_8, &g, '\n', 0));
        EXPECT_EQ(g.adv_w, 0);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

}  // namespace
