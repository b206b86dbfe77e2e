#include "platform/crypto/base64.h"
#include "platform/engine/chromium/devtools_methods.h"
#include "platform/engine/chromium/engine_internal.h"
#include "platform/json/strict_json.h"

#include <cctype>

namespace quillmont::platform::cdp {

namespace {

constexpr auto kCaptureLimit = std::chrono::seconds(15);

// A call's payload, with the first key given twice in one object. The shim's JSON.stringify never
// repeats a key, so a repeated one comes from a page that wrote the payload itself.
std::expected<JsonWithDuplicate, std::string> parse_payload(std::string_view text)
{
    auto parsed = parse_json_noting_duplicate(text);
    if (!parsed)
        parsed = parse_json_noting_duplicate(replace_lone_surrogates(text));
    return parsed;
}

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
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
    auto shot = devtools_call(label, kPageCaptureScreenshot, { { "format", "png" } }, kCaptureLimit);
    if (!shot)
        return std::unexpected(shot.error());
    return base64_decode(text_of(*shot, "data"));
}

void ChromiumEngine::on_binding_called(std::string const& session, SessionInfo const& info, Json const& params)
{
    if (text_of(params, "name") != m_binding)
        return;
    auto parsed = parse_payload(text_of(params, "payload"));
    if (!parsed)
        return;
    auto* payload = &parsed->value;
    if (!payload->is_object() || !(*payload)["n"].is_string() || !(*payload)["i"].is_number_unsigned())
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
    // Every reader downstream would see only the last of the two values: the call is refused
    // before one of them could pass for what the page meant.
    if (parsed->duplicate) {
        answer_call(info.view, call.call_id, CallError { duplicate_key_text(*parsed->duplicate) });
        return;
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
        m_connection->send(kRuntimeEvaluate, { { "expression", std::move(expression) }, { "contextId", pending.context_id }, { "silent", true } },
            pending.session);
}

// Which frame and world each execution context belongs to: a call's caller is read from here.
void ChromiumEngine::on_context_event(std::string const& session, std::string const& method, Json const& params)
{
    std::lock_guard lock(m_mutex);
    if (method == kRuntimeExecutionContextCreated) {
        auto const& context = params.value("context", Json::object());
        auto const& aux = context.value("auxData", Json::object());
        m_contexts[{ session, context.value("id", 0) }] = { text_of(aux, "frameId"), aux.value("isDefault", false) };
    } else if (method == kRuntimeExecutionContextDestroyed) {
        m_contexts.erase({ session, params.value("executionContextId", 0) });
    } else if (method == kRuntimeExecutionContextsCleared) {
        std::erase_if(m_contexts, [&](auto const& entry) { return entry.first.first == session; });
    }
}

}  // namespace quillmont::platform::cdp
