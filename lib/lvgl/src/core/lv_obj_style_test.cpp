// Styles on objects: the documented defaults, the cascade (state weight, order, local styles,
// parts), inheritance of text properties, and themes.
#include <gtest/gtest.h>

#include "lvgl_test.h"

namespace {

// Checks, against a real display object, how style values are resolved when an object has none,
// one or several styles. Each test passes its body to lvgl_test::run, makes a 72 by 16 display
// there, builds objects, and then alternates style or state changes with reads through the
// getters. The expectations inside a test therefore build on each other, and moving a step changes
// what later ones see. Styles and themes are static because objects keep pointers to them after
// the body has returned. Colours are compared as plain integers, so a failure prints a number.
uint32_t hex(lv_color_t c) { return lv_color_to_int(c); }

// The object is given no style here, so each read runs through the whole lookup without a match
// and ends at the property's default.
TEST(LvObjStyle, DefaultsAreLvglsDocumentedOnes) {
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* obj = lv_obj_create(lv_screen_active());
        // The white default background colour matters: a theme that sets only bg_opa shows white.
        EXPECT_EQ(hex(lv_obj_get_style_bg_color(obj, LV_PART_MAIN)), 0xFFFFFFu);
        // White with zero opacity means a new object paints no background until some style raises
        // bg_opa.
        EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN), LV_OPA_TRANSP);
        EXPECT_EQ(hex(lv_obj_get_style_bg_grad_color(obj, LV_PART_MAIN)), 0x000000u);
        EXPECT_EQ(lv_obj_get_style_bg_grad_dir(obj, LV_PART_MAIN), LV_GRAD_DIR_NONE);
        // Stops run from 0 to 255, so the defaults 0 and 255 stretch a gradient over the full
        // extent once a direction is set.
        EXPECT_EQ(lv_obj_get_style_bg_main_stop(obj, LV_PART_MAIN), 0);
        EXPECT_EQ(lv_obj_get_style_bg_grad_stop(obj, LV_PART_MAIN), 255);
        EXPECT_EQ(lv_obj_get_style_bg_main_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(hex(lv_obj_get_style_text_color(obj, LV_PART_MAIN)), 0x000000u);
        EXPECT_EQ(lv_obj_get_style_text_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
        // The cast gives both sides the same pointer type, and the test compares addresses, not
        // font contents.
        EXPECT_EQ(lv_obj_get_style_text_font(obj, LV_PART_MAIN), (const lv_font_t*)LV_FONT_DEFAULT);
        EXPECT_EQ(lv_obj_get_style_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_opa_layered(obj, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_image_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
        // Recolouring is off by default through its opacity, while the image itself is fully
        // opaque. Swapping the two defaults would hide images or tint them.
        EXPECT_EQ(lv_obj_get_style_image_recolor_opa(obj, LV_PART_MAIN), LV_OPA_TRANSP);
        EXPECT_EQ(lv_obj_get_style_border_width(obj, LV_PART_MAIN), 0);
        EXPECT_EQ(lv_obj_get_style_border_side(obj, LV_PART_MAIN), LV_BORDER_SIDE_FULL);
        EXPECT_EQ(lv_obj_get_style_border_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
        // The maximum defaults to the largest coordinate and the minimum to 0, so neither limits a
        // size unless a style sets it.
        EXPECT_EQ(lv_obj_get_style_max_width(obj, LV_PART_MAIN), LV_COORD_MAX);
        EXPECT_EQ(lv_obj_get_style_min_height(obj, LV_PART_MAIN), 0);
        EXPECT_EQ(lv_obj_get_style_pad_left(obj, LV_PART_MAIN), 0);
        EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 0);
        EXPECT_EQ(lv_obj_get_style_align(obj, LV_PART_MAIN), LV_ALIGN_DEFAULT);
        EXPECT_EQ(lv_obj_get_style_layout(obj, LV_PART_MAIN), LV_LAYOUT_NONE);
        EXPECT_EQ(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN), LV_FLEX_FLOW_ROW);
        EXPECT_EQ(lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_START);
        EXPECT_EQ(lv_obj_get_style_blend_mode(obj, LV_PART_MAIN), LV_BLEND_MODE_NORMAL);
        EXPECT_EQ(lv_obj_get_style_anim_duration(obj, LV_PART_MAIN), 0u);
        EXPECT_EQ(lv_obj_get_style_text_align(obj, LV_PART_MAIN), LV_TEXT_ALIGN_AUTO);
        // Sizes of parts other than the main part have no class default.
        EXPECT_EQ(lv_obj_get_style_width(obj, LV_PART_SCROLLBAR), 0);
        return 0;
    });
    // The expectations above count only if the body got to its return. When it did not, the
    // captured console text is printed with the failure.
    EXPECT_TRUE(run.returned) << run.run.console;
}

