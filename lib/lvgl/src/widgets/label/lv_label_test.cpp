// Labels: text boxes are the sum of the advances by the line height, wrapping, the long modes (dots
// drawn without touching the text, scrolling, circular scrolling, clipping), static text, UTF-8.
#include <gtest/gtest.h>

#include <cstring>

#include "kelo/core/kernel.h"
#include "lvgl_addons/fonts/lv_fonts.h"
#include "lvgl_test.h"

namespace {

using lvgl_test::TestDisplay;

int32_t advances(const lv_font_t* font, const char* text) {
    int32_t w = 0;
    uint32_t i = 0;
    while (text[i]) w += lv_font_get_glyph_width(font, lv_text_encoded_next(text, &i), 0);
    return w;
}

lv_obj_t* make_label(TestDisplay* td, const lv_font_t* font, const char* text) {
    lv_obj_t* scr = lv_display_get_screen_active(td->disp);
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_t* l = lv_label_create(scr);
    lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    lv_label_set_text(l, text);
    return l;
}

// The lit columns of the display's first rows, as a string of '#' and '.' per column.
std::string lit(const TestDisplay* td, int32_t y1, int32_t y2) {
    std::string s;
    const int32_t w = lv_display_get_horizontal_resolution(td->disp);
    for (int32_t x = 0; x < w; x++) {
        bool on = false;
        for (int32_t y = y1; y <= y2; y++) on |= td->px(x, y)[0] != 0;
        s += on ? '#' : '.';
    }
    return s;
}

TEST(LvLabel, TextBoxIsTheSumOfAdvancesByTheLineHeight) {
    const auto run = lvgl_test::run([] {
        TestDisplay* td = lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        const lv_font_t* fonts[] = {&lv_font_tiny_6, &lv_font_tiny5_8, &lv_font_ark_regular_10, &lv_font_ark_regular_20,
                                    &lv_font_ark_numerals_regular_10};
        const char* texts[] = {"Installing", "(50%)", "Update failed", "12:34", "1h 5m", "\xE2\x96\xB6 Menu \xE2\x88\x9E"};
        for (const lv_font_t* f : fonts) {
            for (const char* t : texts) {
                lv_obj_t* l = make_label(td, f, t);
                lv_obj_update_layout(l);
                EXPECT_EQ(lv_obj_get_width(l), advances(f, t)) << t;
                EXPECT_EQ(lv_obj_get_height(l), f->line_height) << t;
                lv_point_t size;
                lv_text_get_size(&size, t, f, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
                EXPECT_EQ(size.x, advances(f, t));
                lv_obj_delete(l);
            }
        }
        // Letter and line spacing, lines by "\n".
        lv_obj_t* l = make_label(td, &lv_font_tiny5_8, "ab\nabc\n");
        lv_obj_set_style_text_letter_space(l, 1, 0);
        lv_obj_set_style_text_line_space(l, 2, 0);
        lv_obj_update_layout(l);
        EXPECT_EQ(lv_obj_get_width(l), 3 * 5 + 2);
        EXPECT_EQ(lv_obj_get_height(l), 3 * 7 + 2 * 2);
        // UTF-8: three-byte letters count once.
        EXPECT_EQ(lv_text_get_encoded_length("\xE2\x96\xB6x"), 2u);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

TEST(LvLabel, WrapsAtSpacesToTheWidth) {
    const auto run = lvgl_test::run([] {
        TestDisplay* td = lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        // The fail scene's sentence in tiny 5-8 (5 px letters) in a 100 px column.
        lv_obj_t* l = make_label(td, &lv_font_tiny5_8, "An error occurred during the update. Try again later.");
        lv_obj_set_width(l, 100);
        lv_obj_update_layout(l);
        EXPECT_EQ(lv_obj_get_height(l), 3 * 7);
        uint32_t at = 0;
        const char* t = lv_label_get_text(l);
        std::vector<std::string> lines;
        while (t[at]) {
            const uint32_t n = lv_text_get_next_line(t + at, 1000, &lv_font_tiny5_8, 0, 100, nullptr, LV_TEXT_FLAG_NONE);
            lines.emplace_back(t + at, n);
            at += n;
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"An error occurred ", "during the update. ", "Try again later."}));
        // A word longer than the line is broken.
        lv_label_set_text(l, "abcdefghijklmnopqrstuvwxyz");
        lv_obj_update_layout(l);
        EXPECT_EQ(lv_obj_get_height(l), 2 * 7);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

TEST(LvLabel, DotsAreDrawnWithoutChangingTheText) {
    const auto run = lvgl_test::run([] {
        TestDisplay* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        const char* text = "Checking package contents";
        lv_obj_t* l = make_label(td, &lv_font_tiny5_8, text);
        lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_DOTS);
        lv_obj_set_size(l, 50, 7);
        lv_refr_now(td->disp);
        EXPECT_STREQ(lv_label_get_text(l), text);
        const std::string with_dots = lit(td, 0, 6);
        // The same pixels as the truncated text with dots written out.
        lv_obj_delete(l);
        lv_obj_t* ref = make_label(td, &lv_font_tiny5_8, "Checkin...");
        lv_refr_now(td->disp);
        EXPECT_EQ(with_dots, lit(td, 0, 6));
        EXPECT_EQ(lv_obj_get_width(ref), 50);  // 50 px hold seven letters of 5 px and the dots
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

TEST(LvLabel, ScrollModesMoveTheTextAndClipCuts) {
    const auto run = lvgl_test::run([] {
        TestDisplay* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* l = make_label(td, &lv_font_tiny5_8, "Restarting device...");  // 100 px
        lv_obj_set_width(l, 40);
        lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_SCROLL);
        lv_obj_set_style_anim_duration(l, 1000, 0);  // one pass in a second
        lv_refr_now(td->disp);
        const std::string start = lit(td, 0, 6);
        EXPECT_EQ(lv_obj_get_height(l), 7);  // one line, no wrapping
        // After the first pause and half a pass the text has moved left by about 30 px.
        for (int i = 0; i < 50; i++) {
            kelo_delay_ms(16);
            lv_timer_handler();
        }
        const std::string later = lit(td, 0, 6);
        EXPECT_NE(start, later);
        EXPECT_EQ(later.substr(40), std::string(32, '.'));  // still inside the label

        // Circular: keeps moving the same way and shows the start again after the gap.
        lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
        lv_refr_now(td->disp);
        EXPECT_EQ(lit(td, 0, 6), start);
        for (int i = 0; i < 40; i++) {
            kelo_delay_ms(16);
            lv_timer_handler();
        }
        EXPECT_NE(lit(td, 0, 6), start);

        // Clip: no animation, the text is cut at 40 px.
        lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_CLIP);
        lv_refr_now(td->disp);
        EXPECT_EQ(lit(td, 0, 6), start);
        EXPECT_EQ(lv_anim_count_running(), 0);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

TEST(LvLabel, StaticTextIsTheCallersBuffer) {
    const auto run = lvgl_test::run([] {
        TestDisplay* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        static char buf[16] = "1%";
        lv_obj_t* l = make_label(td, &lv_font_tiny5_8, "x");
        lv_label_set_text_static(l, buf);
        EXPECT_EQ(lv_label_get_text(l), buf);
        lv_obj_update_layout(l);
        EXPECT_EQ(lv_obj_get_width(l), 10);
        std::strcpy(buf, "100%");
        lv_label_set_text_static(l, buf);  // the same buffer again: measured anew
        lv_obj_update_layout(l);
        EXPECT_EQ(lv_obj_get_width(l), 20);
        lv_label_set_text_fmt(l, "(%u%%)", 42u);
        EXPECT_STREQ(lv_label_get_text(l), "(42%)");
        EXPECT_NE(lv_label_get_text(l), buf);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

}  // namespace
