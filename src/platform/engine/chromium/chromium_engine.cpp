#include "platform/engine/chromium/chromium_engine.h"

#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "platform/engine/chromium/browser_process.h"
#include "platform/engine/chromium/cdp_connection.h"
#include "platform/engine/chromium/page_shim.h"
#include "platform/engine/chromium/served_folder.h"
#include "platform/engine/chromium/web_address.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>

namespace quillmont::platform {

namespace {

using cdp::Connection;
using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kCloseLimit = std::chrono::seconds(2);
constexpr auto kCaptureLimit = std::chrono::seconds(15);

char const* permission_setting(PermissionState state)
{
    switch (state) {
    case PermissionState::Granted:
        return "granted";
    case PermissionState::Denied:
        return "denied";
    case PermissionState::Prompt:
        break;
    }
    return "prompt";
}

std::string text_of(Json const& object, char const* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string {};
}

// A decision callback handed to the host: the first answer counts, later ones are ignored.
template<typename Decision>
std::function<void(Decision)> once(std::function<void(Decision)> act)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [done, act = std::move(act)](Decision decision) {
        if (!done->exchange(true))
            act(decision);
    };
}

class ChromiumEngine final : public WebViewEngine {
public:
    ~ChromiumEngine() override { stop(); }

    std::expected<void, std::string> start(EngineHost& host, EngineOptions options) override;
    void stop() override;
    std::expected<void, std::string> create_view(ViewOptions options) override;
    void close_view(std::string const& label) override;
    void navigate(std::string const& label, std::string const& url) override;
    void reload(std::string const& label) override;
    void set_bounds(std::string const& label, Rect bounds) override;
    void set_visible(std::string const& label, bool visible) override;
    void focus(std::string const& label) override;
    void eval(std::string const& label, std::string const& script) override;
    void answer_call(std::string const& label, std::uint64_t call_id, CallAnswer answer) override;
    std::expected<Json, std::string> devtools_call(std::string const& label, std::string const& method, Json params,
        std::chrono::milliseconds limit) override;
    void devtools_send(std::string const& label, std::string const& method, Json params, DevtoolsDone done) override;
    std::uint64_t subscribe_devtools_event(std::string const& label, std::string const& event, DevtoolsEventHandler handler) override;
    void unsubscribe_devtools_event(std::uint64_t id) override;
    std::expected<std::string, std::string> capture_png(std::string const& label) override;

    std::optional<int> process_id() const
    {
        std::lock_guard lock(m_mutex);
        if (m_process.pid <= 0 || m_stopped)
            return std::nullopt;
        return m_process.pid;
    }

private:
    using SessionTask = std::function<void(std::string const& session)>;

    struct View {
        ViewOptions options;
        std::string target_id;
        std::string session;
        bool ready { false };  // set up; queued work has been sent
        std::vector<SessionTask> queued;
        std::map<std::string, std::string> frame_urls;  // frame id -> address
        std::set<std::string> prepared_origins;        // permissions applied
        std::string title;
        bool load_failed { false };
    };
    // A page session or an out-of-process iframe's session, and the view it belongs to.
    struct SessionInfo {
        std::string view;
        std::string target_id;
        bool page { false };
    };
    struct ContextInfo {
        std::string frame_id;
        bool is_default { false };
    };
    struct PendingCall {
        std::string view;
        std::string session;
        int context_id { 0 };
        std::uint64_t page_id { 0 };
    };
    struct Subscription {
        std::string view;
        std::string event;
        DevtoolsEventHandler handler;
    };

    // Reader thread.
    void on_event(Json const& message);
    void on_gone(std::string const& reason);
    void on_browser_event(std::string const& method, Json const& params);
    void on_session_event(std::string const& session, std::string const& method, Json const& params);
    void on_target_created(std::string const& label, std::string const& target_id);
    void claim(std::string const& label, std::string const& target_id, std::string const& session);
    void close_strangers();
    void set_up_session(std::string const& session, ViewOptions const& options, bool page, std::function<void()> then = {});
    void flush(std::string const& label, std::string const& session);
    void on_request_paused(std::string const& session, SessionInfo const& info, Json const& params);
    void respond(std::string const& session, std::string const& request_id, std::string const& url);
    void prepare_origin(std::string const& label, std::string const& origin, std::function<void()> then);
    void on_binding_called(std::string const& session, SessionInfo const& info, Json const& params);
    void on_child_attached(std::string const& parent, SessionInfo const& info, Json const& params);

    // Any thread.
    void with_session(std::string const& label, SessionTask task);
    void open_popup_view(std::string const& opener, std::string const& url);
    Json fetch_patterns() const;
    bool is_internal(cdp::AddressParts const& parts) const { return parts.host == m_internal_host; }

