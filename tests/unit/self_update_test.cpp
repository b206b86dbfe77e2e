// The updater end to end: a manifest and a package signed at test time with a throwaway
// minisign key, served over https on loopback, installed into a temporary install folder, and a
// restart (recorded) into the new executable. Also the manifest reader and the version order.
#include "platform/crypto/base64.h"
#include "platform/desktop/updater.h"
#include "platform/log.h"
#include "platform/process/process.h"
#include "updates/updates.h"

#include "build_settings.h"
#include "tests/unit/support/https_test_server.h"
#include "tests/unit/support/scratch.h"
#include "tests/unit/support/zip_builder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmont::updates {
namespace {

namespace fs = std::filesystem;
// The name a package's top folder must carry it under: packages are made outside this program.
constexpr char kMarker[] = "quillmont-install.txt";
using platform::parse_update_manifest;
using platform::update_is_newer;
using test::differing;
using test::names_in;
using test::read_bytes;
using test::run_tool;
using test::ScratchDir;
using test::write_bytes;
using testing::HttpsTestServer;

// The install marker as the package writes it: a fixed first line, then every file the package
// put into the folder, one relative path a line.
std::string listing(std::vector<std::string> const& files)
{
    // The first line is fixed text and each listed path follows on its own line ending in a
    // newline, so listing({ "VERSION" }) is that line plus "VERSION\n", and an empty list gives
    // the fixed line alone.
    std::string text = "Quillmont's install folder: its package put the files listed below here. An update replaces these "
                       "files and nothing else.\n";
    for (auto const& file : files)
        text += file + "\n";
    return text;
}

// Each case either parses to the same version, url and signature, or fails with a reason the error
// must begin with. The cases show the order the reader keeps: a linux-x86_64 entry under
// "platforms" wins; top-level fields count only when there is no "platforms" at all, as the fourth
// case shows by having both; a repeated key and a leading byte-order mark count as not JSON.
TEST(UpdateManifest, ReadsThisPlatformsEntryOrTheTopLevelOne)
{
    // The shared url and signature fragment, spliced into most cases; the signature text is only
    // compared here, never checked against a package.
    std::string const entry = R"("url":"https://h/p.zip","signature":"c2ln")";
    struct Case {
        std::string text;
        // The start of the expected error; only what follows it in the reader's message may
        // differ.
        std::string error;  // empty: accepted
    } const cases[] = {
        { R"({"version":"0.2.0","notes":"n","pub_date":"2026-01-31T12:00:00Z","platforms":{"linux-x86_64":{)" + entry + "}}}", "" },
        { R"({"version":"0.2.0","pub_date":"2026-02-28T23:59:60.25+01:00",)" + entry + "}", "" },
        { R"({"version":"0.2.0","platforms":{"windows-x86_64":{)" + entry + "}}}", "the manifest has no entry for linux-x86_64" },
        { R"({"version":"0.2.0","platforms":{"windows-x86_64":{)" + entry + "}}," + entry + "}", "the manifest has no entry for linux-x86_64" },
        { R"({"platforms":{"linux-x86_64":{)" + entry + "}}}", "the manifest has no \"version\"" },
        { R"({"version":"v0.2.0",)" + entry + "}", "the manifest's version is not a version" },
        { R"({"version":"0.2.0","pub_date":"2026-02-30T00:00:00Z",)" + entry + "}", "the manifest's pub_date is not a date" },
        { R"({"version":"0.2.0","pub_date":"2026-01-31",)" + entry + "}", "the manifest's pub_date is not a date" },
        { R"({"version":"0.2.0","url":7,"signature":"c2ln"})", "the manifest's \"url\" is not a text" },
        { R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/p.zip"}}})", "the platform's entry has no \"signature\"" },
        { R"({"version":"0.2.0","version":"9.9.9",)" + entry + "}", "the manifest is not JSON" },
        { "\xEF\xBB\xBF{\"version\":\"0.2.0\"," + entry + "}", "the manifest is not JSON" },
        { R"(["0.2.0"])", "the manifest is not an object" },
    };
    // The accepted cases all carry the same three values, so one set of checks serves each of
    // them.
    for (auto const& c : cases) {
        // Puts the manifest text into any failure message, so a failing case can be told from the
        // rest.
        SCOPED_TRACE(c.text);
        auto const record = parse_update_manifest(c.text);
        if (c.error.empty()) {
            // ASSERT stops the case before the dereferences below when the reader refused a text
            // it should accept.
            ASSERT_TRUE(record) << record.error();
            EXPECT_EQ(record->version, "0.2.0");
            EXPECT_EQ(record->url, "https://h/p.zip");
            EXPECT_EQ(record->signature, "c2ln");
        } else {
            ASSERT_FALSE(record);
            // Only the start is compared, so whatever text follows the reason does not fail the
            // case.
            EXPECT_TRUE(record.error().starts_with(c.error)) << record.error();
        }
    }
}

// Versions are ordered by their numeric parts, and "newer" means strictly higher. Build metadata
// after "+" does not raise a version, so "0.1.10+build.7" is no update over "0.1.10". Numeric
// pre-release parts compare as numbers, so beta.2 is below beta.11. A release is above its own
// pre-release. A leading zero or an empty text is not a version, and it is never newer.
TEST(UpdateManifest, OnlyAVersionOfHigherPrecedenceIsAnUpdate)
{
    struct Case {
        char const* offered;
        char const* running;
        bool newer;
    } const cases[] = {
        { "0.1.10", "0.1.9", true },  // numbers, not texts
        { "0.1.9", "0.1.10", false },
        { "0.1.10", "0.1.10", false },
        { "0.1.10+build.7", "0.1.10", false },
        { "0.2.0-beta.2", "0.2.0-beta.11", false },
        { "0.2.0", "0.2.0-rc.1", true },
        { "1.0.0", "0.99.99", true },
        { "01.0.0", "0.1.0", false },  // not a version
        { "", "0.1.0", false },
    };
    // The message names both versions, so a failing pair can be read off directly.
    for (auto const& c : cases)
        EXPECT_EQ(update_is_newer(c.offered, c.running), c.newer) << c.offered << " over " << c.running;
}

// One release key "a" and a stranger's key "b", made once for the suite.
class SelfUpdate : public ::testing::Test {
protected:
    // Makes both key pairs once, in one scratch folder the whole suite shares: "-W" makes a key
    // with no password, "-p" and "-s" name the public and secret files. A failing ASSERT here
    // fails the suite's set-up, and the message says why.
    static void SetUpTestSuite()
    {
        s_keys = new ScratchDir;
        for (std::string name : { "a", "b" })
            ASSERT_EQ(run_tool({ "minisign", "-G", "-W", "-p", name + ".pub", "-s", name + ".key" }, s_keys->path()), 0)
                << "minisign must be installed";
    }
    // Deletes the shared key folder and resets the pointer, so a later set-up of the suite starts
    // again from null.
    static void TearDownTestSuite()
    {
        delete s_keys;
        s_keys = nullptr;
    }

