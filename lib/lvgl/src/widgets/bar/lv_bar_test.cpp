// The bar: range and value, and the indicator's area and pixels.
#include <gtest/gtest.h>

#include "lvgl_test.h"

namespace {

TEST(LvBar, IndicatorFillsTheContentBoxByTheValue) {
    const auto run = lvgl_test::run([] {
        auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* bar = lv_bar_create(lv_screen_active());
        // With the padding of 1 on each side, 42 x 4 leaves a content box of 40 x 2 starting at
        // 1,1.
        lv_obj_set_size(bar, 42, 4);
        lv_obj_set_style_pad_all(bar, 1, 0);
        lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
        lv_obj_set_style_bg_color(bar, lv_color_hex(0x16A34A), LV_PART_INDICATOR);
        lv_bar_set_value(bar, 50, LV_ANIM_OFF);
        lv_refr_now(td->disp);
        lv_area_t ind;
        lv_bar_get_indicator_area(bar, &ind);
        EXPECT_EQ(lvgl_test::area_str(ind), "1,1,20,2");  // half of 40
        // Byte 1 is green, 0xA3 in the indicator's colour; column 20 is the last one filled and 21
        // the first one left empty.
        EXPECT_EQ(td->px(20, 1)[1], 0xA3);
        EXPECT_EQ(td->px(21, 1)[1], 0x00);
        lv_bar_set_value(bar, 150, LV_ANIM_OFF);  // clamped
        EXPECT_EQ(lv_bar_get_value(bar), 100);
        lv_bar_set_range(bar, 10, -10);  // swapped
        EXPECT_EQ(lv_bar_get_min_value(bar), -10);
        // The value was 100 and the new range ends at 10, so setting the range also moved the
        // value.
        EXPECT_EQ(lv_bar_get_value(bar), 10);
        lv_bar_set_value(bar, -10, LV_ANIM_OFF);
        lv_bar_get_indicator_area(bar, &ind);
        EXPECT_EQ(lv_area_get_size(&ind), 0u);  // empty at the minimum
        // Taller than wide: fills from the bottom.
        lv_obj_t* tall = lv_bar_create(lv_screen_active());
        lv_obj_set_size(tall, 4, 10);
        lv_bar_set_value(tall, 30, LV_ANIM_OFF);
        // No refresh follows the new size here, so the layout is brought up to date before the
        // area is read.
        lv_obj_update_layout(tall);
        lv_bar_get_indicator_area(tall, &ind);
        // 30 of 100 over 10 rows fills three, rows 7 to 9.
        EXPECT_EQ(lvgl_test::area_str(ind), "0,7,3,9");
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

}  // namespace
