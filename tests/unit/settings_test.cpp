#include "shared/settings.h"

#include "platform/log.h"
#include "tests/unit/support/scratch.h"
#include "tests/unit/support/test_app.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace {

using quillmont::shared::SavedTab;
using quillmont::shared::Settings;
namespace fs = std::filesystem;

using TempFolder = quillmont::test::ScratchDir;
using quillmont::test::read_bytes;
using quillmont::test::write_bytes;

using quillmont::shared::kMaxSettingsBytes;

// The text of a file with `count` saved tabs, each with its path only.
std::string saved_tabs_text(std::size_t count)
{
    std::string text = R"({"tabs": [)";
    for (std::size_t i = 0; i < count; ++i)
        text += (i == 0 ? "" : ",") + std::string(R"({"path": "/crm/)") + std::to_string(i) + "\"}";
    return text + "]}";
}

// `text` padded with white space after its closing brace to `bytes` in all.
std::string padded_to(std::string text, std::size_t bytes)
{
    text.resize(bytes, ' ');
    return text;
}

Settings with_tabs(std::vector<SavedTab> tabs, std::uint64_t active = 0)
{
    Settings settings;
    settings.tabs = std::move(tabs);
    settings.active_tab = active;
    return settings;
}

TEST(SettingsFile, TextsLoadAsARecordOrNotAtAll)
{
    struct Case {
        char const* what;
        std::string text;
        std::optional<Settings> expected;  // none: the text is invalid and the defaults apply
    };
    Settings all_set;
    all_set.autostart_set = all_set.tray_note_shown = all_set.side_closed = all_set.numbers_off = all_set.number_hint_seen = true;
    Settings unknown_key_kept_others;
    unknown_key_kept_others.numbers_off = true;
    std::vector<Case> const cases {
        { "empty object", "{}", Settings {} },
        { "whitespace after the brace", "{}\n \t\r\n", Settings {} },
        { "empty text", "", std::nullopt },
        { "null", "null", std::nullopt },
        { "an array", "[]", std::nullopt },
        { "byte-order mark", "\xEF\xBB\xBF{}", std::nullopt },
        { "text after the object", "{} x", std::nullopt },
        { "second object after the first", "{}{}", std::nullopt },
        { "every boolean set",
            R"({"autostart_set":true,"tray_note_shown":true,"side_closed":true,"numbers_off":true,"number_hint_seen":true})", all_set },
        { "unknown key skipped", R"({"zoom": 2, "numbers_off": true})", unknown_key_kept_others },
        { "unknown key with a deep value", R"({"zoom": {"a": [[[{"b": null}]]]}, "numbers_off": true})", unknown_key_kept_others },
        { "a key given twice", R"({"numbers_off": true, "numbers_off": false})", std::nullopt },
        { "a key given twice inside a tab", R"({"tabs": [{"path": "/", "path": "/crm"}]})", std::nullopt },
        { "keys match exactly", R"({"Numbers_off": true})", Settings {} },
        { "negative active tab", R"({"active_tab": -1})", std::nullopt },
        { "fractional active tab", R"({"active_tab": 1.5})", std::nullopt },
        { "active tab written as a float", R"({"active_tab": 1.0})", std::nullopt },
        { "active tab as text", R"({"active_tab": "1"})", std::nullopt },
        { "largest active tab", R"({"active_tab": 18446744073709551615})", with_tabs({}, 18446744073709551615ull) },
        { "active tab past 64 bits", R"({"active_tab": 18446744073709551616})", std::nullopt },
        { "null for a boolean", R"({"side_closed": null})", std::nullopt },
        { "text for a boolean", R"({"side_closed": "true"})", std::nullopt },
        { "a wrong type discards the tabs too", R"({"tabs": [{"path": "/crm"}], "side_closed": null})", std::nullopt },
        { "a saved tab with its path only", R"({"tabs": [{"path": "/crm"}], "active_tab": 3})", with_tabs({ { "/crm", "", "", "", "" } }, 3) },
        { "a saved tab with every key",
            R"({"tabs": [{"path": "https://example.com/", "page": "P", "workspace": "W", "color": "#abc", "section": "s", "x": 1}]})",
            with_tabs({ { "https://example.com/", "P", "W", "#abc", "s" } }) },
        { "a saved tab without a path", R"({"tabs": [{"page": "x"}]})", std::nullopt },
        { "a saved tab with a null page", R"({"tabs": [{"path": "/", "page": null}]})", std::nullopt },
        { "a saved tab that is not an object", R"({"tabs": ["/"]})", std::nullopt },
        { "tabs that are not a list", R"({"tabs": {}})", std::nullopt },
        { "text that is not UTF-8", "{\"tabs\": [{\"path\": \"/\xFF\"}]}", std::nullopt },
        // The program never writes a file anywhere near the length limit.
        { "a text as long as the limit", padded_to("{}", kMaxSettingsBytes), Settings {} },
        { "a text a byte longer than the limit", padded_to("{}", kMaxSettingsBytes + 1), std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const loaded = quillmont::shared::parse_settings(c.text);
        if (!c.expected) {
            EXPECT_FALSE(loaded.has_value());
            continue;
        }
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(*loaded, *c.expected);
    }
}

TEST(SettingsFile, WritesTheDeclaredKeysIndentedWithoutAFinalNewline)
{
    Settings first_run;
    first_run.autostart_set = true;
    EXPECT_EQ(quillmont::shared::settings_text(first_run),
        "{\n"
        "  \"autostart_set\": true,\n"
        "  \"tray_note_shown\": false,\n"
        "  \"tabs\": [],\n"
        "  \"active_tab\": 0,\n"
        "  \"side_closed\": false,\n"
        "  \"numbers_off\": false,\n"
        "  \"number_hint_seen\": false\n"
        "}");
    EXPECT_EQ(quillmont::shared::settings_text(with_tabs({ { "/", "", "", "", "" } }, 0)),
        "{\n"
        "  \"autostart_set\": false,\n"
        "  \"tray_note_shown\": false,\n"
        "  \"tabs\": [\n"
        "    {\n"
        "      \"path\": \"/\",\n"
        "      \"page\": \"\",\n"
        "      \"workspace\": \"\",\n"
        "      \"color\": \"\",\n"
        "      \"section\": \"\"\n"
        "    }\n"
        "  ],\n"
        "  \"active_tab\": 0,\n"
        "  \"side_closed\": false,\n"
        "  \"numbers_off\": false,\n"
        "  \"number_hint_seen\": false\n"
        "}");
}

TEST(SettingsFile, SavesWhatItLoadedAndDropsUnknownKeys)
{
    TempFolder folder;
    auto const file = folder.path() / "settings.json";
    EXPECT_EQ(quillmont::shared::load_settings_from(file), Settings {});  // no file yet

    write_bytes(file, R"({"zoom": 2, "tabs": [{"path": "/crm", "page": "Inbox \"new\"\n"}], "active_tab": 0})");
    auto loaded = quillmont::shared::load_settings_from(file);
    ASSERT_EQ(loaded.tabs.size(), 1u);
    ASSERT_TRUE(quillmont::shared::save_settings_to(file, loaded).has_value());
    auto const text = read_bytes(file);
    EXPECT_EQ(text.find("zoom"), std::string::npos);
    EXPECT_NE(text.find(R"("page": "Inbox \"new\"\n")"), std::string::npos);
    EXPECT_EQ(quillmont::shared::load_settings_from(file), loaded);
    EXPECT_FALSE(fs::exists(folder.path() / "settings.json.part"));
}

