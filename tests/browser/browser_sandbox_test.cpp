// The real program's browser keeps web pages in Chromium's sandbox: run by an ordinary user, every
// renderer runs under a seccomp filter in a user namespace of its own. Chromium cannot sandbox
// anything for root, so there, and only there, the browser runs without its sandbox; the log says
// which at every start. The root case also shows that the check below sees an unsandboxed
// renderer for what it is.
#include "support/program_process.h"

#include "platform/files/known_folders.h"
#include "shared/identity.h"
#include "tests/unit/support/scratch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmont {
namespace {

namespace fs = std::filesystem;
using testing::browser_of;
using testing::running_in_group;

// The unprivileged user of the system ("nobody").
constexpr uid_t kNobody = 65534;

struct SandboxCase {
    char const* who;
    bool as_root;
    bool sandboxed;
    char const* log_line;
};

std::string user_namespace_of(pid_t pid)
{
    std::error_code error;
    return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "ns" / "user", error).string();
}

// Runs the program as the case's user, from a folder that user can read (the build tree may sit
// in root's home), with a home of that user's own.
void check_sandbox(SandboxCase const& row)
{
    SCOPED_TRACE(row.who);
    test::ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(QM_PROGRAM, dir / "quillmont");
    fs::copy(fs::path(QM_FIXTURES) / "portal", dir / "portal", fs::copy_options::recursive);
    auto const home = dir / "home";
    fs::create_directories(home);
    ::setenv("QM_HOME", home.c_str(), 1);
    auto const data_folder = platform::app_data_dir(shared::kIdentifier);
    auto const description = home / "program.json";

    bool const switch_user = ::geteuid() == 0 && !row.as_root;
    if (switch_user) {
        for (auto const& entry : fs::recursive_directory_iterator(home))
            ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
        ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    }
    std::string const own_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);

    std::vector<std::string> args;
    if (switch_user)
        args = { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
    for (auto const& arg : { (dir / "quillmont").string(), std::string("--hidden"), "--serve-portal=" + (dir / "portal").string(),
             "--describe-to=" + description.string() })
        args.push_back(arg);
    pid_t const program = testing::spawn_program(args);
    ASSERT_GT(program, 0);

    bool const up = testing::wait_for_start(program, [&] { return testing::portal_tab_shown(description); });
    auto const browser = browser_of(program);
    std::vector<pid_t> renderers;
    if (browser)
        for (auto pid : running_in_group(*browser))
            if (testing::command_line_of(pid).find("--type=renderer") != std::string::npos)
                renderers.push_back(pid);
    std::vector<std::string> states;
    for (auto pid : renderers) {
        // The zygote forks a sandboxed renderer into a user namespace of its own; the renderer
        // turns its seccomp filter on itself as it starts, so one caught starting is given time.
        bool const own_namespace = user_namespace_of(pid) != user_namespace_of(*browser);
        auto const seccomp = [pid] { return testing::status_field(pid, "Seccomp"); };
        if (own_namespace)
            (void)testing::wait_until([&] { return seccomp() != "0"; });
        if (!seccomp())
            continue;  // it ended meanwhile
        bool const filtered = seccomp() == "2";
        states.push_back(std::to_string(pid) + (filtered ? " seccomp filter" : " no seccomp filter")
            + (own_namespace ? ", own user namespace" : ", the browser's user namespace"));
        EXPECT_EQ(filtered && own_namespace, row.sandboxed) << states.back();
    }
    auto const log = test::read_bytes(data_folder / "quillmont.log");

    ::kill(program, SIGTERM);
    if (!testing::wait_for_end(program)) {
        ::kill(program, SIGKILL);
        (void)testing::wait_for_end(program);
    }
    if (browser)
        testing::kill_browser_leftovers(*browser);
    ::setenv("HOME", own_home.c_str(), 1);

    ASSERT_TRUE(up) << "the program did not show the portal:\n" << log;
    ASSERT_TRUE(browser);
    EXPECT_FALSE(renderers.empty()) << "no renderer in the browser's group";
    EXPECT_NE(log.find(row.log_line), std::string::npos) << log;
    ::testing::Test::RecordProperty(row.as_root ? "renderers_as_root" : "renderers", ::testing::PrintToString(states));
}

TEST(BrowserSandbox, RenderersAreSandboxedForEveryoneButRoot)
{
    QM_REQUIRE_CHROMIUM();
    SandboxCase const cases[] = {
        { "an ordinary user", false, true, "the browser runs in its sandbox" },
        { "root", true, false, "the browser runs without its sandbox: Chromium cannot sandbox it for root" },
    };
    for (auto const& row : cases) {
        if (row.as_root && ::geteuid() != 0)
            continue;  // not root: only the ordinary user's case can run
        check_sandbox(row);
    }
}

}  // namespace
}  // namespace quillmont
