// Classes: constructor, destructor and event order over three class levels, instance sizes,
// default sizes, deletion (children first) and which events bubble.
#include <gtest/gtest.h>

#include "lvgl_test.h"

namespace {

// Builds small object trees inside lvgl_test::run and checks the order in which the library calls
// back. The synthetic classes share the ctor, dtor and event callbacks, which tag each entry with
// the name in the class record, so the one global g_log shows how a call passes through the class
// levels. A test that uses g_log clears it first and compares it after the run has returned. The
// other tests count events in local variables or query the tree directly.
std::vector<std::string> g_log;

// obj has to stay the first member: the tests hold an lv_obj_t* and cast it to Level3* to reach
// the fields.
struct Level3 {
    lv_obj_t obj;
    uint32_t a_field;
    uint32_t c_field;
};

const char* name_of(const lv_obj_class_t* c);

// A mismatch adds a suffix to the entry, so comparing the log also checks obj->class_p at each
// level.
void ctor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    // While a class constructs, the object carries that class.
    g_log.push_back(std::string("ctor ") + name_of(class_p) + (obj->class_p == class_p ? "" : " (wrong class)"));
}

// Same check on the way out: lv_obj_destruct sets obj->class_p to each class before calling its
// destructor.
void dtor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    g_log.push_back(std::string("dtor ") + name_of(class_p) + (obj->class_p == class_p ? "" : " (wrong class)"));
}

void event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // Returning here also keeps these other events from the base classes, since they are reached
    // only through the lv_obj_event_base call below.
    if (lv_event_get_code(e) != LV_EVENT_VALUE_CHANGED && lv_event_get_code(e) != LV_EVENT_DELETE) return;
    const std::string n = name_of(class_p);
    g_log.push_back(n + " before base");
    // Calling the base between the two entries makes the log nest. A result other than OK means
    // the object was deleted, so the handler must stop.
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    g_log.push_back(n + " after base");
}

extern const lv_obj_class_t class_a, class_b, class_c, class_b_silent, class_c_over_silent;

// A gives only a width, B only a height and C neither; a zero leaves that default to the base
// class. The default size test depends on this split.
const lv_obj_class_t class_a = {&lv_obj_class, ctor, dtor, event, nullptr, "A", LV_PCT(50), 0, 0, 0, 0, 0};
const lv_obj_class_t class_b = {&class_a, ctor, dtor, event, nullptr, "B", 0, 30, 0, 0, 0, 0};
// C is the only one of these classes with an instance size, because its objects carry the extra
// fields of Level3.
const lv_obj_class_t class_c = {&class_b, ctor, dtor, event, nullptr, "C", 0, 0, 0, 0, sizeof(Level3), 0};
// A middle class without an event callback is skipped by lv_obj_event_base.
const lv_obj_class_t class_b_silent = {&class_a, ctor, dtor, nullptr, nullptr, "B-silent", 0, 0, 0, 0, 0, 0};
const lv_obj_class_t class_c_over_silent = {&class_b_silent, ctor, dtor, event, nullptr, "C'", 0, 0, 0, 0, 0, 0};

const char* name_of(const lv_obj_class_t* c) { return c->name; }

// Both steps are needed: after the first alone the object is linked into the tree, but no theme,
// constructor or CREATE event has run.
lv_obj_t* make(const lv_obj_class_t* c, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(c, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The user data is the text to log, so several registrations of this one callback can be told
// apart.
void user_cb(lv_event_t* e) {
    g_log.push_back(std::string(static_cast<const char*>(lv_event_get_user_data(e))));
}

TEST(LvObjClass, ConstructorsBaseFirstEventsThroughTheChainDestructorsDerivedFirst) {
    g_log.clear();
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* obj = make(&class_c, lv_screen_active());
        // The exact check accepts C alone, while lv_obj_has_class also accepts the bases A and
        // lv_obj_class.
        EXPECT_TRUE(lv_obj_check_type(obj, &class_c));
        EXPECT_FALSE(lv_obj_check_type(obj, &class_b));
        EXPECT_TRUE(lv_obj_has_class(obj, &class_a));
        EXPECT_TRUE(lv_obj_has_class(obj, &lv_obj_class));
        EXPECT_FALSE(lv_obj_has_class(obj, &lv_bar_class));
        // The instance has C's size; its fields start zeroed.
        EXPECT_EQ(reinterpret_cast<Level3*>(obj)->c_field, 0u);
        lv_obj_add_event_cb(obj, user_cb, LV_EVENT_VALUE_CHANGED, (void*)"user");
        // Registered second but logged first: send_core goes through the callback list once for
        // preprocess entries, then runs the class handlers, then goes through the list again for
        // the ordinary ones.
        lv_obj_add_event_cb(obj, user_cb, (lv_event_code_t)(LV_EVENT_VALUE_CHANGED | LV_EVENT_PREPROCESS),
                            (void*)"user preprocess");
        // This filter also matches DELETE, which is why "user all" is expected twice and the other
        // two texts once.
        lv_obj_add_event_cb(obj, user_cb, LV_EVENT_ALL, (void*)"user all");
        lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
        lv_obj_delete(obj);
        return 0;
    });
    // ASSERT rather than EXPECT, because a log from a run that broke off halfway is not worth
    // comparing.
    ASSERT_TRUE(run.returned) << run.run.console;
    // Events enter at C and unwind from A, because each handler calls its base between its two
    // entries. lv_obj_class takes part too but writes nothing to g_log.
    const std::vector<std::string> expected = {
        "ctor A", "ctor B", "ctor C",
        // VALUE_CHANGED
        "user preprocess", "C before base", "B before base", "A before base", "A after base", "B after base",
        "C after base", "user", "user all",
        // DELETE, then the destructors
        "C before base", "B before base", "A before base", "A after base", "B after base", "C after base",
        "user all", "dtor C", "dtor B", "dtor A"};
    EXPECT_EQ(g_log, expected);
}

