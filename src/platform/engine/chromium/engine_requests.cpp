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

namespace {

// No web page may ask for a capture of a screen, a window or a tab: the refusal is the page's own
// document's policy, so the renderer answers at once and the browser never looks for screens to
// offer (on a desktop without a display that search runs on the browser's busiest thread).
constexpr char kPermissionsPolicy[] = "Permissions-Policy";
constexpr char kNoDisplayCapture[] = "display-capture=()";

}  // namespace

void ChromiumEngine::on_request_paused(std::string const& session, SessionInfo const& info, Json const& params)
{
    auto const request_id = text_of(params, "requestId");
    if (params.contains("responseStatusCode") || params.contains("responseErrorReason"))
        return on_response_paused(session, request_id, params);
    auto const url = text_of(params.value("request", Json::object()), "url");
    auto const frame_id = text_of(params, "frameId");
    auto const parts = cdp::split_address(url);
    bool const internal = is_internal(parts);
    auto const fail = [this, session, request_id] {
        // "Aborted" keeps the current document and its script state.
        m_connection->send(kFetchFailRequest, { { "requestId", request_id }, { "errorReason", "Aborted" } }, session);
    };
    // Another scheme, port or spelling of the internal host ("https://", ":8080",
    // "quillmont.localhost.") is served nothing, for any view and any kind of request.
    if (on_internal_host(parts) && !internal)
        return fail();
    if (text_of(params, "resourceType") != "Document") {
        // The built-in pages' files answer only the built-in pages: a web page may not run their
        // scripts or read their pictures.
        if (internal && !asked_by_internal_document(info, frame_id, params))
            return fail();
        respond(session, request_id, url, false);
        return;
    }
    auto const origin = cdp::origin_of(url);
    auto const label = info.view;
    if (!info.page || frame_id != info.target_id) {
        // No built-in page is ever shown inside another page.
        if (internal)
            return fail();
        prepare_origin(label, origin, [this, session, request_id, url] { respond(session, request_id, url, true); });
        return;
    }
    bool popup = false;
    {
        std::lock_guard lock(m_mutex);
        auto view = m_views.find(label);
        popup = view != m_views.end() && view->second.popup;
    }
    // A pop-up is no view of the program's: it never shows a built-in page.
    if (internal && popup)
        return fail();
    trace_view(label, "document requested");
    NavigationRequest request { label, url, NavigationKind::Document, false, params.contains("redirectedRequestId") };
    m_host->navigation_starting(std::move(request),
        once<NavigationDecision>([this, session, request_id, url, origin, label, fail](NavigationDecision decision) {
            if (decision == NavigationDecision::Cancel)
                return fail();
            trace_view(label, "navigation allowed");
            prepare_origin(label, origin, [this, session, request_id, url, label] {
                trace_view(label, "origin prepared");
                respond(session, request_id, url, true);
            });
        }));
}

// The asking document is the one the request names as its referrer, not the frame's address as
// Page.frameNavigated last gave it: the browser sends a document's first requests and the event
// that tells of its commit on separate ways, and either may come first. A page cannot name
// another origin as its referrer; the built-in pages send their full address to their own origin.
bool ChromiumEngine::asked_by_internal_document(SessionInfo const& info, std::string const& frame_id, Json const& params) const
{
    if (!info.page || frame_id != info.target_id)
        return false;
    std::string referer;
    auto const headers = params.value("request", Json::object()).value("headers", Json::object());
    for (auto const& [name, value] : headers.items())
        if (value.is_string() && equals_ignoring_ascii_case(name, "referer"))
            referer = value.get<std::string>();
    if (!is_internal(cdp::split_address(referer)))
        return false;
    std::lock_guard lock(m_mutex);
    auto view = m_views.find(info.view);
    return view != m_views.end() && !view->second.popup;
}

void ChromiumEngine::respond(std::string const& session, std::string const& request_id, std::string const& url, bool document)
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
        if (response)
            response->headers.emplace_back(kPermissionsPolicy, kNoDisplayCapture);
    }
    if (!response) {
        // A web document's answer comes back here before the page sees it, for its policy.
        Json continued { { "requestId", request_id } };
        if (document)
            continued["interceptResponse"] = true;
        m_connection->send(kFetchContinueRequest, std::move(continued), session);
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
    m_connection->send(kFetchFulfillRequest,
        { { "requestId", request_id }, { "responseCode", response->status }, { "responseHeaders", std::move(headers) },
            { "body", base64_encode(response->body) } },
        session);
}

// Requests come here after a view's own Fetch let them go on (fulfilled ones never do), and from
// targets that are no view: a refused pop-up's document and strays for the internal host must not
// reach the network.
void ChromiumEngine::on_stray_request(Json const& params)
{
    auto const request_id = text_of(params, "requestId");
    auto const url = text_of(params.value("request", Json::object()), "url");
    bool refused;
    {
        std::lock_guard lock(m_mutex);
        refused = m_refused_targets.contains(text_of(params, "frameId"));
    }
    if (refused || on_internal_host(split_address(url)))
        m_connection->send(kFetchFailRequest, { { "requestId", request_id }, { "errorReason", "Aborted" } });
    else
        m_connection->send(kFetchContinueRequest, { { "requestId", request_id } });
}

// The site's own policy headers stay; the browser reads a repeated name's last value.
void ChromiumEngine::on_response_paused(std::string const& session, std::string const& request_id, Json const& params)
{
    if (params.contains("responseErrorReason")) {
        m_connection->send(kFetchContinueRequest, { { "requestId", request_id } }, session);
        return;
    }
    Json headers = Json::array();
    for (auto const& header : params.value("responseHeaders", Json::array()))
        if (header.is_object())
            headers.push_back(header);
    headers.push_back({ { "name", kPermissionsPolicy }, { "value", kNoDisplayCapture } });
    // The browser takes new headers only with the status beside them.
    m_connection->send(kFetchContinueResponse,
        { { "requestId", request_id }, { "responseCode", params.value("responseStatusCode", 200) },
            { "responseHeaders", std::move(headers) } },
        session);
}

}  // namespace quillmont::platform::cdp
