// Self-update with the real program on real Chromium: the program, installed in a folder of its
// own made as its package makes it, finds a newer release on the download server (loopback
// https), installs the signed package the test built, ends, and starts again as the new version,
// which asks the server for updates under its new version. And the same program copied into a
// folder it shares with other things refuses to update it and leaves it byte for byte as it was.
#include "support/browser_app.h"

#include "build_settings.h"
#include "main/shared/identity.h"
#include "platform/files/known_folders.h"
#include "tests/unit/support/kit_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace quillmont {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_bytes;
using test::ScratchDir;
using test::write_bytes;

constexpr char kMarker[] = "quillmont-install.txt";
// Room for a browser to start and an update of some 25 MB to be fetched, checked and unpacked
// on a busy two-core machine.
constexpr auto kUpdateDeadline = 120s;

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

// The update world: the release key (the kit tests' throwaway key "a"), the download host on
// loopback, and a home for the program's files.
class SelfUpdateProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (char const* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            ::unsetenv(name);
        fs::create_directories(home);
        program_bytes = read_bytes(QM_UPDATE_TEST_PROGRAM);
        ASSERT_FALSE(program_bytes.empty());
    }

    void TearDown() override { stop(); }

    // The folder the package makes: the program, its version and the marker.
    void install_own(fs::path const& folder, std::string const& version)
    {
        fs::create_directories(folder);
        write_bytes(folder / "quillmont", program_bytes);
        fs::permissions(folder / "quillmont", fs::perms::owner_all);
        write_bytes(folder / "test-version.txt", version);
        write_bytes(folder / kMarker, "");
    }

    // A release of this same build that reports `version`, as its package, signed with the
    // release key, offered by the manifest.
    void publish(std::string const& version)
    {
        std::string const top = "quillmont-" + version + "/";
        std::string const package = test::build_zip({
            test::folder(top),
            test::stored(top + "quillmont", program_bytes, 0100755),
            test::stored(top + "test-version.txt", version),
            test::stored(top + kMarker, "Quillmont's own folder: an update replaces all of it.\n"),
        });
        std::string const file = "/windows/quillmont-" + version + ".zip";
        nlohmann::json manifest {
            { "version", version },
            { "platforms",
                { { "linux-x86_64",
                    { { "url", "https://" + host + file },
                        { "signature", test::sign_kit(package, "timestamp:1772359200\tfile:quillmont-" + version + ".zip\tversion:" + version) } } } } },
        };
        server.answer(host, "/windows/latest.json", testing::HttpsTestServer::ok(manifest.dump()));
        server.answer(host, file, testing::HttpsTestServer::ok(package));
    }

    // Starts `executable` in a process group of its own, with the test's trust and home.
    void start(fs::path const& executable)
    {
        auto const routing = server.routing();
        ::setenv("QM_HOME", home.c_str(), 1);
        ::setenv("QM_TEST_RELEASE_KEY_FILE", (test::kit_keys() / "a.pub").c_str(), 1);
        ::setenv("QM_TEST_DOWNLOAD_CONNECT_TO", routing.connect_to.at(0).c_str(), 1);
        ::setenv("QM_TEST_DOWNLOAD_CA_FILE", routing.ca_file.c_str(), 1);
        std::vector<std::string> const args { executable.string(), "--hidden",
            std::string("--serve-portal=") + QM_FIXTURES + "/portal" };
        std::vector<char*> argv;
        for (auto const& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        ASSERT_EQ(::posix_spawn(&m_pid, argv[0], nullptr, &attributes, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attributes);
    }

    bool running()
    {
        int status = 0;
        return m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0;
    }

    // The program and everything it started, as Ctrl+C ends them.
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
    }

    // The program's data folder under its home.
    fs::path data_folder() const
    {
        ::setenv("QM_HOME", home.c_str(), 1);
        return platform::app_data_dir(kIdentifier);
    }
    std::string log_text() const { return read_bytes(data_folder() / "quillmont.log"); }

    std::string const host = build::kDownloadHost;
    testing::HttpsTestServer server { { host } };
    ScratchDir dir;
    fs::path const home = dir / "home";
    std::string program_bytes;
    pid_t m_pid { -1 };
};