    mutable std::mutex m_mutex;
    std::condition_variable m_view_ready;
    EngineHost* m_host { nullptr };
    EngineOptions m_options;
    std::string m_internal_host;
    std::map<std::string, std::string> m_served;  // origin -> folder
    cdp::BrowserProcess m_process;
    std::unique_ptr<Connection> m_connection;
    std::atomic<bool> m_stopping { false };
    bool m_stopped { false };

    std::string m_binding;
    std::string m_resolver;
    std::string m_shim;

    std::map<std::string, View> m_views;
    std::map<std::string, std::string> m_view_of_target;
    std::map<std::string, SessionInfo> m_sessions;
    std::map<std::pair<std::string, int>, ContextInfo> m_contexts;
    // Page targets attached before the createTarget answer that names them.
    std::map<std::string, std::string> m_unclaimed;        // target -> session
    std::map<std::string, std::string> m_awaiting_attach;  // target -> view label
    int m_creating { 0 };
    std::set<std::string> m_refused_targets;  // pop-ups being closed
    std::map<std::uint64_t, PendingCall> m_calls;
    std::uint64_t m_next_call { 1 };
    std::map<std::uint64_t, Subscription> m_subscriptions;
    std::uint64_t m_next_subscription { 1 };
    std::uint64_t m_next_popup { 1 };
};

// ---- start and stop --------------------------------------------------------------------------

std::expected<void, std::string> ChromiumEngine::start(EngineHost& host, EngineOptions options)
{
    if (m_connection)
        return std::unexpected(std::string("the browser is already started"));
    m_host = &host;
    m_options = std::move(options);
    m_internal_host = cdp::split_address("http://" + m_options.internal_host).host;
    for (auto const& [origin, folder] : m_options.served_folders)
        m_served[cdp::origin_of(origin)] = folder;
    m_binding = "__qm_bridge_" + random_hex(8);
    m_resolver = "__qm_answer_" + random_hex(8);
    m_shim = cdp::page_shim_source(m_binding, m_resolver);

    std::error_code error;
    std::filesystem::create_directories(m_options.profile_dir, error);
    if (error)
        return std::unexpected("cannot create the browser profile folder " + m_options.profile_dir + ": " + error.message());
    if (auto parent = std::filesystem::path(m_options.log_path).parent_path(); !parent.empty())
        std::filesystem::create_directories(parent, error);

    // The internal host and the served origins never go to the network, whatever asks for them
    // (a request the interception misses, a preconnect, a WebSocket): their names do not resolve.
    std::string rules = "MAP " + m_internal_host + " ~NOTFOUND";
    for (auto const& [origin, folder] : m_served)
        rules += ", MAP " + cdp::split_address(origin).host + " ~NOTFOUND";
    std::vector<std::string> args {
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--remote-debugging-pipe",
        "--user-data-dir=" + m_options.profile_dir,
        "--host-resolver-rules=" + rules,
    };
    for (auto const& arg : m_options.browser_args)
        args.push_back(arg);
    args.push_back("about:blank");

    auto log_path = m_options.log_path.empty() ? std::string("/dev/null") : m_options.log_path;
    auto process = cdp::spawn_browser(kChromiumProgram, args, log_path);
    if (!process)
        return std::unexpected(process.error());
    {
        std::lock_guard lock(m_mutex);
        m_process = *process;
    }
    m_connection = std::make_unique<Connection>(process->from_browser, process->to_browser);
    m_connection->start([this](Json const& message) { on_event(message); }, [this](std::string const& reason) { on_gone(reason); });

    auto fail = [&](std::string const& what, std::string const& why) -> std::expected<void, std::string> {
        stop();
        return std::unexpected("the browser did not start (" + what + "): " + why);
    };
    auto version = m_connection->call("Browser.getVersion", Json::object(), {}, kStartLimit);
    if (!version)
        return fail("Browser.getVersion", version.error());
    auto targets = m_connection->call("Target.getTargets", Json::object(), {}, kStartLimit);
    if (!targets)
        return fail("Target.getTargets", targets.error());
    std::vector<std::string> first_pages;
    for (auto const& info : targets->value("targetInfos", Json::array()))
        if (text_of(info, "type") == "page")
            first_pages.push_back(text_of(info, "targetId"));
    {
        // The first tab is not a view: it is closed below, and its attachment is ignored.
        std::lock_guard lock(m_mutex);
        for (auto const& id : first_pages)
            m_view_of_target[id] = {};
    }
    // Titles come with targetInfoChanged; pop-ups are held at birth by the browser-wide
    // auto-attach and their documents stopped by the browser-wide Fetch (see on_browser_event).
    for (auto const& [method, params] : std::vector<std::pair<std::string, Json>> {
             { "Target.setDiscoverTargets", { { "discover", true } } },
             { "Target.setAutoAttach", { { "autoAttach", true }, { "waitForDebuggerOnStart", true }, { "flatten", true } } },
             { "Fetch.enable",
                 { { "patterns",
                     Json::array({ { { "urlPattern", "*" }, { "resourceType", "Document" } },
                         { { "urlPattern", "*" + m_internal_host + "*" } } }) } } },
         }) {
        auto done = m_connection->call(method, params, {}, kStartLimit);
        if (!done)
            return fail(method, done.error());
    }
    for (auto const& id : first_pages)
        m_connection->send("Target.closeTarget", { { "targetId", id } });
    return {};
}

void ChromiumEngine::stop()
{
    if (!m_connection || m_stopping.exchange(true))
        return;
    if (m_connection->alive())
        (void)m_connection->call("Browser.close", Json::object(), {}, kCloseLimit);
    int pid;
    {
        std::lock_guard lock(m_mutex);
        pid = m_process.pid;
    }
    if (pid > 0) {
        if (!cdp::wait_for_exit(pid, kCloseLimit))
            cdp::kill_process_group(pid);
        else
            cdp::kill_process_group(pid);  // helpers left in the group
    }
    m_connection->close();
    std::lock_guard lock(m_mutex);
    m_stopped = true;
}

void ChromiumEngine::on_gone(std::string const& reason)
{
    {
        std::lock_guard lock(m_mutex);
        for (auto& [label, view] : m_views)
            view.ready = false;
    }
    m_view_ready.notify_all();
    if (!m_stopping.load() && m_host)
        m_host->engine_gone(reason);
}

// ---- views -------------------------------------------------------------------------------------

std::expected<void, std::string> ChromiumEngine::create_view(ViewOptions options)
{
    if (!m_connection || !m_connection->alive())
        return std::unexpected(std::string("the browser is not running"));
    auto const label = options.label;
    auto const url = options.url;
    {
        std::lock_guard lock(m_mutex);
        if (m_views.contains(label))
            return std::unexpected("a view with the label `" + label + "` already exists");
        View view;
        view.options = std::move(options);
        if (!url.empty())
            view.queued.push_back([this, url](std::string const& session) {
                m_connection->send("Page.navigate", { { "url", url } }, session);
            });
        m_views.emplace(label, std::move(view));
        ++m_creating;
    }
    // Each view is its own window, so each is visible and never throttled as a background tab.
    m_connection->send("Target.createTarget", { { "url", "about:blank" }, { "newWindow", true } }, {},
        [this, label](std::expected<Json, std::string> created) {
            if (!created) {
                std::fprintf(stderr, "quillmont: cannot open view %s: %s\n", label.c_str(), created.error().c_str());
                std::lock_guard lock(m_mutex);
                --m_creating;
                return;
            }
            on_target_created(label, text_of(*created, "targetId"));
        });
    return {};
}

void ChromiumEngine::on_target_created(std::string const& label, std::string const& target_id)
{
    std::string session;
    {
        std::lock_guard lock(m_mutex);
        --m_creating;
        if (auto it = m_unclaimed.find(target_id); it != m_unclaimed.end()) {
            session = it->second;
            m_unclaimed.erase(it);
        } else {
            m_awaiting_attach[target_id] = label;
        }
    }
    if (!session.empty())
        claim(label, target_id, session);
    close_strangers();
}

void ChromiumEngine::claim(std::string const& label, std::string const& target_id, std::string const& session)
{
    ViewOptions options;
    bool closed = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_views.find(label);
        closed = it == m_views.end();
        if (!closed) {
            it->second.target_id = target_id;
            it->second.session = session;
            m_view_of_target[target_id] = label;
            m_sessions[session] = { label, target_id, true };
            options = it->second.options;
        }
    }
    if (closed) {
        m_connection->send("Target.closeTarget", { { "targetId", target_id } });
        return;
    }
    set_up_session(session, options, true, [this, label, session] { flush(label, session); });
}

