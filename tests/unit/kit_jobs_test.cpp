// The kit's jobs as the commands run them: the status report, one job at a time, connecting an
// API key to Claude Code's settings file, removal, and the background check's cycle.
#include "kit/background_check.h"
#include "kit/commands.h"
#include "kit/connection.h"
#include "kit/install.h"
#include "kit/jobs.h"
#include "kit/removal.h"
#include "kit/status.h"
#include "platform/files/known_folders.h"
#include "platform/log.h"
#include "shared/job_texts.h"

#include "tests/unit/support/kit_fixture.h"
#include "tests/unit/support/test_app.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmont::kit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kShaA;
using test::kShaB;
using test::read_bytes;
using test::write_bytes;

std::string const kKey = std::string(kLiveKeyPrefix) + std::string(56, 'a') + "0123cdef";
constexpr char kKeyId[] = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";
constexpr char kOtherKeyId[] = "00000000-1111-2222-3333-444444444444";
constexpr char kCompanyId[] = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

// Builds valid connect details that differ only in key_id, so a test can connect once with
// kOtherKeyId and then with kKeyId to make the first key count as dropped.
ConnectDetails details(std::string key_id = kKeyId)
{
    return { .key = kKey, .key_id = std::move(key_id), .company_id = kCompanyId, .workspace = "Acme Ltd" };
}