TEST_F(SelfUpdateProgram, InstallsTheNewVersionAndRestartsIntoIt)
{
    QM_REQUIRE_CHROMIUM();
    fs::path const install = dir / "apps" / "quillmont";
    install_own(install, "0.1.10");
    publish("0.2.0");

    start(install / "quillmont");

    std::string const manifest = host + " /windows/latest.json";
    std::vector<std::string> const expected { manifest, host + " /windows/quillmont-0.2.0.zip", manifest };
    EXPECT_TRUE(quillmont::testing::wait_until([&] { return server.requests().size() >= 3 || !running(); }, kUpdateDeadline));
    ASSERT_EQ(server.requests(), expected) << log_text();
    // The new version asks for updates under its own name: it runs, and it is the new one.
    EXPECT_EQ(server.user_agents(),
        (std::vector<std::string> { "QuillmontWindows/0.1.10", "QuillmontWindows/0.1.10", "QuillmontWindows/0.2.0" }));
    // That check runs in the setup, once the new version's browser has started on the profile the
    // old one let go of.
    EXPECT_TRUE(running()) << "the new version ended:\n" << log_text();
    // One browser: the old version's had ended and been waited for before the new one started,
    // so none is left running, or unwaited for, beside it.
    auto const children = children_of(m_pid);
    ASSERT_EQ(children.size(), 1u) << ::testing::PrintToString(children);
    EXPECT_NE(children[0].back(), 'Z') << children[0];

    EXPECT_EQ(read_bytes(install / "test-version.txt"), "0.2.0");
    EXPECT_EQ(read_bytes(install / "quillmont"), program_bytes);
    EXPECT_TRUE(fs::is_regular_file(install / kMarker));
    EXPECT_EQ(test::snapshot(dir / "apps").size(), 4u) << "nothing is left beside the install folder";
    EXPECT_EQ(read_bytes(data_folder() / "update-tried.txt"), "0.2.0");
}

TEST_F(SelfUpdateProgram, AFolderSharedWithOtherFilesIsLeftAsItWas)
{
    QM_REQUIRE_CHROMIUM();
    // The program copied into a folder of tools, as into /usr/local/bin.
    fs::path const shared = dir / "bin";
    fs::create_directories(shared / "data");
    write_bytes(shared / "quillmont", program_bytes);
    fs::permissions(shared / "quillmont", fs::perms::owner_all);
    write_bytes(shared / "test-version.txt", "0.1.10");
    write_bytes(shared / "other-tool", "#!/bin/sh\necho other\n");
    fs::permissions(shared / "other-tool", fs::perms::owner_all);
    write_bytes(shared / "notes.txt", "the person's notes");
    write_bytes(shared / "data" / "records.csv", "a,b\n");
    publish("0.2.0");
    auto const before = test::snapshot(dir / "bin");

    start(shared / "quillmont");

    std::string const refused = "the update to 0.2.0 was not installed: " + shared.string()
                                + " is not a folder of Quillmont's own: it has no quillmont-install.txt";
    EXPECT_TRUE(quillmont::testing::wait_until([&] { return log_text().find(refused) != std::string::npos || !running(); }, kUpdateDeadline))
        << log_text();
    EXPECT_TRUE(running()) << log_text();
    EXPECT_EQ(test::snapshot(dir / "bin"), before);
    EXPECT_FALSE(fs::exists(dir / "bin.new"));
    EXPECT_FALSE(fs::exists(dir / "bin.old"));
    EXPECT_FALSE(fs::exists(data_folder() / "update-tried.txt")) << "nothing was tried";
}

}  // namespace
}  // namespace quillmont
