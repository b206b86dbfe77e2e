/*
 * Tests the kit's local files. These are the log writer, which hides keys, folds line breaks and
 * rotates, and the state file, which is parsed strictly and saved in a fixed layout. They also
 * include the atomic save through a ".qm-new" temporary, reading optional UTF-8 files, name checks
 * and the folder layout. Each test works in its own scratch folder, and mode_of reads permission
 * bits to check that written files end up 0600. The failure tests force a write failure with a
 * file size limit, and a rename failure with a directory in the target's place.
 */
#include "kit/files.h"

#include "platform/app/clock.h"
#include "platform/log.h"

#include "tests/unit/support/scratch.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace quillmont::kit;
using quillmont::platform::kLogRotateAbove;

using TempFolder = quillmont::test::ScratchDir;
using quillmont::test::read_bytes;
using quillmont::test::write_bytes;

// Keeps only the permission bits (mask 07777), so a regular file's 0100600 compares as 0600; a
// failed stat leaves the zeroed struct and gives 0.
unsigned mode_of(fs::path const& file)
{
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(KitLog, KeysAreHiddenAndLineBreaksFolded)
{
    struct Case {
        char const* what;
        std::string text;
        std::string logged;
    };
    std::string const live(kLiveKeyPrefix);
    std::string const test(kTestKeyPrefix);
    // A key is a known prefix followed by a run of characters such as letters, digits, '-' and
    // '_'. The run becomes "[hidden]" and stops at any other character. A bare prefix still gets
    // "[hidden]", while a prefix cut short is not treated as a key. Each CR and each LF becomes "
    // | ", so "\r\n" yields " |  | ".
    Case const cases[] = {
        { "a key between words", "key " + live + "Ab9-_x0 done", "key " + live + "[hidden] done" },
        { "two keys in one line", live + "abc," + test + "DEF_1", live + "[hidden]," + test + "[hidden]" },
        { "a prefix at the very end", "token " + live, "token " + live + "[hidden]" },
        { "the run stops at other characters", live + "abc.def", live + "[hidden].def" },
        { "a prefix that is cut short is left", "qm_live", "qm_live" },
        { "CR and LF between words", "first\r\nsecond", "first |  | second" },
        { "a break right after a key", live + "abc\nnext", live + "[hidden] | next" },
        { "plain text", "kit installed", "kit installed" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kit_log_text(c.text), c.logged);
    }
}

TEST(KitLog, OneCallAddsOneStampedPrivateLine)
{
    TempFolder folder;
    // The fake clock stands still at 1,700,000,000, so both lines carry the same stamp.
    quillmont::platform::FakeClock const clock(1'700'000'000);
    auto const log = folder.path() / "kit.log";
    kit_log_append(log, "first\nline", clock);
    kit_log_append(log, "second " + std::string(kLiveKeyPrefix) + "secret", clock);
    auto const stamp = std::to_string(clock.unix_now());
    // Each call adds exactly one line: the stamp, a space, the folded and hidden text, and a
    // newline.
    EXPECT_EQ(read_bytes(log), stamp + " first | line\n" + stamp + " second " + std::string(kLiveKeyPrefix) + "[hidden]\n");
    EXPECT_EQ(mode_of(log), 0600u);
}

TEST(KitLog, RotatesOnlyPastTheLimit)
{
    TempFolder folder;
    auto const log = folder.path() / "kit.log";
    auto const older = folder.path() / "kit.log.1";
    quillmont::platform::FakeClock const clock;
    // The program's log writer moves every log aside at the same size: 512 KiB.
    EXPECT_EQ(kLogRotateAbove, 524'288u);
    // At exactly the threshold the line is appended. One byte over, the log is moved to kit.log.1,
    // replacing the old rotation, and a new log starts with the line.
    for (auto size : { kLogRotateAbove, kLogRotateAbove + 1 }) {
        SCOPED_TRACE(size);
        fs::remove(log);
        write_bytes(older, "the old rotation");
        write_bytes(log, std::string(size, 'x'));
        kit_log_append(log, "next", clock);
        bool const rotated = size > kLogRotateAbove;
        // One line is the stamp's digits plus 6 bytes: a space, "next" and the newline.
        EXPECT_EQ(fs::file_size(log), rotated ? std::to_string(unix_now(clock)).size() + 6 : size + std::to_string(unix_now(clock)).size() + 6);
        EXPECT_EQ(fs::file_size(older), rotated ? size : std::string("the old rotation").size());
    }
}

TEST(KitState, BrokenFilesLoadAsTheEmptyState)
{
    struct Case {
        char const* text;
        State state;
    };
    // Malformed text, a wrong type, a negative, fractional or over-64-bit number, a repeated key,
    // or bytes before the opening brace all give the empty State rather than an error. Unknown
    // keys are ignored and null fields stay unset. 18446744073709551615, the largest 64-bit value,
    // is still read.
    Case const cases[] = {
        { "[]", {} },
        { "{", {} },
        { "", {} },
        { R"({"commit": 5})", {} },
        { R"({"installed_at": -1})", {} },
        { R"({"installed_at": 1.5})", {} },
        { R"({"installed_at": 18446744073709551616})", {} },
        { R"({"commit": "a", "commit": "b"})", {} },
        { "\xEF\xBB\xBF{\"commit\": \"a\"}", {} },
        { R"({"commit": null, "extra": 1})", {} },
        { R"({"commit": "abc", "checked_at": 18446744073709551615, "last_error": null, "extra": [1]})",
            { .commit = "abc", .checked_at = 18446744073709551615ull } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kit_state_parse(c.text), c.state);
    }
}

TEST(KitState, FileTextIsFixedAndReadsBack)
{
    TempFolder folder;
    auto const file = folder.path() / "kit.json";
    kit_state_save(file, {});
    // Every field is written, as null when unset, in a fixed order with two-space indent and no
    // trailing newline, so the same state always gives the same text.
    EXPECT_EQ(read_bytes(file), "{\n  \"commit\": null,\n  \"commit_date\": null,\n  \"installed_at\": null,\n"
                               "  \"docs_refreshed_at\": null,\n  \"checked_at\": null,\n  \"last_error\": null,\n"
                               "  \"signed_at\": null\n}");
    State const full { .commit = std::string(40, 'a'), .commit_date = "2025-01-02T03:04:05Z", .installed_at = 1,
        .docs_refreshed_at = 2, .checked_at = 3, .last_error = "it \"broke\"", .signed_at = 4 };
    // Strings are escaped as JSON (the quotes in last_error become \"), and the saved file loads
    // back to an equal State.
    kit_state_save(file, full);
    EXPECT_EQ(read_bytes(file), "{\n  \"commit\": \"" + std::string(40, 'a') + "\",\n  \"commit_date\": \"2025-01-02T03:04:05Z\",\n"
                               "  \"installed_at\": 1,\n  \"docs_refreshed_at\": 2,\n  \"checked_at\": 3,\n"
                               "  \"last_error\": \"it \\\"broke\\\"\",\n  \"signed_at\": 4\n}");
    EXPECT_EQ(kit_state_load(file), full);
    EXPECT_EQ(mode_of(file), 0600u);
    // The save goes through kit.json.qm-new, which must be gone afterwards; a missing file loads
    // as the empty State.
    EXPECT_FALSE(fs::exists(folder.path() / "kit.json.qm-new"));
    EXPECT_EQ(kit_state_load(folder.path() / "missing.json"), State {});
}

TEST(SaveAtomic, ReplacesWholeAndPrivately)
{
    TempFolder folder;
    auto const file = folder.path() / "vry.json";
    write_bytes(file, "old");
    ::chmod(file.c_str(), 0644);
    // A stale temporary from an earlier run, readable by everyone.
    write_bytes(folder.path() / "vry.json.qm-new", "stale bytes that are longer");
    ::chmod((folder.path() / "vry.json.qm-new").c_str(), 0644);
    // The stale temporary is replaced, not written over in place (the result is "new" with no
    // leftover bytes). The file ends up 0600 although the old one was 0644.
    ASSERT_TRUE(save_atomic(file, "new"));
    EXPECT_EQ(read_bytes(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(folder.path() / "vry.json.qm-new"));
}

TEST(SaveAtomic, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    TempFolder folder;
    auto const file = folder.path() / "kit.json";
    write_bytes(file, "the old content");
    // A full disk, as the writer sees it: the file size limit makes the write fail.
    auto const previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // 4096 bytes is far below the 100,000-byte content, so writing the temporary fails part way.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto const result = save_atomic(file, std::string(100'000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not save " + file.string() + ": File too large");
    EXPECT_EQ(read_bytes(file), "the old content");
    EXPECT_FALSE(fs::exists(folder.path() / "kit.json.qm-new"));
}

TEST(SaveAtomic, AFailedRenameLeavesNoTemporary)
{
    TempFolder folder;
    auto const target = folder.path() / "kit.json";
    // A non-empty directory at the target makes putting the new file in place fail; the directory
    // and its content must survive.
    fs::create_directories(target / "inside");
    auto const result = save_atomic(target, "{}");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Could not save " + target.string() + ": ")) << result.error();
    EXPECT_FALSE(fs::exists(folder.path() / "kit.json.qm-new"));
    EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST(ReadIfPresent, MissingIsNoneAndBadTextIsAnError)
{
    TempFolder folder;
    // A missing file, even in a missing folder, is a success that holds no value. Only unreadable
    // or non-UTF-8 content is an error.
    for (auto const& missing : { folder.path() / "missing", folder.path() / "no-folder" / "missing" }) {
        auto const none = read_if_present(missing);
        ASSERT_TRUE(none) << none.error();
        EXPECT_FALSE(*none);
    }
    write_bytes(folder.path() / "text", "héllo");
    auto const text = read_if_present(folder.path() / "text");
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, "héllo");
    // A lone \xE9 byte followed by 'l' is not valid UTF-8, so the read fails with a message naming
    // the path.
    write_bytes(folder.path() / "latin1", "h\xE9llo");
    auto const bad = read_if_present(folder.path() / "latin1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Could not read " + (folder.path() / "latin1").string() + ": the file is not valid UTF-8 text");
    // Reading a folder reports the system's error text after the path.
    auto const folder_read = read_if_present(folder.path());
    ASSERT_FALSE(folder_read);
    EXPECT_EQ(folder_read.error(), "Could not read " + folder.path().string() + ": Is a directory");
}

TEST(KitSafeName, RefusesWhatCannotStandAsOneName)
{
    struct Case {
        std::string name;
        bool safe;
    };
    // Refused: empty, "." and "..", a trailing dot or space, separators and other reserved
    // punctuation, control characters, and device names in any case, with or without an extension.
    // Kept: COM0, COM10, CONSOLE, a leading space or dot, and non-ASCII letters.
    Case const cases[] = {
        { "", false }, { ".", false }, { "..", false }, { "name.", false }, { "name ", false }, { "a:b", false },
        { "nul", false }, { "Nul.txt", false }, { "LPT9", false }, { "con.txt", false }, { "Com1.md", false },
        { "a/b", false }, { "a\\b", false }, { "a*b", false }, { "a?b", false }, { "a\"b", false }, { "a<b>", false },
        { "a|b", false }, { "tab\there", false }, { "del\x7F", false }, { "c1\xC2\x85x", false },
        { "COM0", true }, { "COM10", true }, { "CONSOLE", true }, { ".qm", true }, { "my-skill", true },
        { "caf\xC3\xA9", true }, { "nbsp\xC2\xA0x", true }, { " lead", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kit_safe_name(c.name), c.safe);
    }
    // is_reserved_device_name compares exactly, so lower-case "aux" is not reserved by it;
    // kit_safe_name still refuses "nul" and "Nul.txt" in the table above.
    EXPECT_TRUE(is_reserved_device_name("AUX"));
    EXPECT_FALSE(is_reserved_device_name("aux"));
}

TEST(KitPaths, FollowTheProgramsFolders)
{
    auto const paths = kit_paths_for("com.quillmont.test-kit");
    ASSERT_TRUE(paths);
    // QM_HOME must be set for the test run. The paths are built under it, with the state folder
    // named after the given id and created by kit_paths_for.
    fs::path const home = std::getenv("QM_HOME");
    EXPECT_EQ(paths->home, home);
    EXPECT_EQ(paths->root, home / ".local/share/Quillmont");
    EXPECT_EQ(paths->state_file, home / ".local/share/com.quillmont.test-kit/kit.json");
    EXPECT_EQ(paths->log_file, home / ".local/share/com.quillmont.test-kit/kit.log");
    EXPECT_TRUE(fs::is_directory(paths->state_file.parent_path()));
    EXPECT_EQ(claude_settings_path(paths->home), home / ".claude/vry.json");
    // The kit counts as installed only when kit/tools/setup.py exists as a file; a folder of that
    // name does not count.
    EXPECT_FALSE(kit_installed(paths->root));
    fs::create_directories(paths->root / "kit/tools/setup.py");
    EXPECT_FALSE(kit_installed(paths->root));
    fs::remove_all(paths->root / "kit/tools/setup.py");
    write_bytes(paths->root / "kit/tools/setup.py", "");
    EXPECT_TRUE(kit_installed(paths->root));
    fs::remove_all(paths->root);
}

}  // namespace
