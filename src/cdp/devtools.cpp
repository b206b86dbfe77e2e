/*
 * Sends DevTools protocol calls to a view and waits for their answers from a thread other than the
 * UI thread. call_until pairs an AnswerChannel with a shared AnswerSender and hands the engine a
 * callback that holds the sender. It then drops its own copy and blocks in receive until an answer
 * arrives, the channel closes or the deadline passes; read_answer parses the text under the
 * outside-JSON limits. The evaluation, blob, frame and world helpers build their parameters on top
 * of devtools_call or devtools_call_by and read answers through member. Binding listeners are set
 * up on the view's message loop and post each matching event back through that loop to their
 * handler.
 */
#include "cdp/devtools.h"

#include "cdp/methods.h"
#include "platform/app/fatal.h"
#include "platform/crypto/base64.h"
#include "platform/json/strict_json.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>

namespace quillmont::cdp {

namespace {

using Answer = std::expected<std::string, DevtoolsError>;

// One call's channel: at most one answer; closed when the sending side is dropped unsent.
class AnswerChannel {
public:
    // The first answer wins: a second send, or one after close, is dropped.
    void send(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        if (m_value || m_closed)
            return;
        m_value = std::move(answer);
        m_changed.notify_all();
    }
    // Closing keeps an answer already stored; receive still returns it because it checks the value
    // first.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    // The answer; Gone when the channel closed empty, TimedOut when the deadline on `clock` passed
    // first.
    std::expected<Answer, DevtoolsFailure> receive(platform::Clock const& clock, std::optional<platform::SteadyTime> deadline)
    {
        std::unique_lock lock(m_mutex);
        auto ready = [&] { return m_value.has_value() || m_closed; };
        bool late = false;
        // With no deadline the wait lasts until an answer or a close, however long that takes.
        if (!deadline) {
            m_changed.wait(lock, ready);
        } else if (!clock.is_manual()) {
            // A real clock lets the condition variable wait for the steady deadline itself.
            m_changed.wait_until(lock, *deadline, ready);
        } else {
            // A clock that tests move by hand is looked at again soon. Its time may jump past the
            // deadline along with an answer: an answer found then came too late.
            while (!ready() && clock.now() < *deadline)
                m_changed.wait_for(lock, std::chrono::milliseconds(5));
            late = clock.now() >= *deadline;
        }
        // An answer that is found with the clock at or past the deadline is reported as TimedOut
        // instead of being returned.
        if (m_value && !late)
            return std::move(*m_value);
        // Gone only when the channel closed in time with nothing in it; lateness outranks closure.
        return std::unexpected(m_closed && !late ? DevtoolsFailure::Gone : DevtoolsFailure::TimedOut);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Answer> m_value;
    bool m_closed { false };
};

// The sending end handed to the engine. Its copies share one sender; when the last goes without
// having sent (the view closed before its page answered), the waiting side wakes at once.
class AnswerSender {
public:
    explicit AnswerSender(std::shared_ptr<AnswerChannel> channel) : m_channel(std::move(channel)) { }
    // Runs when the last shared copy goes; after a send this close only marks the channel, and the
    // stored answer still wins in receive.
    ~AnswerSender() { m_channel->close(); }
    // Copies are deleted so that sharing goes only through shared_ptr, which leaves exactly one
    // destructor and one close.
    AnswerSender(AnswerSender const&) = delete;
    AnswerSender& operator=(AnswerSender const&) = delete;
    void send(Answer answer) { m_channel->send(std::move(answer)); }

private:
    std::shared_ptr<AnswerChannel> m_channel;
};

std::optional<platform::SteadyTime> deadline_after(platform::Clock const& clock, std::uint64_t seconds)
{
    using namespace std::chrono;
    auto const now = clock.now();
    auto const room = duration_cast<std::chrono::seconds>(platform::SteadyTime::max() - now).count();
    // No deadline, meaning wait without limit, when now + seconds would pass SteadyTime::max();
    // for example, 100 s of room with seconds = 100 gives nullopt.
    if (room <= 0 || seconds >= static_cast<std::uint64_t>(room))
        return std::nullopt;
    return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// The limits in seconds count in real time, whatever clock the App reads.
platform::SystemClock const kRealTime {};

std::expected<Json, DevtoolsError> call_until(platform::App& app, platform::Clock const& clock, std::string const& view,
    std::string const& method, Json params, std::optional<platform::SteadyTime> deadline)
{
    // The answer is delivered through the UI loop, so waiting on that thread could never wake.
    if (app.loop().is_ui_thread())
        platform::fatal("devtools_call(" + method + ") on the UI thread: it would wait for itself");
    auto channel = std::make_shared<AnswerChannel>();
    auto sender = std::make_shared<AnswerSender>(channel);
    // The callback's captured shared_ptr is the only thing that keeps the sender alive once the
    // local copy is reset.
    app.send_devtools(view, method, std::move(params), [sender](Answer answer) { sender->send(std::move(answer)); });
    // Our own copy goes now: only the engine's copies keep the channel open from here on.
    sender.reset();
    auto answer = channel->receive(clock, deadline);
    // Both Gone and TimedOut carry the "took too long" text, while the error keeps which of the
    // two it was.
    if (!answer)
        return std::unexpected(DevtoolsError { answer.error(), method + " took too long." });
    // An error the engine reported is passed on unchanged.
    if (!*answer)
        return std::unexpected(std::move(answer->error()));
    return read_answer(**answer);
}

// Null for a value that is not an object or lacks the key, so the chained lookups below stop at
// the first missing level.
Json const* member(Json const& object, char const* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::expected<Json, DevtoolsError> read_answer(std::string_view text)
{
    // The answer holds what a page chose (an evaluation's value, a Blob's bytes): read under the
    // limits of any outside text, so a value nested without end is refused as it is read.
    try {
        // kMaxAnswerBytes caps the text; parse_outside_json refuses what breaks its limits and
        // gives an error text for it.
        auto answer = platform::parse_outside_json(text, kMaxAnswerBytes);
        if (!answer)
            return std::unexpected(DevtoolsError { DevtoolsFailure::Malformed, std::move(answer.error()) });
        return std::move(*answer);
    } catch (std::exception const& error) {
        // Out of memory for a value too large to build: the call failed, the caller goes on.
        return std::unexpected(DevtoolsError { DevtoolsFailure::Malformed, error.what() });
    }
}

std::expected<Json, DevtoolsError> devtools_call(
    platform::App& app, std::string const& view, std::string const& method, Json params, std::uint64_t limit_seconds)
{
    // Both the deadline and the waiting use real time, whatever clock the App reads; a limit too
    // large to add gives no deadline at all.
    return call_until(app, kRealTime, view, method, std::move(params), deadline_after(kRealTime, limit_seconds));
}

std::expected<Json, DevtoolsError> devtools_call_by(
    platform::App& app, std::string const& view, std::string const& method, Json params, platform::SteadyTime deadline)
{
    // The App's clock decides here, so a test that moves a manual clock by hand can make the call
    // time out.
    return call_until(app, app.clock(), view, method, std::move(params), deadline);
}

// awaitPromise waits for a returned promise to settle, and returnByValue puts the value itself in
// the answer.
Json evaluate_params(std::int64_t context_id, std::string const& expression, bool user_gesture)
{
    // The object's keys come out sorted; the protocol does not mind the order.
    return Json {
        { "awaitPromise", true },
        { "contextId", context_id },
        { "expression", expression },
        { "returnByValue", true },
        { "userGesture", user_gesture },
    };
}

std::expected<Json, std::string> evaluation_value(Json const& answer)
{
    // Any exceptionDetails counts as failure, even when a result is also present.
    if (auto const* details = member(answer, "exceptionDetails")) {
        std::string message = "The script failed.";
        auto const* exception = member(*details, "exception");
        auto const* description = exception ? member(*exception, "description") : nullptr;
        auto const* text = member(*details, "text");
        // The exception's description is preferred over the details' text; "Error: x\n    at f"
        // becomes "Error: x".
        if (description && description->is_string())
            message = description->get<std::string>();
        else if (text && text->is_string())
            message = text->get<std::string>();
        // A thrown error's description goes on with its stack, one frame a line.
        return std::unexpected(message.substr(0, message.find('\n')));
    }
    auto const* result = member(answer, "result");
    auto const* value = result ? member(*result, "value") : nullptr;
    // An answer without result.value (an expression that gave undefined, say) comes back as JSON
    // null.
    return value ? *value : Json(nullptr);
}

std::expected<Json, std::string> evaluate_script(platform::App& app, std::string const& view, std::int64_t context_id,
    std::string const& expression, bool user_gesture, std::uint64_t limit_seconds)
{
    auto answer = devtools_call(app, view, kRuntimeEvaluate, evaluate_params(context_id, expression, user_gesture), limit_seconds);
    if (!answer)
        return std::unexpected(std::move(answer.error().text));
    return evaluation_value(*answer);
}

std::expected<std::string, std::string> evaluate_object(platform::App& app, std::string const& view, std::int64_t context_id,
    std::string const& expression, std::uint64_t limit_seconds)
{
    auto params = evaluate_params(context_id, expression, false);
    // With returnByValue off, the answer carries a remote objectId instead of the value.
    params["returnByValue"] = false;
    auto answer = devtools_call(app, view, kRuntimeEvaluate, std::move(params), limit_seconds);
    if (!answer)
        return std::unexpected(std::move(answer.error().text));
    // evaluation_value is used only for its failure check; its value is discarded.
    if (auto failed = evaluation_value(*answer); !failed)
        return std::unexpected(failed.error());
    auto const* result = member(*answer, "result");
    auto const* id = result ? member(*result, "objectId") : nullptr;
    if (!id || !id->is_string())
        return std::unexpected(std::string("The script gave no object."));
    return id->get<std::string>();
}

void release_object(platform::App& app, std::string const& view, std::string const& object_id)
{
    // Sent without waiting; the empty callback ignores the answer and any error.
    app.send_devtools(view, kRuntimeReleaseObject, { { "objectId", object_id } }, [](Answer) { });
}

std::expected<void, std::string> read_blob(platform::App& app, std::string const& view, std::string const& object_id,
    std::size_t chunk_bytes, std::function<bool(std::string_view)> const& sink, std::uint64_t limit_seconds)
{
    auto resolved = devtools_call(app, view, kIoResolveBlob, { { "objectId", object_id } }, limit_seconds);
    if (!resolved)
        return std::unexpected(std::move(resolved.error().text));
    auto const* uuid = member(*resolved, "uuid");
    if (!uuid || !uuid->is_string())
        return std::unexpected(std::string("The page's file has no handle."));
    // Every IO.read and the final IO.close use this handle, built from the uuid that
    // IO.resolveBlob returned.
    auto const handle = "blob:" + uuid->get<std::string>();
    std::expected<void, std::string> outcome;
    for (;;) {
        // The limit applies to each chunk's call separately, not to the whole read.
        auto answer = devtools_call(app, view, kIoRead, { { "handle", handle }, { "size", chunk_bytes } }, limit_seconds);
        if (!answer) {
            outcome = std::unexpected(std::move(answer.error().text));
            break;
        }
        auto const* encoded = member(*answer, "base64Encoded");
        auto const* eof = member(*answer, "eof");
        auto const found = answer->is_object() ? answer->find("data") : answer->end();
        // A mutable pointer, so that the encoded text can be released in place once it is decoded.
        Json* data = found != answer->end() ? &*found : nullptr;
        if (!data || !data->is_string()) {
            outcome = std::unexpected(std::string("The page's file could not be read."));
            break;
        }
        bool more = true;
        auto& text = data->get_ref<std::string&>();
        if (encoded && encoded->is_boolean() && encoded->get<bool>()) {
            auto bytes = platform::base64_decode(text);
            if (!bytes) {
                outcome = std::unexpected(bytes.error());
                break;
            }
            // The base64 text is freed before the sink runs, so only the decoded chunk is held
            // while the sink handles it.
            text.clear();
            text.shrink_to_fit();
            more = sink(*bytes);
        } else {
            more = sink(text);
        }
        // The read stops when the sink returns false or eof is true; an eof that is missing or not
        // a boolean also ends it, with success kept.
        if (!more || !eof || !eof->is_boolean() || eof->get<bool>())
            break;
    }
    // The handle is closed on every path after it was resolved, whether the read succeeded or
    // failed, without waiting for an answer.
    app.send_devtools(view, kIoClose, { { "handle", handle } }, [](Answer) { });
    return outcome;
}

std::optional<std::string> main_frame_id(Json const& frame_tree_answer)
{
    auto const* tree = member(frame_tree_answer, "frameTree");
    auto const* frame = tree ? member(*tree, "frame") : nullptr;
    auto const* id = frame ? member(*frame, "id") : nullptr;
    if (!id || !id->is_string())
        return std::nullopt;
    // Read from frameTree.frame.id; any level that is missing or not a string gives nullopt.
    return id->get<std::string>();
}

std::expected<std::int64_t, std::string> world_context_id(Json const& world_answer)
{
    auto const* id = member(world_answer, "executionContextId");
    // nlohmann keeps integers above the signed range as unsigned and fractions as floats.
    bool const fits = id && id->is_number_integer()
        && (!id->is_number_unsigned() || id->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits)
        return std::unexpected(std::string("The page refused our world."));
    return id->get<std::int64_t>();
}

namespace {

// Page.getFrameTree, then Page.createIsolatedWorld in the main frame, each through `call`.
template<typename Call>
std::expected<std::int64_t, std::string> make_isolated_world(std::string const& world_name, Call const& call)
{
    auto tree = call(kPageGetFrameTree, Json::object());
    if (!tree)
        return std::unexpected(std::move(tree.error().text));
    auto const frame = main_frame_id(*tree);
    if (!frame)
        return std::unexpected(std::string("The page has no frame."));
    // No universal access: nothing we run in these worlds reads across origins.
    auto world = call(kPageCreateIsolatedWorld, { { "frameId", *frame }, { "worldName", world_name } });
    if (!world)
        return std::unexpected(std::move(world.error().text));
    return world_context_id(*world);
}

}  // namespace

std::expected<std::int64_t, std::string> isolated_world(platform::App& app, std::string const& view, std::string const& world_name)
{
    // Each of the two calls gets its own kCallSeconds, so the pair may take up to twice that.
    return make_isolated_world(world_name, [&](char const* method, Json params) { return devtools_call(app, view, method, std::move(params), kCallSeconds); });
}

std::expected<std::int64_t, std::string> isolated_world_by(platform::App& app, std::string const& view,
    std::string const& world_name, platform::SteadyTime deadline)
{
    // Both calls share one absolute deadline on the App's clock.
    return make_isolated_world(world_name, [&](char const* method, Json params) { return devtools_call_by(app, view, method, std::move(params), deadline); });
}

void add_binding_listener(platform::App& app, std::string const& view, std::string binding_name, BindingHandler handler)
{
    // Registration runs on the view's message loop, with `app` captured by reference; a view that
    // is gone by then gets no listener.
    app.post_view_message([&app, view, binding_name = std::move(binding_name), handler = std::move(handler)] {
        if (!app.view_by_label(view))
            return;
        app.subscribe_devtools_event(view, kRuntimeBindingCalled, [&app, view, binding_name, handler](Json const& params) {
            // The page's other bindings (the command bridge's among them) fire the same event.
            auto const* name = member(params, "name");
            if (!name || !name->is_string() || name->get<std::string>() != binding_name)
                return;
            // Invalid UTF-8 is replaced instead of thrown, and a call whose text is longer than
            // kMaxBindingCall is dropped without a word.
            auto text = params.dump(-1, ' ', false, Json::error_handler_t::replace);
            if (text.size() > kMaxBindingCall)
                return;
            // The handler runs in a later message, not inside the event callback.
            app.post_view_message([&app, view, handler, text = std::move(text)] { handler(app, view, text); });
        });
    });
}

std::vector<bool> add_world_bindings(platform::App& app, std::string const& view, std::vector<WorldBinding> bindings)
{
    (void)devtools_call(app, view, kRuntimeEnable, Json::object(), kCallSeconds);  // each binding below reports its own failure
    std::vector<bool> added;
    for (auto& binding : bindings) {
        bool const taken = devtools_call(app, view, kRuntimeAddBinding,
            { { "name", binding.name }, { "executionContextName", binding.world } }, kCallSeconds).has_value();
        // listen_anyway attaches the listener even when Runtime.addBinding failed.
        if (binding.handler && (taken || binding.listen_anyway))
            add_binding_listener(app, view, std::move(binding.name), std::move(binding.handler));
        // One entry per binding, in input order, telling whether Runtime.addBinding succeeded.
        added.push_back(taken);
    }
    return added;
}

}  // namespace quillmont::cdp