// Every style here sets a different background colour, so the colour read back names the style
// that won. The steps add one competitor at a time and then take them away in a different order.
TEST(LvObjStyle, CascadeByStateWeightThenLocalThenLastAdded) {
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* obj = lv_obj_create(lv_screen_active());
        // The object stores pointers to these styles and still exists when the body returns, so
        // locals on the stack would leave it with dangling pointers.
        static lv_style_t first, second, focused, pressed, scrollbar;
        lv_style_init(&first);
        lv_style_set_bg_color(&first, lv_color_hex(0x110000));
        // Only this style has a radius. The later check shows that the cascade works per property:
        // a style that wins the colour does not hide a property it lacks.
        lv_style_set_radius(&first, 3);
        lv_style_init(&second);
        lv_style_set_bg_color(&second, lv_color_hex(0x220000));
        lv_style_init(&focused);
        lv_style_set_bg_color(&focused, lv_color_hex(0x330000));
        lv_style_init(&pressed);
        lv_style_set_bg_color(&pressed, lv_color_hex(0x440000));
        lv_style_init(&scrollbar);
        lv_style_set_bg_color(&scrollbar, lv_color_hex(0x550000));
        // Selector 0 means the main part in the default state. A bare state below also means the
        // main part, and a bare part means the default state.
        lv_obj_add_style(obj, &first, 0);
        lv_obj_add_style(obj, &second, 0);
        lv_obj_add_style(obj, &focused, LV_STATE_FOCUSED);
        lv_obj_add_style(obj, &pressed, LV_STATE_PRESSED);
        lv_obj_add_style(obj, &scrollbar, LV_PART_SCROLLBAR);

        // The lambda looks the colour up again on each call, so it reflects the styles and states
        // of that moment.
        const auto bg = [obj] { return hex(lv_obj_get_style_bg_color(obj, LV_PART_MAIN)); };
        EXPECT_EQ(bg(), 0x220000u);  // added last wins among equal states
        EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 3);  // only the first has it
        lv_obj_set_style_bg_color(obj, lv_color_hex(0x660000), 0);
        EXPECT_EQ(bg(), 0x660000u);  // local beats shared at the same state
        lv_obj_add_state(obj, LV_STATE_FOCUSED);
        EXPECT_EQ(bg(), 0x330000u);  // a matching state outweighs the default state, even local
        lv_obj_add_state(obj, LV_STATE_PRESSED);
        EXPECT_EQ(bg(), 0x440000u);  // pressed (0x20) outweighs focused (0x02)
        // The combined selector has state value 0x22, which is above 0x20 and 0x02, so it wins
        // while both states are set.
        lv_obj_set_style_bg_color(obj, lv_color_hex(0x770000), LV_STATE_FOCUSED | LV_STATE_PRESSED);
        EXPECT_EQ(bg(), 0x770000u);  // the exact combination outweighs both
        // With state 0x02 left, the selectors 0x22 and 0x20 both ask for a bit the object lacks.
        // Of the remaining candidates, the focused style at 0x02 beats the local colour at 0.
        lv_obj_remove_state(obj, LV_STATE_PRESSED);
        EXPECT_EQ(bg(), 0x330000u);  // a style for more states than the object has does not apply
        EXPECT_EQ(hex(lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR)), 0x550000u);
        // The object stays focused, but no style for that state is left that applies, so the
        // default state's local colour 0x660000 shows again.
        lv_obj_remove_style(obj, &focused, LV_STATE_FOCUSED);
        EXPECT_EQ(bg(), 0x660000u);
        // Only the local value for the default state goes. The local colour for the 0x22
        // combination stays stored but does not match, so the last added shared style wins.
        lv_obj_remove_local_style_prop(obj, LV_STYLE_BG_COLOR, 0);
        EXPECT_EQ(bg(), 0x220000u);
        lv_obj_remove_style(obj, nullptr, LV_PART_SCROLLBAR);  // every style of that part only
        EXPECT_EQ(hex(lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR)), 0xFFFFFFu);
        EXPECT_EQ(bg(), 0x220000u);
        // This also drops the remaining local colour, so the lookup finds nothing and gives the
        // white default although the object is still focused.
        lv_obj_remove_style_all(obj);
        EXPECT_EQ(bg(), 0xFFFFFFu);
        // A style changed after it was added is seen at once; its objects are told to redraw.
        lv_obj_add_style(obj, &first, 0);
        // The object holds a pointer to the style and not a copy, so the new colour 0x88 replaces
        // 0x11 without adding the style again.
        lv_style_set_bg_color(&first, lv_color_hex(0x880000));
        lv_obj_report_style_change(&first);
        EXPECT_EQ(bg(), 0x880000u);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

