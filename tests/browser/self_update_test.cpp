// Self-update with the real program on real Chromium, released as the README says: a key made
// with `minisign -G`, the program trusting its public key as QM_RELEASE_PUBLIC_KEY holds it
// (`base64 -w0` of the key file), packages made with scripts/package.sh, and the manifest at its
// address in its format. The program, unpacked from its package into a folder of its own or copied
// flat out of it into a folder it shares with other things, finds a newer release on the download
// server (loopback https), installs the signed package, ends, and starts again as the new
// version, which asks the server for updates under its new version; every other file of the
// shared folder is still there, byte for byte. A folder without the install marker (a build
// tree, the program copied alone) is refused before the package is fetched and left as it was. A
// quit while the update unpacks leaves nothing behind, and the next start installs it; what a
// run killed midway left, the next start removes. A package whose program cannot run here is
// refused before anything moves, and the old program stays.
#include "support/browser_app.h"
#include "support/program_process.h"

#include "build_settings.h"
#include "platform/crypto/base64.h"
#include "platform/files/known_folders.h"
#include "platform/process/process.h"
#include "shared/identity.h"
#include "tests/unit/support/kit_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace quillmont {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::differing;
using test::names_in;
using test::read_bytes;
using test::ScratchDir;
using test::write_bytes;

// Room for two starts of the program and its browser, and an update of some 25 MB to be fetched,
// checked, unpacked and put in place between them, on a busy two-core machine: measured, 60 s
// under a load average of 60.
constexpr auto kUpdateDeadline = 240s;

// The processes whose parent is `parent`, each as "<name> <state>" from /proc/<pid>/stat.
std::vector<std::string> children_of(pid_t parent)
{
    std::vector<std::string> children;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator("/proc", error)) {
        std::string const stat = read_bytes(entry.path() / "stat");
        auto const open = stat.find('(');
        auto const close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        char const state = stat[close + 2];
        if (std::atoi(stat.c_str() + stat.find(' ', close + 3) + 1) == parent)
            children.push_back(stat.substr(open + 1, close - open - 1) + " " + state);
    }
    return children;
}

using Tree = std::map<std::string, std::string>;

