#include "platform/engine/chromium/capture_extension.h"
#include "platform/engine/chromium/devtools_methods.h"
#include "platform/engine/chromium/engine_internal.h"
#include "platform/engine/chromium/page_shim.h"
#include "platform/log.h"

#include <algorithm>
#include <cstdio>

namespace quillmont::platform::cdp {

std::expected<void, std::string> ChromiumEngine::create_view(ViewOptions options)
{
    return add_view(std::move(options), {});
}

std::expected<void, std::string> ChromiumEngine::add_view(ViewOptions options, std::string const& popup_of)
{
    if (!m_connection || !m_connection->alive())
        return std::unexpected(std::string("the browser is not running"));
    auto const label = options.label;
    auto const url = options.url;
    std::optional<FirstPage> first_page;
    {
        std::lock_guard lock(m_mutex);
        if (m_views.contains(label))
            return std::unexpected("a view with the label `" + label + "` already exists");
        View view;
        view.options = std::move(options);
        view.popup = !popup_of.empty();
        view.opener = popup_of;
        if (!url.empty())
            view.queued.push_back([this, url](std::string const& session) {
                m_connection->send(kPageNavigate, { { "url", url } }, session);
            });
        m_views.emplace(label, std::move(view));
        if (m_first_page && m_first_page->label.empty()) {
            m_first_page->label = label;
            first_page = *m_first_page;
            if (!first_page->session.empty())
                m_first_page.reset();
        } else {
            ++m_creating;
        }
    }
    trace_view(label, "asked for");
    if (first_page) {
        // The browser's own first page, alone in its window as every view is: no target to wait for.
        trace_view(label, "takes the first page");
        if (!first_page->session.empty())
            claim(label, first_page->target_id, first_page->session);
        return {};
    }
    // Each view is its own window, so each is visible and never throttled as a background tab.
    m_connection->send(kTargetCreateTarget, { { "url", "about:blank" }, { "newWindow", true } }, {},
        [this, label](std::expected<Json, std::string> created) {
            if (!created) {
                log("cannot open view " + label + ": " + created.error());
                {
                    // A view without a page can never be used: it goes, and a pop-up's place with it.
                    std::lock_guard lock(m_mutex);
                    --m_creating;
                    m_views.erase(label);
                }
                m_view_ready.notify_all();
                return;
            }
            trace_view(label, "target created");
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
        m_connection->send(kTargetCloseTarget, { { "targetId", target_id } });
        return;
    }
    trace_view(label, "attached");
    // The permissions of the first page's origin are set beside the session's set-up, not after
    // the page asks for its document: the first navigation waits for both.
    auto left = std::make_shared<std::atomic<int>>(2);
    auto ready = [this, label, session, left] {
        if (left->fetch_sub(1) != 1)
            return;
        trace_view(label, "set up");
        flush(label, session);
    };
    set_up_session(session, options, true, [label, ready] {
        trace_view(label, "session set up");
        ready();
    });
    prepare_origin(label, cdp::origin_of(options.url), [label, ready] {
        trace_view(label, "first origin's permissions set");
        ready();
    });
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
        m_connection->send(kTargetCloseTarget, { { "targetId", target } });
}

// Everything a page or iframe session needs before its first document: commands of one session
// are handled in order, so they are all sent at once and the target resumes last.
void ChromiumEngine::set_up_session(std::string const& session, ViewOptions const& options, bool page, std::function<void()> then,
    std::vector<std::pair<std::string, Json>> const& frame_setup)
{
    auto& c = *m_connection;
    c.send(kPageEnable, Json::object(), session);
    // Every document of every frame gets the witness of the person's input before its own scripts.
    c.send(kRuntimeAddBinding, { { "name", m_person_binding }, { "executionContextName", m_person_world } }, session);
    c.send(kPageAddScriptToEvaluateOnNewDocument, { { "source", m_person_script }, { "worldName", m_person_world } }, session);
    if (options.command_bridge) {
        c.send(kRuntimeAddBinding, { { "name", m_binding }, { "executionContextName", kBridgeWorld } }, session);
        c.send(kPageAddScriptToEvaluateOnNewDocument, { { "source", m_shim } }, session);
        c.send(kPageAddScriptToEvaluateOnNewDocument,
            { { "source", options.sends_pictures ? m_picture_relay : m_relay }, { "worldName", kBridgeWorld } }, session);
    }
    for (auto const& script : options.init_scripts)
        c.send(kPageAddScriptToEvaluateOnNewDocument, { { "source", script } }, session);
    for (auto const& [method, params] : frame_setup)
        c.send(method, params, session);
    c.send(kFetchEnable, { { "patterns", fetch_patterns() } }, session);
    c.send(kTargetSetAutoAttach, { { "autoAttach", true }, { "waitForDebuggerOnStart", true }, { "flatten", true } }, session);
    if (page) {
        c.send(kInspectorEnable, Json::object(), session);
        if (options.bounds.width > 0 && options.bounds.height > 0)
            c.send(kEmulationSetDeviceMetricsOverride,
                { { "width", options.bounds.width }, { "height", options.bounds.height }, { "deviceScaleFactor", 1 },
                    { "mobile", false } },
                session);
    }
    if (!options.user_agent.empty())
        c.send(kEmulationSetUserAgentOverride, { { "userAgent", options.user_agent } }, session);
    c.send(kRuntimeEnable, Json::object(), session);
    // The first navigation waits for this answer: an init script registered but not yet in
    // force in the renderer was seen to miss the first document.
    c.send(kRuntimeRunIfWaitingForDebugger, Json::object(), session, [then = std::move(then)](auto) {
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
    std::vector<std::string> targets;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_views.find(label);
        if (it == m_views.end())
            return;
        // Its pop-ups go with it.
        std::vector<std::string> labels { label };
        for (auto const& [other, view] : m_views)
            if (view.popup && view.opener == label)
                labels.push_back(other);
        for (auto const& gone : labels) {
            auto view = m_views.find(gone);
            targets.push_back(view->second.target_id);
            m_views.erase(view);
            std::erase_if(m_calls, [&](auto const& entry) { return entry.second.view == gone; });
            m_subscriptions.remove_view(gone);
        }
    }
    // A view still being created is closed when its target is claimed.
    for (auto const& target : targets)
        if (!target.empty() && m_connection)
            m_connection->send(kTargetCloseTarget, { { "targetId", target } });
}

void ChromiumEngine::navigate(std::string const& label, std::string const& url)
{
    with_session(label, [this, url](std::string const& session) { m_connection->send(kPageNavigate, { { "url", url } }, session); });
}

void ChromiumEngine::reload(std::string const& label)
{
    with_session(label, [this](std::string const& session) { m_connection->send(kPageReload, Json::object(), session); });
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
        m_connection->send(kEmulationSetDeviceMetricsOverride,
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
        m_connection->send(kRuntimeEvaluate, { { "expression", script }, { "silent", true } }, session);
    });
}

void ChromiumEngine::open_popup_view(std::string const& opener, std::string const& url)
{
    Rect bounds;
    std::string label;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_views.find(opener);
        if (it == m_views.end())
            return;
        bounds = it->second.options.bounds;
        auto const open = std::count_if(m_views.begin(), m_views.end(), [&](auto const& entry) { return entry.second.popup && entry.second.opener == opener; });
        if (static_cast<std::size_t>(open) >= kMaxPopupsPerView) {
            log(opener + " already has " + std::to_string(kMaxPopupsPerView) + " pop-ups open; no more");
            return;
        }
        label = "popup-" + std::to_string(m_next_popup++);
    }
    ViewOptions options;
    options.label = label;
    options.url = url;
    options.bounds = bounds;
    options.visible = true;
    options.command_bridge = false;
    auto created = add_view(std::move(options), opener);
    if (!created)
        log("cannot open a pop-up for " + opener + ": " + created.error());
}

// An out-of-process iframe: its own session, set up like a page so that its calls arrive (and
// are refused as coming from a frame) and its requests for the internal host are answered here.
void ChromiumEngine::on_child_attached(SessionInfo const& parent, Json const& params)
{
    auto const child = text_of(params, "sessionId");
    auto const& target_info = params.value("targetInfo", Json::object());
    if (text_of(target_info, "type") != "iframe") {
        m_connection->send(kRuntimeRunIfWaitingForDebugger, Json::object(), child);
        return;
    }
    ViewOptions options;
    std::vector<std::pair<std::string, Json>> frame_setup;
    {
        std::lock_guard lock(m_mutex);
        auto view = m_views.find(parent.view);
        if (view == m_views.end())
            return;
        options = view->second.options;
        frame_setup = view->second.frame_setup;
        m_sessions[child] = { parent.view, text_of(target_info, "targetId"), false };
    }
    set_up_session(child, options, false, {}, frame_setup);
}

void ChromiumEngine::share_with_frames(std::string const& label, std::string const& method, Json const& params)
{
    bool const script = method == kPageAddScriptToEvaluateOnNewDocument;
    if (!script && method != kRuntimeAddBinding)
        return;
    auto const world = text_of(params, script ? "worldName" : "executionContextName");
    if (world.empty())
        return;
    std::vector<std::string> frames;
    {
        std::lock_guard lock(m_mutex);
        auto view = m_views.find(label);
        if (view == m_views.end() || std::ranges::find(view->second.options.frame_worlds, world) == view->second.options.frame_worlds.end())
            return;
        view->second.frame_setup.emplace_back(method, params);
        if (!script)
            view->second.frame_bindings.insert(text_of(params, "name"));
        for (auto const& [session, info] : m_sessions)
            if (info.view == label && !info.page)
                frames.push_back(session);
    }
    // Frames that are already there have their documents: the script runs in them at once.
    auto now = params;
    if (script)
        now["runImmediately"] = true;
    for (auto const& session : frames)
        m_connection->send(method, now, session);
}

bool ChromiumEngine::frame_binding(std::string const& label, std::string const& name) const
{
    std::lock_guard lock(m_mutex);
    auto view = m_views.find(label);
    return view != m_views.end() && view->second.frame_bindings.contains(name);
}

void ChromiumEngine::on_target_attached(Json const& params)
{
    auto& c = *m_connection;
    auto const session = text_of(params, "sessionId");
    auto const& info = params.value("targetInfo", Json::object());
    auto const target = text_of(info, "targetId");
    if (is_capture_worker(text_of(info, "type"), text_of(info, "url"))) {
        // Held for as long as it runs: a worker with DevTools attached is not stopped when idle.
        {
            std::lock_guard lock(m_mutex);
            m_capture_worker = session;
        }
        c.send(kRuntimeRunIfWaitingForDebugger, Json::object(), session);
        return;
    }
    if (text_of(info, "type") != "page") {
        // Browser UI, other service workers: not ours to hold.
        c.send(kRuntimeRunIfWaitingForDebugger, Json::object(), session);
        c.send(kTargetDetachFromTarget, { { "sessionId", session } });
        return;
    }
    std::string label;
    bool ours = false;
    bool stranger = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_view_of_target.contains(target))
            return;  // a page the browser started with, closed at start
        if (m_first_page && m_first_page->target_id == target) {
            // Kept for the first view; claimed now if that view was asked for before.
            m_first_page->session = session;
            if (m_first_page->label.empty())
                return;
            label = m_first_page->label;
            m_first_page.reset();
            ours = true;
        } else if (auto it = m_awaiting_attach.find(target); it != m_awaiting_attach.end()) {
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
        // browser-wide Fetch (on_stray_request), and close it. The opener reported it with
        // Page.windowOpen.
        c.send(kRuntimeRunIfWaitingForDebugger, Json::object(), session, [this, target](auto) {
            m_connection->send(kTargetCloseTarget, { { "targetId", target } });
        });
    }
}

