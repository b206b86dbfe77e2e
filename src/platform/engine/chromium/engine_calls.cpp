#include "platform/crypto/base64.h"
#include "platform/engine/chromium/call_payload.h"
#include "platform/engine/chromium/capture_extension.h"
#include "platform/engine/chromium/devtools_methods.h"
#include "platform/engine/chromium/engine_internal.h"
#include "platform/engine/chromium/page_shim.h"
#include "platform/log.h"


namespace quillmont::platform::cdp {

namespace {

constexpr auto kCaptureLimit = std::chrono::seconds(15);
// What the message that carries an answer holds besides its expression: method, ids, session.
constexpr std::size_t kAnswerEnvelopeBytes = 4u << 10;
constexpr char kAnswerTooLarge[] = "the answer is larger than a page may receive";

}  // namespace

std::expected<Json, DevtoolsError> ChromiumEngine::devtools_call(
    std::string const& label, std::string const& method, Json params, std::chrono::milliseconds limit)
{
    if (!m_connection)
        return std::unexpected(DevtoolsError { DevtoolsFailure::Gone, "the browser is not running" });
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
            return std::unexpected(DevtoolsError { DevtoolsFailure::Gone, "no view with the label `" + label + "`" });
        if (!m_connection->alive())
            return std::unexpected(DevtoolsError { DevtoolsFailure::Gone, "the browser is gone" });
        if (!ready)
            return std::unexpected(DevtoolsError { DevtoolsFailure::TimedOut, "the view `" + label + "` did not open in time" });
        session = it->second.session;
    }
    share_with_frames(label, method, params);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return m_connection->call(method, std::move(params), session, std::max(left, std::chrono::milliseconds(1)));
}

void ChromiumEngine::devtools_send(std::string const& label, std::string const& method, Json params, DevtoolsDone done)
{
    if (!m_connection) {
        done(std::unexpected(DevtoolsError { DevtoolsFailure::Gone, "the browser is not running" }));
        return;
    }
    share_with_frames(label, method, params);
    // A view closed before its page existed drops the task, and with it `done`, unrun.
    with_session(label, [this, method, params = std::move(params), done = std::move(done)](std::string const& session) mutable {
        m_connection->send(method, std::move(params), session, [done = std::move(done)](Response answer) {
            if (answer)
                done(cdp::dump_json(*answer));
            else
                done(std::unexpected(std::move(answer.error())));
        });
    });
}

std::uint64_t ChromiumEngine::subscribe_devtools_event(std::string const& label, std::string const& event, DevtoolsEventHandler handler)
{
    return m_subscriptions.add(label, event, std::move(handler));
}

void ChromiumEngine::unsubscribe_devtools_event(std::uint64_t id) { m_subscriptions.remove(id); }

std::expected<std::string, std::string> ChromiumEngine::capture_png(std::string const& label)
{
    auto shot = devtools_call(label, kPageCaptureScreenshot, { { "format", "png" } }, kCaptureLimit);
    if (!shot)
        return std::unexpected(std::move(shot.error().text));
    return base64_decode(text_of(*shot, "data"));
}

// The extension's worker finds each view's tab by the browser window the view is alone in: the
// window ids the DevTools protocol gives are the ids the extension's tabs carry.
std::expected<std::string, std::string> ChromiumEngine::tab_capture_id(
    std::string const& target, std::string const& consumer, std::chrono::milliseconds limit)
{
    if (!m_connection || !m_connection->alive())
        return std::unexpected(std::string("the browser is not running"));
    auto const deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] { return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()), std::chrono::milliseconds(1)); };
    std::string worker;
    std::string target_id, consumer_id;
    {
        std::lock_guard lock(m_mutex);
        worker = m_capture_worker;
        if (auto view = m_views.find(target); view != m_views.end())
            target_id = view->second.target_id;
        if (auto view = m_views.find(consumer); view != m_views.end())
            consumer_id = view->second.target_id;
    }
    if (worker.empty())
        return std::unexpected(std::string("the recording's extension is not running"));
    if (target_id.empty() || consumer_id.empty())
        return std::unexpected(std::string("no page to capture or to capture into"));
    long long windows[2] = { 0, 0 };
    for (int i = 0; i < 2; ++i) {
        auto window = m_connection->call(kBrowserGetWindowForTarget, { { "targetId", i == 0 ? target_id : consumer_id } }, {}, left());
        if (!window)
            return std::unexpected(window.error().text);
        auto const id = window->find("windowId");
        if (id == window->end() || !id->is_number_integer())
            return std::unexpected(std::string("the browser named no window for the page"));
        windows[i] = id->get<long long>();
    }
    auto answer = m_connection->call(kRuntimeEvaluate,
        { { "expression", capture_id_expression(windows[0], windows[1]) }, { "awaitPromise", true }, { "returnByValue", true } }, worker, left());
    if (!answer)
        return std::unexpected(answer.error().text);
    if (auto details = answer->find("exceptionDetails"); details != answer->end())
        return std::unexpected(text_of(details->value("exception", Json::object()), "description"));
    auto const result = answer->value("result", Json::object());
    auto const value = result.find("value");
    if (value == result.end() || !value->is_string() || value->get_ref<std::string const&>().empty())
        return std::unexpected(std::string("the extension gave no stream id"));
    return value->get<std::string>();
}