// Every file below `root` by its relative path, with its bytes; every folder with none.
Tree files_in(fs::path const& root)
{
    Tree files;
    for (auto const& entry : fs::recursive_directory_iterator(root))
        files[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? read_bytes(entry.path()) : "(folder)";
    return files;
}

// What scripts/package.sh made of one version.
struct Packaged {
    std::string version;
    fs::path folder;     // the install folder, as the package holds it
    fs::path zip;
    fs::path signature;  // the .minisig file
};

// The update world: the release key (made as the README says, outside the repository), the
// download host on loopback, and a home for the program's files.
class SelfUpdateProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_packages = new ScratchDir;
        s_keys = new ScratchDir;
        ASSERT_EQ(test::run_tool({ "minisign", "-G", "-W", "-p", "quillmont-release.pub", "-s", "quillmont-release.key" }, s_keys->path()), 0)
            << "minisign must be installed";
        auto const encoded = platform::run_process({ "base64", "-w0", (*s_keys / "quillmont-release.pub").string() });
        ASSERT_TRUE(encoded && encoded->succeeded());
        s_release_public_key = new std::string(encoded->out.text);
        s_old = new Packaged(package(QM_UPDATE_TEST_OLD_PROGRAM, "0.1.10"));
        s_new = new Packaged(package(QM_UPDATE_TEST_NEW_PROGRAM, "0.2.0"));
    }
    static void TearDownTestSuite()
    {
        delete s_old;
        delete s_new;
        delete s_release_public_key;
        delete s_keys;
        delete s_packages;
    }

    static Packaged package(fs::path const& program, std::string const& version)
    {
        platform::RunOptions options;
        options.time_limit = std::chrono::milliseconds(kUpdateDeadline);
        auto const made = platform::run_process({ std::string(QM_SOURCE_DIR) + "/scripts/package.sh", "--key",
                                                    (*s_keys / "quillmont-release.key").string(), "--program", program.string(),
                                                    "--out", s_packages->path().string() },
            options);
        EXPECT_TRUE(made && made->succeeded()) << (made ? made->err.text : made.error());
        std::string const name = "quillmont-" + version;
        return { version, *s_packages / name, *s_packages / (name + ".zip"), *s_packages / (name + ".zip.minisig") };
    }

    // The new release as scripts/package.sh packs and signs it, made in `where`, but with
    // `program` as its quillmont (executable, as the script installs it).
    static Packaged package_with_program(std::string const& program, fs::path const& where)
    {
        std::string const name = s_new->folder.filename().string();
        fs::create_directories(where / name);
        fs::copy_file(s_new->folder / "quillmont-install.txt", where / name / "quillmont-install.txt");
        write_bytes(where / name / "quillmont", program);
        fs::permissions(where / name / "quillmont", fs::perms(0755));
        std::string const zip = name + ".zip";
        EXPECT_EQ(test::run_tool({ "zip", "-q", "-r", "-X", zip, name }, where), 0);
        EXPECT_EQ(test::run_tool({ "minisign", "-S", "-s", (*s_keys / "quillmont-release.key").string(), "-m", zip, "-x",
                                     zip + ".minisig", "-t", "timestamp:1\tfile:" + zip + "\tversion:" + s_new->version },
                      where),
            0);
        return { s_new->version, where / name, where / zip, where / (zip + ".minisig") };
    }

    void SetUp() override
    {
        for (char const* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            ::unsetenv(name);
        fs::create_directories(home);
        ASSERT_TRUE(fs::is_regular_file(s_old->zip) && fs::is_regular_file(s_new->zip));
    }

    void TearDown() override { stop(); }

    // `unzip` as a person runs it on the package, into `folder`; `flat`: every file straight into
    // it, without the package's top folder (unzip -j).
    static void unpack(Packaged const& packaged, fs::path const& folder, bool flat)
    {
        fs::create_directories(folder);
        std::vector<std::string> argv { "unzip", "-q" };
        if (flat)
            argv.push_back("-j");
        argv.insert(argv.end(), { packaged.zip.string(), "-d", folder.string() });
        ASSERT_EQ(test::run_tool(argv, folder), 0) << "unzip must be installed";
    }

    // The release the manifest offers: the package and its signature as the script made them.
    void publish(Packaged const& packaged)
    {
        std::string const file = "/windows/" + packaged.zip.filename().string();
        nlohmann::json manifest {
            { "version", packaged.version },
            { "platforms",
                { { "linux-x86_64",
                    { { "url", "https://" + host + file }, { "signature", platform::base64_encode(read_bytes(packaged.signature)) } } } } },
        };
        server.answer(host, "/windows/latest.json", testing::HttpsTestServer::ok(manifest.dump()));
        server.answer(host, file, testing::HttpsTestServer::ok(read_bytes(packaged.zip)));
    }

    // The old version asked for the manifest and the package, and the new one, running after the
    // restart, for the manifest again under its own version.
    void expect_updated_and_running()
    {
        std::string const manifest = host + " /windows/latest.json";
        std::vector<std::string> const expected { manifest, host + " /windows/quillmont-0.2.0.zip", manifest };
        EXPECT_TRUE(quillmont::testing::wait_until([&] { return server.requests().size() >= 3 || !running(); }, kUpdateDeadline));
        ASSERT_EQ(server.requests(), expected) << log_text();
        EXPECT_EQ(server.user_agents(),
            (std::vector<std::string> { "QuillmontWindows/0.1.10", "QuillmontWindows/0.1.10", "QuillmontWindows/0.2.0" }));
        // That check runs in the setup, once the new version's browser has started on the profile
        // the old one let go of.
        EXPECT_TRUE(running()) << "the new version ended:\n" << log_text();
        // One browser: the old version's had ended and been waited for before the new one
        // started, so none is left running, or unwaited for, beside it.
        auto const children = children_of(m_pid);
        ASSERT_EQ(children.size(), 1u) << ::testing::PrintToString(children);
        EXPECT_NE(children[0].back(), 'Z') << children[0];
        EXPECT_EQ(read_bytes(data_folder() / "update-tried.txt"), "0.2.0");
    }

    enum class Unpack { AsItIs, Slowed };
    // `Fake`: the program runs on its in-memory engine, without a browser, where what is tested
    // happens before any page would matter.
    enum class Engine { Chromium, Fake };

    // Starts `executable` in a process group of its own, with the test's trust and home;
    // `Slowed`: its update's unpack lasts seconds.
    void start(fs::path const& executable, Unpack unpack = Unpack::AsItIs, Engine engine = Engine::Chromium)
    {
        auto const routing = server.routing();
        ::setenv("QM_HOME", home.c_str(), 1);
        ::setenv("QM_TEST_RELEASE_PUBLIC_KEY", s_release_public_key->c_str(), 1);
        ::setenv("QM_TEST_DOWNLOAD_CONNECT_TO", routing.connect_to.at(0).c_str(), 1);
        ::setenv("QM_TEST_DOWNLOAD_CA_FILE", routing.ca_file.c_str(), 1);
        if (unpack == Unpack::Slowed)
            ::setenv("LD_PRELOAD", QM_UPDATE_TEST_SLOW_UNPACK, 1);
        std::vector<std::string> args { executable.string(), "--hidden", std::string("--serve-portal=") + QM_FIXTURES + "/portal" };
        if (engine == Engine::Fake)
            args.push_back("--fake-engine");
        m_pid = quillmont::testing::spawn_program(args, std::nullopt, quillmont::testing::ProcessGroup::Own);
        ::unsetenv("LD_PRELOAD");
        ASSERT_GT(m_pid, 0);
    }

    // The old version copied flat into `shared` beside a file of the person's, the new one
    // published, and the old one started with its update's unpack slowed; gives what `shared`
    // held before the start.
    std::map<std::string, std::string> start_old_version_in_a_shared_folder(fs::path const& shared)
    {
        fs::create_directories(shared);
        write_bytes(shared / "notes.txt", "the person's notes");
        unpack(*s_old, shared, /*flat=*/true);
        auto const before = test::snapshot(shared);
        publish(*s_new);
        start(shared / "quillmont", Unpack::Slowed);
        return before;
    }

    // The hidden folders an update unpacks into, in `folder`.
    static std::vector<std::string> staging_in(fs::path const& folder)
    {
        std::vector<std::string> found;
        for (auto const& name : names_in(folder))
            if (name.starts_with(".quillmont-update-"))
                found.push_back(name);
        return found;
    }

    // Waits until the program's update unpacks into `folder`, then sends `signal` to the program
    // alone (as a logout or `kill` sends it; its browser's watcher ends the browser after a
    // SIGKILL); waits for its end and gives its wait status.
    std::optional<int> signal_while_unpacking(fs::path const& folder, int signal)
    {
        EXPECT_TRUE(quillmont::testing::wait_until([&] { return !staging_in(folder).empty() || !running(); }, kUpdateDeadline))
            << log_text();
        EXPECT_TRUE(running()) << log_text();
        ::kill(m_pid, signal);
        auto const status = quillmont::testing::wait_for_end(m_pid, 60s);
        if (status)
            m_pid = -1;
        return status;
    }

    bool running()
    {
        int status = 0;
        return m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0;
    }

    // The program and everything it started, as Ctrl+C ends them; then, once they have ended, what
    // it started in a process group of its own: the desktop helper that makes it the scheme's
    // handler (xdg-mime) may still be rewriting mimeapps.list in the home the next case removes.
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        int status = 0;
        if (!quillmont::testing::wait_until([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, 20s)) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        EXPECT_TRUE(quillmont::testing::AdoptingOrphans::all_children_ended(30s))
            << "a process the program started still ran 30 s after it ended: " << ::testing::PrintToString(children_of(::getpid()));
    }

    // The program's data folder under its home.
    fs::path data_folder() const
    {
        ::setenv("QM_HOME", home.c_str(), 1);
        return platform::app_data_dir(shared::kIdentifier);
    }
    std::string log_text() const { return read_bytes(data_folder() / "quillmont.log"); }

    // The first line of the log that holds `text`, once the program has written it; empty when it
    // ended first or never did.
    std::string logged_line(std::string const& text)
    {
        auto const line = [&] {
            std::string const log = log_text();
            auto const at = log.find(text);
            if (at == std::string::npos)
                return std::string();
            auto const begin = log.rfind('\n', at);
            auto const end = log.find('\n', at);
            return log.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1);
        };
        (void)quillmont::testing::wait_until([&] { return !line().empty() || !running(); }, kUpdateDeadline);
        return line();
    }

    // What `program --version` prints, or why it did not.
    static std::string version_of(fs::path const& program)
    {
        auto const ran = platform::run_process({ program.string(), "--version" });
        return ran ? ran->out.text : ran.error();
    }

    std::string const host = build::kDownloadHost;
    testing::HttpsTestServer server { { host } };
    // What the program starts in a process group of its own outlives it; adopted, it is waited for (see stop).
    quillmont::testing::AdoptingOrphans m_adopting;
    ScratchDir dir;
    fs::path const home = dir / "home";
    pid_t m_pid { -1 };

    static ScratchDir* s_packages;
    static ScratchDir* s_keys;
    static std::string* s_release_public_key;
    static Packaged* s_old;
    static Packaged* s_new;
};

