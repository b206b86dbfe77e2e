/*
 * Records what the App asks of an engine: views, addresses, scripts, answers and DevTools calls,
 * all kept under one mutex. The raise_* methods let a test play the page by calling the EngineHost
 * that start() was given. Views are kept in creation order and never erased: closing one only
 * marks it closed, and every lookup skips closed entries, so a label can be used again. Responders
 * and the sender are copied under the mutex and, like the host, called after it is released, so
 * they may call back into the engine. DevTools events go through a DevtoolsSubscriptions with its
 * own lock.
 */
#include "platform/engine/fake/fake_engine.h"

#include <algorithm>

namespace quillmont::platform {

std::expected<void, std::string> FakeEngine::start(EngineHost& host, EngineOptions options)
{
    std::lock_guard lock(m_mutex);
    // The raise_* methods use this pointer without the lock, so start() must come before any of
    // them.
    m_host = &host;
    m_options = std::move(options);
    return {};
}

void FakeEngine::stop() { }

// The caller must hold m_mutex. This is a linear scan for the first open entry with this label; a
// closed entry with the same label is passed over.
FakeEngine::View* FakeEngine::find(std::string const& label)
{
    for (auto& [name, view] : m_views)
        if (name == label && !view.closed)
            return &view;
    return nullptr;
}

std::expected<void, std::string> FakeEngine::create_view(ViewOptions options)
{
    std::lock_guard lock(m_mutex);
    // Only an open view counts as a duplicate, so a label closed earlier can be made again. An
    // open duplicate is reported before any refusal.
    if (find(options.label))
        return std::unexpected("a view with this label exists: " + options.label);
    if (std::ranges::find(m_refused_views, options.label) != m_refused_views.end())
        return std::unexpected("the browser could not make the view " + options.label);
    View view;
    // An empty first address is recorded as about:blank.
    view.url = options.url.empty() ? "about:blank" : options.url;
    view.bounds = options.bounds;
    view.visible = options.visible;
    view.options = std::move(options);
    // The pair copies the label into its first member before it moves the view into its second,
    // because members initialise in declaration order, so the label read from the view is still
    // whole.
    m_views.emplace_back(view.options.label, std::move(view));
    return {};
}

void FakeEngine::close_view(std::string const& label)
{
    std::lock_guard lock(m_mutex);
    // The view is marked, not erased. Its subscriptions are removed whether or not an open view
    // had this label.
    if (auto* view = find(label))
        view->closed = true;
    m_subscriptions.remove_view(label);
}

void FakeEngine::navigate(std::string const& label, std::string const& url)
{
    std::lock_guard lock(m_mutex);
    // An unknown or closed label is ignored, here and in the setters below.
    if (auto* view = find(label))
        view->url = url;
}

void FakeEngine::reload(std::string const& label)
{
    std::lock_guard lock(m_mutex);
    if (auto* view = find(label))
        ++view->reloads;
}

void FakeEngine::set_bounds(std::string const& label, Rect bounds)
{
    std::lock_guard lock(m_mutex);
    if (auto* view = find(label))
        view->bounds = bounds;
}

void FakeEngine::set_visible(std::string const& label, bool visible)
{
    std::lock_guard lock(m_mutex);
    if (auto* view = find(label))
        view->visible = visible;
}

void FakeEngine::focus(std::string const& label)
{
    std::lock_guard lock(m_mutex);
    // Every view's flag is rewritten, so at most one open view is focused, and an unknown label
    // leaves none focused.
    for (auto& [name, view] : m_views)
        view.focused = name == label && !view.closed;
}

void FakeEngine::eval(std::string const& label, std::string const& script)
{
    std::lock_guard lock(m_mutex);
    if (auto* view = find(label))
        view->evals.push_back(script);
}

void FakeEngine::answer_call(std::string const& label, std::uint64_t call_id, CallAnswer answer)
{
    std::lock_guard lock(m_mutex);
    // The answer is recorded without looking up the view, so answers to closed or unknown views
    // are kept too.
    m_answers.push_back({ label, call_id, std::move(answer) });
}

std::expected<Json, DevtoolsError> FakeEngine::devtools_call(std::string const& label, std::string const& method, Json params, std::chrono::milliseconds)
{
    DevtoolsResponder responder;
    {
        std::lock_guard lock(m_mutex);
        // A closed or unknown view fails as Gone, and the call is then not recorded.
        if (!find(label))
            return std::unexpected(DevtoolsError { DevtoolsFailure::Gone, "no view " + label });
        m_devtools_calls.emplace_back(label, method);
        // The responder is copied so that it runs after the lock is released: a responder may call
        // back into the engine, which would relock this mutex.
        responder = m_devtools_responder;
    }
    // Without a responder, every method succeeds with an empty object. The time limit is never
    // used.
    if (!responder)
        return Json::object();
    auto answer = responder(label, method, params);
    // An error text from the responder becomes a Refused failure.
    if (!answer)
        return std::unexpected(DevtoolsError { DevtoolsFailure::Refused, std::move(answer.error()) });
    return std::move(*answer);
}

void FakeEngine::devtools_send(std::string const& label, std::string const& method, Json params, DevtoolsDone done)
{
    DevtoolsResponder responder;
    DevtoolsSender sender;
    {
        std::lock_guard lock(m_mutex);
        if (!find(label))
            return;  // no page: the answer never comes
        m_devtools_calls.emplace_back(label, method);
        responder = m_devtools_responder;
        sender = m_devtools_sender;
    }
    // A sender, when one is set, takes over from the responder and decides when, or whether, done
    // runs.
    if (sender) {
        sender(label, method, params, std::move(done));
        return;
    }
    if (!responder) {
        // This is the text of an empty object, matching devtools_call's default answer.
        done(std::string("{}"));
        return;
    }
    auto answer = responder(label, method, params);
    // The responder's object goes to done as JSON text, the form in which a browser's answer
    // arrives.
    if (answer)
        done(answer->dump());
    else
        done(std::unexpected(DevtoolsError { DevtoolsFailure::Refused, std::move(answer.error()) }));
}

std::uint64_t FakeEngine::subscribe_devtools_event(std::string const& label, std::string const& event, DevtoolsEventHandler handler)
{
    // This goes straight to the subscriptions' own lock, and the label need not name an open view.
    return m_subscriptions.add(label, event, std::move(handler));
}

void FakeEngine::unsubscribe_devtools_event(std::uint64_t id) { m_subscriptions.remove(id); }

std::expected<std::string, std::string> FakeEngine::capture_png(std::string const& label)
{
    CaptureResponder responder;
    {
        std::lock_guard lock(m_mutex);
        if (!find(label))
            return std::unexpected("no view " + label);
        responder = m_capture_responder;
    }
    if (!responder)
        return std::unexpected("the fake engine draws nothing");
    return responder(label);
}

void FakeEngine::set_capture_responder(CaptureResponder responder)
{
    std::lock_guard lock(m_mutex);
    m_capture_responder = std::move(responder);
}

std::optional<FakeEngine::View> FakeEngine::view(std::string const& label) const
{
    std::lock_guard lock(m_mutex);
    // A copy is returned, so the test keeps it after the lock is released. Closed views are not
    // found.
    for (auto const& [name, view] : m_views)
        if (name == label && !view.closed)
            return view;
    return std::nullopt;
}

std::vector<std::string> FakeEngine::view_labels() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> labels;
    for (auto const& [name, view] : m_views)
        if (!view.closed)
            labels.push_back(name);
    return labels;
}

