/*
 * Runs the program's real App on headless Chromium for a gtest fixture, with the generated
 * context, a profile folder per suite, fresh settings and the tab strip's states, then builds
 * window main with its bar. The test thread turns the UI loop itself, so wait_for and draw_window
 * pump run_until_idle while they wait.
 */
#include "support/program_window.h"

#include "support/program_gate.h"

#include "build_settings.h"
#include "main/context.h"
#include "platform/app/display.h"
#include "platform/engine/chromium/chromium_engine.h"
#include "platform/files/png.h"
#include "platform/files/read_whole.h"
#include "shared/settings.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace quillmont::testing {

void ProgramWindowTest::start_program(Options options)
{
    auto context = generate_context(platform::AssetTable(platform::embedded_files()));
    // An empty answer admits the call, so this admit lets every page call every command.
    if (options.admit_all)
        context.admit = [](std::string const&, platform::CallerView const&) { return std::optional<std::string>(); };
    auto const* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is named by suite and pid, e.g. qm-program-TabSuite-4242, so each test of a suite
    // recreates the same folder after TearDown removed it.
    m_profile = std::filesystem::temp_directory_path()
        / ("qm-program-" + std::string(test->test_suite_name()) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_profile);
    m_logs = std::make_unique<TestLogs>(m_profile);
    auto engine = platform::make_chromium_engine();
    // This raw pointer stays valid only while m_app lives, because m_app takes ownership of the
    // engine.
    m_engine = engine.get();
    m_app = std::make_unique<platform::App>(std::move(context), std::move(engine),
        platform::EngineOptions {
            .internal_host = build::kInternalHost,
            .browser_args = std::move(options.browser_args),
            .profile_dir = m_profile.string(),
            .log_path = (m_profile / "browser.log").string(),
            .served_folders = std::move(options.served_folders),
        });
    shared::save_settings(app(), shared::Settings {});
    manage_tab_strip_states(app());
    app().set_command_handler(std::move(options.command_handler));
    auto started = app().start();
    // A failed ASSERT here returns from start_program only, so callers must wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(app().create_window({ .label = "main", .title = "Quillmont", .width = 1360, .height = 880 }).has_value());
    ASSERT_TRUE(app().build_child_view("main", { .label = "bar", .url = "bar.html", .bounds = { 0, 0, 1360, 42 } }).has_value());
}

void ProgramWindowTest::TearDown()
{
    if (m_app) {
        // The App exits and is destroyed before the logs, which live in the profile, and before
        // the profile folder is removed.
        m_app->exit(0);
        m_app.reset();
    }
    m_logs.reset();
    // An empty profile means start_program never got this far, so there is nothing on disk to keep
    // or remove.
    if (m_profile.empty())
        return;
    if (keep_test_files()) {
        std::fprintf(stderr, "the program's and the browser's logs of this test are kept in %s\n", m_profile.c_str());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_profile, ignored);
}

bool ProgramWindowTest::wait_for(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    // Each round turns the loop until idle, then sleeps 20 ms. A 100 ms limit gives about five
    // rounds, plus one last check after the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        app().loop().run_until_idle();
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    app().loop().run_until_idle();
    return done();
}

Json ProgramWindowTest::evaluate(std::string const& label, std::string const& script)
{
    auto answer = m_engine->devtools_call(label, "Runtime.evaluate",
        { { "expression", script }, { "returnByValue", true }, { "awaitPromise", true } }, 5s);
    if (!answer || !answer->contains("result"))
        return nullptr;
    return (*answer)["result"].value("value", Json());
}

std::expected<void, std::string> ProgramWindowTest::draw_window(std::string const& window, std::string const& file,
    std::chrono::milliseconds limit)
{
    auto const path = std::filesystem::path(QM_FIXTURES).parent_path().parent_path() / "build" / file;
    // Drawing waits for the UI thread, which this thread keeps running meanwhile.
    std::optional<std::expected<void, std::string>> written;
    std::mutex written_mutex;
    // The drawer thread stores its result under the mutex while this thread polls for it through
    // wait_for; the thread is joined before returning either way.
    std::thread drawer([&] {
        auto result = platform::write_window_png(app(), window, path);
        std::lock_guard lock(written_mutex);
        written = std::move(result);
    });
    bool const ended = wait_for([&] {
        std::lock_guard lock(written_mutex);
        return written.has_value();
    }, limit);
    drawer.join();
    if (!ended)
        return std::unexpected("drawing " + window + " took too long");
    return *written;
}

void ProgramWindowTest::expect_main_window_picture(std::string const& file)
{
    auto const written = draw_window("main", file, 60s);
    ASSERT_TRUE(written.has_value()) << written.error();
    auto const bytes = platform::read_whole(std::filesystem::path(QM_FIXTURES).parent_path().parent_path() / "build" / file);
    ASSERT_TRUE(bytes && *bytes);
    auto const image = platform::decode_png(**bytes);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 1360);
    EXPECT_EQ(image->height, 880);
    // Three probes, each compared with close_to: the title bar's top-left corner, the middle below
    // the bar and the bottom-right corner.
    EXPECT_TRUE(close_to(image->pixel(2, 2), platform::rgba(238, 246, 251))) << std::hex << image->pixel(2, 2);
    EXPECT_TRUE(close_to(image->pixel(680, 600), platform::rgba(15, 118, 110))) << std::hex << image->pixel(680, 600);
    EXPECT_TRUE(close_to(image->pixel(1359, 879), platform::rgba(15, 118, 110))) << std::hex << image->pixel(1359, 879);
}

}  // namespace quillmont::testing