// Page targets nobody asked for (a pop-up opened without an opener) are closed once every
// createTarget has been answered: only then is it sure that they are not views.
void ChromiumEngine::close_strangers()
{
    std::vector<std::string> strangers;
    {
        std::lock_guard lock(m_mutex);
        if (m_creating > 0)
            return;
        for (auto const& [target, session] : m_unclaimed) {
            strangers.push_back(target);
            m_refused_targets.insert(target);
        }
        m_unclaimed.clear();
    }
    for (auto const& target : strangers)
        m_connection->send("Target.closeTarget", { { "targetId", target } });
}

Json ChromiumEngine::fetch_patterns() const
{
    Json patterns = Json::array({
        { { "urlPattern", "*" }, { "resourceType", "Document" } },
        { { "urlPattern", "*" + m_internal_host + "*" } },
    });
    for (auto const& [origin, folder] : m_served)
        patterns.push_back({ { "urlPattern", origin + "/*" } });
    return patterns;
}

// Everything a page or iframe session needs before its first document: commands of one session
// are handled in order, so they are all sent at once and the target resumes last.
void ChromiumEngine::set_up_session(std::string const& session, ViewOptions const& options, bool page, std::function<void()> then)
{
    auto& c = *m_connection;
    c.send("Page.enable", Json::object(), session);
    if (options.command_bridge) {
        c.send("Runtime.addBinding", { { "name", m_binding } }, session);
        c.send("Page.addScriptToEvaluateOnNewDocument", { { "source", m_shim } }, session);
    }
    for (auto const& script : options.init_scripts)
        c.send("Page.addScriptToEvaluateOnNewDocument", { { "source", script } }, session);
    c.send("Fetch.enable", { { "patterns", fetch_patterns() } }, session);
    c.send("Target.setAutoAttach", { { "autoAttach", true }, { "waitForDebuggerOnStart", true }, { "flatten", true } }, session);
    if (page) {
        c.send("Inspector.enable", Json::object(), session);
        if (options.bounds.width > 0 && options.bounds.height > 0)
            c.send("Emulation.setDeviceMetricsOverride",
                { { "width", options.bounds.width }, { "height", options.bounds.height }, { "deviceScaleFactor", 1 },
                    { "mobile", false } },
                session);
    }
    if (!options.user_agent.empty())
        c.send("Emulation.setUserAgentOverride", { { "userAgent", options.user_agent } }, session);
    c.send("Runtime.enable", Json::object(), session);
    // The first navigation waits for this answer: an init script registered but not yet in
    // force in the renderer was seen to miss the first document.
    c.send("Runtime.runIfWaitingForDebugger", Json::object(), session, [then = std::move(then)](auto) {
        if (then)
            then();
    });
}

