// Worker threads talk to the pages of the program's web views through the DevTools protocol:
// a blocking call with a time limit, two wrappers for what is needed most (evaluating a script in
// a world, making an isolated world), and the listener that hands a view's binding calls to the
// UI thread.
//
// Threads. devtools_call, evaluate_script and isolated_world (and their deadline forms) block the
// calling thread until the answer or the time limit. They must never run on the UI thread: the
// process ends if they do. Any number of threads may call at once; each call waits on its own
// channel.
#pragma once

#include "platform/app/app.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::cdp {

using platform::Json;

// The limit of the tab set-up's calls, of world creation and of the numbers' calls.
inline constexpr std::uint64_t kCallSeconds = 5;

using platform::DevtoolsError;
using platform::DevtoolsFailure;

// The method's answer as a JSON value, or how it failed: TimedOut with "{method} took too long."
// when nothing came within `limit_seconds`; Gone with the same text when the answer can no longer
// come (the view went first); the engine's kind and text when it failed the method (Refused with
// the browser's own text for a method the browser refused); Malformed with the JSON reader's text
// for an answer that does not parse. A limit whose deadline does not fit the clock waits without
// one. Decide on the kind, never on the text.
[[nodiscard]] std::expected<Json, DevtoolsError> devtools_call(platform::App& app, std::string const& view,
    std::string const& method, Json params, std::uint64_t limit_seconds);

// The same, waiting until `deadline` on the App's clock at most: a series of calls that shares one
// time limit gives each call what is left of it.
[[nodiscard]] std::expected<Json, DevtoolsError> devtools_call_by(platform::App& app, std::string const& view,
    std::string const& method, Json params, platform::SteadyTime deadline);

// Runtime.evaluate in the execution context `context_id`, awaiting a promise, by value: the
// expression's value (null when it has none), or the first line of what it threw or rejected with.
[[nodiscard]] std::expected<Json, std::string> evaluate_script(platform::App& app, std::string const& view,
    std::int64_t context_id, std::string const& expression, bool user_gesture, std::uint64_t limit_seconds);

// Runtime.evaluate in the execution context `context_id`, awaiting a promise, by reference: the
// remote object id of the expression's value, or an error text (also when the value is not an
// object). The object lives in the page until release_object.
[[nodiscard]] std::expected<std::string, std::string> evaluate_object(platform::App& app, std::string const& view,
    std::int64_t context_id, std::string const& expression, std::uint64_t limit_seconds);

// Runtime.releaseObject, one way: nothing is reported.
void release_object(platform::App& app, std::string const& view, std::string const& object_id);

// The bytes of the Blob behind the remote object `object_id`, streamed by the browser itself
// (IO.resolveBlob, then IO.read of up to `chunk_bytes` at a time until the end, then IO.close):
// each piece is decoded as it arrives and handed to `sink`, which answers false to stop early.
// No copy of the Blob is made in the page. Each call has `limit_seconds`.
[[nodiscard]] std::expected<void, std::string> read_blob(platform::App& app, std::string const& view,
    std::string const& object_id, std::size_t chunk_bytes, std::function<bool(std::string_view)> const& sink,
    std::uint64_t limit_seconds);

// The execution context of the isolated world `world_name` in the page's main frame. Chromium
// keeps one world per name per document: a second call with the same name gives the same
// context, with the globals the first left there.
[[nodiscard]] std::expected<std::int64_t, std::string> isolated_world(platform::App& app, std::string const& view,
    std::string const& world_name);
// The same, both of its calls done by `deadline` on the App's clock.
[[nodiscard]] std::expected<std::int64_t, std::string> isolated_world_by(platform::App& app, std::string const& view,
    std::string const& world_name, platform::SteadyTime deadline);

// The longest answer read: as much as the engine takes in one message from the browser (the
// largest asked for is a page's picture).
inline constexpr std::size_t kMaxAnswerBytes = 128u << 20;

// The pieces of the answers above, on their own. read_answer reads under the limits of outside
// text (kMaxAnswerBytes, the default depth): Malformed with the reader's text otherwise.
[[nodiscard]] std::expected<Json, DevtoolsError> read_answer(std::string_view text);
[[nodiscard]] std::expected<Json, std::string> evaluation_value(Json const& answer);
std::optional<std::string> main_frame_id(Json const& frame_tree_answer);
[[nodiscard]] std::expected<std::int64_t, std::string> world_context_id(Json const& world_answer);
// The parameters of Runtime.evaluate as evaluate_script sends them.
Json evaluate_params(std::int64_t context_id, std::string const& expression, bool user_gesture);

// What a binding call hands on: the view it came from and the event's parameters as JSON text
// ({"name", "payload", "executionContextId"}). Runs on the UI thread.
using BindingHandler = std::function<void(platform::App& app, std::string const& view, std::string const& params)>;
// A binding call whose parameters are longer than this is dropped at the edge.
inline constexpr std::size_t kMaxBindingCall = 65'536;

// Posts to the UI thread the registration of `handler` for the view's Runtime.bindingCalled
// events of the binding `binding_name`; a view that is gone by then gets none. Nothing is
// reported. The listener lives as long as the view.
void add_binding_listener(platform::App& app, std::string const& view, std::string binding_name, BindingHandler handler);

// A binding the page scripts of one isolated world call; the page's own scripts never see it.
struct WorldBinding {
    std::string name;
    std::string world;
    BindingHandler handler;  // may be empty
    // Listen even when the browser refused the binding (the listener then never hears anything).
    bool listen_anyway { false };
};

// Runtime.enable, then every binding in order, each limited to its world, with its listener.
// Chromium leaves a binding added after a world is made in the open document out of that world,
// so a view adds all its bindings here, at once, before it makes any world or registers any
// script for one. Answers, binding by binding, whether the browser took it. Not the UI thread.
std::vector<bool> add_world_bindings(platform::App& app, std::string const& view, std::vector<WorldBinding> bindings);

}  // namespace quillmont::cdp
