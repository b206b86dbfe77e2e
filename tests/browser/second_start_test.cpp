// The real program started twice: the second start hands its deep link to the first and ends
// with status 0, and the first, started hidden, shows its window.
#include "support/program_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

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

}  // namespace