// Tests run as root, which ignores a read-only file; a folder where a file must go makes the
// step fail for everyone.
TEST(SettingsFile, AFailedSaveLeavesTheOldFileAsItWas)
{
    struct Case {
        char const* what;
        bool folder_at_part;
        bool folder_at_file;
    };
    for (auto const& c : { Case { "the temporary file cannot be written", true, false },
             Case { "the rename fails", false, true } }) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        auto const file = folder.path() / "settings.json";
        auto const part = folder.path() / "settings.json.part";
        if (c.folder_at_part)
            fs::create_directory(part);
        if (c.folder_at_file) {
            fs::create_directory(file);
            write_bytes(file / "inside", "old");
        } else {
            write_bytes(file, "{\"numbers_off\": true}");
        }
        Settings changed;
        changed.side_closed = true;
        EXPECT_FALSE(quillmont::shared::save_settings_to(file, changed).has_value());
        if (c.folder_at_file) {
            EXPECT_TRUE(fs::is_directory(file));
            EXPECT_EQ(read_bytes(file / "inside"), "old");
            EXPECT_EQ(read_bytes(part), quillmont::shared::settings_text(changed));
        } else {
            EXPECT_EQ(read_bytes(file), "{\"numbers_off\": true}");
        }
    }
}

// Points QM_HOME at a folder of the test's own for as long as it lives.
class SettingsHome {
public:
    explicit SettingsHome(fs::path const& folder)
    {
        if (char const* outer = std::getenv("QM_HOME"))
            m_saved = outer;
        ::setenv("QM_HOME", folder.c_str(), 1);
    }
    ~SettingsHome()
    {
        if (m_saved)
            ::setenv("QM_HOME", m_saved->c_str(), 1);
        else
            ::unsetenv("QM_HOME");
    }

private:
    std::optional<std::string> m_saved;
};

