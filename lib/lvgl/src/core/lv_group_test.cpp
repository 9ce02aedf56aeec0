// Focus groups and scrolling: focus order, wrap, hidden objects, removal, editing and keys;
// bounded scrolling, scrolling a focused object into view (with the snap rule, at once when a
// handler zeroes the scroll animation) and the scroll bar's place.
#include <gtest/gtest.h>

#include "kelo/core/kernel.h"
#include "lvgl_test.h"

namespace {

std::vector<std::string> g_events;

void log_focus(lv_event_t* e) {
    const char* name = static_cast<const char*>(lv_event_get_user_data(e));
    const lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_FOCUSED) g_events.push_back(std::string("+") + name);
    if (code == LV_EVENT_DEFOCUSED) g_events.push_back(std::string("-") + name);
    if (code == LV_EVENT_KEY) g_events.push_back(std::string(name) + " key " + std::to_string(lv_event_get_key(e)));
}

lv_obj_t* item(lv_obj_t* parent, const char* name) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_add_event_cb(o, log_focus, LV_EVENT_ALL, (void*)name);
    return o;
}

TEST(LvGroup, FocusMovesWithEventsAndStates) {
    g_events.clear();
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_group_t* g = lv_group_create();
        lv_obj_t* a = item(lv_screen_active(), "a");
        lv_obj_t* b = item(lv_screen_active(), "b");
        lv_obj_t* c = item(lv_screen_active(), "c");
        lv_group_add_obj(g, a);  // the first object added takes the focus
        lv_group_add_obj(g, b);
        lv_group_add_obj(g, c);
        EXPECT_TRUE(lv_obj_has_state(a, LV_STATE_FOCUSED));
        lv_group_set_wrap(g, false);
        lv_group_focus_prev(g);  // stays at the start
        lv_group_focus_next(g);
        EXPECT_FALSE(lv_obj_has_state(a, LV_STATE_FOCUSED));
        lv_obj_add_flag(c, LV_OBJ_FLAG_HIDDEN);
        lv_group_focus_next(g);  // c is hidden and there is no wrap: stays on b
        lv_group_set_wrap(g, true);
        lv_group_focus_next(g);  // skips c, wraps to a
        lv_group_set_editing(g, true);
        EXPECT_TRUE(lv_obj_has_state(a, LV_STATE_EDITED));
        lv_group_send_data(g, LV_KEY_ENTER);
        lv_group_focus_obj(b);  // leaves editing
        EXPECT_FALSE(lv_obj_has_state(a, LV_STATE_EDITED));
        EXPECT_FALSE(lv_group_get_editing(g));
        lv_obj_delete(b);  // the focused object goes: the next one that can show takes over
        EXPECT_EQ(lv_group_get_focused(g), a);
        EXPECT_EQ(lv_group_get_obj_count(g), 2u);
        lv_group_remove_obj(c);
        EXPECT_EQ(lv_obj_get_group(c), nullptr);
        lv_group_delete(g);
        EXPECT_EQ(lv_obj_get_group(a), nullptr);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    EXPECT_EQ(g_events, (std::vector<std::string>{"+a", "-a", "+b", "-b", "+a", "a key 10", "-a", "+b", "-b", "+a"}));
}

lv_obj_t* scroller(lv_obj_t* parent, int32_t content_h) {
    lv_obj_t* box = lv_obj_create(parent);
    lv_obj_set_size(box, 40, 20);
    lv_obj_t* content = lv_obj_create(box);
    lv_obj_set_size(content, 10, content_h);
    lv_obj_update_layout(box);
    return box;
}

std::vector<std::string> g_scroll;

void log_scroll(lv_event_t* e) {
    const lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_SCROLL_BEGIN) g_scroll.push_back(lv_event_get_param(e) ? "begin anim" : "begin");
    if (code == LV_EVENT_SCROLL_END) g_scroll.push_back("end");
}

TEST(LvScroll, BoundedScrollStopsAtTheContentsEnds) {
    g_scroll.clear();
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* box = scroller(lv_screen_active(), 50);
        lv_obj_add_event_cb(box, log_scroll, LV_EVENT_ALL, nullptr);
        lv_obj_t* content = lv_obj_get_child(box, 0);
        EXPECT_EQ(lv_obj_get_scroll_bottom(box), 30);
        lv_obj_scroll_by_bounded(box, 0, -10, LV_ANIM_OFF);  // content up by 10
        EXPECT_EQ(lv_obj_get_scroll_y(box), 10);
        EXPECT_EQ(lvgl_test::coords_str(content), "0,-10,9,39");
        lv_obj_scroll_by_bounded(box, 0, -100, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(box), 30);
        EXPECT_EQ(lv_obj_get_scroll_bottom(box), 0);
        lv_obj_scroll_by_bounded(box, 0, 500, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(box), 0);
        lv_obj_scroll_by_bounded(box, 0, 5, LV_ANIM_OFF);  // nothing above: no scroll, no events
        // The content shrinks while scrolled: the offset comes back within it.
        lv_obj_scroll_to_y(box, 30, LV_ANIM_OFF);
        lv_obj_delete(content);
        EXPECT_EQ(lv_obj_get_scroll_y(box), 0);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    EXPECT_EQ(g_scroll, (std::vector<std::string>{"begin", "end", "begin", "end", "begin", "end", "begin", "end",
                                                  "begin", "end"}));
}

