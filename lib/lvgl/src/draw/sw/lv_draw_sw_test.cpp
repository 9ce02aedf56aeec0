// The software renderer through whole refreshes: theme colours exact on RGB888 and L8, gradients,
// rounded corners, opacity, additive and other blend modes through layers, clipping, text and
// images with recolouring and opacity.
#include <gtest/gtest.h>

#include "lvgl_addons/fonts/lv_fonts.h"
#include "lvgl_test.h"

namespace {

using lvgl_test::TestDisplay;

// Gives the active screen an opaque background, so that a test knows the value under everything it
// draws.
lv_obj_t* screen(TestDisplay* td, uint32_t color = 0x000000) {
    lv_obj_t* scr = lv_display_get_screen_active(td->disp);
    lv_obj_set_style_bg_color(scr, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    return scr;
}

// A plain box with its own background colour and opacity, set as local styles for the default
// state.
lv_obj_t* box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color, lv_opa_t opa = LV_OPA_COVER) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_color(o, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(o, opa, 0);
    // Objects can scroll by default; without this, a child reaching out of its parent could bring
    // up scrollbars over the pixels under test.
    lv_obj_remove_flag(o, LV_OBJ_FLAG_SCROLLABLE);
    return o;
}

// 0xRRGGBB of a pixel (RGB888: stored blue, green, red; L8: the grey repeated).
uint32_t px(const TestDisplay* td, int32_t x, int32_t y) {
    const uint8_t* p = td->px(x, y);
    // Multiplying repeats the byte in all three places: grey 0x33 gives 0x333333, so the same
    // expectations serve both formats.
    if (td->bytes_per_pixel() == 1) return (uint32_t)p[0] * 0x010101u;
    return ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

// A display format the tests run on, with the name printed when a check fails.
struct Format {
    lv_color_format_t cf;
    const char* name;
};
const Format kFormats[] = {{LV_COLOR_FORMAT_RGB888, "RGB888"}, {LV_COLOR_FORMAT_L8, "L8"}};

// The grey an L8 display shows for a colour.
uint32_t on(lv_color_format_t cf, uint32_t rgb) {
    // RGB888 keeps the colour as it is; L8 goes through the same luminance function the renderer
    // uses, so this checks that they agree and not the weights themselves.
    if (cf == LV_COLOR_FORMAT_RGB888) return rgb;
    return (uint32_t)lv_color_luminance(lv_color_hex(rgb)) * 0x010101u;
}

// Opaque fills must not change a level. In mix, an opacity of 255 gives (src * 255 + 127) / 255 =
// src, and on L8 the rows are set to the luminance directly.
TEST(LvDrawSw, ThemeColoursAreExactOnBothFormats) {
    // The themes' colours; greys keep their level on L8.
    const uint32_t colours[] = {0x000000, 0xFFFFFF, 0x666666, 0xAAAAAA, 0x333333, 0x444444, 0x777777, 0x16A34A, 0x104224};
    for (const Format& f : kFormats) {
        const auto run = lvgl_test::run([&] {
            // 72 pixels hold the nine colours side by side, 8 pixels each.
            TestDisplay* td = lvgl_test::make_display(72, 16, f.cf);
            lv_obj_t* scr = screen(td);
            int32_t x = 0;
            for (uint32_t c : colours) box(scr, x, 0, 8, 16, c), x += 8;
            lv_refr_now(td->disp);
            x = 0;
            for (uint32_t c : colours) {
                // Looks at the top and bottom rows, in the fourth column of each box.
                for (int32_t y : {0, 15}) EXPECT_EQ(px(td, x + 3, y), on(f.cf, c)) << f.name << " " << std::hex << c;
                x += 8;
            }
            if (f.cf == LV_COLOR_FORMAT_L8) {
                // The box at index 3 starts at x = 24. The value is written out here so that the
                // check does not lean on the luminance function, as `on` does.
                EXPECT_EQ(px(td, 3 * 8, 5), 0xAAAAAAu);  // a grey stays that grey
            }
            return 0;
        });
        // The body returns 0 at its end; if it does not get there, the console text is shown.
        ASSERT_TRUE(run.returned) << run.run.console;
    }
}

// With 60 columns, grad_at takes t = pos * 255 / 59, which is 0 at column 0 and 255 at column 59,
// so both end colours must be met exactly.
TEST(LvDrawSw, HorizontalGradientRunsFromStopToStop) {
    const auto run = lvgl_test::run([] {
        TestDisplay* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* fill = box(screen(td), 0, 0, 60, 4, 0x104224);
        lv_obj_set_style_bg_grad_color(fill, lv_color_hex(0x16A34A), 0);
        lv_obj_set_style_bg_grad_dir(fill, LV_GRAD_DIR_HOR, 0);
        lv_refr_now(td->disp);
        EXPECT_EQ(px(td, 0, 0), 0x104224u);
        EXPECT_EQ(px(td, 59, 3), 0x16A34Au);
        // The first column to the right of the fill keeps the screen's black.
        EXPECT_EQ(px(td, 60, 0), 0x000000u);
        // Green rises step by step; every row is the same.
        for (int32_t x = 1; x < 60; x++) {
            // Compares each column with the one before it. Rows 0 and 3 are the first and last of
            // the box, so a horizontal gradient must give both the same colour.
            EXPECT_GE(td->px(x, 0)[1], td->px(x - 1, 0)[1]);
            EXPECT_EQ(px(td, x, 0), px(td, x, 3));
        }
        const uint8_t mid = td->px(30, 0)[1];
        // Column 30 gives t = 30 * 255 / 59 = 129, and a green of about 115 with the stops at both
        // ends; the plain mean is 114. The tolerance leaves room for this and for rounding.
        EXPECT_NEAR(mid, (0x42 + 0xA3) / 2, 2);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

// Checks corner_coverage at radius 3 in its three cases: outside the arc, on it and inside the
// shape.
TEST(LvDrawSw, RoundedCornersAndOpacity) {
    const auto run = lvgl_test::run([] {
        TestDisplay* td = lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* scr = screen(td);
        // The back theme's progress bar: a white track at opacity 51, a white fill, radius 3.
        lv_obj_t* track = box(scr, 10, 10, 40, 8, 0xFFFFFF, 51);
        lv_obj_set_style_radius(track, 3, 0);
        lv_obj_t* fill = box(scr, 10, 30, 20, 8, 0xFFFFFF);
        lv_obj_set_style_radius(fill, 3, 0);
        lv_refr_now(td->disp);
        EXPECT_EQ(px(td, 30, 14), 0x333333u);  // 255 * 51 / 255 over black
        // The arc's centre is at (13, 13) and the pixel's at (10.5, 10.5), about 3.54 away. In
        // 1/256 pixels the coverage is 768 - 905 + 128 = -9, hence none.
        EXPECT_EQ(px(td, 10, 10), 0u);          // the corner pixel is outside the arc
        EXPECT_EQ(px(td, 15, 34), 0xFFFFFFu);
        // Rows 33 and 34 lie between the upper and lower arcs, so even the first column is fully
        // covered there.
        EXPECT_EQ(px(td, 10, 34), 0xFFFFFFu);   // the straight part of the edge
        EXPECT_EQ(px(td, 10, 30), 0u);
        // The box spans columns 10 to 29 and rows 30 to 37, so this and the next check are two
        // more of its corners.
        EXPECT_EQ(px(td, 29, 30), 0u);
        EXPECT_EQ(px(td, 10, 37), 0u);
        // Part covered pixels on the arc, symmetric in both directions.
        const uint8_t edge = td->px(11, 30)[0];
        // This pixel's centre is 1.5 columns and 2.5 rows from the arc's centre, a distance of 746
        // in 1/256 pixels. That leaves 768 - 746 + 128 = 150, or a coverage of 149 of 255.
        EXPECT_GT(edge, 0);
        EXPECT_LT(edge, 255);
        // The mirrored column is 10 + 29 - 11 = 28 and the mirrored row 30 + 37 - 30 = 37. Unequal
        // values would mean the arc centres are off by a part of a pixel.
        EXPECT_EQ(td->px(28, 30)[0], edge);
        EXPECT_EQ(td->px(11, 37)[0], edge);
        EXPECT_EQ(td->px(28, 37)[0], edge);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

// Each small box lies over the same grey, so every result depends on one mode alone. The columns
// do not overlap.
TEST(LvDrawSw, BlendModesThroughLayersSaturate) {
    for (const Format& f : kFormats) {
        const auto run = lvgl_test::run([&] {
            TestDisplay* td = lvgl_test::make_display(72, 16, f.cf);
            lv_obj_t* scr = screen(td);
            box(scr, 0, 0, 72, 16, 0x606060);
            // Additive: 0x606060 + 0x505050 and + 0xC0C0C0 (saturates).
            lv_obj_t* add = box(scr, 0, 0, 10, 16, 0x505050);
            // A blend mode other than normal makes LVGL render the object into a layer of its own,
            // which is then blended as a whole.
            lv_obj_set_style_blend_mode(add, LV_BLEND_MODE_ADDITIVE, 0);
            lv_obj_t* sat = box(scr, 10, 0, 10, 16, 0xC0C0C0);
            lv_obj_set_style_blend_mode(sat, LV_BLEND_MODE_ADDITIVE, 0);
            lv_obj_t* sub = box(scr, 20, 0, 10, 16, 0x707070);
            // Takes 0x70 from 0x60, which would go below zero and must stop at 0.
            lv_obj_set_style_blend_mode(sub, LV_BLEND_MODE_SUBTRACTIVE, 0);
            // A layer with opacity: half of white over the grey.
            lv_obj_t* half = box(scr, 30, 0, 10, 16, 0xFFFFFF);
            // Layered opacity applies to the finished layer, not to each fill inside it.
            lv_obj_set_style_opa_layered(half, 128, 0);
            lv_refr_now(td->disp);
            EXPECT_EQ(px(td, 5, 8), 0xB0B0B0u) << f.name;
            // 96 + 192 = 288 is more than a byte holds; cut to eight bits it would be 32, a dark
            // grey in place of white.
            EXPECT_EQ(px(td, 15, 8), 0xFFFFFFu) << f.name;
            EXPECT_EQ(px(td, 25, 8), 0x000000u) << f.name;
            // The quotient is 175.8; the 127 that mix adds before dividing rounds it to 176, which
            // is 0xB0.
            EXPECT_EQ(px(td, 35, 8), 0xB0B0B0u) << f.name;  // (255 * 128 + 96 * 127) / 255
            // A column none of the boxes touch still has the base grey.
            EXPECT_EQ(px(td, 50, 8), 0x606060u) << f.name;
            return 0;
        });
        ASSERT_TRUE(run.returned) << run.run.console;
    }
}

// Red and green both add up to 0x110 and stop at 0xFF, while blue is 0x10 + 0x20 = 0x30. Adding
// whole pixel words would carry from one channel into the next.
TEST(LvDrawSw, AdditiveColourChannelsSaturateApart) {
    const auto run = lvgl_test::run([] {
        TestDisplay* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* scr = screen(td, 0x902010);
        lv_obj_t* add = box(scr, 0, 0, 10, 10, 0x80F020);
        lv_obj_set_style_blend_mode(add, LV_BLEND_MODE_ADDITIVE, 0);
        lv_refr_now(td->disp);
        EXPECT_EQ(px(td, 2, 2), 0xFFFF30u);
        EXPECT_EQ(px(td, 20, 2), 0x902010u);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

TEST(LvDrawSw, ChildrenAndTextAreClipped) {
    const auto run = lvgl_test::run([] {
        TestDisplay* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* parent = box(screen(td), 10, 2, 20, 10, 0x333333);
        // Positions are relative to the parent. With no padding there, this box starts at (25, 7)
        // on the screen and would reach column 44, beyond the parent's last column 29.
        box(parent, 15, 5, 20, 20, 0xFFFFFF);  // reaches out of its parent
        lv_obj_t* label = lv_label_create(screen(td));
        lv_obj_set_style_text_font(label, &lv_font_tiny5_8, 0);
        lv_obj_set_style_text_color(label, lv_color_hex(0xFF0000), 0);
        lv_label_set_text(label, "WWWWWWWW");
        lv_obj_set_pos(label, 40, 0);
        lv_obj_set_width(label, 9);
        // Keeps the text on one line and cuts it at the label's width, so letters past the nine
        // columns must not appear.
        lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_CLIP);
        lv_refr_now(td->disp);
        EXPECT_EQ(px(td, 28, 10), 0xFFFFFFu);
        // The parent's last column and row, 10 + 20 - 1 and 2 + 10 - 1: clipping must not take a
        // pixel too many.
        EXPECT_EQ(px(td, 29, 11), 0xFFFFFFu);
        EXPECT_EQ(px(td, 30, 11), 0x000000u);  // right of the parent
        EXPECT_EQ(px(td, 28, 12), 0x000000u);  // below the parent
        bool red_inside = false, red_outside = false;
        for (int32_t y = 0; y < 16; y++) {
            for (int32_t x = 0; x < 72; x++) {
                // Nothing else on the screen is red, so a pure red pixel can only come from the
                // label. Partly blended ones are not counted.
                if (px(td, x, y) != 0xFF0000u) continue;
                if (x >= 40 && x < 49 && y < 7) {
                    red_inside = true;
                } else {
                    red_outside = true;
                }
            }
        }
        // Without this check the test would also pass if no text were drawn.
        EXPECT_TRUE(red_inside);
        EXPECT_FALSE(red_outside);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

// At full coverage and opacity the blend replaces the target, so the letter must have the exact
// text colour. It is a grey, so L8 needs no conversion.
TEST(LvDrawSw, TextTakesTheTextColourExactly) {
    for (const Format& f : kFormats) {
        const auto run = lvgl_test::run([&] {
            TestDisplay* td = lvgl_test::make_display(72, 16, f.cf);
            lv_obj_t* label = lv_label_create(screen(td));
            lv_obj_set_style_text_font(label, &lv_font_tiny5_8, 0);
            lv_obj_set_style_text_color(label, lv_color_hex(0xAAAAAA), 0);
            lv_label_set_text(label, "H");
            lv_refr_now(td->disp);
            // 5x7's H: a 4 x 6 box with the bar on row 2.
            EXPECT_EQ(px(td, 0, 0), 0xAAAAAAu);
            EXPECT_EQ(px(td, 1, 2), 0xAAAAAAu);
            // Above the bar, between the two stems, the background has to show through.
            EXPECT_EQ(px(td, 1, 1), 0u);
            EXPECT_EQ(px(td, 3, 5), 0xAAAAAAu);
            // The first column after the box, where the letter must have ended.
            EXPECT_EQ(px(td, 4, 0), 0u);
            return 0;
        });
        ASSERT_TRUE(run.returned) << run.run.console;
    }
}

TEST(LvDrawSw, ImagesWithRecolourAndOpacity) {
    const auto run = lvgl_test::run([] {
        TestDisplay* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* scr = screen(td, 0x202020);
        // A 2 x 2 ARGB8888 picture: red, green / blue, transparent.
        static const uint8_t argb[] = {0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        // The widget keeps a pointer to the descriptor and drawing reads the pixels through it, so
        // both must outlive the images; hence static.
        static lv_image_dsc_t img = {};
        img.header.magic = LV_IMAGE_HEADER_MAGIC;
        img.header.cf = LV_COLOR_FORMAT_ARGB8888;
        img.header.w = 2;
        img.header.h = 2;
        // Two pixels of four bytes each.
        img.header.stride = 8;
        img.data = argb;
        img.data_size = sizeof argb;
        lv_obj_t* plain = lv_image_create(scr);
        lv_image_set_src(plain, &img);
        lv_obj_t* recoloured = lv_image_create(scr);
        lv_image_set_src(recoloured, &img);
        lv_obj_set_pos(recoloured, 10, 0);
        lv_obj_set_style_image_recolor(recoloured, lv_color_black(), 0);
        // At full opacity the recolour replaces the colour completely, but each pixel's alpha
        // stays.
        lv_obj_set_style_image_recolor_opa(recoloured, LV_OPA_COVER, 0);
        lv_obj_t* faded = lv_image_create(scr);
        lv_image_set_src(faded, &img);
        lv_obj_set_pos(faded, 20, 0);
        lv_obj_set_style_image_opa(faded, 127, 0);
        lv_refr_now(td->disp);
        // No size was set, so the width must come from the picture's header.
        EXPECT_EQ(lv_obj_get_width(plain), 2);
        EXPECT_EQ(px(td, 0, 0), 0xFF0000u);
        EXPECT_EQ(px(td, 1, 0), 0x00FF00u);
        EXPECT_EQ(px(td, 0, 1), 0x0000FFu);
        EXPECT_EQ(px(td, 1, 1), 0x202020u);  // transparent
        // The red pixel has turned black.
        EXPECT_EQ(px(td, 10, 0), 0x000000u);
        // The transparent pixel stays transparent in spite of the recolour; drawing it black would
        // mean the alpha was lost.
        EXPECT_EQ(px(td, 11, 1), 0x202020u);
        // Red comes to 36608 / 255 = 143 (0x8F), green and blue to 4223 / 255 = 16 (0x10), the
        // fractions being dropped.
        EXPECT_EQ(px(td, 20, 0), 0x8F1010u);  // (255 * 127 + 32 * 128 + 127) / 255, (32 * 128 + 127) / 255
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

}  // namespace