void ChromiumEngine::flush(std::string const& label, std::string const& session)
{
    for (;;) {
        std::vector<SessionTask> tasks;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_views.find(label);
            if (it == m_views.end())
                return;
            if (it->second.queued.empty()) {
                it->second.ready = true;
                break;
            }
            tasks.swap(it->second.queued);
        }
        for (auto& task : tasks)
            task(session);
    }
    m_view_ready.notify_all();
}

void ChromiumEngine::with_session(std::string const& label, SessionTask task)
{
    std::string session;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_views.find(label);
        if (it == m_views.end())
            return;
        if (!it->second.ready) {
            it->second.queued.push_back(std::move(task));
            return;
        }
        session = it->second.session;
    }
    task(session);
}

void ChromiumEngine::close_view(std::string const& label)
{
    std::string target;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_views.find(label);
        if (it == m_views.end())
            return;
        target = it->second.target_id;
        m_views.erase(it);
        std::erase_if(m_calls, [&](auto const& entry) { return entry.second.view == label; });
        std::erase_if(m_subscriptions, [&](auto const& entry) { return entry.second.view == label; });
    }
    // A view still being created is closed when its target is claimed.
    if (!target.empty() && m_connection)
        m_connection->send("Target.closeTarget", { { "targetId", target } });
}

void ChromiumEngine::navigate(std::string const& label, std::string const& url)
{
    with_session(label, [this, url](std::string const& session) { m_connection->send("Page.navigate", { { "url", url } }, session); });
}

void ChromiumEngine::reload(std::string const& label)
{
    with_session(label, [this](std::string const& session) { m_connection->send("Page.reload", Json::object(), session); });
}

void ChromiumEngine::set_bounds(std::string const& label, Rect bounds)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_views.find(label);
        if (it == m_views.end())
            return;
        it->second.options.bounds = bounds;
    }
    if (bounds.width <= 0 || bounds.height <= 0)
        return;
    with_session(label, [this, bounds](std::string const& session) {
        m_connection->send("Emulation.setDeviceMetricsOverride",
            { { "width", bounds.width }, { "height", bounds.height }, { "deviceScaleFactor", 1 }, { "mobile", false } }, session);
    });
}

// Headless views have no screen: visibility and focus stay in the model. Focus emulation
// (Emulation.setFocusEmulationEnabled) is left off: with this Chromium, sending it to a new page
// made about one renderer in three crash with SIGSEGV on its first navigation.
void ChromiumEngine::set_visible(std::string const& label, bool visible)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_views.find(label); it != m_views.end())
        it->second.options.visible = visible;
}

void ChromiumEngine::focus(std::string const&) { }

void ChromiumEngine::eval(std::string const& label, std::string const& script)
{
    with_session(label, [this, script](std::string const& session) {
        m_connection->send("Runtime.evaluate", { { "expression", script }, { "silent", true } }, session);
    });
}

void ChromiumEngine::open_popup_view(std::string const& opener, std::string const& url)
{
    Rect bounds;
    std::string label;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_views.find(opener); it != m_views.end())
            bounds = it->second.options.bounds;
        label = "popup-" + std::to_string(m_next_popup++);
    }
    ViewOptions options;
    options.label = label;
    options.url = url;
    options.bounds = bounds;
    options.visible = true;
    options.command_bridge = false;
    auto created = create_view(std::move(options));
    if (!created)
        std::fprintf(stderr, "quillmont: cannot open a pop-up for %s: %s\n", opener.c_str(), created.error().c_str());
}