TEST(KitConnect, TheDetailsAreCheckedBeforeAnythingIsRead)
{
    struct Case {
        char const* what;
        ConnectDetails value;
        bool valid;
    };
    // Starts from the valid details and applies one change, so each case differs from "good" in a
    // single member and any rejection is caused by that member.
    auto with = [](auto change) {
        auto value = details();
        change(value);
        return value;
    };
    // Exactly 64 lower-case hex digits; the 71 and 73 character cases take one away or add one, so
    // only a body of 64 digits after the live prefix passes.
    std::string const hex64 = std::string(60, 'a') + "09ef";
    // The workspace limit counts characters, not bytes: 199 'w' plus the two-byte "é" is 200
    // characters in 201 bytes and passes, while 201 one-byte 'w' fails. Ids pass in either case
    // but need the 8-4-4-4-12 dash layout, hex digits only and full length.
    std::vector<Case> const cases {
        { "good", details(), true },
        { "an upper-case hex digit in the key", with([&](auto& d) { d.key = std::string(kLiveKeyPrefix) + std::string(63, 'a') + "A"; }), false },
        { "the test prefix", with([&](auto& d) { d.key = std::string(kTestKeyPrefix) + hex64; }), false },
        { "71 characters", with([&](auto& d) { d.key = std::string(kLiveKeyPrefix) + hex64.substr(1); }), false },
        { "73 characters", with([&](auto& d) { d.key = std::string(kLiveKeyPrefix) + hex64 + "a"; }), false },
        { "200-character workspace", with([](auto& d) { d.workspace = std::string(199, 'w') + "\xc3\xa9"; }), true },
        { "201-character workspace", with([](auto& d) { d.workspace = std::string(201, 'w'); }), false },
        { "blank workspace", with([](auto& d) { d.workspace = "   "; }), false },
        { "empty workspace", with([](auto& d) { d.workspace = ""; }), false },
        { "a tab in the workspace", with([](auto& d) { d.workspace = "Acme\tLtd"; }), false },
        { "U+0085 in the workspace", with([](auto& d) { d.workspace = "Acme\xc2\x85"; }), false },
        { "upper-case ids", with([](auto& d) { d.key_id = "ABCDEF00-1111-2222-3333-444444444444"; }), true },
        { "a dash out of place", with([](auto& d) { d.key_id = "6f1c2a9e3-b4d-4e5f-8a7b-1c2d3e4f5a6b"; }), false },
        { "a short company id", with([](auto& d) { d.company_id = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6"; }), false },
        { "a g in an id", with([](auto& d) { d.company_id = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6g"; }), false },
    };
    // The case's name goes into the failure message, so a broken case is named in the test output.
    for (auto const& c : cases)
        EXPECT_EQ(connect_details_valid(c.value), c.valid) << c.what;

    // Reading the details from JSON tolerates unknown members such as "extra" but fails when a
    // member has the wrong type (a number for companyId) or the value is not an object.
    EXPECT_TRUE(read_connect_details(nlohmann::json { { "key", "k" }, { "keyId", "i" }, { "companyId", "c" }, { "workspace", "w" }, { "extra", 1 } }));
    EXPECT_FALSE(read_connect_details(nlohmann::json { { "key", "k" }, { "keyId", "i" }, { "companyId", 5 }, { "workspace", "w" } }));
    EXPECT_FALSE(read_connect_details(nlohmann::json::array()));
}

TEST(KitConnect, TheSettingsFileKeepsEveryOtherMemberAsItWas)
{
    // The number 1180591620717411303424 does not fit in 64 bits and pi has more digits than a
    // double holds; the expected text shows both written back digit for digit, with members sorted
    // and two-space indentation.
    std::string const before = R"({"vry_home": "C:\\kit", "big": 1180591620717411303424, "pi": 3.14159265358979323846264338327950288,
        "installed_skills": ["a", "b"], "nested": {"z": 1, "a": [true, null, -2, 1.5E+300]},
        "quillmont_app": {"workspace": "Old", "company_id": "c0", "key_id": "00000000-1111-2222-3333-444444444444", "key_suffix": "xxxxxxxx", "connected_at": 5},
        "api_key": "qm_live_old"})";
    // 1'800'000'000 is the connection time; it comes out unchanged as connected_at in the expected
    // text.
    auto const connected = connect_marker(before, details(), 1'800'000'000);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(connected->text, R"({
  "api_key": ")" + kKey + R"(",
  "big": 1180591620717411303424,
  "installed_skills": [
    "a",
    "b"
  ],
  "nested": {
    "a": [
      true,
      null,
      -2,
      1.5E+300
    ],
    "z": 1
  },
  "pi": 3.14159265358979323846264338327950288,
  "quillmont_app": {
    "company_id": "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE",
    "connected_at": 1800000000,
    "key_id": "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b",
    "key_suffix": "0123cdef",
    "workspace": "Acme Ltd"
  },
  "vry_home": "C:\\kit"
})");
    // The old quillmont_app member held another key id and company "c0", so that pair is reported
    // as dropped and can be acted on by the caller.
    EXPECT_EQ(connected->dropped, (DroppedKey { kOtherKeyId, "c0" }));

    // Reconnecting over the text just written, with the same key id, reports an empty DroppedKey.
    auto const same = connect_marker(connected->text, details(), 1'800'000'001);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->dropped, DroppedKey {}) << "the same key id again drops nothing";

    // No settings file at all yields an object holding only the program's two members, api_key and
    // quillmont_app.
    auto const fresh = connect_marker(std::nullopt, details(), 7);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->dropped, DroppedKey {});
    EXPECT_EQ(nlohmann::json::parse(fresh->text).size(), 2u);
    // Text that is only white space is handled like a missing file rather than as broken JSON.
    EXPECT_TRUE(connect_marker(std::string(" \n"), details(), 7));

    // Each of these is either invalid JSON or valid JSON that is not an object; all four give the
    // same unreadable-settings error.
    for (std::string broken : { "[]", "not json", "{\"a\":", "\"text\"" })
        EXPECT_EQ(test::error_of(connect_marker(broken, details(), 7)), kSettingsUnreadableText) << broken;
}

TEST(KitStatus, ComputerNameAndTheConnectionRule)
{
    // Characters such as '#' and parentheses are dropped and surrounding blanks trimmed, so
    // "DESK#01 (home)" becomes "DESK01 home"; a name with nothing left, or no name, falls back to
    // "this computer".
    EXPECT_EQ(computer_name_from("DESK#01 (home)"), "DESK01 home");
    EXPECT_EQ(computer_name_from(""), "this computer");
    EXPECT_EQ(computer_name_from(std::nullopt), "this computer");
    EXPECT_EQ(computer_name_from("#() ###  "), "this computer");
    EXPECT_EQ(computer_name_from("  a.b_c-d  "), "a.b_c-d");
    // Longer names are cut to their first 60 characters.
    EXPECT_EQ(computer_name_from(std::string(70, 'x')), std::string(60, 'x'));

    auto const text = connect_marker(std::nullopt, details(), 9)->text;
    auto const connection = read_connection(text);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->key_id, kKeyId);
    EXPECT_EQ(connection->connected_at, 9u);
    auto edited = nlohmann::json::parse(text);
    // Once api_key is changed by hand, read_connection no longer reports a connection even though
    // quillmont_app is untouched.
    edited["api_key"] = "qm_live_changed_by_hand";
    EXPECT_FALSE(read_connection(edited.dump()));
    EXPECT_FALSE(read_connection(std::string("[]")));
    EXPECT_FALSE(read_connection(std::nullopt));

    KitStatus status;
    status.computer_name = "x";
    // Every member is present in a fixed order, with null for each value the status does not have.
    EXPECT_EQ(kit_status_json(status).dump(),
        R"({"installed":false,"commit":null,"commitDate":null,"installedAt":null,"docsRefreshedAt":null,"checkedAt":null,)"
        R"("lastError":null,"connected":null,"pythonVersion":null,"computerName":"x","busy":false})");
    status.connected = Connection { "W", "C", "K", 3 };
    EXPECT_EQ(kit_status_json(status)["connected"].dump(), R"({"workspace":"W","companyId":"C","keyId":"K","connectedAt":3})");
}

// The jobs with the program's folders under a home of their own.
class KitJobs : public ::testing::Test {
protected:
    // QM_HOME is saved, then pointed at the scratch folder, so that the kit's folders and Claude
    // Code's settings used by these tests lie under m_home.
    void SetUp() override
    {
        char const* home = std::getenv("QM_HOME");
        m_old_home = home ? home : "";
        ::setenv("QM_HOME", m_home.path().c_str(), 1);
        // The kit's downloads go to the test server of this fixture's world.
        context.kit->routing = world.server.routing();
        // Computed only after QM_HOME is set, so the paths are the ones the jobs will use under
        // the scratch home.
        paths = *kit_paths_for(context.identifier);
    }
    // Puts QM_HOME back to the value saved in SetUp, as a string.
    void TearDown() override { ::setenv("QM_HOME", m_old_home.c_str(), 1); }

    fs::path settings_file() const { return claude_settings_path(paths.home); }
    std::vector<std::string> log() const { return test::log_lines(paths.log_file); }

    // Publishes an archive under the given sha and installs it; a later call with another sha and
    // release replaces the kit.
    void install(std::string const& sha = kShaA, std::string const& release = "one")
    {
        world.publish(sha, test::kit_archive({ .release = release }));
        auto const installed = install_kit(context);
        ASSERT_TRUE(installed) << installed.error();
    }

    test::ScratchDir m_home;
    std::string m_old_home;
    test::KitWorld world;
    // Jobs take this context by reference, so changes a test makes to it, such as remove_all,
    // reach every job it runs afterwards.
    KitJobContext context { .kit = std::make_shared<Kit>(), .clock = std::make_shared<platform::SystemClock>(), .identifier = "com.quillmont.test", .release = test::release_key_text() };
    KitPaths paths;
};

TEST_F(KitJobs, InstallAnswersTheStatusAndRecordsTheError)
{
    world.publish(kShaA, test::kit_archive({}));
    auto const status = install_kit(context);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["installed"], true);
    EXPECT_EQ((*status)["commit"], kShaA);
    EXPECT_EQ((*status)["pythonVersion"], "3.12.1");
    EXPECT_EQ((*status)["busy"], false);
    EXPECT_FALSE((*status)["docsRefreshedAt"].is_null()) << "update-docs ran";
    // The install also wrote the state file, which now records a commit.
    EXPECT_TRUE(kit_state_load(paths.state_file).commit);

    // From here the release manifest answers 503, so the install fails as unreachable and that
    // error is kept in the state file.
    world.server.answer(world.host, "/kit/vry-latest.json", quillmont::testing::HttpsTestServer::status("503 Service Unavailable"));
    EXPECT_EQ(test::error_of(install_kit(context)), kUnreachableText);
    EXPECT_EQ(kit_state_load(paths.state_file).last_error, kUnreachableText);

    // Without setup.py the kit counts as not installed, but the check's members still show.
    fs::remove(paths.root / "kit/tools/setup.py");
    // setup.py is removed just before this, so installed, commit and the other install times read
    // as absent, while checked_at and last_error still come from the state file.
    auto const after = build_kit_status(context);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->installed);
    EXPECT_FALSE(after->commit || after->commit_date || after->installed_at || after->docs_refreshed_at);
    EXPECT_TRUE(after->checked_at);
    EXPECT_EQ(after->last_error, kUnreachableText);

    // A copy whose release key failed to load stops with that key's error; the plain context still
    // has its key.
    KitJobContext keyless = context;
    keyless.release = std::unexpected(std::string(kNoReleaseKeyText));
    EXPECT_EQ(test::error_of(install_kit(keyless)), kNoReleaseKeyText);
    // A python3 that exits with 1 makes the install stop with the no-Python error.
    world.write_program("python3", "exit 1");
    EXPECT_EQ(test::error_of(install_kit(context)), kNoPythonText);
}