    // Each test starts from the same old install: a 0.1.10 program script that answers its
    // version, a VERSION file, a marker that lists four files (itself among them), and
    // lib/old-only.txt, which the new package does not bring, so an install that works must remove
    // it.
    void SetUp() override
    {
        // Only loopback: no proxy from the environment may take the requests elsewhere.
        for (char const* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            ::unsetenv(name);
        fs::create_directories(install);
        write_bytes(install / "quillmont", "#!/bin/sh\necho Quillmont 0.1.10\n");
        // Read, write and execute for the owner only, so the old program can be started.
        fs::permissions(install / "quillmont", fs::perms::owner_all);
        write_bytes(install / "VERSION", "0.1.10");
        // The marker lists itself, as the installer's own listings do.
        write_bytes(install / kMarker, listing({ "VERSION", "lib/old-only.txt", "quillmont", "quillmont-install.txt" }));
        fs::create_directories(install / "lib");
        write_bytes(install / "lib" / "old-only.txt", "gone after the update");
    }

    // Whether the package carries the install marker in its top folder; No builds the package that
    // is refused for lacking one.
    enum class Marked { Yes, No };
    // Its program answers --version as the program does, unless `program` says otherwise.
    static std::string package(std::string const& version, std::vector<test::ZipEntry> extra = {}, Marked marked = Marked::Yes,
        std::optional<std::string> const& program = std::nullopt)
    {
        // Every entry lives under one top folder named after the version, e.g. "quillmont-0.2.0/"
        // for package("0.2.0").
        std::string const top = "quillmont-" + version + "/";
        // 0100755 is a regular file with mode rwxr-xr-x, as the zip entry's mode. The program's
        // answer defaults to "Quillmont <version>", which is what the installer asks it to answer
        // before it moves anything.
        std::vector<test::ZipEntry> entries {
            test::folder(top),
            test::stored(top + "quillmont", program.value_or("#!/bin/sh\necho Quillmont " + version + "\n"), 0100755),
            test::stored(top + "VERSION", version),
            test::stored(top + "lib/data.txt", "new data"),
        };
        // This marker is the older one-line form that lists no files.
        if (marked == Marked::Yes)
            entries.push_back(test::stored(top + kMarker, "Quillmont's own folder: an update replaces all of it.\n"));
        // Extra entries go after the regular ones, so a case can add, say, a path that climbs out
        // of the top folder.
        entries.insert(entries.end(), extra.begin(), extra.end());
        return test::build_zip(entries);
    }

    // The base64 of the signature file that minisign makes for `data` with key `key`.
    static std::string sign(std::string const& data, std::string const& key, std::string const& comment, bool legacy = false)
    {
        // Every signing writes the same file names in the key folder, so each call overwrites the
        // last one's package and signature.
        write_bytes(*s_keys / "package.zip", data);
        // "-S" signs, "-m" names the file, "-x" the signature file, and "-t" the trusted comment.
        // The comment's "version:" field is what the updater compares with the manifest's version.
        std::vector<std::string> argv { "minisign", "-S", "-s", key + ".key", "-m", "package.zip", "-x", "package.sig", "-t", comment };
        // "-l" makes a legacy signature, which the refusal cases expect to be rejected as not
        // holding.
        if (legacy)
            argv.push_back("-l");
        // EXPECT rather than ASSERT, since this function returns a value; a failed signing then
        // shows up as a signature that does not verify.
        EXPECT_EQ(run_tool(argv, s_keys->path()), 0);
        // The manifest carries the whole signature file, base64-encoded.
        return platform::base64_encode(read_bytes(*s_keys / "package.sig"));
    }

    // The linux-x86_64 entry is the real one. The windows-x86_64 entry points at another file and
    // has an empty signature, so picking the wrong platform would fail. The cases call this again
    // for each case, with new bytes under the same two paths.
    void publish(std::string const& version, std::string const& signature, std::string const& bytes)
    {
        nlohmann::json manifest {
            { "version", version },
            { "notes", "fixes" },
            { "pub_date", "2026-03-01T10:00:00Z" },
            { "platforms",
                { { "linux-x86_64", { { "url", "https://" + host + "/windows/quillmont-" + version + ".zip" }, { "signature", signature } } },
                    { "windows-x86_64", { { "url", "https://" + host + "/windows/other.zip" }, { "signature", "" } } } } },
        };
        // Only the build's download host is answered, through the routing the updater is handed,
        // so every request stays on loopback.
        server.answer(host, "/windows/latest.json", HttpsTestServer::ok(manifest.dump()));
        server.answer(host, "/windows/quillmont-" + version + ".zip", HttpsTestServer::ok(bytes));
    }

    // The updater as the program wires it, pointed at the test server. It trusts only key "a", so
    // a package that key "b" signed fails. The running version defaults to the old install's
    // 0.1.10. Restarts and notices are recorded, never carried out.
    std::shared_ptr<Updates> program_updates(std::string const& running = "0.1.10")
    {
        auto updates = std::make_shared<Updates>(std::make_shared<platform::SystemClock>());
        // The menu item starts with the check text, which the refusal tests expect to find again
        // after the check.
        updates->item = *platform::menu_item("update", kCheckItemText);
        UpdaterSettings settings;
        settings.source = {
            .endpoint = "https://" + host + "/windows/latest.json",
            .public_key_file = read_bytes(*s_keys / "a.pub"),
            .running_version = running,
            .user_agent = "QuillmontWindows/0.1.10",
            .routing = server.routing(),
        };
        settings.install_folder = install;
        settings.executable_name = "quillmont";
        // The old argv, whose first entry is not in the install folder. The restart checks show
        // the new program is started from the install folder, with these arguments passed on
        // unchanged.
        settings.args = { "/old/path/quillmont", "--hidden" };
        settings.data_folder = dir / "data";
        // Records the target and arguments, and returns success, so the updater goes on as if the
        // restart had happened.
        settings.restart = [this](fs::path const& executable, std::vector<std::string> const& args) -> std::expected<void, std::string> {
            restarts.push_back(executable.string());
            restart_args = args;
            return {};
        };
        // The hooks are built first and the notice hook is replaced afterwards; in the other
        // order, building the hooks would overwrite the recorder.
        updates->hooks = program_update_hooks(std::move(settings));
        updates->hooks.toast = [this](std::string const& title, std::string const& body) { toasts.push_back(title + " | " + body); };
        return updates;
    }

    // Relative paths of every file and folder under root. A set, so the order of the walk does not
    // matter. The walk does not follow links to folders.
    std::set<std::string> tree(fs::path const& root) const
    {
        std::set<std::string> names;
        for (auto const& entry : fs::recursive_directory_iterator(root))
            names.insert(fs::relative(entry.path(), root).string());
        return names;
    }

    // The suite's key folder, made in SetUpTestSuite and deleted in TearDownTestSuite.
    static ScratchDir* s_keys;
    // Declared before the server, which is built from it: members are built in the order they are
    // declared.
    std::string const host = build::kDownloadHost;
    HttpsTestServer server { { host } };
    // Declared before install, which is a path inside it and is built from it.
    ScratchDir dir;
    fs::path const install = dir / "app";
    std::vector<std::string> restarts;
    std::vector<std::string> restart_args;
    std::vector<std::string> toasts;
};

// Null until the suite's set-up makes the key folder.
ScratchDir* SelfUpdate::s_keys = nullptr;

// The whole path an update takes: manifest, package, signature, install, restart. It then runs a
// second check as the new version would, which must find no update and ask for nothing beyond the
// manifest.
TEST_F(SelfUpdate, FindsVerifiesInstallsAndRestartsIntoTheNewVersion)
{
    std::string const bytes = package("0.2.0");
    publish("0.2.0", sign(bytes, "a", "timestamp:1772359200\tfile:quillmont-0.2.0.zip\tversion:0.2.0"), bytes);
    // 0750 differs from the package's 0755, so the mode found after the install shows which of the
    // two was kept.
    fs::permissions(install / "quillmont", fs::perms(0750));
    auto updates = program_updates();

    // install_now true and manual false, as at a start; on success no notice is expected at all.
    check_updates(*updates, /*install_now=*/true, /*manual=*/false);

    // Exactly two requests, the manifest before the package.
    EXPECT_EQ(server.requests(), (std::vector<std::string> { host + " /windows/latest.json", host + " /windows/quillmont-0.2.0.zip" }));
    ASSERT_EQ(restarts, std::vector<std::string> { (install / "quillmont").string() });
    EXPECT_EQ(restart_args, (std::vector<std::string> { "/old/path/quillmont", "--hidden" }));
    EXPECT_EQ(read_bytes(install / "VERSION"), "0.2.0");
    EXPECT_EQ(read_bytes(install / "lib" / "data.txt"), "new data");
    // Listed in the old marker and not brought by the package, so the update removes it.
    EXPECT_FALSE(fs::exists(install / "lib" / "old-only.txt"));
    // The modes its first install gave it, not the package's (0755) through the umask.
    EXPECT_EQ(fs::status(install / "quillmont").permissions(), fs::perms(0750));
    EXPECT_EQ(fs::status(install / "VERSION").permissions() & fs::perms::owner_exec, fs::perms::none);
    // The version this install tried is written to the data folder before the restart.
    EXPECT_EQ(read_bytes(dir / "data" / "update-tried.txt"), "0.2.0");
    // A tree with nothing in it beyond the new install and the data file: no staging or backup
    // folder is left beside the install.
    EXPECT_EQ(tree(dir.path()), (std::set<std::string> { "app", "app/quillmont", "app/VERSION", "app/lib", "app/lib/data.txt",
                                    "app/quillmont-install.txt", "data", "data/update-tried.txt" }))
        << "no folder is left beside the install";
    EXPECT_TRUE(toasts.empty());

    // The new version runs: the same manifest is no update any more, and the loop's first
    // check stays silent.
    check_updates(*program_updates("0.2.0"), true, false);
    // Two requests from the install plus one manifest request; no package is fetched again.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(restarts.size(), 1u);
    EXPECT_TRUE(toasts.empty());
}

TEST_F(SelfUpdate, RefusedPackagesLeaveTheOldInstallAsItWas)
{
    std::string const good = package("0.2.0");
    std::string const comment = "timestamp:1772359200\tfile:quillmont-0.2.0.zip\tversion:0.2.0";
    std::string flipped = good;
    // Flips the lowest bit of the middle byte, after signing was done over the good bytes, so the
    // signature must fail to hold.
    flipped[flipped.size() / 2] ^= 0x01;
    // An entry name that climbs out of the top folder through "..", which would land beside the
    // install folder.
    std::string const climbing = package("0.2.0", { test::stored("quillmont-0.2.0/../escaped.txt", "outside") });
    std::string const unmarked = package("0.2.0", {}, Marked::No);
    // The same program path twice, first with mode 0644 and then with 0755, and an empty marker:
    // the package is refused rather than left with a program that cannot start.
    std::string const twice = test::build_zip({ test::stored("quillmont-0.2.0/quillmont", "#!/bin/sh\necho Quillmont 0.2.0\n", 0100644),
        test::stored("quillmont-0.2.0/quillmont", "#!/bin/sh\necho Quillmont 0.2.0\n", 0100755),
        test::stored(std::string("quillmont-0.2.0/") + kMarker, "") });

    struct Case {
        char const* name;
        std::string signature;
        std::string served;
        // Null for cases that the install refuses; there the notice list must stay empty.
        char const* toast;  // what the person's check shows; none when the install itself refuses
    } const cases[] = {
        { "a flipped byte", sign(good, "a", comment), flipped,
            "Could not check for updates | The update is not signed as it should be: the signature does not hold: " },
        { "a wrong signed version", sign(good, "a", "timestamp:1772359200\tfile:quillmont-0.2.0.zip\tversion:0.2.1"), good,
            "Could not check for updates | The update is not signed as it should be: the signature was made for version 0.2.1, not 0.2.0." },
        { "no signed version", sign(good, "a", "timestamp:1772359200\tfile:quillmont-0.2.0.zip"), good,
            "Could not check for updates | The update is not signed as it should be: the signature names no version." },
        { "another key", sign(good, "b", comment), good,
            "Could not check for updates | The update is not signed as it should be: the signature does not hold: " },
        { "a legacy signature", sign(good, "a", comment, /*legacy=*/true), good,
            "Could not check for updates | The update is not signed as it should be: the signature does not hold: " },
        { "a path out of the folder", sign(climbing, "a", comment), climbing, nullptr },
        // Its folder would not be the program's own for the next update.
        { "no install marker", sign(unmarked, "a", comment), unmarked, nullptr },
        // The first one's mode would stay with the second one's bytes: a program that cannot start.
        { "the program twice, executable the second time", sign(twice, "a", comment), twice, nullptr },
    };
    // One snapshot taken before every case, so each case must leave the tree exactly as the first
    // one found it.
    auto const before = tree(dir.path());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        publish("0.2.0", c.signature, c.served);
        auto updates = program_updates();
        // Restarts are not cleared between cases, so one restart in any case fails the check in
        // every case after it.
        toasts.clear();

        check_updates(*updates, /*install_now=*/true, /*manual=*/true);

        EXPECT_TRUE(restarts.empty());
        EXPECT_EQ(read_bytes(install / "VERSION"), "0.1.10");
        EXPECT_EQ(read_bytes(install / "lib" / "old-only.txt"), "gone after the update");
        EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
        auto after = tree(dir.path());
        // The data folder's files are the only things a refused update may write, so they are left
        // out of the comparison.
        after.erase("data");
        after.erase("data/update-tried.txt");
        after.erase("data/update-failed.txt");
        EXPECT_EQ(after, before);
        // Whatever the check showed while it ran, the menu item is back to its check text.
        EXPECT_EQ(updates->item->text(), kCheckItemText);
        if (c.toast) {
            ASSERT_EQ(toasts.size(), 1u);
            EXPECT_TRUE(toasts[0].starts_with(c.toast)) << toasts[0];
            // A signature is refused before any install is tried, so no record of a tried version
            // is written.
            EXPECT_FALSE(fs::exists(dir / "data" / "update-tried.txt")) << "nothing was tried";
        } else {
            EXPECT_TRUE(toasts.empty()) << "a failed install is silent";
            std::string const failed = read_bytes(dir / "data" / "update-failed.txt");
            // Only the first line is compared: the failed record starts with the version, and
            // anything after that line is not checked here.
            EXPECT_EQ(failed.substr(0, failed.find('\n')), "0.2.0") << "the automatic checks leave it";
        }
    }
}

// A signed package whose program cannot run here (a build for another machine, a damaged file, a
// script whose interpreter is missing) was once put in place, the old program removed with the
// staging folder, and the restart into it failed: nothing was left that starts. Its program must
// now answer --version with the version it was signed for before anything moves.
TEST_F(SelfUpdate, APackageWhoseProgramDoesNotAnswerItsVersionIsRefusedAndTheOldProgramStays)
{
    // 4096 bytes, each taken from the index times a fixed multiplier, shifted, so the file is
    // varied bytes and not a pattern.
    std::string noise(4096, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The first byte is made a '~', so the file starts with neither a script line nor an
    // executable header.
    noise[0] = '~';  // neither "#!" nor an ELF header
    struct Case {
        char const* name;
        std::string program;
        // The reason text that must follow "was not installed:" in the log line.
        std::string why;  // in the log's line
    } const cases[] = {
        { "random bytes", noise, "the package's quillmont does not start here: Exec format error" },
        { "an empty file", "", "the package's quillmont does not start here: Exec format error" },
        { "a script whose interpreter is missing", "#!/nonexistent/interpreter\n",
            "the package's quillmont does not start here: No such file or directory" },
        { "another version's program", "#!/bin/sh\necho Quillmont 0.2.1\n",
            "the package's quillmont answered \"Quillmont 0.2.1\" when asked its version, not \"Quillmont 0.2.0\"" },
        { "a program that fails", "#!/bin/sh\necho broken >&2\nexit 3\n",
            "the package's quillmont ended with status 3 when asked its version: broken" },
    };
    // The install's contents, compared after each case: nothing of the package may be left, and
    // nothing of the old install may change.
    auto const before = test::snapshot(install);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the previous case's update-failed.txt would pass this case's check.
        fs::remove_all(dir / "data");
        std::string const bytes = package("0.2.0", {}, Marked::Yes, c.program);
        publish("0.2.0", sign(bytes, "a", "timestamp:1772359200\tfile:quillmont-0.2.0.zip\tversion:0.2.0"), bytes);
        ScratchDir logs;
        {
            // The log file is closed when its block ends, before the log is read below.
            platform::LogFile log(logs / "quillmont.log");
            check_updates(*program_updates(), /*install_now=*/true, /*manual=*/false);
        }
        EXPECT_TRUE(restarts.empty());
        EXPECT_EQ(test::snapshot(install), before) << "the old program stays, and nothing of the package is left";
        EXPECT_NE(read_bytes(logs / "quillmont.log").find("the update to 0.2.0 was not installed: " + c.why), std::string::npos)
            << read_bytes(logs / "quillmont.log");
        std::string const failed = read_bytes(dir / "data" / "update-failed.txt");
        EXPECT_EQ(failed.substr(0, failed.find('\n')), "0.2.0") << "the automatic checks leave it";
    }
}

// The program copied into a folder it shares with other things (a bin folder, downloads): an
// update there would replace them all, so it is refused and the folder stays as it was.
TEST_F(SelfUpdate, AFolderThatIsNotTheProgramsOwnIsRefusedAndLeftAsItWas)
{
    // The package itself is good and signed correctly; only the folder is at fault.
    std::string const bytes = package("0.2.0");
    publish("0.2.0", sign(bytes, "a", "timestamp:1772359200\tfile:quillmont-0.2.0.zip\tversion:0.2.0"), bytes);
    // The folder now looks shared: no marker, and other files beside the program.
    fs::remove(install / kMarker);
    write_bytes(install / "other-tool", "#!/bin/sh\necho other\n");
    fs::permissions(install / "other-tool", fs::perms::owner_all);
    write_bytes(install / "notes.txt", "the person's notes");
    fs::create_directories(install / "data");
    write_bytes(install / "data" / "records.csv", "a,b\n");
    // The target of the link case's marker, outside the install folder.
    write_bytes(dir / "elsewhere.txt", "");

    struct Case {
        char const* name;
        // Puts something under the marker's name, or nothing; a link or a folder under that name
        // counts as no marker at all.
        std::function<void()> arrange;  // what stands in the folder under the marker's name
    } const cases[] = {
        { "no marker", [] { } },
        { "a link named like the marker", [&] { fs::create_symlink(dir / "elsewhere.txt", install / kMarker); } },
        { "a folder named like the marker", [&] { fs::create_directories(install / kMarker); } },
    };
    ScratchDir logs;
    fs::path const log_path = logs / "quillmont.log";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes whatever the previous case left under the marker's name, since that may be a
        // folder.
        fs::remove_all(install / kMarker);
        c.arrange();
        // Taken after the arrangement, so only what the check did could differ.
        auto const before = test::snapshot(dir.path());
        // The three ways a check runs: the person's, at a start, and the periodic one that does
        // not install.
        struct Check {
            char const* name;
            bool install_now;
            bool manual;
        } const checks[] = {
            { "the person's check", true, true },
            { "the check at start", true, false },
            { "a six-hourly check", false, false },
        };
        for (auto const& check : checks) {
            SCOPED_TRACE(check.name);
            bool const manual = check.manual;
            // Each check gets a fresh log, so the line found below is this check's own.
            fs::remove(log_path);
            toasts.clear();
            auto updates = program_updates();
            auto const asked = server.requests();
            {
                platform::LogFile log(log_path);
                check_updates(*updates, check.install_now, manual);
            }
            // Nothing is left pending that later installs would try and refuse again.
            EXPECT_FALSE(updates->pending) << "nothing waits that could never be installed";
            // The folder is refused before the package is fetched: only the manifest was asked for.
            auto expected_requests = asked;
            expected_requests.push_back(host + " /windows/latest.json");
            EXPECT_EQ(server.requests(), expected_requests);

            EXPECT_TRUE(restarts.empty());
            EXPECT_EQ(test::snapshot(dir.path()), before) << "nothing beside the program was touched, nothing was tried";
            // Only the person's check shows a notice; the automatic ones only log.
            if (manual)
                EXPECT_EQ(toasts, std::vector<std::string> { "Quillmont was not updated | Its folder does not say which files are "
                                                             "Quillmont's, so an update cannot tell what to replace. Nothing was changed." });
            else
                EXPECT_TRUE(toasts.empty());
            // The log line names the folder's full path and the marker it lacks.
            EXPECT_NE(read_bytes(log_path).find("the update to 0.2.0 was not installed: " + install.string()
                                                + " is not a folder of Quillmont's own: it has no quillmont-install.txt"),
                std::string::npos)
                << read_bytes(log_path);
            EXPECT_EQ(updates->item->text(), kCheckItemText);
        }
    }
}