std::optional<ChromiumEngine::Caller> ChromiumEngine::caller_of(std::string const& session, SessionInfo const& info, int context_id)
{
    std::unique_lock lock(m_mutex);
    auto view = m_views.find(info.view);
    if (view == m_views.end())
        return std::nullopt;
    // The caller is what the session and the context say, never what the payload claims.
    auto context = m_contexts.find({ session, context_id });
    if (context == m_contexts.end())
        return std::nullopt;  // a document already gone: nobody to answer
    // The number alone names no document for sure (every renderer counts from the start), so a
    // context the browser gave no unique id is never answered.
    if (context->second.unique_id.empty()) {
        lock.unlock();
        log("a call from a context without a unique id was dropped");
        return std::nullopt;
    }
    Caller caller;
    auto const& frame_id = context->second.frame_id;
    caller.call.view = info.view;
    caller.call.main_frame = info.page && frame_id == info.target_id;
    // The binding is in the relay's world alone, and the relay passes on the page's own calls.
    caller.call.main_world = context->second.world == kBridgeWorld;
    if (auto url = view->second.frame_urls.find(frame_id); url != view->second.frame_urls.end())
        caller.call.frame_url = url->second;
    caller.session = session;
    caller.context_id = context_id;
    caller.unique_context = context->second.unique_id;
    return caller;
}

std::uint64_t ChromiumEngine::register_call(Caller const& caller, std::uint64_t page_id)
{
    std::lock_guard lock(m_mutex);
    auto const call_id = m_next_call++;
    m_calls[call_id] = { caller.call.view, caller.session, caller.context_id, caller.unique_context, page_id };
    return call_id;
}

void ChromiumEngine::on_binding_called(std::string const& session, SessionInfo const& info, Json const& params)
{
    auto const name = params.find("name");
    auto const text = params.find("payload");
    if (name == params.end() || !name->is_string() || name->get_ref<std::string const&>() != m_binding || text == params.end()
        || !text->is_string())
        return;
    auto caller = caller_of(session, info, params.value("executionContextId", 0));
    if (!caller)
        return;
    // The caller is checked before the body is decoded: a refused caller's bytes cost nothing more.
    auto payload = read_call_payload(text->get_ref<std::string const&>(), [&](std::string const& command) {
        EngineCall probe = caller->call;
        probe.name = command;
        return m_host->call_refusal(probe);
    });
    if (!payload && !payload.error().page_id)
        return;  // not the shim's: the page called the binding itself
    auto const call_id = register_call(*caller, payload ? payload->page_id : *payload.error().page_id);
    if (!payload) {
        answer_call(info.view, call_id, CallError { payload.error().text });
        return;
    }
    EngineCall call = std::move(caller->call);
    call.call_id = call_id;
    call.name = std::move(payload->name);
    call.body = std::move(payload->body);
    m_host->command_call(std::move(call));
}

std::size_t ChromiumEngine::message_limit(std::string_view head) const
{
    return is_binding_call_message(head, m_binding) ? kMaxCallMessageBytes : kMaxReceivedMessageBytes;
}

// A large message, seen by its ends before it is parsed. A call over the limit, or whose name runs
// past the first bytes, is answered that it is too large; a call whose caller is refused anyway is
// answered so. Either way the page's promise settles and the message is never parsed; a caller
// that may call is read in full as usual.
bool ChromiumEngine::screen_message(std::string_view head, std::string_view tail, bool cut)
{
    auto const envelope = read_call_envelope(head, tail, m_binding);
    if (!envelope)
        return false;
    ++m_large_calls;
    SessionInfo info;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(envelope->session);
        if (it == m_sessions.end())
            return true;  // a session already gone: nobody to answer
        info = it->second;
    }
    auto caller = caller_of(envelope->session, info, envelope->context_id);
    if (!caller || !envelope->page_id)
        return true;  // nobody to answer, or not the shim's
    auto refusal = refusal_from_ends(*envelope, cut, [&](std::string const& name) {
        EngineCall probe = caller->call;
        probe.name = name;
        return m_host->call_refusal(probe);
    });
    if (!refusal)
        return false;
    answer_call(info.view, register_call(*caller, *envelope->page_id), CallError { std::move(*refusal) });
    return true;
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
        if (pending.unique_context.empty() || context == m_contexts.end() || context->second.unique_id != pending.unique_context)
            return;
    }
    std::string kind;
    std::string value;
    if (auto const* json = std::get_if<AnswerJson>(&answer)) {
        kind = "0";
        // Written as it is: through the sorted JSON type the members would lose their order.
        value = json->dump(-1, ' ', false, AnswerJson::error_handler_t::replace);
    } else if (auto const* bytes = std::get_if<CallBytes>(&answer)) {
        kind = "1";
        value = "\"" + base64_encode(bytes->bytes) + "\"";
    } else {
        kind = "2";
        value = cdp::dump_json(Json(std::get<CallError>(answer).text));
    }
    // The answer is data: a JSON literal as an argument, evaluated in the calling document only.
    std::string expression = m_resolver + "(" + std::to_string(pending.page_id) + "," + kind + "," + value + ")";
    // The expression is escaped once more inside the message: the size that must fit is that one,
    // or the message is refused and the page's call never settles.
    if (dumped_string_size(expression) + kAnswerEnvelopeBytes > kMaxSentMessageBytes)
        expression = m_resolver + "(" + std::to_string(pending.page_id) + ",2," + cdp::dump_json(Json(kAnswerTooLarge)) + ")";
    Json params = { { "expression", std::move(expression) }, { "silent", true }, { "uniqueContextId", pending.unique_context } };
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
        auto world = aux.value("isDefault", false) ? std::string() : text_of(context, "name");
        m_contexts[{ session, context.value("id", 0) }] = { text_of(aux, "frameId"), text_of(context, "uniqueId"), std::move(world) };
    } else if (method == kRuntimeExecutionContextDestroyed) {
        m_contexts.erase({ session, params.value("executionContextId", 0) });
    } else if (method == kRuntimeExecutionContextsCleared) {
        std::erase_if(m_contexts, [&](auto const& entry) { return entry.first.first == session; });
    }
}

}  // namespace quillmont::platform::cdp
