#include "platform/ascii.h"
#include "platform/crypto/base64.h"
#include "platform/engine/chromium/devtools_methods.h"
#include "platform/engine/chromium/engine_internal.h"
#include "platform/engine/chromium/served_folder.h"

namespace quillmont::platform::cdp {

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

void ChromiumEngine::on_request_paused(std::string const& session, SessionInfo const& info, Json const& params, Json headers)
{
    auto const request_id = text_of(params, "requestId");
    auto const url = text_of(params.value("request", Json::object()), "url");
    auto const frame_id = text_of(params, "frameId");
    auto const parts = cdp::split_address(url);
    bool const internal = is_internal(parts);
    auto const fail = [this, session, request_id] {
        // "Aborted" keeps the current document and its script state.
        m_connection->send(kFetchFailRequest, { { "requestId", request_id }, { "errorReason", "Aborted" } }, session);
    };
    if (text_of(params, "resourceType") != "Document") {
        // The built-in pages' files answer only the built-in pages: a web page may not run their
        // scripts or read their pictures.
        if (internal && !internal_document(info.view, frame_id))
            return fail();
        respond(session, request_id, url);
        return;
    }
    auto const origin = cdp::origin_of(url);
    auto const label = info.view;
    if (!info.page || frame_id != info.target_id) {
        // No built-in page is ever shown inside another page.
        if (internal)
            return fail();
        prepare_origin(label, origin, [this, session, request_id, url] { respond(session, request_id, url); });
        return;
    }
    bool popup = false;
    {
        std::lock_guard lock(m_mutex);
        auto view = m_views.find(label);
        popup = view != m_views.end() && view->second.popup;
        // A document the view's own Fetch sees is past the first one: should the browser-wide
        // Fetch see it too, that is only because it was let go on here.
        if (view != m_views.end() && !session.empty())
            view->second.first_at_browser = false;
    }
    // A pop-up is no view of the program's: it never shows a built-in page. Nor does any view show
    // one under another spelling of the internal host ("quillmont.localhost."), which would be an
    // origin of its own that the program's address rules do not know.
    if (internal && (popup || parts.trailing_dot))
        return fail();
    trace_view(label, "document requested");
    NavigationRequest request { label, url, NavigationKind::Document, false, params.contains("redirectedRequestId") };
    m_host->navigation_starting(std::move(request),
        once<NavigationDecision>([this, session, request_id, url, origin, label, fail, headers](NavigationDecision decision) {
            if (decision == NavigationDecision::Cancel)
                return fail();
            trace_view(label, "navigation allowed");
            prepare_origin(label, origin, [this, session, request_id, url, label, headers] {
                trace_view(label, "origin prepared");
                respond(session, request_id, url, headers);
            });
        }));
}

bool ChromiumEngine::internal_document(std::string const& label, std::string const& frame_id) const
{
    std::lock_guard lock(m_mutex);
    auto view = m_views.find(label);
    if (view == m_views.end() || view->second.popup)
        return false;
    auto frame = view->second.frame_urls.find(frame_id);
    if (frame == view->second.frame_urls.end())
        return false;
    auto const parts = cdp::split_address(frame->second);
    return is_internal(parts) && !parts.trailing_dot;
}

void ChromiumEngine::respond(std::string const& session, std::string const& request_id, std::string const& url, Json headers)
{
    auto const parts = cdp::split_address(url);
    std::optional<ServedResponse> response;
    if (is_internal(parts)) {
        response = m_host->serve_internal(parts.path);
        if (start_trace_enabled())
            trace_start_phase("served " + parts.path);
        // Never inside another page's frame, whoever asks.
        response->headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none'");
    } else if (auto folder = m_served.find(cdp::origin_of(url)); folder != m_served.end()) {
        response = cdp::serve_from_folder(folder->second, parts.path);
    }
    if (!response) {
        Json go_on { { "requestId", request_id } };
        if (headers.is_array())
            go_on["headers"] = std::move(headers);
        m_connection->send(kFetchContinueRequest, std::move(go_on), session);
        return;
    }
    Json response_headers = Json::array();
    bool has_type = false;
    for (auto const& [name, value] : response->headers) {
        response_headers.push_back({ { "name", name }, { "value", value } });
        has_type = has_type || name == "Content-Type" || name == "content-type";
    }
    if (!has_type && !response->content_type.empty())
        response_headers.push_back({ { "name", "Content-Type" }, { "value", response->content_type } });
    m_connection->send(kFetchFulfillRequest,
        { { "requestId", request_id }, { "responseCode", response->status }, { "responseHeaders", std::move(response_headers) },
            { "body", base64_encode(response->body) } },
        session);
}

// Requests come here after a view's own Fetch let them go on (fulfilled ones never do), as a view's
// first document (take_first_document), and from targets that are no view: a refused pop-up's
// document and strays for the internal host must not reach the network.
void ChromiumEngine::on_stray_request(Json const& params)
{
    if (take_first_document(params))
        return;
    auto const request_id = text_of(params, "requestId");
    auto const url = text_of(params.value("request", Json::object()), "url");
    bool refused;
    {
        std::lock_guard lock(m_mutex);
        refused = m_refused_targets.contains(text_of(params, "frameId"));
    }
    if (refused || is_internal(split_address(url)))
        m_connection->send(kFetchFailRequest, { { "requestId", request_id }, { "errorReason", "Aborted" } });
    else
        m_connection->send(kFetchContinueRequest, { { "requestId", request_id } });
}

}  // namespace quillmont::platform::cdp

namespace quillmont::platform::cdp {

// A view created at its first address: that document is asked for before the view's session has
// its Fetch, so it arrives here. It waits for the view's set-up (the session's scripts, binding and
// Fetch in force, the origin's permissions set) and is then decided and answered like any other
// document of the view. A document of a target nobody has claimed yet is held until it is.
bool ChromiumEngine::take_first_document(Json const& params)
{
    if (text_of(params, "resourceType") != "Document")
        return false;
    auto const frame = text_of(params, "frameId");
    SessionInfo info;
    std::string user_agent;
    {
        std::lock_guard lock(m_mutex);
        if (m_refused_targets.contains(frame))
            return false;
        auto target = m_view_of_target.find(frame);
        if (target == m_view_of_target.end()) {
            if (m_creating == 0 && !m_awaiting_attach.contains(frame))
                return false;
            m_held_requests.push_back(params);
            return true;
        }
        auto view = m_views.find(target->second);
        if (view == m_views.end() || !view->second.first_at_browser)
            return false;
        info = { target->second, frame, true };
        user_agent = view->second.options.user_agent;
    }
    with_session(info.view, [this, info, user_agent, params](std::string const&) {
        Json headers;
        if (!user_agent.empty()) {
            // The request was made before the view's own user agent was in force.
            headers = Json::array({ { { "name", "User-Agent" }, { "value", user_agent } } });
            auto const asked = params.value("request", Json::object()).value("headers", Json::object());
            for (auto const& [name, value] : asked.items())
                if (value.is_string() && !equals_ignoring_ascii_case(name, "User-Agent"))
                    headers.push_back({ { "name", name }, { "value", value } });
        }
        on_request_paused({}, info, params, std::move(headers));
    });
    return true;
}

void ChromiumEngine::release_held_requests()
{
    std::vector<Json> held;
    {
        std::lock_guard lock(m_mutex);
        held.swap(m_held_requests);
    }
    for (auto const& params : held)
        on_stray_request(params);
}

}  // namespace quillmont::platform::cdp