// A manifest offering the running version is no update: no package request and, for the person's
// check, an "up to date" notice. A manifest request that fails is shown to the person with its
// status.
TEST_F(SelfUpdate, TheSameVersionIsNoUpdateAndAFailedRequestIsSaidSo)
{
    std::string const bytes = package("0.1.10");
    publish("0.1.10", sign(bytes, "a", "timestamp:1\tversion:0.1.10"), bytes);
    check_updates(*program_updates(), true, true);
    EXPECT_EQ(server.requests(), std::vector<std::string> { host + " /windows/latest.json" }) << "no package is fetched";
    EXPECT_EQ(toasts, std::vector<std::string> { "Quillmont is up to date | You have the latest version." });

    toasts.clear();
    // The server answers 503 with the reason "Busy", yet the notice reads "503 Service
    // Unavailable": the message carries the standard reason for the code, not the server's own
    // text.
    server.answer(host, "/windows/latest.json", HttpsTestServer::status("503 Busy"));
    check_updates(*program_updates(), true, true);
    EXPECT_EQ(toasts, std::vector<std::string> {
                          "Could not check for updates | The download server answered 503 Service Unavailable for the update manifest." });
}

// A package the release key does not vouch for was once dropped without a word, and fetched
// again, whole, at every start. A transfer that failed may work next time; a refused package
// would be refused again.
TEST_F(SelfUpdate, AFailedDownloadIsLoggedAndARefusedPackageIsNotFetchedAgainAtTheNextStart)
{
    // A refused package must not be fetched again at the next start, while a download that failed
    // must be fetched again.
    std::string const good = package("0.2.0");
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x01;
    std::string const signature = sign(good, "a", "timestamp:1772359200\tfile:quillmont-0.2.0.zip\tversion:0.2.0");
    struct Case {
        char const* name;
        // None means the package path answers 503 instead of serving bytes.
        std::optional<std::string> served;  // none: the server answers 503
        std::string logged;
        // Whether the second start asks for the package again.
        bool fetched_again;
    } const cases[] = {
        { "a flipped byte", flipped,
            "the update to 0.2.0 was not downloaded: The update is not signed as it should be: the signature does not hold", false },
        { "the server busy", std::nullopt,
            "the update to 0.2.0 was not downloaded: The download server answered 503 Service Unavailable for the update.", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir logs;
        fs::remove_all(dir / "data");
        // When nothing is to be served the empty bytes are published, and the line after this
        // replaces the package's answer with 503.
        publish("0.2.0", signature, c.served.value_or(""));
        if (!c.served)
            server.answer(host, "/windows/quillmont-0.2.0.zip", HttpsTestServer::status("503 Busy"));
        {
            platform::LogFile log(logs / "quillmont.log");
            check_updates(*program_updates(), /*install_now=*/true, /*manual=*/false);
        }
        EXPECT_NE(read_bytes(logs / "quillmont.log").find(c.logged), std::string::npos) << read_bytes(logs / "quillmont.log");
        EXPECT_TRUE(toasts.empty());

        // The requests so far, so the second start's requests can be checked on their own.
        auto const asked = server.requests();
        {
            // The second start logs to its own file, so what it writes is not confused with the
            // first start's lines.
            platform::LogFile log(logs / "next.log");
            check_updates(*program_updates(), /*install_now=*/true, /*manual=*/false);
        }
        // Nothing was installed: the next start says what did happen.
        if (!c.fetched_again) {
            // The reason from "The update" on, e.g. "The update is not signed as it should be: the
            // signature does not hold", which the next start must repeat.
            std::string const what = c.logged.substr(c.logged.find("The update"));
            EXPECT_NE(read_bytes(logs / "next.log").find("the update to 0.2.0 is not offered: at an earlier check its package was refused: " + what),
                std::string::npos)
                << read_bytes(logs / "next.log");
        }
        // The second start always asks for the manifest, and asks for the package only after a
        // failed transfer.
        std::vector<std::string> expected = asked;
        expected.push_back(host + " /windows/latest.json");
        if (c.fetched_again)
            expected.push_back(host + " /windows/quillmont-0.2.0.zip");
        EXPECT_EQ(server.requests(), expected);
        EXPECT_TRUE(restarts.empty());
        // In either case the old version stays installed.
        EXPECT_EQ(read_bytes(install / "VERSION"), "0.1.10");
    }
}

// A manifest's text reaches the person's notice clipped, as every text from outside does.
TEST_F(SelfUpdate, TheManifestsTextsReachANoticeClipped)
{
    // A version of 10,246 characters. The manifest has no platforms, so its top-level fields are
    // read.
    std::string const long_version = "0.2.0-" + std::string(10'240, 'a');
    // Signed with the comment "version:0.2.0", so the signature does not match the long version
    // and the refusal message quotes it.
    std::string const bytes = package("0.2.0");
    nlohmann::json const manifest {
        { "version", long_version },
        { "url", "https://" + host + "/windows/quillmont.zip" },
        { "signature", sign(bytes, "a", "timestamp:1\tversion:0.2.0") },
    };
    server.answer(host, "/windows/latest.json", HttpsTestServer::ok(manifest.dump()));
    server.answer(host, "/windows/quillmont.zip", HttpsTestServer::ok(bytes));
    check_updates(*program_updates(), true, true);
    ASSERT_EQ(toasts.size(), 1u);
    std::string const shown = "Could not check for updates | The update is not signed as it should be: the signature was made for "
                              "version 0.2.0, not 0.2.0-aaaa";
    EXPECT_TRUE(toasts[0].starts_with(shown)) << toasts[0].substr(0, 200);
    // The body is clipped to exactly kNoticeTextChars characters, while the title and the
    // separator come through whole.
    EXPECT_EQ(toasts[0].size(), std::string("Could not check for updates | ").size() + kNoticeTextChars);
}

TEST_F(SelfUpdate, APackageAboveTheLimitFailsTheDownload)
{
    // One byte over the package limit. It is signed anyway, so only the size can make it fail.
    std::string const big(platform::kUpdatePackageByteLimit + 1, 'z');
    publish("0.2.0", sign(big, "a", "timestamp:1\tversion:0.2.0"), big);
    check_updates(*program_updates(), true, true);
    EXPECT_EQ(toasts, std::vector<std::string> { "Could not check for updates | The update is far bigger than expected." });
    EXPECT_TRUE(restarts.empty());
}

// Where an update may write: it replaces only the files its package put into the install folder
// (the marker lists them) and never removes or overwrites anything else, or it refuses, leaving
// everything as it was. The program copied flat into a shared folder (`unzip -j` into a bin
// folder) once lost every other file there to an update.
TEST(UpdateInstall, ReplacesOnlyTheFilesItsPackagePutThere)
{
    // The old version's own files, as its marker lists them.
    std::vector<std::string> const old_files { "VERSION", "lib/old-only.txt", "quillmont", "quillmont-install.txt" };
    std::string const old_marker = listing(old_files);
    // The new package's marker lists the files the package brings, so an install rewrites the
    // folder's marker with this listing.
    std::string const package = test::build_zip({
        test::folder("quillmont-0.2.0/"),
        test::stored("quillmont-0.2.0/quillmont", "#!/bin/sh\necho Quillmont 0.2.0\n", 0100755),
        test::stored("quillmont-0.2.0/VERSION", "0.2.0"),
        test::stored("quillmont-0.2.0/lib/data.txt", "new data"),
        test::stored(std::string("quillmont-0.2.0/") + kMarker, listing({ "VERSION", "lib/data.txt", "quillmont", "quillmont-install.txt" })),
    });
    // What the new version puts in the folder: the same list its marker carries.
    std::set<std::string> const new_files { "VERSION", "lib/data.txt", "quillmont", "quillmont-install.txt" };

    // Own means the folder holds only the program's files; Shared adds other programs' files,
    // including a file inside lib.
    enum class Layout { Own, Shared };
    struct Case {
        char const* name;
        Layout layout;
        std::string marker;                       // what the folder's marker holds
        // Runs after the layout is built, to change the folder for one case.
        std::function<void(fs::path const& install, fs::path const& outside)> arrange;  // more than the layout
        // Empty means the install must work; otherwise the reason must contain this text.
        std::string refused;                      // empty: installed; else the start of the reason
    };
    auto const nothing = [](fs::path const&, fs::path const&) { };
    // An older marker that lists nothing is accepted only when the folder holds just the names the
    // package brings; any other file, such as lib/old-only.txt, makes it refused. A listed path
    // must be a plain file inside the folder, reached through no link. A marker that is itself a
    // link counts as no marker.
    std::vector<Case> const cases {
        { "a folder of its own", Layout::Own, old_marker, nothing, "" },
        { "copied flat into a shared folder", Layout::Shared, old_marker, nothing, "" },
        { "an older marker that lists nothing, alone in its folder", Layout::Own,
            "Quillmont's own folder: an update replaces all of it.\n",
            [](fs::path const& install, fs::path const&) { fs::remove(install / "lib" / "old-only.txt"); fs::remove(install / "lib"); }, "" },
        { "an empty older marker, alone in its folder", Layout::Own, "",
            [](fs::path const& install, fs::path const&) { fs::remove(install / "lib" / "old-only.txt"); fs::remove(install / "lib"); }, "" },
        { "an older marker that lists nothing, in a shared folder", Layout::Shared,
            "Quillmont's own folder: an update replaces all of it.\n", nothing, "the install marker lists no files, and the folder holds " },
        { "an older marker, and a file of the old version the new one does not bring", Layout::Own, "", nothing,
            "the install marker lists no files, and the folder holds lib/old-only.txt" },
        { "no marker", Layout::Shared, "", [](fs::path const& install, fs::path const&) { fs::remove(install / kMarker); },
            "is not a folder of Quillmont's own: it has no quillmont-install.txt" },
        { "a file the package brings stands there, not listed", Layout::Shared, old_marker,
            [](fs::path const& install, fs::path const&) { write_bytes(install / "lib" / "data.txt", "another program's data"); },
            "it holds lib/data.txt, which its package did not put there" },
        { "a listed path that climbs out", Layout::Shared, listing({ "quillmont", "../outside/kept.txt" }), nothing,
            "the install marker lists \"../outside/kept.txt\", which is not a file inside the folder" },
        { "a listed absolute path", Layout::Shared, listing({ "quillmont", "/etc/hostname" }), nothing,
            "the install marker lists \"/etc/hostname\", which is not a file inside the folder" },
        { "a listed dot path", Layout::Shared, listing({ "quillmont", "./notes.txt" }), nothing,
            "the install marker lists \"./notes.txt\", which is not a file inside the folder" },
        { "a listed file behind a linked folder", Layout::Shared, listing({ "quillmont", "linked/kept.txt" }),
            [](fs::path const& install, fs::path const& outside) { fs::create_directory_symlink(outside, install / "linked"); },
            "the install marker lists \"linked/kept.txt\", which leads through a link" },
        { "a listed link", Layout::Shared, listing({ "quillmont", "kept-link" }),
            [](fs::path const& install, fs::path const& outside) { fs::create_symlink(outside / "kept.txt", install / "kept-link"); },
            "the install marker lists \"kept-link\", which is a link" },
        { "a listed folder", Layout::Shared, listing({ "quillmont", "data" }), nothing,
            "the install marker lists \"data\", which is not a file" },
        { "a marker that is a link to a listing", Layout::Shared, old_marker,
            [&](fs::path const& install, fs::path const& outside) {
                // The listing is valid in itself, so only the marker being a link can make the
                // folder refused.
                write_bytes(outside / "listing.txt", old_marker);
                fs::remove(install / kMarker);
                fs::create_symlink(outside / "listing.txt", install / kMarker);
            },
            "is not a folder of Quillmont's own: it has no quillmont-install.txt" },
    };

    // Every case gets a fresh scratch folder, with a file outside the install folder that the
    // listed paths may try to reach.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::path const install = dir / "bin";
        fs::path const outside = dir / "outside";
        fs::create_directories(install / "lib");
        fs::create_directories(outside);
        write_bytes(outside / "kept.txt", "outside the folder");
        write_bytes(install / "quillmont", "#!/bin/sh\necho Quillmont 0.1.10\n");
        fs::permissions(install / "quillmont", fs::perms::owner_all);
        write_bytes(install / "VERSION", "0.1.10");
        write_bytes(install / "lib" / "old-only.txt", "gone after the update");
        write_bytes(install / kMarker, c.marker);
        // The shared layout puts files beside the program's own, one of them inside lib, so lib
        // must stay after an update.
        if (c.layout == Layout::Shared) {
            write_bytes(install / "other-tool", "#!/bin/sh\necho other\n");
            fs::permissions(install / "other-tool", fs::perms::owner_all);
            write_bytes(install / "notes.txt", "the person's notes");
            fs::create_directories(install / "data");
            write_bytes(install / "data" / "records.csv", "a,b\n");
            write_bytes(install / "lib" / "person.txt", "another program's library");
        }
        c.arrange(install, outside);
        // The whole scratch folder is compared, so a write outside the install folder is caught
        // too.
        auto const before = test::snapshot(dir.path());

        // The last argument is what the package's program must answer when asked its version.
        auto const installed = platform::install_update_package(package, install, "quillmont", "Quillmont 0.2.0");

        auto const after = test::snapshot(dir.path());
        if (!c.refused.empty()) {
            EXPECT_FALSE(installed) << "refused";
            // The error is read only when the install failed; reading it on success is not
            // allowed.
            if (!installed) {
                EXPECT_NE(installed.error().find(c.refused), std::string::npos) << installed.error();
            }
            EXPECT_EQ(after, before) << "nothing was written, moved or removed";
            continue;
        }
        // A failed install where success was expected is reported with its reason, and the checks
        // below are skipped.
        if (!installed) {
            ADD_FAILURE() << installed.error();
            continue;
        }
        // Paths of the old and new versions' files; only these may change or go away.
        std::set<std::string> owned;
        for (auto const& file : old_files)
            owned.insert("bin/" + file);
        for (auto const& file : new_files)
            owned.insert("bin/" + file);
        // lib stays because the new package brings lib/data.txt.
        std::set<std::string> expected_names { "bin/lib" };
        for (auto const& file : new_files)
            expected_names.insert("bin/" + file);
        // Every other file and folder is there as it was, byte for byte.
        for (auto const& [path, seen] : before) {
            if (owned.contains(path))
                continue;
            expected_names.insert(path);
            // A path that went away shows as "(gone)", so the failure names what was lost.
            EXPECT_EQ(after.contains(path) ? after.at(path) : "(gone)", seen) << path;
        }
        std::set<std::string> after_names;
        for (auto const& entry : after)
            after_names.insert(entry.first);
        // The old-only file is owned and not in the new list, so the names must match exactly: it
        // is gone and nothing extra was left behind.
        EXPECT_EQ(after_names, expected_names) << "the old version's own files are gone, and nothing is left behind";
        EXPECT_EQ(read_bytes(install / "quillmont"), "#!/bin/sh\necho Quillmont 0.2.0\n");
        EXPECT_NE(fs::status(install / "quillmont").permissions() & fs::perms::owner_exec, fs::perms::none);
        EXPECT_EQ(read_bytes(install / "VERSION"), "0.2.0");
        EXPECT_EQ(read_bytes(install / "lib" / "data.txt"), "new data");
        // The marker the folder has after the update is the package's own listing.
        EXPECT_EQ(read_bytes(install / kMarker), listing({ "VERSION", "lib/data.txt", "quillmont", "quillmont-install.txt" }))
            << "the marker lists what this update put there";
    }
}

// Each way the install can fail leaves the folder, and the names beside it, unchanged. A working
// install at the end shows the same setup can succeed.
TEST(UpdateInstall, TheInstallFolderStaysAsItWasWhenTheUpdateCannotBePutInPlace)
{
    ScratchDir dir;
    fs::path const install = dir / "app";
    fs::create_directories(install / "lib");
    write_bytes(install / "quillmont", "old");
    write_bytes(install / "lib" / "old-only.txt", "old data");
    write_bytes(install / "notes.txt", "beside the program");
    // notes.txt is not listed, so it is not the program's and must survive the install.
    write_bytes(install / kMarker, listing({ "lib/old-only.txt", "quillmont", "quillmont-install.txt" }));
    // Names beside the folder that an older updater took for its own and removed: they are not
    // the program's.
    fs::create_directories(dir / "app.old" / "stale");
    fs::create_directories(dir / "app.new" / "stale");
    // Empty and not the program's; the package puts shared/new.txt into it, which the
    // immutable-folder step uses to make the move fail midway.
    fs::create_directories(install / "shared");
    std::string const new_program = "#!/bin/sh\necho Quillmont 0.2.0\n";
    // The top folder is named "q", not after a version, and the package's marker lists nothing.
    std::string const bytes = test::build_zip({ test::stored("q/quillmont", new_program, 0100755),
        test::stored(std::string("q/") + kMarker, ""), test::stored("q/shared/new.txt", "new") });
    auto const before = test::snapshot(dir.path());

    // No executable of that name in the package: refused before anything moves.
    auto const missing = platform::install_update_package(bytes, install, "other", "Quillmont 0.2.0");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the package holds no executable other");
    EXPECT_EQ(test::snapshot(dir.path()), before);

    // A folder the new files cannot be moved into, midway: every file moved so far goes back.
    if (test::run_tool({ "chattr", "+i", (install / "shared").string() }, dir.path()) == 0) {
        auto const stuck = platform::install_update_package(bytes, install, "quillmont", "Quillmont 0.2.0");
        // The flag is cleared before the ASSERT below, which may return early; otherwise the
        // scratch folder could not be removed.
        EXPECT_EQ(test::run_tool({ "chattr", "-i", (install / "shared").string() }, dir.path()), 0);
        ASSERT_FALSE(stuck);
        EXPECT_TRUE(stuck.error().starts_with("could not put " + (install / "shared" / "new.txt").string() + " in place")) << stuck.error();
        EXPECT_EQ(test::snapshot(dir.path()), before);
    } else {
        ADD_FAILURE() << "chattr could not make a folder immutable here: the undoing of a failed update is untested";
    }

    // The program's end stops an install while its package unpacks, or once it has unpacked, at
    // every point it is asked (counted on a copy that installs): nothing moved, nothing is left.
    int asks = 0;
    {
        ScratchDir copy;
        fs::copy(install, copy / "app", fs::copy_options::recursive);
        // The callback always answers false (++asks is never below zero), so the install never
        // stops and only the asks are counted.
        ASSERT_TRUE(platform::install_update_package(bytes, copy / "app", "quillmont", "Quillmont 0.2.0", [&] { return ++asks < 0; }));
    }
    ASSERT_GT(asks, 1);
    // Stops a fresh install at each ask in turn, from the first to the last, and each one must
    // leave the tree untouched.
    for (int stop_at = 1; stop_at <= asks; ++stop_at) {
        SCOPED_TRACE("stopped at ask " + std::to_string(stop_at));
        int asked = 0;
        auto const stopped = platform::install_update_package(bytes, install, "quillmont", "Quillmont 0.2.0", [&] { return ++asked >= stop_at; });
        ASSERT_FALSE(stopped);
        EXPECT_EQ(test::snapshot(dir.path()), before) << stopped.error();
    }

    // A program that the person could not start, as a umask without the owner's execute bit
    // leaves it whatever the package says: refused before the old one moves. (Only root passes
    // through the folders such a umask makes, to reach the program.)
    mode_t const umask_before = ::umask(0100);
    auto const unstartable = platform::install_update_package(bytes, install, "quillmont", "Quillmont 0.2.0");
    ::umask(umask_before);
    ASSERT_FALSE(unstartable);
    // The exact reason is checked only as root; the tree must be unchanged either way.
    if (::geteuid() == 0) {
        EXPECT_EQ(unstartable.error(), "the package's quillmont does not start here: Permission denied");
    }
    EXPECT_EQ(test::snapshot(dir.path()), before);

    // The same package installs once nothing stands in the way.
    auto const installed = platform::install_update_package(bytes, install, "quillmont", "Quillmont 0.2.0");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_bytes(install / "quillmont"), new_program);
    EXPECT_EQ(read_bytes(install / "shared" / "new.txt"), "new");
    EXPECT_EQ(read_bytes(install / "notes.txt"), "beside the program");
    // lib held only old-only.txt, so once that file goes, the empty folder is removed as well.
    EXPECT_FALSE(fs::exists(install / "lib")) << "the folder its old files left empty is gone";
    EXPECT_TRUE(fs::exists(dir / "app.old" / "stale"));
    EXPECT_TRUE(fs::exists(dir / "app.new" / "stale"));
}

