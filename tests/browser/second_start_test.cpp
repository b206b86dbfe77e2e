// The real program started twice: the second start hands its deep link to the first and ends
// with status 0, and the first, started hidden, shows its window and opens the link's page. So it
// is whatever the length of the home folder: the instance's socket must fit an address of 108 bytes.
// A start made while the first is quitting waits for it to end and then runs by itself, with its link.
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
using quillmont::testing::Json;

std::optional<bool> main_visible(fs::path const& file)
{
    auto window = quillmont::testing::described_main_window(file);
    if (!window)
        return std::nullopt;
    return (*window)["visible"].get<bool>();
}

// True once a tab of the main window shows the portal page at `path`.
bool tab_shows(fs::path const& file, std::string const& path)
{
    auto window = quillmont::testing::described_main_window(file);
    if (!window)
        return false;
    for (auto const& view : (*window)["views"])
        if (view["label"].get<std::string>().starts_with("tab-") && view["url"].get<std::string>().ends_with(path))
            return true;
    return false;
}

TEST(SecondStart, HandsItsDeepLinkToTheRunningProgramAndEnds)
{
    QM_REQUIRE_CHROMIUM();
    struct Case {
        char const* what;
        std::size_t home_length;  // 0: as the system names it
    };
    for (auto const& c : { Case { "a short home folder", 0 }, Case { "a home folder of 200 characters", 200 } }) {
        SCOPED_TRACE(c.what);
        auto home = (fs::temp_directory_path() / ("qm-second-start-" + std::to_string(::getpid()))).string();
        if (c.home_length > home.size())
            home += "-" + std::string(c.home_length - home.size() - 1, 'h');
        fs::remove_all(home);
        fs::create_directories(home);
        ::setenv("QM_HOME", home.c_str(), 1);
        auto const description = fs::path(home) / "program.json";
        auto const portal = std::string("--serve-portal=") + QM_FIXTURES + "/portal";
        auto const output = fs::temp_directory_path() / ("qm-second-start-" + std::to_string(::getpid()) + ".out");

        pid_t const first = quillmont::testing::spawn_program({ QM_PROGRAM, "--hidden", portal, "--describe-to=" + description.string() }, output);
        ASSERT_GT(first, 0);
        // Up as a person finds it when they click a link: the portal's page shows in the tab.
        EXPECT_TRUE(quillmont::testing::wait_for_start(
            first, [&] { return main_visible(description) == false && quillmont::testing::portal_tab_shown(description); }))
            << "the first start never described a hidden window with the portal: " << quillmont::test::read_bytes(output);

        pid_t const second = quillmont::testing::spawn_program({ QM_PROGRAM, "quillmont://open?path=%2Fcrm" });
        ASSERT_GT(second, 0);
        auto const status = quillmont::testing::wait_for_end(second, 30s);
        if (!status) {
            ::kill(second, SIGKILL);
            ::waitpid(second, nullptr, 0);
        }
        EXPECT_TRUE(status) << "the second start did not end";
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << status.value_or(-1);

        EXPECT_TRUE(quillmont::testing::wait_until([&] { return main_visible(description) == true; }, 30s)) << "the first start did not show its window";
        EXPECT_TRUE(quillmont::testing::wait_until([&] { return tab_shows(description, "/crm"); }, 30s)) << "the link's page was not opened";

        ::kill(first, SIGTERM);
        EXPECT_TRUE(quillmont::testing::wait_for_end(first, 30s)) << "the first start did not end";
        fs::remove_all(home);
        fs::remove(output);
    }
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
