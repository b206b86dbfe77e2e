/*
 * Tests the per-app registry store, a JSON file of values kept under a key path and a name. Values
 * written are read back from the file after a fresh read. Each write replaces the whole file by a
 * rename. A store that does not read as expected is refused and left as it was, and input that
 * cannot be stored writes nothing. Each test runs inside its own TempHome, so store paths resolve
 * under that temporary home.
 */
#include "desktop_test_support.h"

#include "platform/desktop/registry.h"

#include <fcntl.h>
#include <unistd.h>

using namespace quillmont::platform;
using quillmont::desktop_test::read_text;
using quillmont::desktop_test::TempHome;

namespace {

// The backslash-separated key path that most tests write under.
std::string const kIdentity = "Software\\Classes\\AppUserModelId\\com.quillmont.desktop";

TEST(DesktopRegistry, ValuesSurviveAReloadAndOtherKeysStay)
{
    TempHome home;
    auto const store = registry_store_path("com.quillmont.test");
    EXPECT_EQ(store.parent_path(), home.path() / ".local/share/com.quillmont.test");

    ASSERT_TRUE(registry_set_value("com.quillmont.test", kIdentity, "DisplayName", "Quillmont"));
    ASSERT_TRUE(registry_set_value("com.quillmont.test", kIdentity, "IconUri", "/a b/alert-icon.png"));
    ASSERT_TRUE(registry_set_value("com.quillmont.test", "Software\\Other", "DisplayName", "Other"));
    // Setting DisplayName again replaces its value in place and leaves IconUri and the
    // Software\Other key untouched, as the fresh read below checks.
    ASSERT_TRUE(registry_set_value("com.quillmont.test", kIdentity, "DisplayName", "Quillmont 2"));

    // A fresh read from the file, as the next start would do.
    auto all = registry_store_read(store);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (RegistryValues {
                        { kIdentity, { { "DisplayName", "Quillmont 2" }, { "IconUri", "/a b/alert-icon.png" } } },
                        { "Software\\Other", { { "DisplayName", "Other" } } },
                    }));
    EXPECT_EQ(registry_store_value(store, kIdentity, "IconUri").value(), "/a b/alert-icon.png");
    // The lookup itself succeeds and its inner optional is empty, both for a missing name and, on
    // the next line, for a missing key.
    EXPECT_EQ(registry_store_value(store, kIdentity, "Missing").value(), std::nullopt);
    EXPECT_EQ(registry_store_value(store, "Software\\Missing", "DisplayName").value(), std::nullopt);
}

TEST(DesktopRegistry, MissingStoreReadsEmpty)
{
    TempHome home;
    // A store file that does not exist reads as an empty store, not as a failure, unlike the
    // unreadable texts tested further down.
    auto all = registry_store_read(home.path() / "none.json");
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
}

// The store is replaced by a rename: a reader that opened the old file keeps reading the whole
// old text, never a mix, and no temporary file is left behind.
TEST(DesktopRegistry, WritesReplaceTheFileWhole)
{
    TempHome home;
    auto const store = home.path() / "registry.json";
    ASSERT_TRUE(registry_store_set(store, kIdentity, "DisplayName", "Old"));
    auto const old_text = read_text(store);

    // Opened before the second write, so this descriptor still refers to the old file once the
    // rename has put a new one at the path.
    int old_fd = ::open(store.c_str(), O_RDONLY);
    ASSERT_GE(old_fd, 0);
    // Ten thousand bytes make the new text far longer than the old, so a rewrite in place would
    // show through the old descriptor.
    ASSERT_TRUE(registry_store_set(store, kIdentity, "DisplayName", std::string(10'000, 'n')));

    // Sixteen spare bytes: if the old file had grown, pread would return more than old_text holds
    // and the comparison would fail.
    std::string seen(old_text.size() + 16, '\0');
    auto n = ::pread(old_fd, seen.data(), seen.size(), 0);
    ::close(old_fd);
    ASSERT_GE(n, 0);
    seen.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(seen, old_text);
    EXPECT_NE(read_text(store), old_text);

    // Only registry.json may remain; a temporary file left by the write would show up here.
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(home.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string> { "registry.json" });
}

// The refusal says why, in the reader's words, so the log line tells a person what to mend.
TEST(DesktopRegistry, UnreadableStoreIsLeftAloneAndTheWriteFailsSayingWhy)
{
    struct Case {
        char const* what;
        char const* text;
        char const* reason;
    } const cases[] = {
        { "not JSON", "{\"Software\\\\A\": ", "parse error" },
        { "a trailing comma", "{\"Software\\\\A\": {},}", "parse error" },
        { "a byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark" },
        { "a key given twice", "{\"Software\\\\A\": {}, \"Software\\\\A\": {}}", "is given twice" },
        { "an array", "[]", "is not a JSON object" },
        { "a key that is not an object", "{\"Software\\\\A\": 1}", "is not an object" },
        { "a value that is not text", "{\"Software\\\\A\": {\"DisplayName\": 2}}", "is not text" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        auto const store = home.path() / "registry.json";
        // Writes the bad text straight to disk, without going through the store functions.
        std::ofstream(store) << c.text;
        auto const written = registry_store_set(store, kIdentity, "DisplayName", "Quillmont");
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().find(c.reason), std::string::npos) << written.error();
        // The message also names the store's path, so it points at the file to mend.
        EXPECT_NE(written.error().find(store.string()), std::string::npos) << written.error();
        // Reading fails too, and the next line checks that the file kept its exact text.
        EXPECT_FALSE(registry_store_read(store));
        EXPECT_EQ(read_text(store), c.text);
    }
}

TEST(DesktopRegistry, RefusesWhatCannotBeStored)
{
    TempHome home;
    auto const store = home.path() / "registry.json";
    // An empty key path is refused, and on the next line so is a value that is not UTF-8.
    EXPECT_FALSE(registry_store_set(store, "", "DisplayName", "Quillmont"));
    EXPECT_FALSE(registry_store_set(store, kIdentity, "DisplayName", "\xff\xfe not UTF-8"));
    // Neither refused write created the store file.
    EXPECT_FALSE(std::filesystem::exists(store));
}

}  // namespace