std::vector<FakeEngine::Answer> FakeEngine::answers() const
{
    std::lock_guard lock(m_mutex);
    return m_answers;
}

std::vector<std::pair<std::string, std::string>> FakeEngine::devtools_calls() const
{
    std::lock_guard lock(m_mutex);
    return m_devtools_calls;
}

std::uint64_t FakeEngine::raise_call(std::string const& view, std::string const& name, CallBody body, std::string frame_url, bool main_frame)
{
    std::uint64_t id;
    {
        std::lock_guard lock(m_mutex);
        // Call ids start at 1 and count every raised call, so each call gets its own id.
        id = m_next_id++;
        if (frame_url.empty())
            if (auto* v = find(view))
                frame_url = v->url;
    }
    // The host is called without the lock, so it may answer at once through answer_call. A raised
    // call always has main_world set.
    m_host->command_call(EngineCall { view, std::move(frame_url), main_frame, true, name, std::move(body), id });
    return id;
}

std::shared_ptr<std::optional<NavigationDecision>> FakeEngine::raise_navigation(NavigationRequest request)
{
    auto decision = std::make_shared<std::optional<NavigationDecision>>();
    // These are copied before the request is moved into the host, for use by the decision
    // callback.
    std::string view = request.view;
    std::string url = request.url;
    // The callback may run later, from the UI loop. It writes the shared result the test polls,
    // and on Allow it moves the view to the requested address. It captures this, so the engine
    // must outlive it.
    m_host->navigation_starting(std::move(request), [this, decision, view, url](NavigationDecision made) {
        *decision = made;
        if (made == NavigationDecision::Allow)
            navigate(view, url);
    });
    return decision;
}

std::shared_ptr<std::optional<NewWindowDecision>> FakeEngine::raise_new_window(NewWindowRequest request)
{
    auto decision = std::make_shared<std::optional<NewWindowDecision>>();
    // The decision is only recorded; no pop-up view is created.
    m_host->new_window_requested(std::move(request), [decision](NewWindowDecision made) { *decision = made; });
    return decision;
}

void FakeEngine::raise_title(std::string const& view, std::string const& title) { m_host->title_changed(view, title); }

void FakeEngine::raise_load_finished(std::string const& view, bool ok) { m_host->load_finished(view, ok); }

void FakeEngine::raise_url_changed(std::string const& view, std::string const& url)
{
    // The recorded address changes before the host hears of it, so anything reading view() during
    // url_changed sees the new address.
    navigate(view, url);
    m_host->url_changed(view, url);
}

void FakeEngine::raise_devtools_event(std::string const& view, std::string const& event, Json const& params)
{
    // Handlers run on the calling thread, before this returns.
    m_subscriptions.deliver(view, event, params);
}

void FakeEngine::set_devtools_responder(DevtoolsResponder responder)
{
    std::lock_guard lock(m_mutex);
    m_devtools_responder = std::move(responder);
}

void FakeEngine::set_devtools_sender(DevtoolsSender sender)
{
    std::lock_guard lock(m_mutex);
    m_devtools_sender = std::move(sender);
}

void FakeEngine::refuse_view(std::string label)
{
    std::lock_guard lock(m_mutex);
    // The refusal stays in force for every later create_view of this label.
    m_refused_views.push_back(std::move(label));
}

}  // namespace quillmont::platform
