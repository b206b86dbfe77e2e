// The real program started twice: the second start hands its deep link to the first and ends
// with status 0, and the first, started hidden, shows its window. A start made while the first
// is quitting waits for it to end and then runs by itself, with its link.
#include "support/program_process.h"

#include "build_settings.h"
#include "platform/files/known_folders.h"
#include "shared/identity.h"
#include "tests/unit/support/scratch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::optional<bool> main_visible(fs::path const& file)
{
    auto description = quillmont::testing::read_description(file);
    if (!description)
        return std::nullopt;
    for (auto const& window : (*description)["windows"])
        if (window["label"] == "main")
            return window["visible"].get<bool>();
    return std::nullopt;
}

TEST(SecondStart, HandsItsDeepLinkToTheRunningProgramAndEnds)
{
    QM_REQUIRE_CHROMIUM();
    auto const home = fs::temp_directory_path() / ("qm-second-start-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("QM_HOME", home.c_str(), 1);
    auto const description = home / "program.json";
    auto const portal = std::string("--serve-portal=") + QM_FIXTURES + "/portal";

    pid_t const first = quillmont::testing::spawn_program({ QM_PROGRAM, "--hidden", portal, "--describe-to=" + description.string() });
    ASSERT_GT(first, 0);
    EXPECT_TRUE(quillmont::testing::wait_until([&] { return main_visible(description) == false; }, quillmont::testing::kStartDeadline))
        << "the first start never described a hidden window";

    pid_t const second = quillmont::testing::spawn_program({ QM_PROGRAM, "quillmont://open?path=%2Fcrm" });
    ASSERT_GT(second, 0);
    int status = -1;
    bool const ended = quillmont::testing::wait_until([&] { return ::waitpid(second, &status, WNOHANG) == second; }, 30s);
    if (!ended) {
        ::kill(second, SIGKILL);
        ::waitpid(second, &status, 0);
    }
    EXPECT_TRUE(ended) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    EXPECT_TRUE(quillmont::testing::wait_until([&] { return main_visible(description) == true; }, 30s)) << "the first start did not show its window";

    ::kill(first, SIGTERM);
    ::waitpid(first, &status, 0);
    fs::remove_all(home);
}

// True once the description shows a tab's view on the portal page `path`.
bool shows_portal_page(fs::path const& description, std::string const& path)
{
    auto const described = quillmont::testing::read_description(description);
    if (!described)
        return false;
    auto const address = std::string("https://") + quillmont::build::kPortalHost + path;
    for (auto const& window : described->value("windows", quillmont::platform::Json::array()))
        for (auto const& view : window.value("views", quillmont::platform::Json::array()))
            if (view.value("label", "").starts_with("tab-") && view.value("url", "") == address)
                return true;
    return false;
}

TEST(SecondStart, AStartWhileTheFirstQuitsWaitsForItAndRunsWithItsLink)
{
    QM_REQUIRE_CHROMIUM();
    quillmont::test::ScratchDir dir;
    auto const home = dir / "home";
    fs::create_directories(home);
    ::setenv("QM_HOME", home.c_str(), 1);
    auto const log = quillmont::platform::app_data_dir(quillmont::shared::kIdentifier) / "quillmont.log";
    auto const portal = std::string("--serve-portal=") + QM_FIXTURES + "/portal";

    pid_t const first = quillmont::testing::spawn_program({ QM_PROGRAM, "--hidden", portal, "--describe-to=" + (dir / "first.json").string() });
    ASSERT_GT(first, 0);
    ASSERT_TRUE(quillmont::testing::wait_for_start(first, [&] { return quillmont::testing::portal_tab_shown(dir / "first.json"); }))
        << quillmont::test::read_bytes(log);

    // The second start comes once the first has begun to quit, while it closes its browser.
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    ASSERT_TRUE(quillmont::testing::wait_until([&] { return quillmont::test::read_bytes(log).find("quitting on SIGTERM") != std::string::npos; }));
    pid_t const second = quillmont::testing::spawn_program(
        { QM_PROGRAM, portal, "--describe-to=" + (dir / "second.json").string(), "quillmont://open?path=%2Fcrm%2F" });
    ASSERT_GT(second, 0);

    auto const first_status = quillmont::testing::wait_for_end(first);
    EXPECT_TRUE(first_status && WIFEXITED(*first_status) && WEXITSTATUS(*first_status) == 0) << "the first start did not end in order";
    EXPECT_TRUE(quillmont::testing::wait_for_start(second, [&] { return shows_portal_page(dir / "second.json", "/crm/"); }))
        << "the second start did not run with its link:\n" << quillmont::test::read_bytes(log);

    std::vector<pid_t> running { second };
    if (!first_status)
        running.push_back(first);
    for (pid_t const pid : running) {
        auto const browser = quillmont::testing::browser_of(pid);
        ::kill(pid, SIGTERM);
        if (!quillmont::testing::wait_for_end(pid)) {
            ::kill(pid, SIGKILL);
            (void)quillmont::testing::wait_for_end(pid);
        }
        if (browser)
            quillmont::testing::kill_browser_leftovers(*browser);
    }
}

}  // namespace
