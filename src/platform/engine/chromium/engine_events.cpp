#include "platform/engine/chromium/devtools_methods.h"
#include "platform/engine/chromium/engine_internal.h"
#include "platform/json/strict_json.h"

#include <algorithm>

namespace quillmont::platform::cdp {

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
    if (method == kTargetAttachedToTarget)
        on_target_attached(params);
    else if (method == kFetchRequestPaused)
        on_stray_request(params);
    else if (method == kTargetTargetInfoChanged)
        on_target_info_changed(params);
    else if (method == kTargetDetachedFromTarget)
        forget_session(text_of(params, "sessionId"));
    else if (method == kTargetTargetDestroyed)
        on_target_destroyed(params);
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

    if (method == kRuntimeBindingCalled && text_of(params, "name") == m_person_binding)
        return on_person_input(session, info, params);  // the engine's own: no subscriber hears of it
    if (method == kFetchRequestPaused)
        on_request_paused(session, info, params);
    else if (method == kRuntimeBindingCalled)
        on_binding_called(session, info, params);
    else if (method == kRuntimeExecutionContextCreated || method == kRuntimeExecutionContextDestroyed
        || method == kRuntimeExecutionContextsCleared)
        on_context_event(session, method, params);
    else if (method == kTargetAttachedToTarget)
        on_child_attached(info, params);
    else if (method == kTargetDetachedFromTarget)
        forget_session(text_of(params, "sessionId"));
    else
        on_page_event(session, info, method, params);

    if (info.page || (method == kRuntimeBindingCalled && frame_binding(info.view, text_of(params, "name"))))
        m_subscriptions.deliver(info.view, method, params);
}

void ChromiumEngine::on_person_input(std::string const& session, SessionInfo const& info, Json const& params)
{
    auto const text = text_of(params, "payload");
    if (text.size() > kPersonReportLongest)
        return;
    auto const report = parse_json(text, JsonLimits {});
    if (!report || !report->is_object())
        return;
    auto const navigate = report->find("navigate");
    auto const said = [&](char const* name) {
        auto const it = report->find(name);
        return it != report->end() && it->is_boolean() && it->get<bool>();
    };
    std::string frame_id;
    bool const link = said("person");
    bool scripted = false;
    {
        std::lock_guard lock(m_mutex);
        // The binding lives in the witness world alone; its context names the frame.
        auto context = m_contexts.find({ session, params.value("executionContextId", 0) });
        auto view = m_views.find(info.view);
        if (context == m_contexts.end() || context->second.world != m_person_world || view == m_views.end())
            return;
        frame_id = context->second.frame_id;
        auto& inputs = view->second.person_inputs;
        if (navigate == report->end()) {
            auto const activated = report->find("activated");
            if (inputs.size() >= kPersonInputsKept)
                inputs.erase(inputs.begin());
            inputs.push_back({ session, frame_id, activated != report->end() && activated->is_string() ? activated->get<std::string>() : "",
                std::chrono::steady_clock::now() });
            return;
        }
        // The person's own link or form, or else the page's script within the browser's activation
        // of this frame by the person's click or key here: either uses up what the person did here,
        // so that one click or key asks for one such address.
        if (link)
            forget_frame_inputs(inputs, session, frame_id);
        else if (said("active"))
            scripted = use_activation(inputs, session, frame_id).has_value();
        // What the person activated in this frame has gone where it went.
        std::erase_if(inputs, [&](PersonInput const& input) {
            return input.session == session && input.frame_id == frame_id && !input.address.empty();
        });
    }
    // A navigation to another scheme, stopped in the frame before the browser heard of it.
    if (!navigate->is_string() || is_web_scheme(split_address(navigate->get_ref<std::string const&>()).scheme))
        return;
    m_host->navigation_starting({ info.view, navigate->get<std::string>(), NavigationKind::OtherScheme, link || scripted, false,
                                    info.page && frame_id == info.target_id, scripted },
        [](NavigationDecision) { });
}

void ChromiumEngine::forget_frame_inputs(std::vector<PersonInput>& inputs, std::string const& session, std::string const& frame_id)
{
    std::erase_if(inputs, [&](PersonInput const& input) { return input.session == session && input.frame_id == frame_id; });
}

std::optional<ChromiumEngine::PersonInput> ChromiumEngine::use_activation(
    std::vector<PersonInput>& inputs, std::string const& session, std::string const& frame_id)
{
    auto const now = std::chrono::steady_clock::now();
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it)
        if (it->session == session && (frame_id.empty() || it->frame_id == frame_id) && it->address.empty()
            && now - it->at <= kPersonInputLifespan) {
            auto used = *it;
            forget_frame_inputs(inputs, session, used.frame_id);
            return used;
        }
    return std::nullopt;
}

