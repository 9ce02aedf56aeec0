// The session file on the virtual board: defaults, keys added to a partial file, a damaged file
// replaced, a storage failure, and deleting it.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "session/updater_session_config.h"
#include "update_test_support.h"

using namespace update_test;

namespace {

// The loader and the delete call take no path, so the tests must put and read the file at the path
// those functions use themselves.
constexpr const char* kPath = "/ext/.update_session.json";
// The order is that of the flags in UpdaterSessionConfig and of Case::file_values, because the
// checks pair kKeys[i] with file_values[i].
constexpr const char* kKeys[] = {"do_update_u5_firmware", "do_update_917_firmware", "do_update_917_radio_stack",
                                 "do_update_resources"};

// The value the file holds for `key` (once, as a JSON boolean), or "" when it holds none or several.
std::string value_in(const std::string& text, const std::string& key) {
    // Ignoring case lets DO_UPDATE_U5_FIRMWARE count as the same key, so a lower-case duplicate
    // written beside it would make two matches. The key goes into the pattern unescaped, which
    // works while keys hold only letters, digits and underscores.
    const std::regex member("\"" + key + "\"\\s*:\\s*(true|false)", std::regex::icase);
    auto it = std::sregex_iterator(text.begin(), text.end(), member);
    if (it == std::sregex_iterator() || std::next(it) != std::sregex_iterator()) return "";
    return (*it)[1];
}

struct Loaded {
    bool result = false;
    UpdaterSessionConfig flags{};
    std::string file;  // the file after loading
};

// An absent `content` leaves the card without the file, while "" creates an empty one. Each call
// gets its own card, so no case sees what an earlier one wrote.
Loaded load(const std::optional<std::string>& content) {
    auto card = fresh_card();
    Loaded out;
    on_card(card.get(), [&](Storage* storage) {
        if (content) put(storage, kPath, bytes(*content));
        // Starting from false means that a flag found true afterwards was set by the load.
        out.flags = {false, false, false, false};
        out.result = updater_session_config_load(&out.flags);
        const Bytes after = get(storage, kPath);
        out.file.assign(after.begin(), after.end());
    });
    return out;
}

TEST(UpdaterSessionConfig, DefaultsAreWrittenBackWhereAKeyIsMissingOrNotABoolean) {
    struct Case {
        const char* what;
        std::optional<std::string> content;
        UpdaterSessionConfig flags;
        const char* file_values[4];  // what the file holds afterwards
    };
    // In the last case "no" is not a boolean, so that flag becomes true and the file then holds
    // true for it, while the upper-case key keeps its false. The "not JSON" text lacks its closing
    // brace, so its false is ignored and all four flags come out true.
    const Case cases[] = {
        {"missing file", std::nullopt, {true, true, true, true}, {"true", "true", "true", "true"}},
        {"empty file", "", {true, true, true, true}, {"true", "true", "true", "true"}},
        {"not JSON", "{\"do_update_resources\": false", {true, true, true, true}, {"true", "true", "true", "true"}},
        {"a JSON array", "[false]", {true, true, true, true}, {"true", "true", "true", "true"}},
        {"one key", "{\"do_update_resources\": false}", {true, true, true, false}, {"true", "true", "true", "false"}},
        {"a string and other case",
         "{\"DO_UPDATE_U5_FIRMWARE\": false, \"do_update_917_firmware\": \"no\", \"do_update_917_radio_stack\": false, "
         "\"do_update_resources\": true, \"other\": 7}",
         {false, true, false, true},
         {"false", "true", "false", "true"}},
    };
    for (const Case& c : cases) {
        const Loaded out = load(c.content);
        EXPECT_TRUE(out.result) << c.what;
        EXPECT_EQ(out.flags.do_update_u5_firmware, c.flags.do_update_u5_firmware) << c.what;
        EXPECT_EQ(out.flags.do_update_917_firmware, c.flags.do_update_917_firmware) << c.what;
        EXPECT_EQ(out.flags.do_update_917_radio_stack, c.flags.do_update_917_radio_stack) << c.what;
        EXPECT_EQ(out.flags.do_update_resources, c.flags.do_update_resources) << c.what;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(value_in(out.file, kKeys[i]), c.file_values[i]) << c.what << "\n" << out.file;
    }
    // A complete file is left byte for byte as it was.
    const std::string complete = session_json(false, true, false, true);
    // Comparing the whole text also catches a rewrite that keeps the values but changes the
    // layout.
    EXPECT_EQ(load(complete).file, complete);
}

TEST(UpdaterSessionConfig, StorageFailureGivesAllFlagsAndFalse) {
    auto card = fresh_card();
    on_card(card.get(), [&](Storage* storage) {
        // The file must be written before the card is killed. It holds false throughout, as do the
        // flags passed in, so the true values expected below can only be the defaults.
        put(storage, kPath, bytes(session_json(false, false, false, false)));
        card->kill();
        UpdaterSessionConfig flags = {false, false, false, false};
        EXPECT_FALSE(updater_session_config_load(&flags));
        EXPECT_TRUE(flags.do_update_u5_firmware && flags.do_update_917_firmware && flags.do_update_917_radio_stack &&
                    flags.do_update_resources);
    });
}

TEST(UpdaterSessionConfig, DeleteIsTrueWhenTheFileIsGone) {
    auto card = fresh_card();
    on_card(card.get(), [&](Storage* storage) {
        put(storage, kPath, bytes("{}"));
        EXPECT_TRUE(updater_session_config_delete());
        EXPECT_FALSE(exists(storage, kPath));
        // Nothing is left to remove here: the result reports that the file is absent, not that
        // this call removed it.
        EXPECT_TRUE(updater_session_config_delete());
        // A file the card will not let go of is not gone.
        put(storage, kPath, bytes("{}"));
        card->kill();
        EXPECT_FALSE(updater_session_config_delete());
    });
}

}  // namespace