// ---- DevTools pass-through ---------------------------------------------------------------------

std::expected<Json, std::string> ChromiumEngine::devtools_call(
    std::string const& label, std::string const& method, Json params, std::chrono::milliseconds limit)
{
    if (!m_connection)
        return std::unexpected(std::string("the browser is not running"));
    auto const deadline = Clock::now() + limit;
    std::string session;
    {
        std::unique_lock lock(m_mutex);
        bool ready = m_view_ready.wait_until(lock, deadline, [&] {
            auto it = m_views.find(label);
            return it == m_views.end() || it->second.ready || !m_connection->alive();
        });
        auto it = m_views.find(label);
        if (it == m_views.end())
            return std::unexpected("no view with the label `" + label + "`");
        if (!m_connection->alive())
            return std::unexpected(std::string("the browser is gone"));
        if (!ready)
            return std::unexpected("the view `" + label + "` did not open in time");
        session = it->second.session;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return m_connection->call(method, std::move(params), session, std::max(left, std::chrono::milliseconds(1)));
}

void ChromiumEngine::devtools_send(std::string const& label, std::string const& method, Json params, DevtoolsDone done)
{
    if (!m_connection) {
        done(std::unexpected(std::string("the browser is not running")));
        return;
    }
    // A view closed before its page existed drops the task, and with it `done`, unrun.
    with_session(label, [this, method, params = std::move(params), done = std::move(done)](std::string const& session) mutable {
        m_connection->send(method, std::move(params), session, [done = std::move(done)](std::expected<Json, std::string> answer) {
            if (answer)
                done(cdp::dump_json(*answer));
            else
                done(std::unexpected(answer.error()));
        });
    });
}

std::uint64_t ChromiumEngine::subscribe_devtools_event(std::string const& label, std::string const& event, DevtoolsEventHandler handler)
{
    std::lock_guard lock(m_mutex);
    auto id = m_next_subscription++;
    m_subscriptions[id] = { label, event, std::move(handler) };
    return id;
}

void ChromiumEngine::unsubscribe_devtools_event(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    m_subscriptions.erase(id);
}

std::expected<std::string, std::string> ChromiumEngine::capture_png(std::string const& label)
{
    auto shot = devtools_call(label, "Page.captureScreenshot", { { "format", "png" } }, kCaptureLimit);
    if (!shot)
        return std::unexpected(shot.error());
    return base64_decode(text_of(*shot, "data"));
}

// ---- the command bridge ------------------------------------------------------------------------

void ChromiumEngine::on_binding_called(std::string const& session, SessionInfo const& info, Json const& params)
{
    if (text_of(params, "name") != m_binding)
        return;
    auto payload = cdp::parse_message(text_of(params, "payload"));
    if (!payload || !payload->is_object() || !(*payload)["n"].is_string() || !(*payload)["i"].is_number_unsigned())
        return;  // not the shim's: the page called the binding itself
    int const context_id = params.value("executionContextId", 0);
    EngineCall call;
    call.view = info.view;
    call.name = (*payload)["n"].get<std::string>();
    {
        std::lock_guard lock(m_mutex);
        auto view = m_views.find(info.view);
        if (view == m_views.end())
            return;
        // The caller is what the session and the context say, never what the payload claims.
        auto context = m_contexts.find({ session, context_id });
        if (context != m_contexts.end()) {
            auto const& frame_id = context->second.frame_id;
            call.main_frame = info.page && frame_id == info.target_id;
            call.main_world = context->second.is_default;
            if (auto url = view->second.frame_urls.find(frame_id); url != view->second.frame_urls.end())
                call.frame_url = url->second;
        } else {
            call.main_frame = false;
            call.main_world = false;
        }
        call.call_id = m_next_call++;
        m_calls[call.call_id] = { info.view, session, context_id, (*payload)["i"].get<std::uint64_t>() };
    }
    if (payload->contains("b")) {
        RawBody raw;
        auto bytes = base64_decode((*payload)["b"].is_string() ? (*payload)["b"].get<std::string>() : std::string("!"));
        if (!bytes) {
            answer_call(info.view, call.call_id, CallError { "the call's bytes could not be read" });
            return;
        }
        raw.bytes = std::move(*bytes);
        if (auto headers = payload->find("h"); headers != payload->end() && headers->is_object())
            for (auto const& [key, value] : headers->items())
                if (value.is_string()) {
                    std::string name = key;
                    for (auto& c : name)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    raw.headers[name] = value.get<std::string>();
                }
        call.body = std::move(raw);
    } else {
        call.body = payload->contains("a") ? (*payload)["a"] : Json::object();
    }
    m_host->command_call(std::move(call));
}

void ChromiumEngine::answer_call(std::string const& label, std::uint64_t call_id, CallAnswer answer)
{
    PendingCall pending;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_calls.find(call_id);
        if (it == m_calls.end() || it->second.view != label)
            return;  // answered already, or its view is gone
        pending = std::move(it->second);
        m_calls.erase(it);
    }
    std::string kind;
    std::string value;
    if (auto const* json = std::get_if<Json>(&answer)) {
        kind = "0";
        value = cdp::dump_json(*json);
    } else if (auto const* bytes = std::get_if<CallBytes>(&answer)) {
        kind = "1";
        value = "\"" + base64_encode(bytes->bytes) + "\"";
    } else {
        kind = "2";
        value = cdp::dump_json(Json(std::get<CallError>(answer).text));
    }
    // The answer is data: a JSON literal as an argument, evaluated in the calling document only.
    std::string expression = m_resolver + "(" + std::to_string(pending.page_id) + "," + kind + "," + value + ")";
    if (m_connection)
        m_connection->send("Runtime.evaluate", { { "expression", std::move(expression) }, { "contextId", pending.context_id }, { "silent", true } },
            pending.session);
}