std::vector<ChromiumEngine::PersonInput>* ChromiumEngine::live_person_inputs(std::string const& label)
{
    auto view = m_views.find(label);
    if (view == m_views.end())
        return nullptr;
    auto& inputs = view->second.person_inputs;
    auto const now = std::chrono::steady_clock::now();
    std::erase_if(inputs, [&](PersonInput const& input) { return now - input.at > kPersonInputLifespan; });
    return &inputs;
}

std::optional<ChromiumEngine::OutsideGesture> ChromiumEngine::take_outside_gesture(
    std::string const& label, std::string const& session, std::string const& address)
{
    std::lock_guard lock(m_mutex);
    auto* inputs_of_view = live_person_inputs(label);
    if (!inputs_of_view)
        return std::nullopt;
    auto& inputs = *inputs_of_view;
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it)
        if (it->session == session && it->address == address) {
            auto taken = *it;
            forget_frame_inputs(inputs, session, taken.frame_id);
            return OutsideGesture { std::move(taken), false };
        }
    // The window's frame is not told: the latest of the session's frames the person used.
    if (auto used = use_activation(inputs, session, ""))
        return OutsideGesture { std::move(*used), true };
    return std::nullopt;
}

std::optional<ChromiumEngine::PersonInput> ChromiumEngine::take_person_input(
    std::string const& label, std::string const& session, std::string const& address)
{
    std::lock_guard lock(m_mutex);
    auto* inputs_of_view = live_person_inputs(label);
    if (!inputs_of_view)
        return std::nullopt;
    auto& inputs = *inputs_of_view;
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it)
        if (it->session == session && it->address == address) {
            auto taken = *it;
            inputs.erase(std::next(it).base());
            return taken;
        }
    return std::nullopt;
}

// What the host hears of a view's pages: addresses, loads, pop-ups, crashes.
void ChromiumEngine::on_page_event(std::string const& session, SessionInfo const& info, std::string const& method, Json const& params)
{
    auto const& label = info.view;
    if (method == kPageFrameNavigated) {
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
        if (main) {
            trace_view(label, "document committed");
            m_host->url_changed(label, unreachable.empty() ? url : unreachable);
        }
    } else if (method == kPageNavigatedWithinDocument) {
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
    } else if (method == kPageFrameDetached) {
        std::lock_guard lock(m_mutex);
        if (auto view = m_views.find(label); view != m_views.end())
            view->second.frame_urls.erase(text_of(params, "frameId"));
    } else if (method == kPageDomContentEventFired) {
        // Only the trace hears of it: it tells a page's own scripts apart from what it loads after them.
        if (info.page)
            trace_view(label, "content loaded");
    } else if (method == kPageLoadEventFired) {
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
        trace_view(label, "loaded");
        m_host->load_finished(label, !failed);
    } else if (method == kPageWindowOpen) {
        // Frames of the page's own renderer report through its session, so the frame that asked is
        // the one the person's input was in; without that input the request is nobody's gesture.
        // A window for a web address is the person's when their click or key came just before; for
        // another scheme's, when their click activated a link to that very address, or when the
        // page's script opens it within the browser's activation by their click or key.
        NewWindowRequest request { label, text_of(params, "url"), false };
        auto const outside = !is_web_scheme(split_address(request.url).scheme);
        if (params.value("userGesture", false)) {
            std::optional<PersonInput> input;
            if (!outside) {
                input = take_person_input(label, session, std::string());
            } else if (auto gesture = take_outside_gesture(label, session, request.url)) {
                input = std::move(gesture->input);
                request.scripted = gesture->scripted;
            }
            if (input) {
                request.user_gesture = true;
                request.main_frame = info.page && input->frame_id == info.target_id;
            }
        }
        if (!request.user_gesture)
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
    } else if (method == kPageFrameRequestedNavigation) {
        // What the witness world did not stop (a server's redirect): never the person's. The browser
        // never acts on these itself (it is told it is the desktop's handler for every scheme), and
        // nothing waits for the host.
        auto const url = text_of(params, "url");
        if (!is_web_scheme(split_address(url).scheme))
            m_host->navigation_starting({ label, url, NavigationKind::OtherScheme, false, false,
                                            info.page && text_of(params, "frameId") == info.target_id },
                [](NavigationDecision) { });
    } else if (method == kInspectorTargetCrashed) {
        if (info.page)
            m_host->view_crashed(label);
    }
}

}  // namespace quillmont::platform::cdp