// Builds three levels under the screen and sets values at different heights, to show how far a
// lookup climbs and which object's state counts at each level.
TEST(LvObjStyle, TextPropertiesAreInheritedOthersAreNot) {
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* grandparent = lv_obj_create(lv_screen_active());
        lv_obj_t* parent = lv_obj_create(grandparent);
        lv_obj_t* child = lv_obj_create(parent);
        // Stands in for a font by address alone. The test never draws text, so the integer is not
        // read as a font.
        static const int fake_font = 0;
        const auto* font = reinterpret_cast<const lv_font_t*>(&fake_font);
        lv_obj_set_style_text_color(grandparent, lv_color_hex(0x666666), 0);
        lv_obj_set_style_text_font(grandparent, font, 0);
        // Set beside the text properties on the same object, as the counterexample: the child must
        // not receive it.
        lv_obj_set_style_bg_color(grandparent, lv_color_hex(0x123456), 0);
        // Set on the middle level only. The child thus takes its opacity from the parent while its
        // colour and font come from one level higher, so each property climbs on its own.
        lv_obj_set_style_text_opa(parent, 127, 0);
        EXPECT_EQ(hex(lv_obj_get_style_text_color(child, LV_PART_MAIN)), 0x666666u);
        EXPECT_EQ(lv_obj_get_style_text_font(child, LV_PART_MAIN), font);
        EXPECT_EQ(lv_obj_get_style_text_opa(child, LV_PART_MAIN), 127);
        EXPECT_EQ(hex(lv_obj_get_style_bg_color(child, LV_PART_MAIN)), 0xFFFFFFu);  // not inherited
        // Another part looks in its own object's main part before the parents.
        lv_obj_set_style_text_color(child, lv_color_hex(0xFFFFFF), LV_STATE_FOCUSED);
        // The child is not focused yet, so its white colour does not match. The indicator lookup
        // passes the child's main part, then the parent, and stops at the grandparent's 0x666666.
        EXPECT_EQ(hex(lv_obj_get_style_text_color(child, LV_PART_INDICATOR)), 0x666666u);
        lv_obj_add_state(child, LV_STATE_FOCUSED);
        EXPECT_EQ(hex(lv_obj_get_style_text_color(child, LV_PART_INDICATOR)), 0xFFFFFFu);
        // The parent's state decides what the parent gives.
        lv_obj_set_style_text_color(parent, lv_color_hex(0x00FF00), LV_STATE_DISABLED);
        // Focus has to go first, because the child's own white would otherwise be found before the
        // parent is asked.
        lv_obj_remove_state(child, LV_STATE_FOCUSED);
        lv_obj_add_state(parent, LV_STATE_DISABLED);
        // The disabled parent now has a matching colour, which ends the climb before the
        // grandparent's 0x666666. The child itself is not disabled.
        EXPECT_EQ(hex(lv_obj_get_style_text_color(child, LV_PART_MAIN)), 0x00FF00u);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

// A class whose constructor sets a local style, as the title card sets white text.
void white_text_ctor(const lv_obj_class_t*, lv_obj_t* obj) { lv_obj_set_style_text_color(obj, lv_color_white(), 0); }
// Derives from the plain object class but is a class of its own, so an exact type check for
// lv_obj_class does not match it.
const lv_obj_class_t white_text_class = {&lv_obj_class, white_text_ctor, nullptr, nullptr, nullptr, "white",
                                         0, 0, 0, 0, 0, 0};

// Keeps a theme and its styles in one block. The apply callback receives only the theme pointer
// and casts it back to this type, which works only while the theme is the first member.
struct ThemeStyles {
    lv_theme_t theme;  // first, as a theme record
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t bar_indicator;
};

// Attaches at most one style to a new object, chosen by its place or exact class. An object of a
// class not listed here gets nothing from this theme.
void apply(lv_theme_t* th, lv_obj_t* obj) {
    auto* t = reinterpret_cast<ThemeStyles*>(th);
    // The screen test has to come first: a screen can itself be a plain object and would otherwise
    // take the normal style.
    if (lv_obj_get_parent(obj) == nullptr) lv_obj_add_style(obj, &t->screen, 0);
    else if (lv_obj_check_type(obj, &lv_obj_class) || lv_obj_check_type(obj, &white_text_class)) {
        lv_obj_add_style(obj, &t->normal, 0);
    }
    else if (lv_obj_check_type(obj, &lv_bar_class)) lv_obj_add_style(obj, &t->bar_indicator, LV_PART_INDICATOR);
}

// Ignores the class and sets a local radius on whatever it is given, so a radius of 9 proves that
// this callback ran.
void apply_parent(lv_theme_t*, lv_obj_t* obj) { lv_obj_set_style_radius(obj, 9, 0); }

// Puts a theme with a parent theme on a display that already has a screen, then creates objects of
// three classes and reads what each received.
TEST(LvObjStyle, ThemeStylesNewObjectsByExactClass) {
    const auto run = lvgl_test::run([] {
        auto* td = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        static ThemeStyles t;
        static lv_theme_t parent_theme;
        // Clearing comes before the fonts, callbacks and styles are filled in, since it would wipe
        // them afterwards.
        lv_memzero(&t, sizeof(t));
        lv_memzero(&parent_theme, sizeof(parent_theme));
        // Three separate variables give three different addresses, so mixing up the font sizes
        // would fail the comparisons although the values are equal.
        static const int small = 0, normal = 0, large = 0;
        t.theme.font_small = reinterpret_cast<const lv_font_t*>(&small);
        t.theme.font_normal = reinterpret_cast<const lv_font_t*>(&normal);
        t.theme.font_large = reinterpret_cast<const lv_font_t*>(&large);
        lv_theme_set_apply_cb(&t.theme, apply);
        lv_theme_set_apply_cb(&parent_theme, apply_parent);
        lv_theme_set_parent(&t.theme, &parent_theme);
        lv_style_init(&t.screen);
        lv_style_set_bg_opa(&t.screen, LV_OPA_COVER);
        lv_style_set_bg_color(&t.screen, lv_color_black());
        lv_style_init(&t.normal);
        lv_style_set_text_color(&t.normal, lv_color_hex(0x666666));
        lv_style_set_text_font(&t.normal, t.theme.font_normal);
        lv_style_init(&t.bar_indicator);
        lv_style_set_bg_opa(&t.bar_indicator, LV_OPA_COVER);

        lv_obj_t* scr = lv_display_get_screen_active(td->disp);
        // Read before the theme is set, so the change to full cover below can only come from the
        // theme.
        EXPECT_EQ(lv_obj_get_style_bg_opa(scr, LV_PART_MAIN), LV_OPA_TRANSP);
        lv_display_set_theme(td->disp, &t.theme);
        // The empty active screen takes the theme at once; the layers stay transparent.
        EXPECT_EQ(lv_obj_get_style_bg_opa(scr, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_bg_opa(lv_layer_top(), LV_PART_MAIN), LV_OPA_TRANSP);

        lv_obj_t* plain = lv_obj_create(scr);
        lv_obj_t* bar = lv_bar_create(scr);
        EXPECT_EQ(lv_obj_get_style_text_font(plain, LV_PART_MAIN), t.theme.font_normal);
        EXPECT_EQ(lv_obj_get_style_radius(plain, LV_PART_MAIN), 9);  // the parent theme ran too
        // The bar matched the third branch, which styles its indicator only. Neither the screen's
        // style nor an ancestor sets a text colour, so the black default comes back.
        EXPECT_EQ(hex(lv_obj_get_style_text_color(bar, LV_PART_MAIN)), 0x000000u);  // a bar is not a plain object
        EXPECT_EQ(lv_obj_get_style_bg_opa(bar, LV_PART_INDICATOR), LV_OPA_COVER);
        EXPECT_EQ(lv_theme_get_font_small(plain), t.theme.font_small);
        // The theme styles by the final class before the constructors run; their styles stay.
        lv_obj_t* white = lv_obj_class_create_obj(&white_text_class, scr);
        // Creation and initialisation are separate calls because the class here is custom and has
        // no create function of its own.
        lv_obj_class_init_obj(white);
        // The theme's 0x666666 is a shared style and the constructor's white is a local one. Both
        // are for the default state, so the local one wins.
        EXPECT_EQ(hex(lv_obj_get_style_text_color(white, LV_PART_MAIN)), 0xFFFFFFu);
        // The constructor sets no font, so the theme's font still shows through beside the local
        // colour.
        EXPECT_EQ(lv_obj_get_style_text_font(white, LV_PART_MAIN), t.theme.font_normal);
        EXPECT_EQ(lv_theme_get_font_large(bar), t.theme.font_large);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

// Opacity is not inherited as a property. The recursive getter combines the values of the object
// and its ancestors instead.
TEST(LvObjStyle, OpacityMultipliesAlongTheAncestors) {
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* parent = lv_obj_create(lv_screen_active());
        lv_obj_t* child = lv_obj_create(parent);
        lv_obj_set_style_opa(parent, 128, 0);
        lv_obj_set_style_opa(child, 128, 0);
        // 128 times 128 is 16384, and scaled back to the 0 to 255 range that is 64, a quarter of
        // full cover.
        EXPECT_EQ(lv_obj_get_style_opa_recursive(child, LV_PART_MAIN), 64);
        // 1 combined with 128 comes to less than one step, which lies below LV_OPA_MIN and is
        // reported as fully transparent.
        lv_obj_set_style_opa(parent, 1, 0);
        EXPECT_EQ(lv_obj_get_style_opa_recursive(child, LV_PART_MAIN), LV_OPA_TRANSP);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

}  // namespace
