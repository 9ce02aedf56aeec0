// Refreshing: invalid areas, joining, one flush per redrawn area in direct mode, the 16 ms timer,
// pixels of fills through the draw unit, clipping, partial mode and a flush that completes later.
#include <gtest/gtest.h>

#include "kelo/core/kernel.h"
#include "kelo/core/memmgr_heap.h"
#include "kelo/core/thread.h"
#include "lvgl_test.h"

namespace {

using lvgl_test::area_str;

// An opaque black background makes the pixel checks exact: a place that no block covers reads
// 000000. The screen is returned so that blocks can be created on it.
lv_obj_t* black_screen(lvgl_test::TestDisplay* td) {
    lv_obj_t* scr = lv_display_get_screen_active(td->disp);
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    return scr;
}

// The position is relative to the parent and the area's corners are inclusive: a 6 x 4 block at
// 2,2 on the screen covers 2,2 to 7,5. The background is made fully opaque, so the colour reaches
// the frame unmixed unless a test lowers the opacity afterwards.
lv_obj_t* block(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_color(o, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    return o;
}

// Reads the display's current frame, not a copy kept by a flush, so it shows the result after the
// last refresh. Six hex digits and the terminating zero fit in the 8 bytes.
std::string rgb(const lvgl_test::TestDisplay* td, int32_t x, int32_t y) {
    const uint8_t* p = td->px(x, y);
    char s[8];
    snprintf(s, sizeof s, "%02X%02X%02X", p[2], p[1], p[0]);  // stored blue, green, red
    return s;
}

// Keeps the order of the flushes, so comparing the result with a list checks the drawing order as
// well as the areas.
std::vector<std::string> flushed_areas(const lvgl_test::TestDisplay* td) {
    std::vector<std::string> out;
    for (const auto& f : td->flushes) out.push_back(area_str(f.area));
    return out;
}

TEST(LvRefr, TwoSeparateAreasFlushTwiceWithTheWholeFrame) {
    std::vector<std::string> areas;
    std::vector<bool> last;
    const auto run = lvgl_test::run([&] {
        auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        // An event callback is a plain function pointer, so the lambda below cannot capture the
        // vector. A static pointer is reachable without a capture.
        static std::vector<bool>* last_out;
        last_out = &last;
        // The flag has to be read while the flush is starting, because lv_display_flush_ready
        // clears it again.
        lv_display_add_event_cb(
            td->disp, [](lv_event_t* e) { last_out->push_back(lv_display_flush_is_last(
                                              static_cast<lv_display_t*>(lv_event_get_target(e)))); },
            LV_EVENT_FLUSH_START, nullptr);
        lv_obj_t* scr = black_screen(td);
        lv_obj_t* left = block(scr, 2, 2, 6, 4, 0xFFFFFF);
        lv_obj_t* right = block(scr, 60, 8, 6, 4, 0xFFFFFF);
        lv_refr_now(td->disp);  // everything is new: one area, the screen
        EXPECT_EQ(flushed_areas(td), std::vector<std::string>{"0,0,71,15"});
        td->flushes.clear();
        // The full-screen flush of the first refresh was recorded here too. Both lists must start
        // empty for the expectations to cover only the second refresh.
        last.clear();
        // Both colours change before a single refresh, so two areas are pending at once. They
        // cover 24 pixels each, while the rectangle around both is 64 x 10 = 640 pixels, so they
        // are not joined.
        lv_obj_set_style_bg_color(left, lv_color_hex(0xFF0000), 0);
        lv_obj_set_style_bg_color(right, lv_color_hex(0x00FF00), 0);
        lv_refr_now(td->disp);
        areas = flushed_areas(td);
        // Each flush handed over the display's own buffer, holding the whole frame.
        for (const auto& f : td->flushes) EXPECT_EQ(f.frame.size(), 72u * 16 * 3);
        // Each checked point lies inside its block: 3,3 in the left one and 61,9 in the right one.
        // The point 30,8 lies between them and must still show the screen.
        EXPECT_EQ(rgb(td, 3, 3), "FF0000");
        EXPECT_EQ(rgb(td, 61, 9), "00FF00");
        EXPECT_EQ(rgb(td, 30, 8), "000000");
        // The first flush already had the first area; the second, both.
        const uint8_t* first = td->flushes[0].frame.data();
        // A pixel's bytes start at (y * width + x) * 3. For 3,3 that is (216 + 3) * 3 = 657, and
        // the red byte is two further on.
        EXPECT_EQ(first[(3 * 72 + 3) * 3 + 2], 0xFF);
        EXPECT_EQ(first[(9 * 72 + 61) * 3 + 1], 0xFF);  // right block still white then
        // Green is FF in both white and the new colour, so only this red byte proves that the
        // right block had not been redrawn yet.
        EXPECT_EQ(first[(9 * 72 + 61) * 3 + 2], 0xFF);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    // The areas come in the order in which they were invalidated, and only the second flush is
    // reported as the last one.
    EXPECT_EQ(areas, (std::vector<std::string>{"2,2,7,5", "60,8,65,11"}));
    EXPECT_EQ(last, (std::vector<bool>{false, true}));
}

TEST(LvRefr, OverlappingOrTouchingAreasJoinAndNothingInvalidFlushesNothing) {
    // Two areas join when they meet and the rectangle around both has fewer pixels than the two
    // added up. In the first case 12 x 12 = 144 is less than 100 + 100, so they join; in the
    // second 15 x 15 = 225 is more. Side by side gives 20 x 10 = 200 against 200, and a tie stays
    // apart. With a shared column it is 200 against 100 + 110, so they join.
    const struct {
        lv_area_t a, b;
        std::vector<std::string> flushed;
    } cases[] = {
        {{0, 0, 9, 9}, {2, 2, 11, 11}, {"0,0,11,11"}},       // the join is smaller than the two apart
        {{0, 0, 9, 9}, {5, 5, 14, 14}, {"0,0,9,9", "5,5,14,14"}},  // overlapping, but the join is bigger
        {{0, 0, 9, 9}, {10, 0, 19, 9}, {"0,0,9,9", "10,0,19,9"}},  // side by side: the join saves nothing
        {{0, 0, 9, 9}, {9, 0, 19, 9}, {"0,0,19,9"}},         // sharing a column
        {{0, 0, 9, 9}, {2, 2, 4, 4}, {"0,0,9,9"}},           // inside: never added
        {{0, 0, 9, 0}, {0, 2, 0, 9}, {"0,0,9,0", "0,2,0,9"}},  // apart: two flushes
        {{0, 0, 9, 0}, {9, 1, 9, 9}, {"0,0,9,0", "9,1,9,9"}},  // touching, but the join would draw more
    };
    // Every case gets its own run with a new display, so no invalid area is carried over from the
    // case before.
    for (const auto& c : cases) {
        std::vector<std::string> got;
        const auto run = lvgl_test::run([&] {
            auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
            black_screen(td);
            lv_refr_now(td->disp);
            td->flushes.clear();
            // The refresh before this one used up all invalid areas, so this one must flush
            // nothing. It also proves that the two areas added next are the only ones pending.
            lv_refr_now(td->disp);
            EXPECT_TRUE(td->flushes.empty());
            // Invalidating the display directly gives exact rectangles, without an object's own
            // extent playing a part.
            lv_inv_area(td->disp, &c.a);
            lv_inv_area(td->disp, &c.b);
            lv_refr_now(td->disp);
            got = flushed_areas(td);
            return 0;
        });
        ASSERT_TRUE(run.returned) << run.run.console;
        EXPECT_EQ(got, c.flushed) << area_str(c.a) << " + " << area_str(c.b);
    }
}

TEST(LvRefr, DirectModeRedrawsOnlyTheInvalidArea) {
    const auto run = lvgl_test::run([] {
        auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* scr = black_screen(td);
        lv_obj_t* obj = block(scr, 10, 2, 8, 8, 0x336699);
        lv_refr_now(td->disp);
        // Marks outside the coming invalid area survive; inside it the frame is redrawn.
        td->buf[(0 * 72 + 40) * 3] = 0x55;
        // This pixel, 12,4, lies inside the object, which covers 10,2 to 17,9; the one marked
        // before it, 40,0, lies outside. The value 55 differs from the object's blue byte, 99, so
        // a redraw is sure to show.
        td->buf[(4 * 72 + 12) * 3] = 0x55;
        lv_obj_invalidate(obj);
        lv_refr_now(td->disp);
        // In direct mode drawing goes straight into the frame buffer, so a byte outside the
        // redrawn area keeps whatever was there.
        EXPECT_EQ(td->buf[(0 * 72 + 40) * 3], 0x55);
        EXPECT_EQ(rgb(td, 12, 4), "336699");
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

TEST(LvRefr, MovingHidingAndStyleChangesInvalidateWhatChanged) {
    // An object that moves must redraw both its old and its new place; the two stay apart because
    // 38 x 8 = 304 pixels is more than 64 + 64. Hiding or deleting leaves only the old place to
    // redraw. Growing from 8 to 10 wide gives one area, as the new place contains the old one.
    const struct {
        const char* name;
        void (*change)(lv_obj_t*);
        std::vector<std::string> flushed;
    } cases[] = {
        {"move", [](lv_obj_t* o) { lv_obj_set_x(o, 40); }, {"10,2,17,9", "40,2,47,9"}},
        {"hide", [](lv_obj_t* o) { lv_obj_add_flag(o, LV_OBJ_FLAG_HIDDEN); }, {"10,2,17,9"}},
        {"colour", [](lv_obj_t* o) { lv_obj_set_style_bg_color(o, lv_color_white(), 0); }, {"10,2,17,9"}},
        {"state with its own style",
         [](lv_obj_t* o) {
             // The object is not focused yet, so this style shows only once the state is added on
             // the next line.
             lv_obj_set_style_bg_color(o, lv_color_white(), LV_STATE_FOCUSED);
             lv_obj_add_state(o, LV_STATE_FOCUSED);
         },
         {"10,2,17,9"}},
        {"grow", [](lv_obj_t* o) { lv_obj_set_width(o, 10); }, {"10,2,19,9"}},
        {"delete", [](lv_obj_t* o) { lv_obj_delete(o); }, {"10,2,17,9"}},
        {"scroll bar mode", [](lv_obj_t* o) { lv_obj_set_scrollbar_mode(o, LV_SCROLLBAR_MODE_ON); }, {"10,2,17,9"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        const auto run = lvgl_test::run([&] {
            auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
            lv_obj_t* obj = block(black_screen(td), 10, 2, 8, 8, 0x336699);
            lv_refr_now(td->disp);
            // Drops the first full-screen flush, so what is recorded afterwards comes from the
            // change alone.
            td->flushes.clear();
            c.change(obj);
            lv_refr_now(td->disp);
            got = flushed_areas(td);
            return 0;
        });
        ASSERT_TRUE(run.returned) << c.name << run.run.console;
        EXPECT_EQ(got, c.flushed) << c.name;
    }
}

// Nothing here calls lv_refr_now: each frame must come from the display's own timer, run by the
// periodic handler.
TEST(LvRefr, TheTimerRefreshesEvery16Ms) {
    std::vector<uint32_t> ticks;
    const auto run = lvgl_test::run([&] {
        auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* obj = block(black_screen(td), 10, 2, 8, 8, 0x336699);
        // The GUI calls the periodic handler every 8 ms; the display's timer is due every 16 ms.
        for (uint32_t t = 0; t <= 64; t += 8) {
            // The move comes before the handler call at 24, but the timer last ran at 16 and only
            // 8 ms have passed. The change therefore waits for the call at 32.
            if (t == 24) lv_obj_set_x(obj, 20);
            lv_timer_periodic_handler();
            kelo_delay_tick(8);
        }
        for (const auto& f : td->flushes) ticks.push_back(f.tick);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    // Created at 0: the first frame at 16; the move at 24 is drawn at 32 (two areas); nothing after.
    EXPECT_EQ(ticks, (std::vector<uint32_t>{16, 32, 32}));
}

TEST(LvRefr, PixelsOfFillsOnBothFormats) {
    const auto run = lvgl_test::run([] {
        auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* scr = black_screen(td);
        block(scr, 0, 0, 4, 4, 0x104224);
        lv_obj_t* half = block(scr, 10, 0, 4, 4, 0xFFFFFF);
        lv_obj_set_style_bg_opa(half, LV_OPA_50, 0);
        lv_obj_t* bordered = block(scr, 20, 0, 6, 6, 0x000000);
        // The border is drawn inside the block's own 6 x 6 area. The opposite corners 20,0 and
        // 25,5 are therefore green, while 22,2 behind the border keeps the black background.
        lv_obj_set_style_border_width(bordered, 1, 0);
        lv_obj_set_style_border_color(bordered, lv_color_hex(0x00FF00), 0);
        lv_refr_now(td->disp);
        EXPECT_EQ(rgb(td, 1, 1), "104224");
        EXPECT_EQ(rgb(td, 11, 1), "7F7F7F");  // white at 127 over black
        EXPECT_EQ(rgb(td, 20, 0), "00FF00");
        EXPECT_EQ(rgb(td, 25, 5), "00FF00");
        EXPECT_EQ(rgb(td, 22, 2), "000000");
        // The first block covers 0 to 3 in both directions, so 4,4 is the first diagonal pixel
        // outside it. It catches a fill that is one row and column too large.
        EXPECT_EQ(rgb(td, 4, 4), "000000");

        // L8 holds one byte per pixel, so the level is read directly instead of through rgb(). The
        // blocks are created on this display's own screen, so it does not matter which display is
        // the default.
        auto* grey = lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* gscr = black_screen(grey);
        block(gscr, 0, 0, 4, 4, 0xAAAAAA);
        block(gscr, 10, 0, 4, 4, 0xFFFFFF);
        lv_refr_now(grey->disp);
        EXPECT_EQ(grey->px(1, 1)[0], 0xAA);  // a grey keeps its level
        EXPECT_EQ(grey->px(11, 1)[0], 0xFF);
        EXPECT_EQ(grey->px(5, 1)[0], 0x00);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

TEST(LvRefr, ChildrenAreClippedToTheirParentUnlessOverflowIsVisible) {
    const auto run = lvgl_test::run([] {
        auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* scr = black_screen(td);
        lv_obj_t* clipped = block(scr, 0, 0, 10, 10, 0x000000);
        // The child sticks out of its parent, so a scrollable parent could also get scroll bars.
        // Without the flag only the clipping decides the pixels checked below.
        lv_obj_remove_flag(clipped, LV_OBJ_FLAG_SCROLLABLE);
        block(clipped, 5, 5, 10, 10, 0xFFFFFF);
        lv_obj_t* open = block(scr, 30, 0, 10, 10, 0x000000);
        lv_obj_remove_flag(open, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_add_flag(open, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
        block(open, 5, 5, 10, 10, 0xFFFFFF);
        lv_refr_now(td->disp);
        // The child at 5,5 reaches to 14,14, but its parent ends at 9,9. Pixel 9,9 belongs to both
        // and is white, while 12,12 is in the child alone and gets cut off.
        EXPECT_EQ(rgb(td, 9, 9), "FFFFFF");
        EXPECT_EQ(rgb(td, 12, 12), "000000");
        // Here the child covers 35,5 to 44,14 and the parent ends at 39,9. Pixel 42,12 lies
        // outside the parent and is drawn only because of the overflow flag.
        EXPECT_EQ(rgb(td, 42, 12), "FFFFFF");
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

// The content is either 80 rows tall in a box of 40, so that it overflows, or 20 rows, so that it
// fits. AUTO shows the bar only on overflow, ON shows it even when the content fits, and OFF hides
// it even on overflow. ACTIVE stays hidden here because nothing is being scrolled.
TEST(LvRefr, ScrollBarsShowByTheirMode) {
    const struct {
        lv_scrollbar_mode_t mode;
        bool tall_content;
        bool shown;
    } cases[] = {
        {LV_SCROLLBAR_MODE_AUTO, true, true},   {LV_SCROLLBAR_MODE_AUTO, false, false},
        {LV_SCROLLBAR_MODE_ON, false, true},    {LV_SCROLLBAR_MODE_OFF, true, false},
        {LV_SCROLLBAR_MODE_ACTIVE, true, false},
    };
    for (const auto& c : cases) {
        std::string right_edge;
        const auto run = lvgl_test::run([&] {
            auto* td = lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
            lv_obj_t* box = block(black_screen(td), 0, 0, 40, 40, 0x000000);
            // A bar 3 wide at the right edge of the 40 wide box takes columns 37 to 39. Column 38
            // is thus inside the bar and column 36 just left of it, which checks the width as
            // well.
            lv_obj_set_style_width(box, 3, LV_PART_SCROLLBAR);
            lv_obj_set_style_bg_opa(box, LV_OPA_COVER, LV_PART_SCROLLBAR);
            lv_obj_set_style_bg_color(box, lv_color_white(), LV_PART_SCROLLBAR);
            lv_obj_set_scrollbar_mode(box, c.mode);
            // Only the vertical bar can appear, so the right edge is the one place to look.
            lv_obj_set_scroll_dir(box, LV_DIR_VER);
            lv_obj_t* content = lv_obj_create(box);
            // The content is 10 wide and stays clear of the columns that are read, so it cannot be
            // mistaken for the bar.
            lv_obj_set_size(content, 10, c.tall_content ? 80 : 20);
            lv_refr_now(td->disp);
            right_edge = std::to_string(td->px(38, 1)[0]) + "," + std::to_string(td->px(36, 1)[0]);
            return 0;
        });
        ASSERT_TRUE(run.returned) << run.run.console;
        EXPECT_EQ(right_edge, c.shown ? "255,0" : "0,0") << "mode " << c.mode << " tall " << c.tall_content;
    }
}

TEST(LvRefr, PartialModeFlushesStripesOfTheArea) {
    std::vector<std::string> areas;
    const auto run = lvgl_test::run([&] {
        auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        black_screen(td);
        // A buffer of 5 full rows: a 72 x 16 area goes in 4 stripes.
        lv_display_set_buffers(td->disp, td->buf, nullptr, 72 * 3 * 5, LV_DISPLAY_RENDER_MODE_PARTIAL);
        // The whole screen is pending, as setting the buffers invalidated it. Every stripe is
        // drawn into the same 5 rows, so only the areas are checked and not a complete frame.
        lv_refr_now(td->disp);
        areas = flushed_areas(td);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    // 16 rows in stripes of 5 make three full stripes and a last one of a single row. The stripes
    // run from top to bottom without gaps or overlaps.
    EXPECT_EQ(areas, (std::vector<std::string>{"0,0,71,4", "0,5,71,9", "0,10,71,14", "0,15,71,15"}));
}

// Passes the display from the flush callback to the thread that reports it ready. One pointer is
// enough because the next flush starts only after that report.
lv_display_t* g_pending;

// Runs on a thread of its own, so the refreshing thread has to wait for the flush in the meantime.
// The call after the delay is what lets it go on.
int32_t later_ready(void*) {
    kelo_delay_ms(5);
    lv_display_flush_ready(g_pending);
    return 0;
}

// Returns without reporting the flush ready, as a driver does whose transfer goes on in the
// background. The tick is recorded on entry, so the difference between two entries includes the
// wait in between.
void flush_later(lv_display_t* disp, const lv_area_t* area, uint8_t*) {
    auto* td = static_cast<lvgl_test::TestDisplay*>(lv_display_get_user_data(disp));
    td->flushes.push_back({*area, kelo_get_tick(), {}});
    g_pending = disp;
    KeloThread* t = kelo_thread_alloc_ex("Ready", 1024, later_ready, nullptr);
    kelo_thread_start(t);
}

TEST(LvRefr, ANewAreaWaitsUntilTheLastFlushIsReady) {
    std::vector<uint32_t> ticks;
    const auto run = lvgl_test::run([&] {
        auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        black_screen(td);
        lv_refr_now(td->disp);
        td->flushes.clear();
        // The callback is exchanged only after the first full-screen refresh, so that the delayed
        // flushes are just the two for the areas below.
        lv_display_set_flush_cb(td->disp, flush_later);
        // Both areas are 4 x 1 pixels, on rows 0 and 5. Joining them would draw 4 x 6 = 24 pixels
        // instead of 8, so they remain two flushes and the second has something to wait for.
        lv_area_t a = {0, 0, 3, 0}, b = {0, 5, 3, 5};
        lv_inv_area(td->disp, &a);
        lv_inv_area(td->disp, &b);
        lv_refr_now(td->disp);
        for (const auto& f : td->flushes) ticks.push_back(f.tick);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    // The ready comes 5 ms (+1 tick) after the first flush; the second area is drawn only then.
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[1] - ticks[0], 6u);
}

TEST(LvRefr, LayeredObjectsAndTasksLeaveNoMemoryBehind) {
    const auto run = lvgl_test::run([] {
        auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* scr = black_screen(td);
        lv_obj_t* additive = block(scr, 0, 0, 20, 8, 0x202020);
        // A blend mode other than normal makes the object and its child go through a temporary
        // layer, which is then blended onto the screen as a whole. The layered opacity set further
        // down needs such a layer too.
        lv_obj_set_style_blend_mode(additive, LV_BLEND_MODE_ADDITIVE, 0);
        block(additive, 2, 2, 4, 4, 0xFFFFFF);
        lv_obj_t* faded = block(scr, 30, 0, 20, 8, 0x202020);
        lv_obj_set_style_opa_layered(faded, LV_OPA_50, 0);
        lv_refr_now(td->disp);  // the first refresh creates what stays (nothing per frame)
        const size_t free_before = xPortGetFreeHeapSize();
        // Invalidating the screen makes both layered objects draw again, so the second refresh
        // repeats all the temporary allocations.
        lv_obj_invalidate(scr);
        lv_refr_now(td->disp);
        // A layer, a buffer or a draw task that was not freed would lower the free heap. Equality
        // proves that a repeated frame costs no memory.
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
        EXPECT_EQ(lv_obj_get_layer_type(additive), LV_LAYER_TYPE_SIMPLE);
        EXPECT_EQ(lv_obj_get_layer_type(scr), LV_LAYER_TYPE_NONE);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

TEST(LvRefr, TheBottomLayerShowsThroughATransparentScreen) {
    const auto run = lvgl_test::run([] {
        auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_set_style_bg_color(lv_layer_bottom(), lv_color_hex(0x0000FF), 0);
        lv_obj_set_style_bg_opa(lv_layer_bottom(), LV_OPA_COVER, 0);
        // The screen itself gets no background in this test, which lets the blue layer beneath it
        // show at 5,5. The top layer is drawn last, so its 2 x 2 block covers the blue at 1,1.
        block(lv_layer_top(), 0, 0, 2, 2, 0x00FF00);
        lv_refr_now(td->disp);
        EXPECT_EQ(rgb(td, 5, 5), "0000FF");
        EXPECT_EQ(rgb(td, 1, 1), "00FF00");
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

}  // namespace

namespace {

TEST(LvDisplay, DeletingADisplayFreesItsObjectsAndMovesTheDefault) {
    const auto run = lvgl_test::run([] {
        lv_display_t* first = lv_display_create(72, 16);
        // Measured after the first display exists and before the second, so the final comparison
        // covers everything the second display and its objects allocated.
        const size_t free_before = xPortGetFreeHeapSize();
        lv_display_t* second = lv_display_create(160, 80);
        // An object created without a parent goes to the default display, so the default must be
        // switched before the screen is created.
        lv_display_set_default(second);
        lv_obj_t* scr = lv_obj_create(nullptr);  // a second screen of the default display
        lv_obj_create(scr);
        lv_obj_create(lv_layer_top());
        EXPECT_EQ(lv_obj_get_display(scr), second);
        lv_display_delete(second);
        EXPECT_EQ(lv_display_get_default(), first);
        // No display may follow the first one, which shows that the deleted one was taken out of
        // the list.
        EXPECT_EQ(lv_display_get_next(first), nullptr);
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

TEST(LvDisplay, ABufferSmallerThanAFrameIsRefused) {
    const auto run = lvgl_test::run([] {
        lv_display_t* disp = lv_display_create(160, 80);
        // The buffer has 12800 bytes. At 3 bytes a pixel a row of 160 takes at least 480, so no
        // more than 26 of the 80 rows fit.
        static uint8_t l8_frame[160 * 80];
        // Still RGB888 (the default): the L8-sized buffer cannot hold a frame.
        lv_display_set_buffers(disp, l8_frame, nullptr, sizeof l8_frame, LV_DISPLAY_RENDER_MODE_DIRECT);
        return 0;
    });
    // The assertion stops the body before its return, so a run that did not finish is the expected
    // outcome. The console text tells the assertion apart from any other stop.
    EXPECT_FALSE(run.returned);
    EXPECT_NE(run.run.console.find("LVGL Assert"), std::string::npos) << run.run.console;
}

}  // namespace

namespace {

TEST(LvDraw, ALayerOfNoDisplayIsDrawnByItsOwner) {
    const auto run = lvgl_test::run([] {
        // As a canvas draws into its own buffer.
        lv_layer_t layer;
        lv_layer_init(&layer);
        layer.draw_buf = lv_draw_buf_create(8, 4, LV_COLOR_FORMAT_ARGB8888, 0);
        layer.color_format = LV_COLOR_FORMAT_ARGB8888;
        // The layer stands at 100,50 in drawing coordinates, and its 8 x 4 size must match the
        // buffer. The clip area set next is the same, so nothing is drawn beyond the buffer.
        lv_area_set(&layer.buf_area, 100, 50, 107, 53);
        layer._clip_area = layer.buf_area;
        lv_draw_rect_dsc_t dsc;
        lv_draw_rect_dsc_init(&dsc);
        dsc.bg_color = lv_color_hex(0x112233);
        lv_area_t area = {102, 50, 103, 51};
        // This only queues draw tasks on the layer. With no display there is no refresh to carry
        // them out, so the loop below dispatches them until the list is empty.
        lv_draw_rect(&layer, &dsc, &area);
        while (layer.draw_task_head) {
            lv_draw_dispatch_wait_for_request();
            lv_draw_dispatch_layer(nullptr, &layer);
        }
        // Buffer positions count from the layer's corner: 102,51 minus 100,50 gives 2,1, the lower
        // left pixel of the rectangle. The bytes are stored blue, green, red, alpha.
        const auto* px = static_cast<const uint8_t*>(lv_draw_buf_goto_xy(layer.draw_buf, 2, 1));
        EXPECT_EQ(px[0], 0x33);
        EXPECT_EQ(px[1], 0x22);
        EXPECT_EQ(px[2], 0x11);
        EXPECT_EQ(px[3], 0xFF);
        // Position 4,1 stands for 104,51, one column right of the rectangle. Its alpha must still
        // be zero.
        EXPECT_EQ(static_cast<const uint8_t*>(lv_draw_buf_goto_xy(layer.draw_buf, 4, 1))[3], 0x00);
        lv_draw_buf_destroy(layer.draw_buf);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

}  // namespace