// ---- events ------------------------------------------------------------------------------------

void ChromiumEngine::on_event(Json const& message)
{
    auto const method = text_of(message, "method");
    auto const session = text_of(message, "sessionId");
    static Json const kEmpty = Json::object();
    auto params_it = message.find("params");
    Json const& params = params_it != message.end() && params_it->is_object() ? *params_it : kEmpty;
    if (session.empty())
        on_browser_event(method, params);
    else
        on_session_event(session, method, params);
}

void ChromiumEngine::on_browser_event(std::string const& method, Json const& params)
{
    auto& c = *m_connection;
    if (method == "Target.attachedToTarget") {
        auto const session = text_of(params, "sessionId");
        auto const& info = params.value("targetInfo", Json::object());
        auto const target = text_of(info, "targetId");
        if (text_of(info, "type") != "page") {
            // Browser UI, service workers: not ours to hold.
            c.send("Runtime.runIfWaitingForDebugger", Json::object(), session);
            c.send("Target.detachFromTarget", { { "sessionId", session } });
            return;
        }
        std::string label;
        bool ours = false;
        bool stranger = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_view_of_target.contains(target))
                return;  // the first tab, closed at start
            if (auto it = m_awaiting_attach.find(target); it != m_awaiting_attach.end()) {
                label = it->second;
                m_awaiting_attach.erase(it);
                ours = true;
            } else if (!text_of(info, "openerId").empty() || m_creating == 0) {
                stranger = true;
                m_refused_targets.insert(target);
            } else {
                m_unclaimed[target] = session;
            }
        }
        if (ours) {
            claim(label, target, session);
        } else if (stranger) {
            // A pop-up: let it run so its opener's window.open returns, stop its document in the
            // browser-wide Fetch below, and close it. The opener reported it with Page.windowOpen.
            c.send("Runtime.runIfWaitingForDebugger", Json::object(), session, [this, target](auto) {
                m_connection->send("Target.closeTarget", { { "targetId", target } });
            });
        }
        return;
    }
    if (method == "Fetch.requestPaused") {
        // Requests come here after a view's own Fetch let them go on (fulfilled ones never do), and
        // from targets that are no view: a refused pop-up's document and strays for the internal
        // host must not reach the network.
        auto const request_id = text_of(params, "requestId");
        auto const url = text_of(params.value("request", Json::object()), "url");
        bool refused;
        {
            std::lock_guard lock(m_mutex);
            refused = m_refused_targets.contains(text_of(params, "frameId"));
        }
        if (refused || is_internal(cdp::split_address(url)))
            c.send("Fetch.failRequest", { { "requestId", request_id }, { "errorReason", "Aborted" } });
        else
            c.send("Fetch.continueRequest", { { "requestId", request_id } });
        return;
    }
    if (method == "Target.targetInfoChanged") {
        auto const& info = params.value("targetInfo", Json::object());
        auto const title = text_of(info, "title");
        std::string label;
        {
            std::lock_guard lock(m_mutex);
            auto target = m_view_of_target.find(text_of(info, "targetId"));
            if (target == m_view_of_target.end() || target->second.empty())
                return;
            auto view = m_views.find(target->second);
            if (view == m_views.end() || view->second.title == title)
                return;
            view->second.title = title;
            label = view->first;
        }
        m_host->title_changed(label, title);
        return;
    }
    if (method == "Target.detachedFromTarget") {
        std::lock_guard lock(m_mutex);
        auto const session = text_of(params, "sessionId");
        m_sessions.erase(session);
        std::erase_if(m_contexts, [&](auto const& entry) { return entry.first.first == session; });
        return;
    }
    if (method == "Target.targetDestroyed") {
        std::lock_guard lock(m_mutex);
        m_refused_targets.erase(text_of(params, "targetId"));
        auto target = m_view_of_target.find(text_of(params, "targetId"));
        if (target != m_view_of_target.end() && !m_views.contains(target->second))
            m_view_of_target.erase(target);
    }
}

