// Canvas: the caller's buffer shown as it changes (RGB888, L8, one-bit indexed), additive blending
// over what lies below (the wave of the animated title card), drawing into the buffer via a layer.
#include <gtest/gtest.h>

#include "kelo/core/memmgr.h"
#include "lvgl_test.h"

namespace {

// Packs the blue, green, red bytes of a pixel into 0xRRGGBB, the notation lv_color_hex takes.
uint32_t rgb(const lvgl_test::TestDisplay* td, int32_t x, int32_t y) {
    const uint8_t* p = td->px(x, y);
    return ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

lv_obj_t* screen(lvgl_test::TestDisplay* td, uint32_t color) {
    lv_obj_t* scr = lv_display_get_screen_active(td->disp);
    // An opaque background of a known colour lets the tests tell canvas pixels from untouched
    // ones.
    lv_obj_set_style_bg_color(scr, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    return scr;
}

TEST(LvCanvas, ShowsTheCallersBufferAsItChanges) {
    const auto run = lvgl_test::run([] {
        auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* scr = screen(td, 0x000000);
        // An 8 x 8 RGB888 frame, as the animated image reads it from a file (blue, green, red).
        auto* frame = static_cast<uint8_t*>(kelo_malloc(8 * 8 * 3));
        // Blue 0x10, green 0x20 and red 0x30 read back as 0x302010.
        for (int i = 0; i < 64; i++) frame[i * 3] = 0x10, frame[i * 3 + 1] = 0x20, frame[i * 3 + 2] = 0x30;
        lv_obj_t* canvas = lv_canvas_create(scr);
        lv_canvas_set_buffer(canvas, frame, 8, 8, LV_COLOR_FORMAT_RGB888);
        // Eight pixels from 4 cover 4 to 11 on both axes, so 12,12 below must still show the
        // background.
        lv_obj_set_pos(canvas, 4, 4);
        lv_refr_now(td->disp);
        lv_obj_update_layout(canvas);
        EXPECT_EQ(lv_obj_get_width(canvas), 8);
        EXPECT_EQ(rgb(td, 4, 4), 0x302010u);
        EXPECT_EQ(rgb(td, 11, 11), 0x302010u);
        EXPECT_EQ(rgb(td, 12, 12), 0u);
        // The next frame is read into the same buffer.
        frame[0] = 0xFF, frame[1] = 0, frame[2] = 0;
        // Writing into the memory alone does not tell the library of a change; without this call
        // the refresh has nothing to redraw.
        lv_obj_invalidate(canvas);
        lv_refr_now(td->disp);
        EXPECT_EQ(rgb(td, 4, 4), 0x0000FFu);
        // A new size and format for the same buffer (an L8 frame of 4 x 4).
        lv_canvas_set_buffer(canvas, frame, 4, 4, LV_COLOR_FORMAT_L8);
        lv_refr_now(td->disp);
        lv_obj_update_layout(canvas);
        EXPECT_EQ(lv_obj_get_width(canvas), 4);
        // The bytes left from the last frame now count as one grey pixel each: 0xFF gives white
        // and the following 0 gives black.
        EXPECT_EQ(rgb(td, 4, 4), 0xFFFFFFu);
        EXPECT_EQ(rgb(td, 5, 4), 0x000000u);
        // The canvas goes before its memory, because it shows the frame without owning it.
        lv_obj_delete(canvas);
        kelo_free(frame);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

TEST(LvCanvas, AdditiveBlendingOverTheScreen) {
    const auto run = lvgl_test::run([] {
        auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* scr = screen(td, 0x404040);
        // Two pixels in blue, green, red order; static, so the memory outlives the canvas, which
        // is not deleted here.
        static uint8_t wave[2 * 1 * 3] = {0x10, 0x20, 0xF0, 0, 0, 0};
        lv_obj_t* canvas = lv_canvas_create(scr);
        lv_canvas_set_buffer(canvas, wave, 2, 1, LV_COLOR_FORMAT_RGB888);
        lv_obj_set_style_blend_mode(canvas, LV_BLEND_MODE_ADDITIVE, 0);
        lv_refr_now(td->disp);
        // Per channel: red 0xF0 + 0x40 = 0x130 is capped at 0xFF, green is 0x20 + 0x40 = 0x60 and
        // blue 0x10 + 0x40 = 0x50.
        EXPECT_EQ(rgb(td, 0, 0), 0xFF6050u);  // red saturates
        EXPECT_EQ(rgb(td, 1, 0), 0x404040u);  // black adds nothing
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

TEST(LvCanvas, OneBitIndexedPicture) {
    const auto run = lvgl_test::run([] {
        auto* td = lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* scr = screen(td, 0x000000);
        // 9 x 9, two palette entries then rows of two bytes: a cross.
        static uint8_t pic[8 + 9 * 2];
        lv_obj_t* canvas = lv_canvas_create(scr);
        // Nine one-bit pixels need two bytes a row, which with the 8 palette bytes makes the 26
        // bytes of pic.
        lv_canvas_set_buffer(canvas, pic, 9, 9, LV_COLOR_FORMAT_I1);
        // Index 0 is transparent, so unset pixels let the black screen through.
        lv_canvas_set_palette(canvas, 0, lv_color_to_32(lv_color_black(), LV_OPA_TRANSP));
        lv_canvas_set_palette(canvas, 1, lv_color_to_32(lv_color_hex(0xAAAAAA), LV_OPA_COVER));
        for (int i = 0; i < 9; i++) {
            // White only selects index 1 by its luminance; the colour shown is that entry's 0xAA
            // grey.
            lv_canvas_set_px(canvas, i, i, lv_color_white(), LV_OPA_COVER);
            lv_canvas_set_px(canvas, 8 - i, i, lv_color_white(), LV_OPA_COVER);
        }
        lv_refr_now(td->disp);
        EXPECT_EQ(td->px(0, 0)[0], 0xAA);
        EXPECT_EQ(td->px(4, 4)[0], 0xAA);
        EXPECT_EQ(td->px(8, 0)[0], 0xAA);
        // Lies on neither diagonal, so it keeps index 0.
        EXPECT_EQ(td->px(1, 0)[0], 0x00);
        // The last column lies in the second byte of its row, and the result is the palette
        // colour, not the white passed in.
        EXPECT_EQ(lv_canvas_get_px(canvas, 8, 8).red, 0xAA);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

TEST(LvCanvas, DrawsIntoItsBufferThroughALayer) {
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(16, 16, LV_COLOR_FORMAT_L8);
        static uint8_t buf[10 * 10];
        lv_obj_t* canvas = lv_canvas_create(lv_display_get_screen_active(lv_display_get_default()));
        lv_canvas_set_buffer(canvas, buf, 10, 10, LV_COLOR_FORMAT_L8);
        lv_canvas_fill_bg(canvas, lv_color_hex(0x101010), LV_OPA_COVER);
        lv_layer_t layer;
        lv_canvas_init_layer(canvas, &layer);
        lv_draw_rect_dsc_t dsc;
        lv_draw_rect_dsc_init(&dsc);
        dsc.bg_color = lv_color_hex(0x808080);
        // Both corners are included, so the square covers columns and rows 2 to 5.
        const lv_area_t a = {2, 2, 5, 5};
        lv_draw_rect(&layer, &dsc, &a);
        // The rectangle may still be a waiting task until this returns, so the buffer is checked
        // only afterwards.
        lv_canvas_finish_layer(canvas, &layer);
        EXPECT_EQ(buf[0], 0x10);
        // A row is 10 bytes without padding, so row * 10 + column finds the pixel: this and the
        // next check take the square's two opposite corners, and the last one lies just outside.
        EXPECT_EQ(buf[2 * 10 + 2], 0x80);
        EXPECT_EQ(buf[5 * 10 + 5], 0x80);
        EXPECT_EQ(buf[6 * 10 + 6], 0x10);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
}

}  // namespace
