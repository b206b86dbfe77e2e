/*
 * Runs the App on headless Chromium for a test. The constructor makes a fresh profile folder,
 * builds the App's context (an admit rule that admits every call unless one is given, and an asset
 * table of brotli-compressed test pages followed by the program's embedded files), serves the
 * fixture folders, and installs a command handler that records each call and runs the body
 * registered under its name. start() then runs the App's loop on a thread of its own. The page
 * helpers drive the engine by devtools calls and screen captures, each with a deadline. One mutex
 * guards the records and policies, because handlers write them on the UI thread while the test
 * reads them from its own thread.
 */
#include "support/browser_app.h"

#include "main/context.h"
#include "platform/app/assets.h"
#include "platform/engine/chromium/chromium_engine.h"
#include "platform/files/png.h"

#include "build_settings.h"

#include <brotli/encode.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace quillmont::testing {

namespace {

using platform::App;

std::string compress(std::string_view text)
{
    // The buffer starts at the encoder's worst-case bound so that one call always has room; `size`
    // goes in as the room and comes back as the bytes written, and the resize cuts the buffer down
    // to them.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
        reinterpret_cast<std::uint8_t const*>(text.data()), &size, reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// Built-in test pages: the program's embedded files plus pages that show the policy at work.
std::span<platform::EmbeddedFile const> test_assets()
{
    // Static, so the compressed texts live as long as the file table below that is built from
    // them; each lambda runs once, on the first call.
    static std::vector<std::string> const storage = [] {
        std::vector<std::string> texts;
        texts.push_back(compress("<!doctype html><title>policy</title><script>window.inlineRan = true;</script>"
                                 "<script src=\"policy.js\"></script><p>policy</p>"));
        texts.push_back(compress("window.externalRan = true;"));
        // A bar-like page of one colour, for the display's pictures.
        texts.push_back(compress("<!doctype html><title>bar</title>"
                                 "<style>html,body{margin:0;height:100%;overflow:hidden;background:rgb(20,40,160)}</style>"));
        return texts;
    }();
    static std::vector<platform::EmbeddedFile> const files = [] {
        std::vector<platform::EmbeddedFile> all {
            { "/test-policy.html", "text/html", storage[0] },
            { "/policy.js", "text/javascript", storage[1] },
            { "/test-bar.html", "text/html", storage[2] },
        };
        // The test pages come first in the table, then every embedded file of the program.
        for (auto const& file : platform::embedded_files())
            all.push_back(file);
        return all;
    }();
    return files;
}

}  // namespace

std::string fresh_folder()
{
    // The process id keeps the folders of test processes that run side by side apart; within one
    // process the counter goes up until a name is free.
    auto base = std::filesystem::temp_directory_path() / ("qm-browser-" + std::to_string(::getpid()) + "-");
    for (int i = 0;; ++i) {
        auto candidate = base.string() + std::to_string(i);
        // create_directory returns false when the name already exists, so the loop moves on to the
        // next number; any other failure throws instead of looping.
        if (std::filesystem::create_directory(candidate))
            return candidate;
    }
}

TestLogs::TestLogs(std::filesystem::path const& folder)
    : program_log(folder / "program.log")
    , named(__FILE__, __LINE__,
          "the program's and the browser's logs of this test: " + (folder / "program.log").string() + " and " + (folder / "browser.log").string())
{
}

bool keep_test_files()
{
    // There is no test info outside a running test, so the null check comes before reading its
    // result.
    auto const* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::getenv("QM_KEEP_BROWSER_FILES") || (test && test->result()->Failed()) || ::testing::Test::HasFailure();
}

// Only asks whether the file is there and may be executed; the browser is not started.
bool chromium_present() { return ::access(platform::kChromiumProgram, X_OK) == 0; }

std::string portal_url(std::string const& path) { return std::string("https://") + build::kPortalHost + "/engine/" + path; }
std::string other_origin_url(std::string const& path) { return "https://frames.quillmont.test/engine/" + path; }
std::string site_url(std::string const& path) { return "https://site.quillmont.test/" + path; }
std::string internal_url(std::string const& path) { return std::string("http://") + build::kInternalHost + "/" + path; }

// Compares the four bytes one by one. For example, 0x141EA0FF against 0x1420A0FF differs by 2 in
// one channel and passes; a difference of 4 in any channel fails.
bool close_to(std::uint32_t actual, std::uint32_t expected)
{
    for (int shift = 0; shift < 32; shift += 8) {
        int const a = static_cast<int>((actual >> shift) & 0xff);
        int const e = static_cast<int>((expected >> shift) & 0xff);
        if (std::abs(a - e) > 3)
            return false;
    }
    return true;
}

bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the deadline is checked, so even a zero limit evaluates it
    // once.
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

BrowserApp::BrowserApp(std::vector<std::string> browser_args, std::map<std::string, std::string> more_folders, Json plugin_settings,
    decltype(platform::AppContext::admit) admit)
{
    m_profile_dir = fresh_folder();
    platform::AppContext context;
    context.identity.product_name = "Quillmont";
    context.content_security_policy = content_security_policy();
    // An empty optional from the rule admits the call.
    context.admit = admit ? std::move(admit)
                          : [](std::string const&, platform::CallerView const&) { return std::optional<std::string> {}; };
    context.assets = platform::AssetTable(test_assets());
    context.plugin_settings = std::move(plugin_settings);

    // The logs are made before the App and ended after it, so the App's whole life is logged to
    // the profile folder.
    m_logs = std::make_unique<TestLogs>(m_profile_dir);
    platform::EngineOptions options;
    options.internal_host = build::kInternalHost;
    options.profile_dir = m_profile_dir + "/profile";
    options.log_path = m_profile_dir + "/browser.log";
    options.browser_args = std::move(browser_args);
    options.served_folders = {
        { std::string("https://") + build::kPortalHost, std::string(QM_FIXTURES) + "/portal" },
        { "https://frames.quillmont.test", std::string(QM_FIXTURES) + "/portal" },
        { "https://site.quillmont.test", std::string(QM_FIXTURES) + "/site" },
    };
    // std::map::merge leaves an entry in `more_folders` whenever its origin is already present, so
    // the three fixed origins can't be replaced from here.
    options.served_folders.merge(more_folders);
    m_app = std::make_unique<App>(std::move(context), platform::make_chromium_engine(), std::move(options));
    // The call is recorded even when no body is registered; in that case the handler returns false
    // and leaves the call to the App.
    m_app->set_command_handler([this](App&, platform::CommandCall call) {
        CommandBody body;
        {
            std::lock_guard lock(m_mutex);
            // A call with no caller view is recorded with an empty label and URL.
            auto caller = call.invoke_caller_view();
            m_calls.push_back({ call.name(), caller ? caller->label : "", caller ? caller->url : "", call.body() });
            auto it = m_commands.find(call.name());
            if (it == m_commands.end())
                return false;
            // The body is copied out under the lock and run after it is released, so a body may
            // itself call on_command or calls() without deadlocking.
            body = it->second;
        }
        body(call);
        return true;
    });
}

BrowserApp::~BrowserApp()
{
    // exit() makes run() return on the loop's thread, so the join below can finish; the thread is
    // only joinable when start() got as far as starting it.
    m_app->exit(0);
    if (m_loop_thread.joinable())
        m_loop_thread.join();
    // The App is destroyed only after its loop has ended, and the logs only after the App.
    m_app.reset();
    m_logs.reset();
    // A failed test, or QM_KEEP_BROWSER_FILES, keeps the profile folder and its logs and prints
    // their place; otherwise the folder is removed, and any error while removing it is ignored.
    if (keep_test_files()) {
        std::fprintf(stderr, "the program's and the browser's logs of this test are kept in %s\n", m_profile_dir.c_str());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_profile_dir, ignored);
}

std::expected<void, std::string> BrowserApp::start()
{
    // When the App fails to start, no loop thread is started.
    if (auto started = m_app->start(); !started)
        return started;
    m_loop_thread = std::thread([this] { run_loop(); });
    // Until run() has begun on the loop's thread, this thread still counts as the UI thread:
    // a post_and_wait would run its job here, and off-UI-thread work would refuse to start.
    if (!wait_until([this] { return !m_app->loop().is_ui_thread(); }))
        return std::unexpected(std::string("the UI loop did not start"));
    return {};
}

void BrowserApp::run_loop()
{
    // run() blocks until the App exits; the code is stored under the lock for exit_code() to read.
    int code = m_app->run();
    std::lock_guard lock(m_mutex);
    m_exit_code = code;
}

std::optional<int> BrowserApp::exit_code() const
{
    std::lock_guard lock(m_mutex);
    return m_exit_code;
}

void BrowserApp::on_command(std::string const& name, CommandBody body)
{
    std::lock_guard lock(m_mutex);
    // A second registration under the same name replaces the first.
    m_commands[name] = std::move(body);
}

std::vector<SeenCall> BrowserApp::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void BrowserApp::set_navigation_policy(std::function<platform::NavigationDecision(platform::NavigationRequest const&)> policy)
{
    std::lock_guard lock(m_mutex);
    // The handlers that open_view installs read this at every request, so a change also holds for
    // later requests of views that are already open.
    m_navigation_policy = std::move(policy);
}

void BrowserApp::set_new_window_policy(platform::NewWindowDecision decision)
{
    std::lock_guard lock(m_mutex);
    m_new_window_decision = decision;
}

std::vector<platform::NavigationRequest> BrowserApp::navigations() const
{
    std::lock_guard lock(m_mutex);
    return m_navigations;
}

std::vector<platform::NewWindowRequest> BrowserApp::new_windows() const
{
    std::lock_guard lock(m_mutex);
    return m_new_windows;
}

std::expected<void, std::string> BrowserApp::open_view(std::string const& label, std::string const& url, platform::Rect bounds,
    std::string const& window, std::vector<std::string> init_scripts)
{
    platform::ViewHandlers handlers;
    // Each request is recorded before the decision; with no policy set, every navigation is
    // allowed.
    handlers.navigation = [this](platform::NavigationRequest const& request) {
        std::lock_guard lock(m_mutex);
        m_navigations.push_back(request);
        return m_navigation_policy ? m_navigation_policy(request) : platform::NavigationDecision::Allow;
    };
    handlers.new_window = [this](platform::NewWindowRequest const& request) {
        std::lock_guard lock(m_mutex);
        m_new_windows.push_back(request);
        // New windows are refused until set_new_window_policy says otherwise.
        return m_new_window_decision;
    };
    // The job runs on the UI thread and captures by reference, which holds because this thread
    // waits for it; a missing answer within kDeadline becomes an error.
    auto done = m_app->post_and_wait<std::expected<void, std::string>>(
        [&]() -> std::expected<void, std::string> {
            // A 1024 by 768 window is created only when none with this label exists yet, so later
            // views join the same window.
            if (!m_app->window_by_label(window)) {
                platform::WindowOptions options;
                options.label = window;
                options.width = 1024;
                options.height = 768;
                if (auto created = m_app->create_window(options); !created)
                    return created;
            }
            platform::ChildViewOptions options;
            options.label = label;
            options.url = url;
            options.bounds = bounds;
            options.handlers = handlers;
            options.init_scripts = init_scripts;
            return m_app->build_child_view(window, options);
        },
        kDeadline);
    if (!done)
        return std::unexpected(std::string("the UI loop did not answer"));
    return *done;
}

bool BrowserApp::wait_loaded(std::string const& label, std::string const& url_part, std::chrono::milliseconds limit)
{
    // Json(...).dump() turns `url_part` into a quoted, escaped script string: "/crm" becomes
    // "\"/crm\"".
    auto expression = "location.href.includes(" + Json(url_part).dump() + ") && document.readyState === 'complete'";
    return wait_for_script(label, expression, limit);
}

std::expected<Json, std::string> BrowserApp::evaluate(std::string const& label, std::string const& expression, bool user_gesture, std::chrono::milliseconds limit)
{
    // awaitPromise makes a returned promise settle before the answer comes, and returnByValue
    // returns the value as JSON rather than as a remote object.
    return evaluate_with(label,
        { { "expression", expression }, { "awaitPromise", true }, { "returnByValue", true }, { "userGesture", user_gesture } }, limit);
}

std::expected<Json, std::string> BrowserApp::evaluate_in_world(std::string const& label, std::string const& world,
    std::string const& expression, std::chrono::milliseconds limit)
{
    auto& engine = m_app->engine();
    // The root of the frame tree is the main frame, whose id the isolated world is made for.
    auto const tree = engine.devtools_call(label, "Page.getFrameTree", Json::object(), limit);
    if (!tree)
        return std::unexpected(tree.error().text);
    // A world of that name that is already there is the one the frame gets.
    auto const context = engine.devtools_call(label, "Page.createIsolatedWorld",
        { { "frameId", (*tree)["frameTree"]["frame"]["id"] }, { "worldName", world } }, limit);
    if (!context)
        return std::unexpected(context.error().text);
    return evaluate_with(label,
        { { "expression", expression }, { "contextId", (*context)["executionContextId"] }, { "awaitPromise", true }, { "returnByValue", true } },
        limit);
}

std::expected<Json, std::string> BrowserApp::evaluate_with(std::string const& label, Json params, std::chrono::milliseconds limit)
{
    auto result = m_app->engine().devtools_call(label, "Runtime.evaluate", std::move(params), limit);
    if (!result)
        return std::unexpected(std::move(result.error().text));
    // A thrown value wins (a string as it is, anything else as JSON text), then the exception's
    // description, then the protocol's text, then the word "exception".
    if (result->contains("exceptionDetails")) {
        auto const& details = (*result)["exceptionDetails"];
        if (details.contains("exception") && details["exception"].contains("value"))
            return std::unexpected(details["exception"]["value"].is_string() ? details["exception"]["value"].get<std::string>()
                                                                            : details["exception"]["value"].dump());
        if (details.contains("exception") && details["exception"].contains("description"))
            return std::unexpected(details["exception"]["description"].get<std::string>());
        return std::unexpected(details.value("text", std::string("exception")));
    }
    auto const& value = (*result)["result"];
    // A result without a value, such as undefined, comes back as a null Json.
    return value.contains("value") ? value["value"] : Json();
}

bool BrowserApp::wait_for_script(std::string const& label, std::string const& expression, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    return wait_until(
        [&] {
            // Each try gets the time left before the overall deadline, but never less than 50 ms,
            // so a try near the end still has time to answer; an error counts as not yet true.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto value = evaluate(label, expression, false, std::max(left, 50ms));
            return value && *value == Json(true);
        },
        limit);
}

std::expected<void, std::string> BrowserApp::click(std::string const& label, int x, int y, std::string const& button, int modifiers)
{
    // A press and then a release at the same point, each with a click count of 1; the first
    // failure stops the click.
    for (auto const* type : { "mousePressed", "mouseReleased" }) {
        auto done = m_app->engine().devtools_call(label, "Input.dispatchMouseEvent",
            { { "type", type }, { "x", x }, { "y", y }, { "button", button }, { "clickCount", 1 }, { "modifiers", modifiers } }, kDeadline);
        if (!done)
            return std::unexpected(std::move(done.error().text));
    }
    return {};
}

std::optional<std::uint32_t> BrowserApp::pixel(std::string const& label, int x, int y)
{
    auto const png = m_app->engine().capture_png(label);
    if (!png)
        return std::nullopt;
    // No colour comes when the capture fails, the picture does not decode, or the point lies
    // outside it.
    auto const picture = platform::decode_png(*png);
    if (!picture || x < 0 || y < 0 || x >= picture->width || y >= picture->height)
        return std::nullopt;
    return picture->pixel(x, y);
}

std::expected<void, std::string> press_key(platform::WebViewEngine& engine, std::string const& label, KeyPress const& key)
{
    // A key that types nothing goes down raw, as the keyboard's own events do.
    for (auto const* type : { key.types ? "keyDown" : "rawKeyDown", "keyUp" }) {
        Json params = { { "type", type }, { "key", key.key }, { "modifiers", key.modifiers } };
        if (!key.code.empty())
            params["code"] = key.code;
        if (key.key_code)
            params["windowsVirtualKeyCode"] = key.key_code;
        // Only a key that types sends its character, and only on the key going down.
        if (key.types && std::string_view(type) == "keyDown")
            params["text"] = key.key;
        auto done = engine.devtools_call(label, "Input.dispatchKeyEvent", std::move(params), kDeadline);
        if (!done)
            return std::unexpected(std::move(done.error().text));
    }
    return {};
}

}  // namespace quillmont::testing