// An App whose settings live in a folder of the test's own, and the settings file's path there.
struct AppInHome {
    TempFolder folder;
    SettingsHome home { folder.path() };
    quillmont::testing_support::TestApp test = quillmont::testing_support::TestApp::create();
    std::optional<fs::path> const file = quillmont::shared::settings_path();
    TempFolder logs;
    fs::path const log_path = logs.path() / "quillmont.log";
};

TEST(SettingsFile, LivesInTheDataFolder)
{
    TempFolder folder;
    SettingsHome home(folder.path());
    auto const file = quillmont::shared::settings_path();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->filename(), "settings.json");
    EXPECT_EQ(file->parent_path().filename(), "com.quillmont.desktop");
    EXPECT_EQ(file->lexically_relative(folder.path()).begin()->string(), ".local");
    auto test = quillmont::testing_support::TestApp::create();
    quillmont::shared::save_settings(*test.app, with_tabs({ { "/crm", "", "", "", "" } }));
    EXPECT_EQ(quillmont::shared::load_settings(*test.app), with_tabs({ { "/crm", "", "", "", "" } }));
}

// The file holds the address and title of every open site and the workspace names: only the
// person may read it, whatever the umask, and a save never widens a file they narrowed.
TEST(SettingsFile, OnlyThePersonMayReadTheSavedFile)
{
    struct Case {
        char const* what;
        mode_t umask;
        std::optional<fs::perms> before;  // the file's mode before the save; none: no file yet
    };
    for (auto const& c : {
             Case { "a first save under the usual umask", 022, std::nullopt },
             Case { "a first save under an empty umask", 0, std::nullopt },
             Case { "a file the person narrowed", 022, fs::perms::owner_read | fs::perms::owner_write },
             Case { "a file an earlier save left readable by all", 0, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read },
         }) {
        SCOPED_TRACE(c.what);
        AppInHome in_home;
        auto& test = in_home.test;
        auto const& file = in_home.file;
        ASSERT_TRUE(file.has_value());
        if (c.before) {
            write_bytes(*file, "{}");
            fs::permissions(*file, *c.before);
        }
        auto const outer = ::umask(c.umask);
        quillmont::shared::update_settings(*test.app, [](Settings& s) { s.tabs.push_back({ "https://example.com/private", "Private", "", "", "" }); });
        ::umask(outer);
        EXPECT_EQ(fs::status(*file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(quillmont::shared::load_settings(*test.app).tabs.size(), 1u);
    }
}

// A file the reader refuses (as a text editor can leave it) is not written over unseen: the
// program starts on the defaults, and the person's file is kept beside the new one, under a name
// that says so, with the reader's reason in the log. Only the latest refused file is kept.
TEST(SettingsFile, ARefusedFileIsKeptBesideTheNewOneAndTheReasonLogged)
{
    std::string const tabs = R"("tabs": [{"path": "https://example.com/mine", "page": "Mine"}])";
    struct Case {
        char const* what;
        std::string text;
        char const* reason;
    };
    for (auto const& c : {
             Case { "a byte-order mark", "\xEF\xBB\xBF{" + tabs + "}", "byte-order mark" },
             Case { "a trailing comma", "{" + tabs + ",}", "parse error" },
             Case { "a key given twice", "{" + tabs + ", \"side_closed\": true, \"side_closed\": false}", "\"side_closed\" is given twice" },
             Case { "a comment", "{// mine\n" + tabs + "}", "parse error" },
             Case { "1e0 for 1", "{" + tabs + ", \"active_tab\": 1e0}", "\"active_tab\" is not an unsigned 64-bit integer" },
             // Refused for its length before it is read whole, let alone parsed.
             Case { "350,000 tabs (8 MB), each of which would load", saved_tabs_text(350'000), "the text is longer than 1048576 bytes" },
         }) {
        SCOPED_TRACE(c.what);
        AppInHome in_home;
        auto& test = in_home.test;
        auto const& file = in_home.file;
        ASSERT_TRUE(file.has_value());
        auto const kept = file->parent_path() / "settings.refused.json";
        write_bytes(*file, c.text);
        {
            quillmont::platform::LogFile log_file(in_home.log_path);
            // As the start does: the defaults, and the first run's save.
            EXPECT_EQ(quillmont::shared::load_settings(*test.app), Settings {});
            quillmont::shared::update_settings(*test.app, [](Settings& s) { s.autostart_set = true; });
        }
        Settings saved;
        saved.autostart_set = true;
        EXPECT_EQ(quillmont::shared::load_settings_from(*file), saved);
        EXPECT_EQ(read_bytes(kept), c.text);
        auto const log = read_bytes(in_home.log_path);
        EXPECT_NE(log.find(file->string() + " was refused and kept as " + kept.string() + ": "), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;

        // A later refused file takes the earlier one's place: refused copies never pile up.
        write_bytes(*file, "{,}");
        EXPECT_EQ(quillmont::shared::load_settings(*test.app), Settings {});
        EXPECT_EQ(read_bytes(kept), "{,}");
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(file->parent_path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string> { "settings.refused.json" });
    }
}

// Whichever way the settings are written, a save that fails is logged: the person's change lives
// only in memory until a later save succeeds.
TEST(SettingsFile, EveryWayOfSavingLogsAFailedSave)
{
    struct Case {
        char const* what;
        std::function<void(quillmont::platform::App&)> write;
    };
    for (auto const& c : {
             Case { "save_settings", [](auto& app) { quillmont::shared::save_settings(app, Settings {}); } },
             Case { "update_settings", [](auto& app) { quillmont::shared::update_settings(app, [](Settings& s) { s.numbers_off = true; }); } },
             Case { "update_settings_if",
                 [](auto& app) { quillmont::shared::update_settings_if(app, [](Settings& s) { return s.numbers_off = true; }); } },
         }) {
        SCOPED_TRACE(c.what);
        AppInHome in_home;
        auto& test = in_home.test;
        auto const& file = in_home.file;
        ASSERT_TRUE(file.has_value());
        // A folder where the temporary file goes makes the save fail.
        fs::create_directory(file->string() + ".part");
        {
            quillmont::platform::LogFile log_file(in_home.log_path);
            c.write(*test.app);
        }
        EXPECT_NE(read_bytes(in_home.log_path).find("the settings were not saved: "), std::string::npos);
    }
}

// A second writer that starts while the first is between its load and its save must not have
// its change undone by the first one's save.
TEST(SettingsFile, AWriterInTheMiddleOfAnotherIsNotUndone)
{
    TempFolder folder;
    SettingsHome home(folder.path());
    std::promise<void> second_done;
    auto second_finished = second_done.get_future();
    auto test = quillmont::testing_support::TestApp::create();
    auto& app = *test.app;
    std::thread second;
    quillmont::shared::update_settings(app, [&](Settings& settings) {
        second = std::thread([&] {
            quillmont::shared::update_settings(app, [](Settings& s) { s.numbers_off = true; });
            second_done.set_value();
        });
        // Give an unserialised second writer the chance to finish first. With the lock held over
        // the whole cycle it cannot, and the wait simply runs out.
        second_finished.wait_for(std::chrono::milliseconds(200));
        settings.side_closed = true;
    });
    second.join();
    auto const settings = quillmont::shared::load_settings(app);
    EXPECT_TRUE(settings.side_closed);
    EXPECT_TRUE(settings.numbers_off);
}

// Writers on several threads each add their own entries; every one lands.
TEST(SettingsFile, OverlappingUpdatesAllLand)
{
    TempFolder folder;
    SettingsHome home(folder.path());
    auto test = quillmont::testing_support::TestApp::create();
    auto& app = *test.app;
    constexpr int kPerThread = 25;
    auto writer = [&app](std::string const& prefix) {
        return [&app, prefix] {
            for (int i = 0; i < kPerThread; ++i)
                quillmont::shared::update_settings(app, [&](Settings& settings) { settings.tabs.push_back({ prefix + std::to_string(i), "", "", "", "" }); });
        };
    };
    std::thread first(writer("/a"));
    std::thread second(writer("/b"));
    first.join();
    second.join();
    std::set<std::string> saved, expected;
    for (auto const& tab : quillmont::shared::load_settings(app).tabs)
        saved.insert(tab.path);
    for (int i = 0; i < kPerThread; ++i)
        expected.insert({ "/a" + std::to_string(i), "/b" + std::to_string(i) });
    EXPECT_EQ(saved, expected);
}

// The lock is the App's own: a program started again in the same process does not wait on a cycle
// that an earlier App still holds.
TEST(SettingsFile, EachAppHasItsOwnLock)
{
    TempFolder folder;
    SettingsHome home(folder.path());
    auto first = quillmont::testing_support::TestApp::create();
    auto second = quillmont::testing_support::TestApp::create();
    std::future<void> other;
    quillmont::shared::update_settings(*first.app, [&](Settings& settings) {
        other = std::async(std::launch::async, [&] { quillmont::shared::update_settings(*second.app, [](Settings& s) { s.numbers_off = true; }); });
        EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        settings.side_closed = true;
    });
    other.get();
    EXPECT_TRUE(quillmont::shared::load_settings(*first.app).side_closed);
}

}  // namespace
