// JSON configuration files on the virtual card: defaults stored when missing, case-insensitive keys,
// corrupt files replaced, one write when freed, storage failures.
#include <gtest/gtest.h>

#include <string>

#include "toolbox/json_helper.h"
#include "toolbox_test_support.h"

using namespace toolbox_test;

// Runs the JSON configuration functions against files on a test card and compares returned
// statuses, values and the exact text left behind. The first test goes through the single-value
// functions, where each call opens, uses and frees its own object. The second keeps one object
// open across many calls, saves it once by freeing it, and reopens the file to see what was
// stored. Exact text comparison also shows whether a file was rewritten, since a rewrite changes
// its spacing.
TEST(JsonConfig, DefaultsCaseAndCorruptFiles) {
    auto card = fresh_card();
    run_on_card(card.get(), [] {
        char path[] = "/ext/config.json";
        char key[] = "brightness";
        int fifty = 50;
        int val = 0;
        // The file does not exist yet: opening creates it, the default goes into the tree, and the
        // free inside this call saves it.
        EXPECT_EQ(json_config_read_single_int(path, key, &val, &fifty), JsonConfigStatusMissing);
        EXPECT_EQ(val, 50);
        EXPECT_EQ(read_text(path), "{\n\t\"brightness\":\t50\n}");
        val = 0;
        // The same call now finds the stored member, so the status changes from missing to OK.
        EXPECT_EQ(json_config_read_single_int(path, key, &val, &fifty), JsonConfigStatusOk);
        EXPECT_EQ(val, 50);

        struct Case {
            std::string before;
            JsonConfigStatus status;
            int value;
            std::string after;  // empty: the file is not rewritten
        };
        // The string "5" has the wrong type, so it is replaced and the key moves behind "x". "[1]"
        // is valid JSON but not an object, so the whole content is replaced.
        const Case cases[] = {
            {"{\"Brightness\": 30}", JsonConfigStatusOk, 30, ""},
            {"{ \"brightness\" : 7 , \"other\": true }", JsonConfigStatusOk, 7, ""},
            {"not json", JsonConfigStatusMissing, 50, "{\n\t\"brightness\":\t50\n}"},
            {"", JsonConfigStatusMissing, 50, "{\n\t\"brightness\":\t50\n}"},
            {"{\"brightness\": \"5\", \"x\": 1}", JsonConfigStatusMissing, 50, "{\n\t\"x\":\t1,\n\t\"brightness\":\t50\n}"},
            {"[1]", JsonConfigStatusMissing, 50, "{\n\t\"brightness\":\t50\n}"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.before);
            EXPECT_TRUE(write_file(path, c.before));
            // Cleared so that a value from the previous case cannot pass for this one.
            val = 0;
            EXPECT_EQ(json_config_read_single_int(path, key, &val, &fifty), c.status);
            EXPECT_EQ(val, c.value);
            // Where the value was found nothing is pending, so the original spacing and key case
            // must survive.
            EXPECT_EQ(read_text(path), c.after.empty() ? c.before : c.after);
        }
        // Without a default nothing is stored and the value is left alone.
        EXPECT_TRUE(write_file(path, std::string("{}")));
        val = 3;
        // "{}" parses as an object, so unlike an empty file it does not mark the tree as changed.
        EXPECT_EQ(json_config_read_single_int(path, key, &val, nullptr), JsonConfigStatusMissing);
        EXPECT_EQ(val, 3);
        EXPECT_EQ(read_text(path), "{}");

        // Writing one member keeps the others.
        EXPECT_TRUE(write_file(path, std::string("{\"BRIGHTNESS\": 1, \"contrast\": 2}")));
        EXPECT_EQ(json_config_write_single_int(path, key, 9), JsonConfigStatusOk);
        // The old member is deleted whatever its case and the new one is appended, so "contrast"
        // now comes first and the key has the caller's spelling.
        EXPECT_EQ(read_text(path), "{\n\t\"contrast\":\t2,\n\t\"brightness\":\t9\n}");
        return 0;
    });
}

TEST(JsonConfig, SessionFlagsRoundTripAndStorageFailures) {
    auto card = fresh_card();
    run_on_card(card.get(), [] {
        const char* keys[] = {"do_update_u5_firmware", "do_update_917_firmware", "do_update_917_radio_stack",
                              "do_update_resources"};
        JsonConfig* config = json_config_alloc();
        // Missing is not a failure here: the object starts with an empty tree and can be used.
        EXPECT_EQ(json_config_open(config, "/ext/.update_session.json"), JsonConfigStatusMissing);
        const bool yes = true;
        for (const char* k : keys) {
            bool v = false;
            // Although it reports missing, each call stores true in the tree, which the reopened
            // file must show later.
            EXPECT_EQ(json_config_read_bool(config, k, &v, &yes), JsonConfigStatusMissing);
            EXPECT_TRUE(v);
        }
        // Overrides the true that the loop has just stored, leaving this flag as the only false
        // one.
        EXPECT_EQ(json_config_write_bool(config, "do_update_917_firmware", false), JsonConfigStatusOk);
        EXPECT_EQ(json_config_write_int(config, "count", -4), JsonConfigStatusOk);
        // Nothing has been written to the file before this point.
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);

        config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, "/ext/.update_session.json"), JsonConfigStatusOk);
        for (const char* k : keys) {
            bool v = true;
            // With no default, an OK status can only come from a member saved in the first
            // session.
            EXPECT_EQ(json_config_read_bool(config, k, &v, nullptr), JsonConfigStatusOk) << k;
            EXPECT_EQ(v, std::string(k) != "do_update_917_firmware") << k;
        }
        int count = 0;
        EXPECT_EQ(json_config_read_int(config, "count", &count, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(count, -4);
        bool flag = false;
        // Without a default, the mismatch leaves the stored number in place and nothing pending.
        EXPECT_EQ(json_config_read_bool(config, "count", &flag, nullptr), JsonConfigStatusMissing);  // not a bool
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);

        // A folder that does not exist: a storage failure, and the caller still gets its default.
        char path[] = "/ext/none/config.json";
        char key[] = "brightness";
        int fifty = 50, val = 0;
        // Opening can create a file but not its parent folder, so it fails before any tree exists.
        EXPECT_EQ(json_config_read_single_int(path, key, &val, &fifty), JsonConfigStatusError);
        EXPECT_EQ(val, 50);
        // The value never reaches a tree, and freeing the object then writes nothing, so the path
        // must still be absent.
        EXPECT_EQ(json_config_write_single_int(path, key, 1), JsonConfigStatusError);
        EXPECT_FALSE(exists(path));
        return 0;
    });
}