void ChromiumEngine::on_session_event(std::string const& session, std::string const& method, Json const& params)
{
    SessionInfo info;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(session);
        if (it == m_sessions.end())
            return;
        info = it->second;
    }
    auto const& label = info.view;
    auto& c = *m_connection;

    if (method == "Fetch.requestPaused") {
        on_request_paused(session, info, params);
    } else if (method == "Runtime.bindingCalled") {
        on_binding_called(session, info, params);
    } else if (method == "Runtime.executionContextCreated") {
        auto const& context = params.value("context", Json::object());
        auto const& aux = context.value("auxData", Json::object());
        std::lock_guard lock(m_mutex);
        m_contexts[{ session, context.value("id", 0) }] = { text_of(aux, "frameId"), aux.value("isDefault", false) };
    } else if (method == "Runtime.executionContextDestroyed") {
        std::lock_guard lock(m_mutex);
        m_contexts.erase({ session, params.value("executionContextId", 0) });
    } else if (method == "Runtime.executionContextsCleared") {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_contexts, [&](auto const& entry) { return entry.first.first == session; });
    } else if (method == "Page.frameNavigated") {
        auto const& frame = params.value("frame", Json::object());
        auto const id = text_of(frame, "id");
        auto const url = text_of(frame, "url") + text_of(frame, "urlFragment");
        auto const unreachable = text_of(frame, "unreachableUrl");
        bool const main = info.page && id == info.target_id;
        {
            std::lock_guard lock(m_mutex);
            auto view = m_views.find(label);
            if (view == m_views.end())
                return;
            view->second.frame_urls[id] = url;
            if (main)
                view->second.load_failed = !unreachable.empty();
        }
        if (main)
            m_host->url_changed(label, unreachable.empty() ? url : unreachable);
    } else if (method == "Page.navigatedWithinDocument") {
        auto const id = text_of(params, "frameId");
        auto const url = text_of(params, "url");
        {
            std::lock_guard lock(m_mutex);
            auto view = m_views.find(label);
            if (view == m_views.end())
                return;
            view->second.frame_urls[id] = url;
        }
        if (info.page && id == info.target_id)
            m_host->url_changed(label, url);
    } else if (method == "Page.frameDetached") {
        std::lock_guard lock(m_mutex);
        if (auto view = m_views.find(label); view != m_views.end())
            view->second.frame_urls.erase(text_of(params, "frameId"));
    } else if (method == "Page.loadEventFired") {
        if (!info.page)
            return;
        bool failed;
        {
            std::lock_guard lock(m_mutex);
            auto view = m_views.find(label);
            if (view == m_views.end())
                return;
            failed = view->second.load_failed;
        }
        m_host->load_finished(label, !failed);
    } else if (method == "Page.windowOpen") {
        NewWindowRequest request { label, text_of(params, "url"), params.value("userGesture", false) };
        request.main_frame = info.page;
        // window.open's features, as the page gave them: a width or height asks for a sized pop-up.
        if (auto features = params.find("windowFeatures"); features != params.end() && features->is_array())
            for (auto const& feature : *features)
                if (feature.is_string()) {
                    auto const text = feature.get<std::string>();
                    request.sized = request.sized || text.starts_with("width=") || text.starts_with("height=")
                        || text.starts_with("innerWidth=") || text.starts_with("innerHeight=");
                }
        auto url = request.url;
        m_host->new_window_requested(std::move(request), once<NewWindowDecision>([this, label, url](NewWindowDecision decision) {
            if (decision == NewWindowDecision::Allow)
                open_popup_view(label, url);
        }));
    } else if (method == "Page.frameRequestedNavigation") {
        auto const url = text_of(params, "url");
        if (!cdp::is_web_scheme(cdp::split_address(url).scheme))
            m_host->navigation_starting({ label, url, NavigationKind::OtherScheme, false, false,
                                            info.page && text_of(params, "frameId") == info.target_id },
                [](NavigationDecision) { });
    } else if (method == "Inspector.targetCrashed") {
        if (info.page)
            m_host->view_crashed(label);
    } else if (method == "Target.attachedToTarget") {
        on_child_attached(session, info, params);
    } else if (method == "Target.detachedFromTarget") {
        auto const child = text_of(params, "sessionId");
        std::lock_guard lock(m_mutex);
        m_sessions.erase(child);
        std::erase_if(m_contexts, [&](auto const& entry) { return entry.first.first == child; });
    }
    (void)c;

    if (!info.page)
        return;
    std::vector<DevtoolsEventHandler> handlers;
    {
        std::lock_guard lock(m_mutex);
        for (auto const& [id, subscription] : m_subscriptions)
            if (subscription.view == label && subscription.event == method)
                handlers.push_back(subscription.handler);
    }
    for (auto const& handler : handlers)
        handler(params);
}