ScratchDir* SelfUpdateProgram::s_packages = nullptr;
ScratchDir* SelfUpdateProgram::s_keys = nullptr;
std::string* SelfUpdateProgram::s_release_public_key = nullptr;
Packaged* SelfUpdateProgram::s_old = nullptr;
Packaged* SelfUpdateProgram::s_new = nullptr;

TEST_F(SelfUpdateProgram, InstallsTheNewVersionAndRestartsIntoIt)
{
    QM_REQUIRE_CHROMIUM();
    // Unpacked as the package comes, its top folder renamed.
    unpack(*s_old, dir / "apps", /*flat=*/false);
    fs::path const install = dir / "apps" / "quillmont";
    fs::rename(dir / "apps" / "quillmont-0.1.10", install);
    fs::permissions(install / "quillmont", fs::perms(0755));
    publish(*s_new);

    start(install / "quillmont");

    expect_updated_and_running();
    EXPECT_EQ(differing(files_in(install), files_in(s_new->folder)), std::vector<std::string> {})
        << "the folder is the new package's, byte for byte";
    // As the package and the first install had it: an update once left it 0744, which only its
    // owner may run.
    EXPECT_EQ(fs::status(install / "quillmont").permissions(), fs::perms(0755));
    EXPECT_EQ(names_in(dir / "apps"), std::set<std::string> { "quillmont" }) << "nothing is left beside the install folder";
}

