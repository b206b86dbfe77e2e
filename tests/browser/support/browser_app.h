// Runs the App on real headless Chromium for a test: the fixture portal served under the portal
// origin, a small table of built-in test pages on the internal host, the App's loop on its own
// thread, and helpers that drive pages and wait for state, each with a deadline.
#pragma once

#include "platform/app/app.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmont::testing {

using platform::Json;
using namespace std::chrono_literals;

inline constexpr auto kDeadline = 20s;

bool chromium_present();

// A new empty folder under the system's temporary folder.
std::string fresh_folder();

// A key as the keyboard sends it: `types` when it types `key` (a character); `modifiers` holds the
// protocol's bits (2 is Ctrl, 8 is Shift).
struct KeyPress {
    std::string key;
    std::string code;
    int key_code { 0 };
    int modifiers { 0 };
    bool types { false };
};
// The key pressed and let go in the view `label`.
[[nodiscard]] std::expected<void, std::string> press_key(platform::WebViewEngine& engine, std::string const& label, KeyPress const& key);

// Skips the test when the browser is not installed; everything else must work.
#define QM_REQUIRE_CHROMIUM()                                                                                    \
    do {                                                                                                        \
        if (!::quillmont::testing::chromium_present())                                                          \
            GTEST_SKIP() << "Chromium is not installed at /usr/lib/chromium/chromium (apt-get install chromium)"; \
    } while (0)

// The portal origin and a second origin for cross-origin frames, both served from tests/fixtures/portal.
std::string portal_url(std::string const& path);  // "https://app.quillmont.com/engine/<path>"
std::string other_origin_url(std::string const& path);
// The fixture web site (tests/fixtures/site) on a host of its own: "https://site.quillmont.test/<path>".
std::string site_url(std::string const& path);
std::string internal_url(std::string const& path);

struct SeenCall {
    std::string name;
    std::string view;
    std::string caller_url;
    platform::CallBody body;
};

class BrowserApp {
public:
    using CommandBody = std::function<void(platform::CommandCall&)>;

    // `browser_args`: added to the browser's command line, as the program's own views get them.
    // `more_folders`: origins served from further folders (origin -> folder).
    // `plugin_settings`: the App's plugin settings (the updater's release key, for one).
    // `admit`: the App's access rules (the program's own, for one); none admits every call.
    explicit BrowserApp(std::vector<std::string> browser_args = {}, std::map<std::string, std::string> more_folders = {},
        Json plugin_settings = Json::object(), decltype(platform::AppContext::admit) admit = {});
    ~BrowserApp();
    BrowserApp(BrowserApp const&) = delete;
    BrowserApp& operator=(BrowserApp const&) = delete;

    // Starts the engine and the loop; the test fails on an error.
    [[nodiscard]] std::expected<void, std::string> start();

    platform::App& app() { return *m_app; }

    // Commands pages may call; each runs on the UI thread.
    void on_command(std::string const& name, CommandBody body);
    std::vector<SeenCall> calls() const;

    // Policies for views opened afterwards; every request is recorded.
    void set_navigation_policy(std::function<platform::NavigationDecision(platform::NavigationRequest const&)> policy);
    void set_new_window_policy(platform::NewWindowDecision decision);
    std::vector<platform::NavigationRequest> navigations() const;
    std::vector<platform::NewWindowRequest> new_windows() const;

    // A window (created once) holding a view at `bounds`.
    [[nodiscard]] std::expected<void, std::string> open_view(std::string const& label, std::string const& url,
        platform::Rect bounds = { 0, 0, 800, 600 }, std::string const& window = "main", std::vector<std::string> init_scripts = {});
    // Waits until the view's page has finished loading `url_part` (a load event after it showed).
    [[nodiscard]] bool wait_loaded(std::string const& label, std::string const& url_part, std::chrono::milliseconds limit = kDeadline);

    // Evaluates in the view's main frame, awaiting a promise; the value, or the exception text.
    [[nodiscard]] std::expected<Json, std::string> evaluate(std::string const& label, std::string const& expression,
        bool user_gesture = false, std::chrono::milliseconds limit = kDeadline);
    // The same in the world of that name in the view's main frame, made when there is none.
    [[nodiscard]] std::expected<Json, std::string> evaluate_in_world(std::string const& label, std::string const& world,
        std::string const& expression, std::chrono::milliseconds limit = kDeadline);
    // Polls `expression` until it is true.
    [[nodiscard]] bool wait_for_script(std::string const& label, std::string const& expression, std::chrono::milliseconds limit = kDeadline);
    // `button`: "left", "middle" or "right"; `modifiers`: the protocol's bits (2 is Ctrl).
    [[nodiscard]] std::expected<void, std::string> click(std::string const& label, int x, int y, std::string const& button = "left", int modifiers = 0);

    // The colour at (x, y) of the view's picture, as the person sees it; none when no picture came.
    [[nodiscard]] std::optional<std::uint32_t> pixel(std::string const& label, int x, int y);

    // The loop's exit code once it has ended.
    std::optional<int> exit_code() const;

private:
    void run_loop();
    std::expected<Json, std::string> evaluate_with(std::string const& label, Json params, std::chrono::milliseconds limit);

    std::string m_profile_dir;
    std::unique_ptr<struct TestLogs> m_logs;  // in m_profile_dir
    std::unique_ptr<platform::App> m_app;
    std::thread m_loop_thread;

    mutable std::mutex m_mutex;
    std::map<std::string, CommandBody> m_commands;
    std::vector<SeenCall> m_calls;
    std::function<platform::NavigationDecision(platform::NavigationRequest const&)> m_navigation_policy;
    platform::NewWindowDecision m_new_window_decision { platform::NewWindowDecision::Refuse };
    std::vector<platform::NavigationRequest> m_navigations;
    std::vector<platform::NewWindowRequest> m_new_windows;
    std::map<std::string, int> m_loads;  // view -> load events seen
    std::optional<int> m_exit_code;
};

// Colours as 0xRRGGBBAA, each channel within 3 of the other's: page colours pass through the
// compositor, and a step of rounding is not a wrong colour.
bool close_to(std::uint32_t actual, std::uint32_t expected);

// The logs of a test that runs the program in the test's own process: the program's log goes to
// `folder`/program.log (the browser's is to go to `folder`/browser.log), and every failure
// message of the test names them while this lives. Made and ended on the test's thread.
struct TestLogs {
    explicit TestLogs(std::filesystem::path const& folder);
    platform::LogFile program_log;
    ::testing::ScopedTrace named;
};
// Whether a test's files are kept: it failed, or QM_KEEP_BROWSER_FILES asks for them.
bool keep_test_files();

// Polls `condition` every 20 ms until it holds or `limit` passes.
[[nodiscard]] bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds limit = kDeadline);

}  // namespace quillmont::testing