TEST(LvObjClass, AClassWithoutEventCallbackIsSkipped) {
    g_log.clear();
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* obj = make(&class_c_over_silent, lv_screen_active());
        lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    // B-silent still constructs; only its event step is missing, as lv_obj_event_base goes from C'
    // straight to A. The body does not delete the object, so no DELETE or destructor entries are
    // expected.
    const std::vector<std::string> expected = {"ctor A",          "ctor B-silent",  "ctor C'",
                                               "C' before base",  "A before base",  "A after base",
                                               "C' after base"};
    EXPECT_EQ(g_log, expected);
}

TEST(LvObjClass, DefaultSizesComeFromTheNearestClassThatGivesThem) {
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* c = make(&class_c, lv_screen_active());  // width from A (50 %), height from B (30)
        lv_obj_t* plain = lv_obj_create(lv_screen_active());
        // A new child has an empty area until a layout pass, so its size can't be read before
        // this. The pass also sizes plain, which sits on the same screen.
        lv_obj_update_layout(c);
        // 50 % of the 160 pixel wide screen is 80.
        EXPECT_EQ(lv_obj_get_width(c), 80);
        EXPECT_EQ(lv_obj_get_height(c), 30);
        EXPECT_EQ(lv_obj_get_width(plain), LV_DPX(100));
        EXPECT_EQ(lv_obj_get_height(plain), LV_DPX(50));
        // A style overrides the class default.
        lv_obj_set_width(c, 10);
        lv_obj_update_layout(c);
        EXPECT_EQ(lv_obj_get_width(c), 10);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

void log_delete(lv_event_t* e) {
    g_log.push_back(std::string("DELETE ") + static_cast<const char*>(lv_event_get_user_data(e)));
}

// Registered for CHILD_DELETED only; any other code would log "?" and make the comparison fail.
void log_child_deleted(lv_event_t* e) {
    g_log.push_back(std::string(lv_event_get_code(e) == LV_EVENT_CHILD_DELETED ? "CHILD_DELETED at " : "?") +
                    static_cast<const char*>(lv_event_get_user_data(e)));
}

TEST(LvObjClass, DeletionSendsDeleteThenDeletesChildrenThenDestructs) {
    g_log.clear();
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* root = lv_obj_create(lv_screen_active());
        // The tree is root > parent > child1 and child2, with grandchild under child1. root is a
        // plain object, so it adds no "A" entries.
        lv_obj_t* parent = make(&class_a, root);
        lv_obj_t* child1 = make(&class_a, parent);
        lv_obj_t* grandchild = make(&class_a, child1);
        lv_obj_t* child2 = make(&class_a, parent);
        lv_obj_add_event_cb(parent, log_delete, LV_EVENT_DELETE, (void*)"parent");
        lv_obj_add_event_cb(child1, log_delete, LV_EVENT_DELETE, (void*)"child1");
        lv_obj_add_event_cb(grandchild, log_delete, LV_EVENT_DELETE, (void*)"grandchild");
        lv_obj_add_event_cb(child2, log_delete, LV_EVENT_DELETE, (void*)"child2");
        lv_obj_add_event_cb(root, log_child_deleted, LV_EVENT_CHILD_DELETED, (void*)"root");
        lv_obj_add_event_cb(lv_screen_active(), log_child_deleted, LV_EVENT_CHILD_DELETED, (void*)"screen");
        // Drops the constructor entries logged while the tree was built.
        g_log.clear();
        lv_obj_delete(parent);
        EXPECT_EQ(lv_obj_get_child_count(root), 0u);
        EXPECT_TRUE(lv_obj_is_valid(root));
        // parent is a stale pointer by now; the test passes on its address and does not read
        // through it.
        EXPECT_FALSE(lv_obj_is_valid(parent));
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    // Each object logs its class handler before its user callback, since ordinary callbacks run
    // after the class chain. The parent's DELETE comes while its children still exist, the whole
    // child1 branch is gone before child2 starts, and the parent destructs last.
    const std::vector<std::string> expected = {
        "A before base", "A after base", "DELETE parent",
        "A before base", "A after base", "DELETE child1",
        "A before base", "A after base", "DELETE grandchild", "dtor A",  // grandchild
        "dtor A",                                                          // child1
        "A before base", "A after base", "DELETE child2", "dtor A",
        "dtor A",  // parent
        // CHILD_DELETED goes to the parent and always bubbles.
        "CHILD_DELETED at root", "CHILD_DELETED at screen"};
    EXPECT_EQ(g_log, expected);
}

// One row: the event, whether child and parent carry EVENT_BUBBLE, and whether the event should
// get past the child. reaches_parent holds for the grandparent as well.
struct BubbleCase {
    lv_event_code_t code;
    bool bubble_flag;
    bool reaches_parent;
};

// The user data points to an int in the test body, which has to outlive the objects that report to
// it.
void count_at_parent(lv_event_t* e) { ++*static_cast<int*>(lv_event_get_user_data(e)); }

TEST(LvObjClass, EventsBubbleWhereTheyShould) {
    const BubbleCase cases[] = {
        {LV_EVENT_CHILD_CREATED, false, true},  // always
        {LV_EVENT_CHILD_DELETED, false, true},
        {LV_EVENT_VALUE_CHANGED, false, false},
        {LV_EVENT_VALUE_CHANGED, true, true},
        {LV_EVENT_FOCUSED, true, true},
        {LV_EVENT_DEFOCUSED, true, true},
        {LV_EVENT_SCROLL_BEGIN, true, true},
        {LV_EVENT_SIZE_CHANGED, true, false},  // about the object itself
        {LV_EVENT_DELETE, true, false},
        {LV_EVENT_STYLE_CHANGED, true, false},
        {LV_EVENT_DRAW_MAIN, true, false},
    };
    for (const auto& c : cases) {
        int at_parent = 0;
        int at_grandparent = 0;
        // Each row gets its own run, display and tree, so flags and callbacks of one case can't
        // affect the next.
        const auto run = lvgl_test::run([&] {
            lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
            lv_obj_t* grandparent = lv_obj_create(lv_screen_active());
            lv_obj_t* parent = lv_obj_create(grandparent);
            lv_obj_t* child = lv_obj_create(parent);
            // Both levels need the flag, because is_bubbled looks at the current target: the
            // child's flag takes the event to the parent, the parent's own flag takes it to the
            // grandparent.
            if (c.bubble_flag) {
                lv_obj_add_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
                lv_obj_add_flag(parent, LV_OBJ_FLAG_EVENT_BUBBLE);
            }
            // Added once the tree stands, so the CHILD_CREATED events from building it are not
            // counted, only the one sent below.
            lv_obj_add_event_cb(parent, count_at_parent, c.code, &at_parent);
            lv_obj_add_event_cb(grandparent, count_at_parent, c.code, &at_grandparent);
            lv_layer_t layer;
            lv_layer_init(&layer);
            // Handlers of DRAW_MAIN take their layer from the event parameter, so this event needs
            // a real one.
            lv_obj_send_event(child, c.code, c.code == LV_EVENT_DRAW_MAIN ? &layer : nullptr);
            return 0;
        });
        ASSERT_TRUE(run.returned) << run.run.console;
        EXPECT_EQ(at_parent, c.reaches_parent ? 1 : 0) << "event " << c.code;
        // Comparing with 1 also catches an event that is delivered twice to the same object.
        EXPECT_EQ(at_grandparent, c.reaches_parent ? 1 : 0) << "event " << c.code;
    }
}

// The object whose callback calls this still gets the event; only the step to its parent is cut
// off.
void stop_here(lv_event_t* e) { lv_event_stop_bubbling(e); }

// Deletes the object while its own event is still being processed, which the sender learns from
// the result.
void delete_target(lv_event_t* e) { lv_obj_delete(lv_event_get_current_target_obj(e)); }

TEST(LvObjClass, BubblingStopsOnRequestAndADeletedTargetEndsTheEvent) {
    int at_grandparent = 0;
    lv_result_t deleted_res = LV_RESULT_OK;
    const auto run = lvgl_test::run([&] {
        lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* grandparent = lv_obj_create(lv_screen_active());
        lv_obj_t* parent = lv_obj_create(grandparent);
        lv_obj_t* child = lv_obj_create(parent);
        lv_obj_add_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
        lv_obj_add_flag(parent, LV_OBJ_FLAG_EVENT_BUBBLE);
        lv_obj_add_event_cb(parent, stop_here, LV_EVENT_VALUE_CHANGED, nullptr);
        // Listening to everything lets this counter see what the later deletion sends as well.
        lv_obj_add_event_cb(grandparent, count_at_parent, LV_EVENT_ALL, &at_grandparent);
        lv_obj_send_event(child, LV_EVENT_VALUE_CHANGED, nullptr);
        EXPECT_EQ(at_grandparent, 0);
        // A callback that deletes its object: the event stops there (nothing reaches the parents).
        lv_obj_add_event_cb(child, delete_target, LV_EVENT_READY, nullptr);
        at_grandparent = 0;
        // The parent stops VALUE_CHANGED only, so the CHILD_DELETED from this deletion passes it
        // and reaches the grandparent, while READY ends at the deleted child.
        deleted_res = lv_obj_send_event(child, LV_EVENT_READY, nullptr);
        EXPECT_FALSE(lv_obj_is_valid(child));
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.console;
    EXPECT_EQ(deleted_res, LV_RESULT_INVALID);
    EXPECT_EQ(at_grandparent, 1);  // CHILD_DELETED of the deletion, and nothing of READY
}

TEST(LvObjClass, ChildCreatedReachesTheParentWithTheChild) {
    std::vector<std::pair<lv_obj_t*, lv_obj_t*>> seen;  // (target, child)
    const auto run = lvgl_test::run([&] {
        lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* parent = lv_obj_create(lv_screen_active());
        // The callback has to be a plain function pointer, so its lambda can't capture; a static
        // local can be used without capturing.
        static std::vector<std::pair<lv_obj_t*, lv_obj_t*>>* out;
        out = &seen;
        // Added after parent was created, so that creation is not recorded and exactly one entry
        // is expected.
        lv_obj_add_event_cb(
            lv_screen_active(),
            [](lv_event_t* e) {
                out->push_back({lv_event_get_target_obj(e), static_cast<lv_obj_t*>(lv_event_get_param(e))});
            },
            LV_EVENT_CHILD_CREATED, nullptr);
        lv_obj_t* child = lv_obj_create(parent);
        EXPECT_EQ(seen.size(), 1u);
        // EXPECT does not end the body, so this keeps a failed size check from indexing an empty
        // vector.
        if (!seen.empty()) {
            EXPECT_EQ(seen[0].first, parent);  // the target is the parent; it bubbled to the screen
            EXPECT_EQ(seen[0].second, child);
        }
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

TEST(LvObjClass, TreeOrderOperations) {
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* p = lv_obj_create(lv_screen_active());
        lv_obj_t* a = lv_obj_create(p);
        lv_obj_t* b = lv_obj_create(p);
        lv_obj_t* c = lv_obj_create(p);
        // Negative indices count from the end. With three children the valid ones from the front
        // are 0 to 2, so 3 gives null.
        EXPECT_EQ(lv_obj_get_child(p, -1), c);
        EXPECT_EQ(lv_obj_get_child(p, 3), nullptr);
        // The order goes from a, b, c to c, a, b, and the move to the foreground restores a, b, c.
        lv_obj_move_background(c);
        EXPECT_EQ(lv_obj_get_index(c), 0);
        EXPECT_EQ(lv_obj_get_index(a), 1);
        lv_obj_move_foreground(c);
        EXPECT_EQ(lv_obj_get_child(p, 2), c);
        // The order is now b, a, c, so the sibling one step after b is a.
        lv_obj_swap(a, b);
        EXPECT_EQ(lv_obj_get_child(p, 0), b);
        EXPECT_EQ(lv_obj_get_sibling(b, 1), a);
        // c leaves p and goes under a, so p keeps two children, b and a. c still has the same
        // screen, one level deeper.
        lv_obj_set_parent(c, a);
        EXPECT_EQ(lv_obj_get_parent(c), a);
        EXPECT_EQ(lv_obj_get_child_count(p), 2u);
        EXPECT_EQ(lv_obj_get_screen(c), lv_screen_active());
        // Empties p but keeps p itself; c goes along with its new parent a.
        lv_obj_clean(p);
        EXPECT_EQ(lv_obj_get_child_count(p), 0u);
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.console;
}

TEST(LvObjClass, DeletingADisplayLayerIsRefused) {
    const auto run = lvgl_test::run([] {
        lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_delete(lv_layer_top());
        return 0;
    });
    // The assert ends the body before its return statement, so the test expects returned to be
    // false and looks for the message in the captured console.
    EXPECT_FALSE(run.returned);
    EXPECT_NE(run.run.console.find("LVGL Assert"), std::string::npos) << run.run.console;
}

}  // namespace