// What an install of an earlier run left when that run ended midway, cleared at the next start,
// in a folder that may be the person's shared ~/.local/bin: only the hidden folders an install
// names and holds as its own, this user's and not links; one that holds the only copy of an old
// file is kept.
TEST(UpdateInstall, AStartRemovesOnlyTheFoldersItsInstallsLeft)
{
    // Only hidden staging folders with a valid name, owned by this user, not links and not locked,
    // are cleared. One whose old part holds a file the folder no longer has is kept.
    ScratchDir dir;
    fs::path const install = dir / "bin";
    fs::path const outside = dir / "outside";
    fs::create_directories(outside / "kept");
    write_bytes(outside / "kept" / "file", "outside the folder");
    fs::create_directories(install);
    write_bytes(install / "quillmont", "new");
    write_bytes(install / kMarker, listing({ "quillmont", "quillmont-install.txt" }));
    write_bytes(install / "notes.txt", "the person's");
    // A staging folder with a "new" part and an "old" part. old_file puts an old copy of that file
    // into the old part.
    auto const staging = [&](std::string const& name, std::string const& old_file = {}) {
        fs::create_directories(install / name / "new");
        write_bytes(install / name / "new" / "quillmont", std::string(4096, 'n'));
        fs::create_directories(install / name / "old");
        if (!old_file.empty())
            write_bytes(install / name / "old" / old_file, "old");
    };
    // Nothing in its old part, so nothing can be lost: removed.
    staging(".quillmont-update-Ab12Cd");                     // cut off while unpacking
    // Its old copy of quillmont is not the only copy, since the install has one too: removed.
    staging(".quillmont-update-Zz99Yy", "quillmont");        // cut off after its files moved
    // VERSION exists only in its old part: kept.
    staging(".quillmont-update-Cut000", "VERSION");          // cut off while they moved
    // Five characters after the prefix; the names below have seven, a dash, and no leading dot.
    // None of them matches a dot, the prefix, and six letters or digits.
    staging(".quillmont-update-Ab12C");                      // not a name an install gives
    staging(".quillmont-update-Ab12Cd7");
    staging(".quillmont-update-Ab-2Cd");
    staging("quillmont-update-Ab12Cd");
    // A file and a link under valid names: neither is a folder of the install's own.
    write_bytes(install / ".quillmont-update-File00", "a file");
    fs::create_directory_symlink(outside / "kept", install / ".quillmont-update-Link00");
    staging(".quillmont-update-Held00");                     // an install under way holds it
    // An exclusive flock on the folder stands for an install under way; it is held until the
    // removal has run.
    int const held = ::open((install / ".quillmont-update-Held00").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    bool const as_root = ::geteuid() == 0;
    if (as_root) {
        // Only root can give the folder to another user; the uid used is not root's.
        staging(".quillmont-update-Other0");                 // another user's
        for (auto const& entry : fs::recursive_directory_iterator(install / ".quillmont-update-Other0"))
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::lchown((install / ".quillmont-update-Other0").c_str(), 65534, 65534), 0);
    }
    // What must remain: everything except the two folders to be removed. The second test has no
    // slash, so it covers that folder and everything in it.
    auto expected = test::snapshot(dir.path());
    for (auto it = expected.begin(); it != expected.end();)
        it = it->first.starts_with("bin/.quillmont-update-Ab12Cd/") || it->first == "bin/.quillmont-update-Ab12Cd"
                    || it->first.starts_with("bin/.quillmont-update-Zz99Yy")
                 ? expected.erase(it)
                 : std::next(it);

    ScratchDir logs;
    std::vector<fs::path> removed;
    {
        platform::LogFile log(logs / "quillmont.log");
        // Returns the folders it removed. The log is closed at the end of the block, before it is
        // read.
        removed = platform::remove_leftover_update_folders(install);
    }
    ::close(held);

    // Sorted, since the removal order is not fixed.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<fs::path> { install / ".quillmont-update-Ab12Cd", install / ".quillmont-update-Zz99Yy" }));
    auto const after = test::snapshot(dir.path());
    // Lists the paths whose presence or contents differ, so a failure names them.
    EXPECT_EQ(differing(after, expected), std::vector<std::string> {}) << "everything else is as it was";
    std::string const logged = read_bytes(logs / "quillmont.log");
    EXPECT_NE(logged.find("removed " + (install / ".quillmont-update-Ab12Cd").string() + ", left by an unfinished update"),
        std::string::npos) << logged;
    // The kept folder is logged with the file it alone still holds.
    EXPECT_NE(logged.find("kept " + (install / ".quillmont-update-Cut000").string()
                          + ", left by an update that was cut off: it holds the only copy of VERSION"),
        std::string::npos) << logged;
}

