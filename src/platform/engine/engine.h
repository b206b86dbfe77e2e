// The web-view engine: what the App needs of the thing that shows pages. Two engines implement it:
// chromium/ (real pages in headless Chromium over the DevTools pipe) and fake/ (in memory, for
// unit tests). The App does the shared work once — window model, caller checks, answering each
// command call once — and asks the engine only for primitives.
//
// Threads. Every operation may be called from any thread and returns without waiting for the page,
// except start(), devtools_call() and capture_png(), which block (never call those on the UI
// thread while it is needed to answer the engine). Events go to the EngineHost from the engine's
// own threads; the host must not block them on the UI thread: it posts, and answers decisions
// later through the callback it is given.
#pragma once

#include "platform/engine/devtools_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmont::platform {

using Json = nlohmann::json;

struct Rect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    bool operator==(Rect const&) const = default;
};

// A command call's body: named arguments, or raw bytes with the request's headers.
struct RawBody {
    std::string bytes;
    std::map<std::string, std::string> headers;  // names in lower case
};
using CallBody = std::variant<Json, RawBody>;

// A command's JSON answer keeps its members in the order the command wrote them: a typed answer
// declares its order, and the page gets the text as written, not re-sorted on the way.
using AnswerJson = nlohmann::ordered_json;

// The one answer a command call gets.
struct CallError {
    std::string text;
};
struct CallBytes {
    std::string bytes;
};
using CallAnswer = std::variant<AnswerJson, CallBytes, CallError>;

// A command call as a page sent it. The engine fills the caller from what it knows of the
// sending frame at the moment of sending, never from the payload.
struct EngineCall {
    std::string view;       // label of the view whose page called
    std::string frame_url;  // address of the calling frame when it called
    bool main_frame { true };
    bool main_world { true };
    std::string name;
    CallBody body;
    std::uint64_t call_id { 0 };
};

enum class NavigationKind {
    Document,       // an http(s) or internal document load of the main frame
    OtherScheme,    // mailto:, tel: and the like: never loads, only reported
};

// The gesture is the person's own: a click, a touch or a key (in a frame only once the person
// clicked into it) that the engine saw as trusted input in the frame that asked, a moment before,
// and that asked for nothing else yet. A page's script by itself, a frame that took the focus, and
// a frame that only shares its page's activation have none. For another scheme's address the
// gesture is also the page's script going there within the activation of that input, in that
// frame (`scripted`): the address is then the page's choice, not a link's the person activated.
struct NavigationRequest {
    std::string view;
    std::string url;
    NavigationKind kind { NavigationKind::Document };
    bool user_gesture { false };  // reported for other schemes; a document load's is always false
    bool is_redirect { false };
    bool main_frame { true };  // false: an embedded frame asked (only other schemes are reported for those)
    bool scripted { false };
};

enum class NavigationDecision { Allow, Cancel };

struct NewWindowRequest {
    std::string view;  // the opener
    std::string url;
    bool user_gesture { false };
    bool sized { false };  // the page asked for a width or height (window.open's features)
    bool main_frame { true };  // false when an embedded frame asked (with a gesture: the frame the person used)
    bool scripted { false };   // another scheme's address the page's script chose within the gesture
};

// Refuse: no window, no request leaves. Allow: the engine opens a pop-up view of its own,
// without the command bridge and without built-in pages.
enum class NewWindowDecision { Refuse, Allow };

enum class PermissionState { Granted, Denied, Prompt };
// Permission names as Browser.setPermission takes them ("notifications", "microphone", ...).
using PermissionPolicy = std::map<std::string, PermissionState>;