TEST_F(KitJobs, OneJobAtATimeAndTheStatusStillAnswers)
{
    // setup.py waits until the test lets it finish.
    world.publish(kShaA, test::kit_archive({ .setup = "PATH=/usr/bin:/bin\ntouch ../setup-started\nwhile [ ! -e ../setup-go ]; do sleep 0.05; done\n" }));
    // The first install runs on its own thread and holds the job lock while setup.py waits for the
    // go file.
    auto first = std::async(std::launch::async, [&] { return install_kit(context); });
    auto const started = paths.root / "setup-started";
    // Waits at most 400 times 25 ms, 10 seconds, for setup.py to show it has started, so the
    // checks below run while the lock is held.
    for (int i = 0; i < 400 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(fs::exists(started));

    // Every job that takes the lock answers busy at once instead of waiting, yet building the
    // status still works and reports busy.
    EXPECT_EQ(test::error_of(install_kit(context)), kBusyText);
    EXPECT_EQ(test::error_of(remove_kit(context)), kBusyText);
    EXPECT_EQ(test::error_of(connect_kit(context, details())), kBusyText);
    EXPECT_EQ(test::error_of(install_python_job(context)), kBusyText);
    auto const during = build_kit_status(context);
    ASSERT_TRUE(during);
    EXPECT_TRUE(during->busy);

    // Creating the go file lets setup.py leave its loop so the first install can finish.
    write_bytes(paths.root / "setup-go", "");
    auto const done = first.get();
    ASSERT_TRUE(done) << done.error();
    // The answer built after the job reports busy as false, so the lock was given up before it was
    // built.
    EXPECT_EQ((*done)["busy"], false) << "the lock is free before the answer is built";
    EXPECT_FALSE(context.kit->job_running);
    // If any path out of install kept the mutex, try_lock would fail here; the unlock then leaves
    // it free again.
    ASSERT_TRUE(context.kit->busy.try_lock()) << "every way out releases the lock";
    context.kit->busy.unlock();
}

TEST_F(KitJobs, ConnectWritesThePrivateSettingsFileAndAnswersTheDroppedKey)
{
    // With no settings file yet, nothing is dropped and both members of the answer are null.
    auto const first = connect_kit(context, details(kOtherKeyId));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->dump(), R"({"keyId":null,"companyId":null})");
    struct stat status {};
    ASSERT_EQ(::stat(settings_file().c_str(), &status), 0);
    // The settings file holds the API key, so it is created readable and writable by its owner
    // only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    auto const second = connect_kit(context, details());
    ASSERT_TRUE(second);
    // The second connect replaces kOtherKeyId, so the answer names that key and its company for
    // the caller to drop.
    EXPECT_EQ(second->dump(), std::string(R"({"keyId":")") + kOtherKeyId + R"(","companyId":")" + kCompanyId + R"("})");
    ASSERT_EQ(::stat(settings_file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "a save keeps the mode";
    EXPECT_EQ(log().back(), std::string("connected to workspace ") + kCompanyId + " with key " + kKeyId);
    // Only key ids go into the log; the key's text after its first 8 characters must not appear
    // anywhere in the log file.
    EXPECT_EQ(read_bytes(paths.log_file).find(kKey.substr(8)), std::string::npos) << "the key never reaches the log";

    auto const status_now = build_kit_status(context);
    ASSERT_TRUE(status_now && status_now->connected);
    EXPECT_EQ(status_now->connected->workspace, "Acme Ltd");

    // A settings file that is valid JSON but not an object stops the connect, and the file is left
    // exactly as it was.
    write_bytes(settings_file(), "[]");
    EXPECT_EQ(test::error_of(connect_kit(context, details())), kSettingsUnreadableText);
    EXPECT_EQ(read_bytes(settings_file()), "[]");
    auto bad = details();
    bad.key_id = "nope";
    // Details that fail connect_details_valid are refused before the settings file is touched.
    EXPECT_EQ(test::error_of(connect_kit(context, bad)), kConnectionRefusedText);
}

TEST_F(KitJobs, RemovalTakesOutTheKitAndOnlyThePrograms)
{
    install();
    auto const claude = paths.home / ".claude";
    ASSERT_TRUE(connect_kit(context, details()));
    auto settings = nlohmann::json::parse(read_bytes(settings_file()));
    // The kit's own members, as its setup writes them, naming the program's folder another way.
    auto home_text = (paths.root / "kit").string() + "/";
    settings["vry_home"] = home_text;
    // Only "alpha" is a usable skill name; the path, the device name, the 101-character name and
    // the number are skipped, so no folder outside skills can be deleted through this list.
    settings["installed_skills"] = { "alpha", "../x", "CON", std::string(101, 'n'), 5 };
    settings["installed_commands"] = { "go" };
    settings["with_extras"] = true;
    settings["extra_skills"] = nlohmann::json::array();
    settings["theme"] = "dark";
    write_bytes(settings_file(), settings.dump());
    for (auto const* folder : { "skills/alpha", "skills/beta", "vry-docs", "x" })
        fs::create_directories(claude / folder);
    fs::create_directories(claude / "commands");
    write_bytes(claude / "commands/go.md", "go");
    write_bytes(claude / "vry-run.py", "run");

    auto const removed = remove_kit(context);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ((*removed)["keyId"], kKeyId);
    // Every member the kit or the program wrote is gone, leaving only the user's own "theme".
    EXPECT_EQ(read_bytes(settings_file()), "{\n  \"theme\": \"dark\"\n}");
    EXPECT_FALSE(fs::exists(claude / "skills/alpha"));
    EXPECT_TRUE(fs::exists(claude / "skills/beta")) << "not the kit's";
    EXPECT_TRUE(fs::exists(claude / "x")) << "../x is skipped";
    EXPECT_FALSE(fs::exists(claude / "commands/go.md"));
    EXPECT_FALSE(fs::exists(claude / "vry-run.py"));
    EXPECT_FALSE(fs::exists(claude / "vry-docs"));
    EXPECT_FALSE(fs::exists(paths.root / "kit"));
    EXPECT_FALSE(fs::exists(paths.state_file));
    EXPECT_EQ(log().back(), "kit removed");

    // A second removal finds no connection, so both members of its answer are null.
    auto const again = remove_kit(context);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->dump(), R"({"keyId":null,"companyId":null})");
}

TEST_F(KitJobs, RemovalOfAnotherCopyAndOfTheProgramsOwnFile)
{
    install();
    ASSERT_TRUE(connect_kit(context, details()));
    auto settings = nlohmann::json::parse(read_bytes(settings_file()));
    // vry_home names a kit somewhere else, so the kit's members and its skill are left alone while
    // the program's own key and connection are still removed.
    settings["vry_home"] = "/home/someone/my-kit";
    settings["installed_skills"] = { "alpha" };
    write_bytes(settings_file(), settings.dump());
    fs::create_directories(paths.home / ".claude/skills/alpha");
    ASSERT_TRUE(remove_kit(context));
    auto const left = nlohmann::json::parse(read_bytes(settings_file()));
    EXPECT_FALSE(left.contains("api_key") || left.contains("quillmont_app"));
    EXPECT_EQ(left["vry_home"], "/home/someone/my-kit");
    EXPECT_TRUE(fs::exists(paths.home / ".claude/skills/alpha"));

    // A file that holds only what the program wrote goes away; a key changed by hand stays.
    ASSERT_TRUE(connect_kit(context, details()));
    // With the kit's members erased, the file holds only what connect wrote, so removal deletes
    // the whole file.
    auto only = nlohmann::json::parse(read_bytes(settings_file()));
    only.erase("vry_home");
    only.erase("installed_skills");
    write_bytes(settings_file(), only.dump());
    ASSERT_TRUE(remove_kit(context));
    EXPECT_FALSE(fs::exists(settings_file()));

    ASSERT_TRUE(connect_kit(context, details()));
    auto edited = nlohmann::json::parse(read_bytes(settings_file()));
    // The api_key no longer matches what connect wrote, so removal keeps it and takes out only
    // quillmont_app.
    edited["api_key"] = "qm_live_mine";
    write_bytes(settings_file(), edited.dump());
    ASSERT_TRUE(remove_kit(context));
    EXPECT_EQ(read_bytes(settings_file()), "{\n  \"api_key\": \"qm_live_mine\"\n}");

    write_bytes(settings_file(), "not json");
    // Reinstalls so a kit folder exists; with the settings unreadable, removal stops before
    // deleting anything.
    install(kShaB, "two");
    EXPECT_EQ(test::error_of(remove_kit(context)), kSettingsUnreadableText);
    EXPECT_TRUE(fs::exists(paths.root / "kit")) << "nothing is removed";
}

TEST_F(KitJobs, ARemovalThatLeftFilesCanBeRepeatedAndStillReportsTheKey)
{
    install();
    ASSERT_TRUE(connect_kit(context, details()));
    auto settings = nlohmann::json::parse(read_bytes(settings_file()));
    settings["vry_home"] = (paths.root / "kit").string();
    settings["installed_skills"] = { "alpha", "beta" };
    write_bytes(settings_file(), settings.dump());
    auto const claude = paths.home / ".claude";
    fs::create_directories(claude / "skills/alpha");
    fs::create_directories(claude / "skills/beta");

    // Claude Code holds the skill folder "beta" open: it cannot be deleted this time.
    context.remove_all = [&](fs::path const& path, std::error_code& error) {
        // Fails only for a folder named "beta" and deletes everything else with the library's
        // remove_all.
        if (path.filename() == "beta") {
            error = std::make_error_code(std::errc::device_or_resource_busy);
            return;
        }
        fs::remove_all(path, error);
    };
    // The rest of the removal still happens, but the job answers with the left-overs error and
    // logs what stayed.
    EXPECT_EQ(test::error_of(remove_kit(context)), kLeftOversText);
    EXPECT_EQ(log().back(), "kit removed, left: skill beta");
    EXPECT_FALSE(fs::exists(claude / "skills/alpha"));
    EXPECT_FALSE(fs::exists(paths.root / "kit"));
    auto const kept = nlohmann::json::parse(read_bytes(settings_file()));
    // installed_skills is cut down to the folders that stayed, so a repeat removal has only those
    // to delete.
    EXPECT_EQ(kept["installed_skills"], nlohmann::json { "beta" });
    EXPECT_TRUE(kept.contains("quillmont_app")) << "the connection stays until everything is gone";

    // An empty remove_all makes the job delete normally again; the repeat finishes and still
    // reports the key id kept in the settings.
    context.remove_all = {};
    auto const finished = remove_kit(context);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ((*finished)["keyId"], kKeyId);
    EXPECT_FALSE(fs::exists(claude / "skills/beta"));
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_EQ(log().back(), "kit removed");
}

TEST_F(KitJobs, AJobsLinesGoToKitLogInTheAppDataFolderThroughTheLogWriter)
{
    // kit.log lies beside the program's settings and its own log, and a full one moves to
    // kit.log.1 as the program's log does.
    auto const log_file = platform::app_data_dir(context.identifier) / "kit.log";
    // The job's log path is kit.log in the program's app data folder for this identifier.
    EXPECT_EQ(paths.log_file, log_file);
    // One byte over the rotation limit, so the first line written moves this content to kit.log.1.
    std::string const full(platform::kLogRotateAbove + 1, 'x');
    write_bytes(log_file, full);
    auto const before = unix_now(*context.clock);
    ASSERT_TRUE(connect_kit(context, details()));
    EXPECT_EQ(read_bytes(fs::path(log_file.string() + ".1")), full);
    auto const text = read_bytes(log_file);
    // Each line is the Unix time in seconds, a blank, then the text; the stamp must fall between
    // the times read before and after the connect.
    auto const blank = text.find(' ');
    ASSERT_NE(blank, std::string::npos) << text;
    auto const stamp = std::stoull(text.substr(0, blank));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, unix_now(*context.clock));
    EXPECT_EQ(text.substr(blank), std::string(" connected to workspace ") + kCompanyId + " with key " + kKeyId + "\n");
    struct stat status {};
    ASSERT_EQ(::stat(log_file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(KitJobs, TheBackgroundCycle)
{
    // With no kit installed, the pass does nothing and does not even create the log file.
    kit_background_pass(context);
    EXPECT_FALSE(fs::exists(paths.log_file)) << "never installed: nothing happens";

    install();
    auto const lines = log().size();
    auto const requests = world.server.requests().size();
    {
        // While this lock is held the pass is skipped without writing a log line or sending a
        // request; the lock goes out of scope before the next pass.
        KitJobLock held(*context.kit);
        kit_background_pass(context);
    }
    EXPECT_EQ(log().size(), lines) << "busy: skipped without a word";
    EXPECT_EQ(world.server.requests().size(), requests);

    // The kit's update-docs appends "docs" to this file, so after removing it each pass shows one
    // more line.
    fs::remove(paths.root / "docs-runs.txt");
    kit_background_pass(context);
    EXPECT_EQ(log().size(), lines) << "the same release leaves nothing in the log";
    EXPECT_EQ(read_bytes(paths.root / "docs-runs.txt"), "docs\n");
    EXPECT_FALSE(kit_state_load(paths.state_file).last_error);

    // With the manifest failing, the pass logs the server's answer and then the background check's
    // error, and records it as last_error.
    world.server.answer(world.host, "/kit/vry-latest.json", quillmont::testing::HttpsTestServer::status("503 Service Unavailable"));
    kit_background_pass(context);
    auto const after = log();
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[after.size() - 2], "release manifest: the download server answered 503 Service Unavailable");
    EXPECT_EQ(after.back(), std::string("background check: ") + kUnreachableText);
    EXPECT_EQ(kit_state_load(paths.state_file).last_error, kUnreachableText);
    EXPECT_EQ(read_bytes(paths.root / "docs-runs.txt"), "docs\ndocs\n") << "the docs refresh runs whatever the outcome";

    // A new release under kShaB makes the pass update the kit, so its README now reads "two" and
    // last_error is cleared.
    world.publish(kShaB, test::kit_archive({ .release = "two" }), 1'800'000'000);
    kit_background_pass(context);
    EXPECT_EQ(log().back(), "background check: kit updated");
    EXPECT_EQ(read_bytes(paths.root / "kit/README.md"), "two");
    EXPECT_FALSE(kit_state_load(paths.state_file).last_error);
}

TEST_F(KitJobs, TheBackgroundLoopEndsAtTheStop)
{
    // The loop must notice the stop while it waits out its period, so it ends well within 5
    // seconds.
    auto loop = std::async(std::launch::async, [&] { kit_background_check(context, kBackgroundPeriod); });
    context.kit->stop.stop();
    EXPECT_EQ(loop.wait_for(5s), std::future_status::ready);
}

TEST(KitJobEdge, AJobThatThrowsIsAnsweredAndTheProgramGoesOn)
{
    test::ScratchDir folder;
    auto const log_path = folder.path() / "quillmont.log";
    platform::LogFile log_file(log_path);
    auto made = testing_support::TestApp::create();
    auto& app = *made.app;
    auto& kit = app.manage_state<Kit>();
    // Run as the kit's commands run their jobs; answers the call's one answer, which comes from
    // the job's own thread.
    auto answer_of = [&app](KitJob job) -> std::string {
        // Shared with the answer callback, which may run on the job's thread after this lambda has
        // returned.
        struct Answers {
            std::mutex mutex;
            std::condition_variable changed;
            std::vector<std::string> sent;
        };
        auto answers = std::make_shared<Answers>();
        // A value answer is written as "= " plus its JSON and an error as its text, so the two
        // kinds can be told apart in one string.
        platform::CommandCall call("kit_install", std::nullopt, platform::Json::object(), [answers](platform::CallAnswer answer) {
            std::string text;
            if (auto const* value = std::get_if<platform::AnswerJson>(&answer))
                text = "= " + value->dump();
            else if (auto const* error = std::get_if<platform::CallError>(&answer))
                text = error->text;
            std::lock_guard lock(answers->mutex);
            answers->sent.push_back(std::move(text));
            answers->changed.notify_all();
        });
        run_kit_job(app, call, std::move(job));
        std::unique_lock lock(answers->mutex);
        // Waits up to 10 seconds for the first answer; a call answered twice or not at all is
        // returned as a count so the check fails.
        answers->changed.wait_for(lock, 10s, [&] { return !answers->sent.empty(); });
        return answers->sent.size() == 1 ? answers->sent[0] : "(" + std::to_string(answers->sent.size()) + " answers)";
    };
    struct Case {
        char const* name;
        KitJob job;
        std::string logged;
    };
    // Both jobs throw while holding the job lock: one a library filesystem error, the other an
    // int.
    Case const cases[] = {
        { "a folder that cannot be listed",
            [](KitJobContext const& context) -> KitJobResult {
                KitJobLock lock(*context.kit);
                throw fs::filesystem_error("cannot read the folder", fs::path("kit.new"), std::make_error_code(std::errc::io_error));
            },
            "qm-kit-job stopped part way: " },
        { "something that is no exception of the library",
            [](KitJobContext const& context) -> KitJobResult {
                KitJobLock lock(*context.kit);
                throw 7;
            },
            "qm-kit-job stopped part way on an exception of no known type" },
    };
    // Each thrown job must answer once with the stopped-part-way text, release the lock, and log a
    // line naming the failure.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer_of(c.job), shared::kStoppedPartWayText);
        // The job's lock went with it: the next job runs and answers.
        EXPECT_FALSE(kit.job_running);
        EXPECT_EQ(answer_of([](KitJobContext const& context) -> KitJobResult {
            KitJobLock lock(*context.kit);
            EXPECT_TRUE(lock.held());
            return nlohmann::ordered_json { { "done", true } };
        }), R"(= {"done":true})");
        // The line is written as the job's thread ends, which may be just after the answer.
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        // Polls every 5 ms, for up to 10 seconds, until the expected line appears in the log.
        while (test::read_bytes(log_path).find(c.logged) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_NE(test::read_bytes(log_path).find(c.logged), std::string::npos);
    }
}

TEST(KitJobEdge, TheProgramsEndDoesNotWaitForAKitJob)
{
    // A setup may run for twenty minutes: quitting must not wait for it. The call is answered
    // once, and the job, which never holds the App, ends later on its own.
    auto made = testing_support::TestApp::create();
    auto& app = *made.app;
    app.manage_state<Kit>();
    // The job signals started once it holds the lock, then blocks until release is set, after the
    // App has ended.
    auto release = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    auto const released = release->get_future().share();
    auto answers = std::make_shared<std::vector<std::string>>();
    auto answers_mutex = std::make_shared<std::mutex>();
    // Collects every answer under a mutex, since the answer can come from the ending App or from
    // the job's thread.
    platform::CommandCall call("kit_install", std::nullopt, platform::Json::object(), [=](platform::CallAnswer answer) {
        std::lock_guard lock(*answers_mutex);
        auto const* error = std::get_if<platform::CallError>(&answer);
        answers->push_back(error ? error->text : "a value");
    });
    // The job's lambda captures only copies of shared state, so nothing it uses belongs to the App
    // being destroyed.
    app.spawn_command_future([&app, call, started, released]() mutable {
        run_kit_job(app, call, [started, released](KitJobContext const& context) -> KitJobResult {
            KitJobLock lock(*context.kit);
            started->set_value();
            released.wait();
            return nlohmann::ordered_json { { "done", true } };
        });
    });
    ASSERT_EQ(started->get_future().wait_for(10s), std::future_status::ready);
    // The App is reset on another thread so a reset that waits for the job fails the 10-second
    // check instead of blocking the test.
    auto ending = std::async(std::launch::async, [&made] { made.app.reset(); });
    EXPECT_EQ(ending.wait_for(10s), std::future_status::ready) << "the program's end waited for the kit job";
    // Only now does the job finish; its own value must not become a second answer.
    release->set_value();
    ending.wait();
    std::lock_guard lock(*answers_mutex);
    EXPECT_EQ(*answers, std::vector<std::string> { shared::kStoppedPartWayText });
}

TEST(KitBackgroundCheck, ACycleThatThrowsIsLoggedAndTheNextCycleRuns)
{
    test::ScratchDir folder;
    auto const log_path = folder.path() / "quillmont.log";
    platform::LogFile log_file(log_path);
    // A fake clock, advanced by hand, lets the test move past whole background periods without
    // real waiting.
    auto const clock = std::make_shared<platform::FakeClock>();
    KitJobContext context { .kit = std::make_shared<Kit>(), .clock = clock, .identifier = "com.quillmont.test", .release = std::string() };
    std::atomic<int> cycles { 0 };
    auto loop = std::async(std::launch::async, [&] {
        // The cycle given here replaces the real pass: the first one throws and later ones only
        // count.
        kit_background_check(context, kBackgroundPeriod, [&](KitJobContext const&) {
            if (++cycles == 1)
                throw std::runtime_error("the folder went away while it was read");
        });
    });
    // The clock moves on in whole periods until the cycles ran: the check may start its wait at
    // any moment of this.
    auto run_until = [&](int count) {
        // Advances one period every 5 ms until enough cycles have run, for up to 10 seconds.
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (cycles < count && std::chrono::steady_clock::now() < deadline) {
            clock->advance(kBackgroundPeriod);
            std::this_thread::sleep_for(5ms);
        }
        return cycles.load();
    };
    EXPECT_GE(run_until(2), 2) << "the check went on after the cycle that threw";
    context.kit->stop.stop();
    ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
    // get would rethrow an exception that ended the loop, so reaching the log check shows the loop
    // stopped only at the stop request.
    loop.get();
    EXPECT_NE(test::read_bytes(log_path).find("the kit's background check stopped part way: the folder went away while it was read"),
        std::string::npos);
}

}  // namespace
}  // namespace quillmont::kit