// scripts/package.sh as the maker runs it, on a stand-in program that reports its version. A key
// with a password cannot sign without a terminal to ask it on: the script once ended there with
// an unsigned zip left in the output folder, under the package's own name.
TEST(UpdatePackageScript, ASigningThatFailsLeavesNoPackageAndAnEarlierOneAsItWas)
{
    ScratchDir dir;
    write_bytes(dir / "program", "#!/bin/sh\necho 'Quillmont 0.3.0'\n");
    fs::permissions(dir / "program", fs::perms::owner_all);
    // A key with no password, which signs without asking for anything.
    ASSERT_EQ(run_tool({ "minisign", "-G", "-W", "-p", "plain.pub", "-s", "plain.key" }, dir.path()), 0) << "minisign must be installed";
    // A throwaway key with a password, made once with `minisign -G` (making one at test time costs
    // seconds of the password's key derivation).
    write_bytes(dir / "locked.key",
        "untrusted comment: minisign encrypted secret key\n"
        "RWRTY0Iy4JptqfqzA1LSp7f5zwsRJfxBW+bZGkFfh2o3oSPYepIAAAACAAAAAAAAAEAAAAAArInUgKm8rHShG13295LqSI+umoG7W1DVZV5rJGm7Wwv1bpx66aueEQIq"
        "SlZbu5ozKaDKSfUGj+AbxQCgZOJW0o5xEfr6hv5s+RDSKM6jPaEhRxQZiAkehIaJYuQw5dLvzdBSvyqE4WA=\n");
    auto const package = [&](char const* key) {
        return platform::run_process({ std::string(QM_SOURCE_DIR) + "/scripts/package.sh", "--key", (dir / key).string(), "--program",
            (dir / "program").string(), "--out", (dir / "out").string() });
    };

    auto const made = package("plain.key");
    // Shows the script's error output if it ran, or why it could not be run.
    ASSERT_TRUE(made && made->succeeded()) << (made ? made->err.text : made.error());
    // Output names come from the version the program reports, 0.3.0: the folder, the zip and its
    // minisign signature.
    EXPECT_EQ(names_in(dir / "out"), (std::set<std::string> { "quillmont-0.3.0", "quillmont-0.3.0.zip", "quillmont-0.3.0.zip.minisig" }));
    auto const before = test::snapshot(dir / "out");

    // Signing fails, so the script must end with status 2 and say nothing was written.
    auto const refused = package("locked.key");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->exit_code, 2);
    EXPECT_NE(refused->err.text.find("nothing was written"), std::string::npos) << refused->err.text;
    // The earlier package, made with the plain key, is left byte for byte as it was.
    EXPECT_EQ(test::snapshot(dir / "out"), before) << "nothing new, nothing half made, the earlier package as it was";

    // Run again into an empty output folder: a failed signing leaves nothing there at all.
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    auto const first = package("locked.key");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->exit_code, 2);
    EXPECT_EQ(names_in(dir / "out"), std::set<std::string> {});
}

}  // namespace
}  // namespace quillmont::updates