// An out-of-process iframe: its own session, set up like a page so that its calls arrive (and
// are refused as coming from a frame) and its requests for the internal host are answered here.
void ChromiumEngine::on_child_attached(std::string const&, SessionInfo const& parent, Json const& params)
{
    auto const child = text_of(params, "sessionId");
    auto const& target_info = params.value("targetInfo", Json::object());
    if (text_of(target_info, "type") != "iframe") {
        m_connection->send("Runtime.runIfWaitingForDebugger", Json::object(), child);
        return;
    }
    ViewOptions options;
    {
        std::lock_guard lock(m_mutex);
        auto view = m_views.find(parent.view);
        if (view == m_views.end())
            return;
        options = view->second.options;
        m_sessions[child] = { parent.view, text_of(target_info, "targetId"), false };
    }
    set_up_session(child, options, false);
}

// ---- requests ----------------------------------------------------------------------------------

void ChromiumEngine::on_request_paused(std::string const& session, SessionInfo const& info, Json const& params)
{
    auto const request_id = text_of(params, "requestId");
    auto const url = text_of(params.value("request", Json::object()), "url");
    if (text_of(params, "resourceType") != "Document") {
        respond(session, request_id, url);
        return;
    }
    auto const origin = cdp::origin_of(url);
    auto const label = info.view;
    if (!info.page || text_of(params, "frameId") != info.target_id) {
        prepare_origin(label, origin, [this, session, request_id, url] { respond(session, request_id, url); });
        return;
    }
    NavigationRequest request { label, url, NavigationKind::Document, false, params.contains("redirectedRequestId") };
    m_host->navigation_starting(std::move(request),
        once<NavigationDecision>([this, session, request_id, url, origin, label](NavigationDecision decision) {
            if (decision == NavigationDecision::Cancel) {
                // "Aborted" keeps the current document and its script state.
                m_connection->send("Fetch.failRequest", { { "requestId", request_id }, { "errorReason", "Aborted" } }, session);
                return;
            }
            prepare_origin(label, origin, [this, session, request_id, url] { respond(session, request_id, url); });
        }));
}

void ChromiumEngine::respond(std::string const& session, std::string const& request_id, std::string const& url)
{
    auto const parts = cdp::split_address(url);
    std::optional<ServedResponse> response;
    if (is_internal(parts)) {
        response = m_host->serve_internal(parts.path);
    } else if (auto folder = m_served.find(cdp::origin_of(url)); folder != m_served.end()) {
        response = cdp::serve_from_folder(folder->second, parts.path);
    }
    if (!response) {
        m_connection->send("Fetch.continueRequest", { { "requestId", request_id } }, session);
        return;
    }
    Json headers = Json::array();
    bool has_type = false;
    for (auto const& [name, value] : response->headers) {
        headers.push_back({ { "name", name }, { "value", value } });
        has_type = has_type || name == "Content-Type" || name == "content-type";
    }
    if (!has_type && !response->content_type.empty())
        headers.push_back({ { "name", "Content-Type" }, { "value", response->content_type } });
    m_connection->send("Fetch.fulfillRequest",
        { { "requestId", request_id }, { "responseCode", response->status }, { "responseHeaders", std::move(headers) },
            { "body", base64_encode(response->body) } },
        session);
}

// Permissions are set per origin before the first document of that origin loads in the view:
// there is no event for a page asking, and headless Chromium denies prompts.
void ChromiumEngine::prepare_origin(std::string const& label, std::string const& origin, std::function<void()> then)
{
    auto const scheme = cdp::split_address(origin).scheme;
    if (origin.empty() || (scheme != "http" && scheme != "https")) {
        then();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        auto view = m_views.find(label);
        if (view == m_views.end() || !view->second.prepared_origins.insert(origin).second) {
            then();
            return;
        }
    }
    auto policy = m_host->permissions_for(label, origin);
    if (policy.empty()) {
        then();
        return;
    }
    auto left = std::make_shared<std::atomic<std::size_t>>(policy.size());
    auto shared_then = std::make_shared<std::function<void()>>(std::move(then));
    for (auto const& [name, state] : policy)
        // One setPermission per item: grantPermissions would replace the origin's whole set.
        m_connection->send("Browser.setPermission",
            { { "permission", { { "name", name } } }, { "setting", permission_setting(state) }, { "origin", origin } }, {},
            [left, shared_then](auto) {
                if (left->fetch_sub(1) == 1)
                    (*shared_then)();
            });
}

}  // namespace

std::unique_ptr<WebViewEngine> make_chromium_engine() { return std::make_unique<ChromiumEngine>(); }

std::optional<int> browser_process_id_for_testing(WebViewEngine& engine)
{
    auto* chromium = dynamic_cast<ChromiumEngine*>(&engine);
    return chromium ? chromium->process_id() : std::nullopt;
}

}  // namespace quillmont::platform