// The package's files copied flat into a folder of tools, as `unzip -j` into ~/.local/bin does:
// the update replaces the files the package put there and nothing else.
TEST_F(SelfUpdateProgram, InAFolderSharedWithOtherFilesOnlyThePackagesFilesAreReplaced)
{
    QM_REQUIRE_CHROMIUM();
    fs::path const shared = dir / "bin";
    fs::create_directories(shared / "data");
    write_bytes(shared / "other-tool", "#!/bin/sh\necho other\n");
    fs::permissions(shared / "other-tool", fs::perms::owner_all);
    write_bytes(shared / "notes.txt", "the person's notes");
    write_bytes(shared / "data" / "records.csv", "a,b\n");
    auto const others = test::snapshot(shared);
    unpack(*s_old, shared, /*flat=*/true);
    publish(*s_new);

    start(shared / "quillmont");

    expect_updated_and_running();
    // Every other file is there as it was, byte for byte and with its permissions.
    auto const after = test::snapshot(shared);
    Tree kept;
    for (auto const& [name, entry] : after)
        if (others.contains(name))
            kept[name] = entry;
    EXPECT_EQ(differing(kept, others), std::vector<std::string> {});
    // Beside them, the new package's files and nothing else.
    Tree packaged;
    for (auto const& [name, bytes] : files_in(shared))
        if (!others.contains(name))
            packaged[name] = bytes;
    EXPECT_EQ(differing(packaged, files_in(s_new->folder)), std::vector<std::string> {});
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string> { "bin", "home" })) << "nothing is left beside the folder";
}

