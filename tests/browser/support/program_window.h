// The program's main window on real headless Chromium, driven from the test's own thread: the
// program's own context and built-in pages, the tab strip's states, window `main` with the title
// bar, and waits that turn the UI loop. For tests that drive the strip the way the program's UI
// thread does (open_tab, lock_tabs, relayout_main) rather than through pages alone.
#pragma once

#include "support/browser_app.h"

#include "platform/app/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillmont::testing {

class ProgramWindowTest : public ::testing::Test {
protected:
    struct Options {
        // Origin -> folder under tests/fixtures.
        std::map<std::string, std::string> served_folders;
        std::vector<std::string> browser_args;
        // Every page may call every command; otherwise the program's access rules judge them.
        bool admit_all { false };
        platform::CommandHandler command_handler;
    };

    // From SetUp, after QM_REQUIRE_CHROMIUM(), under ASSERT_NO_FATAL_FAILURE: starts the program
    // with a fresh settings file and builds window `main` with the title bar.
    void start_program(Options options);
    void TearDown() override;

    platform::App& app() { return *m_app; }
    platform::WebViewEngine& engine() { return *m_engine; }

    // Runs the UI loop until `done` holds, at most `limit`; the command tasks need it running.
    bool wait_for(std::function<bool()> const& done, std::chrono::milliseconds limit = kDeadline);
    // The value of a script in a view's page (a promise awaited), or null when it cannot be had.
    Json evaluate(std::string const& label, std::string const& script);
    // Draws `window` into `file` in the build folder, for a person to look at, while this thread
    // keeps the UI loop running.
    [[nodiscard]] std::expected<void, std::string> draw_window(std::string const& window, std::string const& file,
        std::chrono::milliseconds limit = kDeadline);
    // Draws `main` into `file` and checks what it shows: the whole window, the title bar's light
    // top at the left and, below it, the active portal page's teal.
    void expect_main_window_picture(std::string const& file);

private:
    std::filesystem::path m_profile;
    std::unique_ptr<TestLogs> m_logs;  // in m_profile
    platform::WebViewEngine* m_engine { nullptr };
    std::unique_ptr<platform::App> m_app;
};

}  // namespace quillmont::testing