// A response for a request the engine serves itself (built-in pages, test fixtures).
struct ServedResponse {
    int status { 200 };
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class EngineHost {
public:
    virtual ~EngineHost() = default;
    virtual void command_call(EngineCall call) = 0;
    // Whether a call from this caller under this name would be refused, asked before its body is
    // read (`call.body` is empty): the refusal text, or none. The engine asks so that a refused
    // caller's large body is never decoded. Any thread; never waits. command_call still decides.
    virtual std::optional<std::string> call_refusal(EngineCall const& call) = 0;
    virtual void navigation_starting(NavigationRequest request, std::function<void(NavigationDecision)> decide) = 0;
    virtual void new_window_requested(NewWindowRequest request, std::function<void(NewWindowDecision)> decide) = 0;
    // The main frame committed a new address (also on history changes within the page).
    virtual void url_changed(std::string const& view, std::string const& url) = 0;
    virtual void load_finished(std::string const& view, bool ok) = 0;
    virtual void title_changed(std::string const& view, std::string const& title) = 0;
    virtual void view_crashed(std::string const& view) = 0;
    // The engine stopped working (the browser died); every later operation fails.
    virtual void engine_gone(std::string const& reason) = 0;
    // A request on the internal host. Any thread; must not block.
    virtual ServedResponse serve_internal(std::string const& path) = 0;
    // The permissions a view grants to pages of an origin, asked before the first page of that
    // origin loads in the view.
    virtual PermissionPolicy permissions_for(std::string const& view, std::string const& origin) = 0;
};

struct ViewOptions {
    std::string label;
    std::string url;  // first address; empty for about:blank
    Rect bounds;
    bool visible { false };
    std::string user_agent;                 // empty: the engine's own
    std::vector<std::string> init_scripts;  // run before the page's own scripts on every load
    bool command_bridge { true };
    // Isolated worlds that live in every frame of the view, out-of-process frames of other sites
    // included: the scripts and bindings added for them through the DevTools pass-through
    // (Page.addScriptToEvaluateOnNewDocument with a worldName, Runtime.addBinding with an
    // executionContextName) reach each such frame as well, and their binding calls from there are
    // reported to the view's subscribers like the page's own.
    std::vector<std::string> frame_worlds;
    // The view's own page sends pictures as raw-bytes calls, larger than any call's arguments.
    // Other pages' calls are held to the arguments' limit before they leave the page.
    bool sends_pictures { false };
};

struct EngineOptions {
    std::string internal_host;  // served from the embedded table, whatever scheme or port
    std::vector<std::string> browser_args;
    std::string profile_dir;
    std::string log_path;
    // Tests and the sample portal: origins answered from a folder instead of the network.
    std::map<std::string, std::string> served_folders;  // origin -> folder
};

using DevtoolsEventHandler = std::function<void(Json const& params)>;
// The answer of a DevTools method as the browser gave it: the result object's JSON text, or how it
// failed. It runs at most once, on an engine thread; when the view goes first it may never run
// (it is then destroyed unrun).
using DevtoolsDone = std::function<void(std::expected<std::string, DevtoolsError> answer)>;

class WebViewEngine {
public:
    virtual ~WebViewEngine() = default;

    [[nodiscard]] virtual std::expected<void, std::string> start(EngineHost& host, EngineOptions options) = 0;
    virtual void stop() = 0;
    // The engine's own version ("156.0.8078.149"), read once by start(); empty before start()
    // or when the engine did not say. Any thread; never waits.
    virtual std::string version() const = 0;

    [[nodiscard]] virtual std::expected<void, std::string> create_view(ViewOptions options) = 0;
    virtual void close_view(std::string const& label) = 0;
    virtual void navigate(std::string const& label, std::string const& url) = 0;
    virtual void reload(std::string const& label) = 0;
    virtual void set_bounds(std::string const& label, Rect bounds) = 0;
    virtual void set_visible(std::string const& label, bool visible) = 0;
    virtual void focus(std::string const& label) = 0;
    virtual void eval(std::string const& label, std::string const& script) = 0;
    virtual void answer_call(std::string const& label, std::uint64_t call_id, CallAnswer answer) = 0;

    // The DevTools protocol, passed through for the view's page.
    [[nodiscard]] virtual std::expected<Json, DevtoolsError> devtools_call(
        std::string const& label, std::string const& method, Json params, std::chrono::milliseconds limit) = 0;
    // The same without waiting: the method is sent (once the view's page exists) and `done` gets
    // the answer. Any thread.
    virtual void devtools_send(std::string const& label, std::string const& method, Json params, DevtoolsDone done) = 0;
    // Returns an id for unsubscribe_devtools_event. The handler runs on an engine thread.
    virtual std::uint64_t subscribe_devtools_event(std::string const& label, std::string const& event, DevtoolsEventHandler handler) = 0;
    virtual void unsubscribe_devtools_event(std::uint64_t id) = 0;

    // A PNG of what the view shows now, at its bounds' size.
    [[nodiscard]] virtual std::expected<std::string, std::string> capture_png(std::string const& label) = 0;

    // A stream id for the picture and sound of the page of view `target`, which only the page of
    // view `consumer` may open (getUserMedia with the "tab" media source), once that page has
    // loaded; no page of any other view can use it, and `target`'s page is told nothing. Or why
    // there is none (this engine cannot capture a tab), for the caller to take another way.
    // Blocks up to `limit`.
    [[nodiscard]] virtual std::expected<std::string, std::string> tab_capture_id(
        std::string const& target, std::string const& consumer, std::chrono::milliseconds limit) = 0;
};

}  // namespace quillmont::platform