void ChromiumEngine::on_target_info_changed(Json const& params)
{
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
}

void ChromiumEngine::on_target_destroyed(Json const& params)
{
    std::lock_guard lock(m_mutex);
    m_refused_targets.erase(text_of(params, "targetId"));
    // A first page gone before any view took it: the first view gets a target of its own.
    if (m_first_page && m_first_page->label.empty() && m_first_page->target_id == text_of(params, "targetId"))
        m_first_page.reset();
    auto target = m_view_of_target.find(text_of(params, "targetId"));
    // A pop-up that closed itself makes room for another.
    if (target != m_view_of_target.end())
        if (auto view = m_views.find(target->second); view != m_views.end() && view->second.popup)
            m_views.erase(view);
    if (target != m_view_of_target.end() && !m_views.contains(target->second))
        m_view_of_target.erase(target);
}

// A page's session ends on the browser's level, an iframe's on its page's: either way the
// session and its contexts are gone.
void ChromiumEngine::forget_session(std::string const& session)
{
    std::lock_guard lock(m_mutex);
    if (m_capture_worker == session)
        m_capture_worker.clear();
    m_sessions.erase(session);
    std::erase_if(m_contexts, [&](auto const& entry) { return entry.first.first == session; });
}

}  // namespace quillmont::platform::cdp
