// The whole program, built, started, run and ended twice in one process on real Chromium: each
// run ends on its own (no exit that skips the App's end), the App's threads end with it, and the
// second run starts from a clean slate, as a test process or a restart needs.
#include "support/browser_app.h"

#include "build_settings.h"
#include "main/run_app.h"
#include "platform/app/app.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace quillmont {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits, with a deadline, until the program's setup has built the first tab's view and its page
// has loaded something, then ends the loop from outside as the tray's "Quit" would.
bool end_when_up(platform::App& app)
{
    auto const deadline = std::chrono::steady_clock::now() + testing::kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        auto url = app.post_and_wait<std::string>([&app] { return app.view_url("tab-1").value_or(""); }, 2s);
        if (url && !url->empty()) {
            app.exit(0);
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    app.exit(0);
    return false;
}

TEST(RunTwice, TheProgramStartsAndEndsTwiceInOneProcess)
{
    QM_REQUIRE_CHROMIUM();
    auto const home = fs::temp_directory_path() / ("qm-run-twice-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("QM_HOME", home.c_str(), 1);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        StartOptions options;
        options.args = { "quillmont", "--hidden" };
        options.desktop_integration = false;
        options.engine_options.served_folders[std::string("https://") + build::kPortalHost] = std::string(QM_FIXTURES) + "/portal";
        auto app = build_app(std::move(options));
        ASSERT_TRUE(app->start());
        bool up = false;
        std::thread watcher([&] { up = end_when_up(*app); });
        EXPECT_EQ(app->run(), 0);
        watcher.join();
        EXPECT_TRUE(up) << "the first tab never loaded";
        app.reset();  // joins the App's threads and stops the browser; ASan sees what outlives it
    }
    fs::remove_all(home);
}

}  // namespace
}  // namespace quillmont