// The program copied alone beside other files, or run from its build tree: the folder carries no
// install marker, so nothing says which files an update may replace. The update is refused before
// its package is fetched, and the folder stays as it was.
TEST_F(SelfUpdateProgram, AFolderWithoutTheInstallMarkerIsRefusedBeforeThePackageIsFetched)
{
    QM_REQUIRE_CHROMIUM();
    fs::path const shared = dir / "bin";
    fs::create_directories(shared / "data");
    fs::copy_file(s_old->folder / "quillmont", shared / "quillmont");
    write_bytes(shared / "other-tool", "#!/bin/sh\necho other\n");
    fs::permissions(shared / "other-tool", fs::perms::owner_all);
    write_bytes(shared / "notes.txt", "the person's notes");
    write_bytes(shared / "data" / "records.csv", "a,b\n");
    publish(*s_new);
    auto const before = test::snapshot(dir / "bin");

    start(shared / "quillmont");

    std::string const refused = "the update to 0.2.0 was not installed: " + shared.string()
                                + " is not a folder of Quillmont's own: it has no quillmont-install.txt";
    EXPECT_TRUE(quillmont::testing::wait_until([&] { return log_text().find(refused) != std::string::npos || !running(); }, kUpdateDeadline))
        << log_text();
    EXPECT_TRUE(running()) << log_text();
    EXPECT_EQ(server.requests(), std::vector<std::string> { host + " /windows/latest.json" }) << "the package was never fetched";
    EXPECT_EQ(differing(test::snapshot(dir / "bin"), before), std::vector<std::string> {});
    EXPECT_FALSE(fs::exists(data_folder() / "update-tried.txt")) << "nothing was tried";
}

// A stop signal while the first check at start unpacks the update into the person's shared
// folder: the program ends having changed nothing there, leaving no hidden half-unpacked folder,
// and the next start installs the update at once (it was never tried) instead of offering a
// restart into a version that was never installed.
TEST_F(SelfUpdateProgram, AQuitWhileTheUpdateUnpacksLeavesNothingAndTheNextStartInstallsIt)
{
    QM_REQUIRE_CHROMIUM();
    fs::path const shared = dir / "bin";
    auto const before = start_old_version_in_a_shared_folder(shared);
    auto const status = signal_while_unpacking(shared, SIGTERM);

    ASSERT_TRUE(status) << "the program did not end:\n" << log_text();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(differing(test::snapshot(shared), before), std::vector<std::string> {}) << log_text();
    EXPECT_FALSE(fs::exists(data_folder() / "update-tried.txt")) << "nothing was tried";
    EXPECT_NE(log_text().find("the update to 0.2.0 was not installed, the program ending first; the next start installs it"),
        std::string::npos)
        << log_text();

    server.forget_requests();
    start(shared / "quillmont");
    expect_updated_and_running();
    EXPECT_EQ(staging_in(shared), std::vector<std::string> {});
}

// A run killed outright while its update unpacked leaves its hidden folder: the next start removes
// it, and nothing else of the shared folder.
TEST_F(SelfUpdateProgram, AStartRemovesWhatARunKilledWhileUnpackingLeft)
{
    QM_REQUIRE_CHROMIUM();
    fs::path const shared = dir / "bin";
    auto const before = start_old_version_in_a_shared_folder(shared);
    ASSERT_TRUE(signal_while_unpacking(shared, SIGKILL));
    auto const left = staging_in(shared);
    ASSERT_EQ(left.size(), 1u) << "the killed run left its folder";

    start(shared / "quillmont");
    std::string const removed = "removed " + (shared / left[0]).string() + ", left by an unfinished update";
    EXPECT_TRUE(quillmont::testing::wait_until([&] { return log_text().find(removed) != std::string::npos || !running(); }, kUpdateDeadline))
        << log_text();
    EXPECT_TRUE(running()) << log_text();
    EXPECT_EQ(differing(test::snapshot(shared), before), std::vector<std::string> {});
}

