#include "platform/crypto/base64.h"
#include "platform/engine/chromium/call_payload.h"
#include "platform/engine/chromium/devtools_methods.h"
#include "platform/engine/chromium/engine_internal.h"


namespace quillmont::platform::cdp {

namespace {

constexpr auto kCaptureLimit = std::chrono::seconds(15);
// An answer's value, well inside what one DevTools message may carry.
constexpr std::size_t kMaxAnswerBytes = kMaxSentMessageBytes - (1u << 20);

}  // namespace

std::expected<Json, std::string> ChromiumEngine::devtools_call(
    std::string const& label, std::string const& method, Json params, std::chrono::milliseconds limit)
{
    if (!m_connection)
        return std::unexpected(std::string("the browser is not running"));
    auto const deadline = std::chrono::steady_clock::now() + limit;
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
    share_with_frames(label, method, params);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return m_connection->call(method, std::move(params), session, std::max(left, std::chrono::milliseconds(1)));
}

void ChromiumEngine::devtools_send(std::string const& label, std::string const& method, Json params, DevtoolsDone done)
{
    if (!m_connection) {
        done(std::unexpected(std::string("the browser is not running")));
        return;
    }
    share_with_frames(label, method, params);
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
    auto shot = devtools_call(label, kPageCaptureScreenshot, { { "format", "png" } }, kCaptureLimit);
    if (!shot)
        return std::unexpected(shot.error());
    return base64_decode(text_of(*shot, "data"));
}

void ChromiumEngine::on_binding_called(std::string const& session, SessionInfo const& info, Json const& params)
{
    auto const name = params.find("name");
    auto const text = params.find("payload");
    if (name == params.end() || !name->is_string() || name->get_ref<std::string const&>() != m_binding || text == params.end()
        || !text->is_string())
        return;
    int const context_id = params.value("executionContextId", 0);
    auto payload = read_call_payload(text->get_ref<std::string const&>());

    EngineCall call;
    call.view = info.view;
    {
        std::lock_guard lock(m_mutex);
        auto view = m_views.find(info.view);
        if (view == m_views.end())
            return;
        // The caller is what the session and the context say, never what the payload claims.
        auto context = m_contexts.find({ session, context_id });
        if (context == m_contexts.end())
            return;  // a document already gone: nobody to answer
        auto const& frame_id = context->second.frame_id;
        call.main_frame = info.page && frame_id == info.target_id;
        call.main_world = context->second.is_default;
        if (auto url = view->second.frame_urls.find(frame_id); url != view->second.frame_urls.end())
            call.frame_url = url->second;
        if (!payload && !payload.error().page_id)
            return;  // not the shim's: the page called the binding itself
        call.call_id = m_next_call++;
        m_calls[call.call_id] = { info.view, session, context_id, context->second.unique_id,
            payload ? payload->page_id : *payload.error().page_id };
    }
    if (!payload) {
        answer_call(info.view, call.call_id, CallError { payload.error().text });
        return;
    }
    call.name = std::move(payload->name);
    call.body = std::move(payload->body);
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
        // Only the document that called gets the answer: context numbers start again in every
        // renderer, so a document that has gone may have handed its number to a stranger.
        auto context = m_contexts.find({ pending.session, pending.context_id });
        if (context == m_contexts.end() || context->second.unique_id != pending.unique_context)
            return;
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
    if (value.size() > kMaxAnswerBytes) {
        kind = "2";
        value = cdp::dump_json(Json("the answer is larger than a page may receive"));
    }
    // The answer is data: a JSON literal as an argument, evaluated in the calling document only.
    std::string expression = m_resolver + "(" + std::to_string(pending.page_id) + "," + kind + "," + value + ")";
    Json params = { { "expression", std::move(expression) }, { "silent", true } };
    if (pending.unique_context.empty())
        params["contextId"] = pending.context_id;
    else
        params["uniqueContextId"] = pending.unique_context;
    if (m_connection)
        m_connection->send(kRuntimeEvaluate, std::move(params), pending.session);
}

// Which frame and world each execution context belongs to: a call's caller is read from here.
void ChromiumEngine::on_context_event(std::string const& session, std::string const& method, Json const& params)
{
    std::lock_guard lock(m_mutex);
    if (method == kRuntimeExecutionContextCreated) {
        auto const& context = params.value("context", Json::object());
        auto const& aux = context.value("auxData", Json::object());
        m_contexts[{ session, context.value("id", 0) }] = { text_of(aux, "frameId"), aux.value("isDefault", false), text_of(context, "uniqueId") };
    } else if (method == kRuntimeExecutionContextDestroyed) {
        m_contexts.erase({ session, params.value("executionContextId", 0) });
    } else if (method == kRuntimeExecutionContextsCleared) {
        std::erase_if(m_contexts, [&](auto const& entry) { return entry.first.first == session; });
    }
}

}  // namespace quillmont::platform::cdp