void instant(lv_event_t* e) {
    lv_anim_t* a = lv_event_get_scroll_anim(e);
    if (a) lv_anim_set_duration(a, 0);
}

struct ViewCase {
    const char* name;
    lv_scroll_snap_t snap;
    int focus;
    int32_t scroll_y;
};

TEST(LvScroll, FocusScrollsIntoViewBySnap) {
    const ViewCase cases[] = {
        {"none, below", LV_SCROLL_SNAP_NONE, 3, 12},   // item 3 at 21..27 ends at the bottom (15)
        {"none, visible", LV_SCROLL_SNAP_NONE, 1, 0},
        {"centre", LV_SCROLL_SNAP_CENTER, 3, 17},      // middle 24 to the middle 7
        {"start", LV_SCROLL_SNAP_START, 2, 14},
        {"end", LV_SCROLL_SNAP_END, 4, 19},
    };
    for (const auto& c : cases) {
        int32_t got = -1;
        const auto run = lvgl_test::run([&] {
            lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
            // A menu: a 72 x 16 column of 7-pixel items; its scroll animation is zeroed at each start.
            lv_obj_t* menu = lv_obj_create(lv_screen_active());
            lv_obj_set_size(menu, 72, 16);
            lv_obj_set_flex_flow(menu, LV_FLEX_FLOW_COLUMN);
            lv_obj_set_scroll_snap_y(menu, c.snap);
            lv_obj_add_event_cb(menu, instant, LV_EVENT_SCROLL_BEGIN, nullptr);
            lv_group_t* g = lv_group_create();
            std::vector<lv_obj_t*> items;
            for (int i = 0; i < 5; i++) {
                lv_obj_t* it = lv_obj_create(menu);
                lv_obj_set_size(it, LV_PCT(100), 7);
                lv_group_add_obj(g, it);
                items.push_back(it);
            }
            lv_obj_update_layout(menu);
            lv_group_focus_obj(items[c.focus]);
            got = lv_obj_get_scroll_y(menu);  // no timer ran: the scroll happened at once
            return 0;
        });
        ASSERT_TRUE(run.returned) << c.name << run.run.console;
        EXPECT_EQ(got, c.scroll_y) << c.name;
    }
}

TEST(LvScroll, AnAnimatedScrollEndsAfterItsAnimation) {
    g_scroll.clear();
    std::vector<int32_t> offsets;
    const auto run = lvgl_test::run([&] {
        lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* box = scroller(lv_screen_active(), 100);
        lv_obj_add_event_cb(box, log_scroll, LV_EVENT_ALL, nullptr);
        lv_obj_scroll_to_y(box, 40, LV_ANIM_ON);
        EXPECT_TRUE(lv_obj_is_scrolling(box));
        for (int i = 0; i < 30; i++) {
            lv_timer_handler();
            offsets.push_back(lv_obj_get_scroll_y(box));
            kelo_delay_tick(16);
        }
        EXPECT_FALSE(lv_obj_is_scrolling(box));
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    EXPECT_EQ(g_scroll, (std::vector<std::string>{"begin anim", "end"}));
    EXPECT_EQ(offsets.back(), 40);
    // 40 px at half the height (40 px) per second clamps to the longest scroll time, 400 ms.
    EXPECT_LT(offsets[23], 40);
    EXPECT_EQ(offsets[25], 40);
}

TEST(LvScroll, TheVerticalScrollBarSitsByTheOffset) {
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* box = scroller(lv_screen_active(), 80);  // 20 shown of 80
        lv_obj_set_style_width(box, 3, LV_PART_SCROLLBAR);
        lv_obj_set_scroll_dir(box, LV_DIR_VER);
        lv_area_t hor, ver;
        lv_obj_get_scrollbar_area(box, &hor, &ver);
        EXPECT_EQ(lv_area_get_size(&hor), 0u);
        // 20 * 20 / 80 = 5 long, raised to the minimum of LV_DPX(10) = 8; at the top.
        EXPECT_EQ(lvgl_test::area_str(ver), "37,0,39,7");
        lv_obj_scroll_to_y(box, 60, LV_ANIM_OFF);
        lv_obj_get_scrollbar_area(box, &hor, &ver);
        EXPECT_EQ(lvgl_test::area_str(ver), "37,12,39,19");  // at the bottom
        lv_obj_set_scrollbar_mode(box, LV_SCROLLBAR_MODE_OFF);
        lv_obj_get_scrollbar_area(box, &hor, &ver);
        EXPECT_EQ(lv_area_get_size(&ver), 0u);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

}  // namespace