// A package whose program cannot run here (as a build for another machine cannot, or a damaged
// one) was once put in place and the old program removed with the staging folder: the restart
// into it failed, and nothing was left that starts. The package's program now answers --version
// before anything moves, or the package is refused: the old program stays, the log says why, and
// the automatic checks no longer offer that version. The browser plays no part: the program runs
// on its in-memory engine.
TEST_F(SelfUpdateProgram, APackageWhoseProgramCannotRunHereIsRefusedAndTheOldProgramStays)
{
    std::string noise(65'536, '\0');
    std::mt19937 bits(7);
    for (char& c : noise)
        c = static_cast<char>(bits());
    noise[0] = '~';  // neither "#!" nor an ELF header, whatever the seed gives
    struct Case {
        char const* name;
        std::string program;
        char const* why;
    } const cases[] = {
        { "random bytes", noise, "Exec format error" },
        { "an empty file", "", "Exec format error" },
        { "a script whose interpreter is missing", "#!/nonexistent/interpreter\n", "No such file or directory" },
    };
    int number = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path const here = dir / ("case-" + std::to_string(++number));
        fs::remove_all(home);
        server.forget_requests();
        unpack(*s_old, here / "apps", /*flat=*/false);
        fs::path const install = here / "apps" / "quillmont-0.1.10";
        auto const before = test::snapshot(install);
        publish(package_with_program(c.program, here / "package"));

        start(install / "quillmont", Unpack::AsItIs, Engine::Fake);

        std::string const refused = logged_line("the update to 0.2.0 was not installed: ");
        EXPECT_NE(refused.find(c.why), std::string::npos) << log_text();
        EXPECT_TRUE(running()) << log_text();
        stop();
        EXPECT_EQ(version_of(install / "quillmont"), "Quillmont 0.1.10\n");
        EXPECT_EQ(differing(test::snapshot(install), before), std::vector<std::string> {}) << "the folder is as it was";
        std::string const failed = read_bytes(data_folder() / "update-failed.txt");
        EXPECT_EQ(failed.substr(0, failed.find('\n')), "0.2.0") << "the version is noted as failed";

        server.forget_requests();
        start(install / "quillmont", Unpack::AsItIs, Engine::Fake);
        std::string const left = logged_line("the update to 0.2.0 is not offered: ");
        EXPECT_NE(left.find(c.why), std::string::npos) << log_text();
        EXPECT_EQ(server.requests(), std::vector<std::string> { host + " /windows/latest.json" }) << "its package is not fetched again";
        stop();
    }
}

// A package the release key does not vouch for is not fetched again by the automatic checks, and
// the next start said "its install failed before", though nothing had been installed. It says
// what happened.
TEST_F(SelfUpdateProgram, AfterARefusedSignatureTheNextStartSaysSo)
{
    unpack(*s_old, dir / "apps", /*flat=*/false);
    fs::path const install = dir / "apps" / "quillmont-0.1.10";
    Packaged forged = *s_new;
    forged.signature = s_old->signature;  // made by the release key, for another package
    publish(forged);

    start(install / "quillmont", Unpack::AsItIs, Engine::Fake);
    EXPECT_NE(logged_line("the update to 0.2.0 was not downloaded: The update is not signed as it should be: the signature does not hold"),
        "")
        << log_text();
    stop();

    server.forget_requests();
    start(install / "quillmont", Unpack::AsItIs, Engine::Fake);
    std::string const left = logged_line("the update to 0.2.0 is not offered: ");
    EXPECT_NE(left.find("its package was refused: The update is not signed as it should be: the signature does not hold"), std::string::npos)
        << log_text();
    EXPECT_EQ(left.find("install"), std::string::npos) << left;
    EXPECT_EQ(server.requests(), std::vector<std::string> { host + " /windows/latest.json" });
    EXPECT_EQ(version_of(install / "quillmont"), "Quillmont 0.1.10\n");
}

}  // namespace
}  // namespace quillmont
