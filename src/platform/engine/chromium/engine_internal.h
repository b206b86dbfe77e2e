// The Chromium engine's one class, shared by the files that implement it, one job each:
//   chromium_engine.cpp     the browser process: start, stop, version
//   engine_targets.cpp      views as page targets, their sessions, and out-of-process iframes
//   engine_calls.cpp        the command bridge (calls in, answers out) and DevTools pass-through
//   engine_requests.cpp     requests: navigation decisions, the internal host, served folders
//   engine_permissions.cpp  permissions set per origin before its first document
//   engine_events.cpp       the reader thread's events, routed to the jobs above and the host
// Internal to src/platform/engine/chromium.
#pragma once

#include "platform/engine/chromium/cdp_connection.h"
#include "platform/engine/chromium/web_address.h"
#include "platform/engine/devtools_subscriptions.h"
#include "platform/engine/engine.h"
#include "platform/process/process.h"
#include "platform/start_trace.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmont::platform::cdp {

inline std::string text_of(Json const& object, char const* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string {};
}

// A start-trace line about one view.
inline void trace_view(std::string const& label, std::string_view what)
{
    if (start_trace_enabled())
        trace_start_phase("view " + label + ": " + std::string(what));
}

// A decision callback handed to the host: the first answer counts, later ones are ignored.
template<typename Decision>
std::function<void(Decision)> once(std::function<void(Decision)> act)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [done, act = std::move(act)](Decision decision) {
        if (!done->exchange(true))
            act(decision);
    };
}

class ChromiumEngine final : public WebViewEngine {
public:
    ~ChromiumEngine() override { stop(); }

    std::expected<void, std::string> start(EngineHost& host, EngineOptions options) override;
    void stop() override;
    std::string version() const override;
    std::expected<void, std::string> create_view(ViewOptions options) override;
    void close_view(std::string const& label) override;
    void navigate(std::string const& label, std::string const& url) override;
    void reload(std::string const& label) override;
    void set_bounds(std::string const& label, Rect bounds) override;
    void set_visible(std::string const& label, bool visible) override;
    void focus(std::string const& label) override;
    void eval(std::string const& label, std::string const& script) override;
    void answer_call(std::string const& label, std::uint64_t call_id, CallAnswer answer) override;
    std::expected<Json, DevtoolsError> devtools_call(std::string const& label, std::string const& method, Json params,
        std::chrono::milliseconds limit) override;
    void devtools_send(std::string const& label, std::string const& method, Json params, DevtoolsDone done) override;
    std::uint64_t subscribe_devtools_event(std::string const& label, std::string const& event, DevtoolsEventHandler handler) override;
    void unsubscribe_devtools_event(std::uint64_t id) override;
    std::expected<std::string, std::string> capture_png(std::string const& label) override;
    std::expected<std::string, std::string> tab_capture_id(
        std::string const& target, std::string const& consumer, std::chrono::milliseconds limit) override;

    std::optional<int> process_id() const;
    std::size_t large_calls() const { return m_large_calls; }
    void play_browser_for_testing(int read_fd, int write_fd) { m_played_pipe = { read_fd, write_fd }; }

private:
    using SessionTask = std::function<void(std::string const& session)>;

    // Start-up (chromium_engine.cpp): the process, the connection, the browser-wide set-up.
    std::vector<std::string> browser_arguments() const;
    std::expected<void, std::string> launch_browser();
    std::expected<void, std::pair<std::string, std::string>> handshake();  // or the step that failed and why
    std::vector<std::string> keep_first_page(Json const& targets);
    void prepare_capture_extension();
    void add_capture_extension_arguments(std::vector<std::string>& argv) const;
    void start_connection(int read_fd, int write_fd);

    // The person's own input, as the witness world saw it in one frame: the only gesture the
    // engine reports. The browser's own gesture flag is no proof: it is set for a key in any
    // focused frame, however the frame got the focus, and in frames that only share the page's
    // activation.
    struct PersonInput {
        std::string session;
        std::string frame_id;
        std::string address;  // the other scheme's link the input activated; empty: a click or key
        std::chrono::steady_clock::time_point at;
    };

    struct View {
        ViewOptions options;
        std::string target_id;
        std::string session;
        bool ready { false };  // set up; queued work has been sent
        std::vector<SessionTask> queued;
        std::map<std::string, std::string> frame_urls;  // frame id -> address
        std::set<std::string> prepared_origins;        // permissions applied
        std::string title;
        bool load_failed { false };
        bool popup { false };  // opened for a page's window.open, unknown to the host
        std::string opener;
        // What every out-of-process frame is given for the frame worlds, in the order it came.
        std::vector<std::pair<std::string, Json>> frame_setup;
        std::set<std::string> frame_bindings;
        std::vector<PersonInput> person_inputs;  // the latest last, none older than its lifespan
    };
    // A page session or an out-of-process iframe's session, and the view it belongs to.
    struct SessionInfo {
        std::string view;
        std::string target_id;
        bool page { false };
    };
    struct ContextInfo {
        std::string frame_id;
        std::string unique_id;  // unique across renderers, unlike the number
        std::string world;      // an isolated world's name; empty for the page's own
    };
    struct PendingCall {
        std::string view;
        std::string session;
        int context_id { 0 };
        std::string unique_context;
        std::uint64_t page_id { 0 };
    };

    // Reader thread. Events (engine_events.cpp).
    void on_event(Json const& message);
    void on_gone(std::string const& reason);
    void on_browser_event(std::string const& method, Json const& params);
    void on_session_event(std::string const& session, std::string const& method, Json const& params);
    void on_page_event(std::string const& session, SessionInfo const& info, std::string const& method, Json const& params);
    void on_person_input(std::string const& session, SessionInfo const& info, Json const& params);
    // The person's latest input in the session that reports a request (`address`: the activation
    // of a link to it; empty: a click or key), taken: one input asks for one thing.
    std::optional<PersonInput> take_person_input(std::string const& label, std::string const& session, std::string const& address);
    // What lets a window for another scheme's address go to the desktop: the person's activation of
    // a link to it, or else the latest click or key the page's script opens it within (`scripted`).
    // Either uses up everything the person did in that frame.
    struct OutsideGesture {
        PersonInput input;
        bool scripted { false };
    };
    std::optional<OutsideGesture> take_outside_gesture(std::string const& label, std::string const& session, std::string const& address);
    // The latest click or key in the session's `frame_id` (in any of its frames when empty) still
    // within its lifespan, with `inputs` locked; everything the person did in that frame is used up.
    // The view's inputs with those past their lifespan dropped, with m_mutex held; none for a view
    // that is gone.
    std::vector<PersonInput>* live_person_inputs(std::string const& label);
    static std::optional<PersonInput> use_activation(std::vector<PersonInput>& inputs, std::string const& session, std::string const& frame_id);
    static void forget_frame_inputs(std::vector<PersonInput>& inputs, std::string const& session, std::string const& frame_id);

    // Reader thread. Targets and sessions (engine_targets.cpp).
    void on_target_created(std::string const& label, std::string const& target_id);
    void on_target_attached(Json const& params);
    void on_child_attached(SessionInfo const& parent, Json const& params);
    void on_target_info_changed(Json const& params);
    void on_target_destroyed(Json const& params);
    void forget_session(std::string const& session);
    void claim(std::string const& label, std::string const& target_id, std::string const& session);
    void close_strangers();
    void set_up_session(std::string const& session, ViewOptions const& options, bool page, std::function<void()> then = {},
        std::vector<std::pair<std::string, Json>> const& frame_setup = {});
    // Any thread: a frame world's script or binding for the view's page goes to its out-of-process
    // frames too, now and as they come.
    void share_with_frames(std::string const& label, std::string const& method, Json const& params);
    bool frame_binding(std::string const& label, std::string const& name) const;
    void flush(std::string const& label, std::string const& session);

    // Reader thread. The command bridge (engine_calls.cpp).
    // A binding call's caller as the browser names it; none when nobody can be answered.
    struct Caller {
        EngineCall call;  // view, frame and world; no name or body yet
        std::string session;
        int context_id { 0 };
        std::string unique_context;
    };
    std::optional<Caller> caller_of(std::string const& session, SessionInfo const& info, int context_id);
    std::uint64_t register_call(Caller const& caller, std::uint64_t page_id);
    std::size_t message_limit(std::string_view head) const;
    bool screen_message(std::string_view head, std::string_view tail, bool cut);
    void on_binding_called(std::string const& session, SessionInfo const& info, Json const& params);
    void on_context_event(std::string const& session, std::string const& method, Json const& params);

    // Reader thread. Requests (engine_requests.cpp).
    void on_request_paused(std::string const& session, SessionInfo const& info, Json const& params);
    void on_stray_request(Json const& params);
    void respond(std::string const& session, std::string const& request_id, std::string const& url, bool document);
    void on_response_paused(std::string const& session, std::string const& request_id, Json const& params);
    // The request comes from a built-in page, on the internal host as it is spelled, in a view's
    // main frame.
    bool asked_by_internal_document(SessionInfo const& info, std::string const& frame_id, Json const& params) const;

    // Reader thread. Permissions (engine_permissions.cpp).
    void prepare_origin(std::string const& label, std::string const& origin, std::function<void()> then);

    // Any thread.
    std::expected<void, std::string> add_view(ViewOptions options, std::string const& popup_of);
    void with_session(std::string const& label, SessionTask task);
    void open_popup_view(std::string const& opener, std::string const& url);
    Json fetch_patterns() const;
    // The internal host under any spelling, scheme or port: never the network's.
    bool on_internal_host(AddressParts const& parts) const { return parts.host == m_internal_host; }
    // The one origin the built-in pages are served from: http, the host as the program writes it,
    // no port. Anywhere else on the host they would be a second origin the program does not know.
    bool is_internal(AddressParts const& parts) const
    {
        return on_internal_host(parts) && parts.scheme == "http" && parts.port.empty() && !parts.trailing_dot;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_view_ready;
    EngineHost* m_host { nullptr };
    EngineOptions m_options;
    std::string m_internal_host;
    std::map<std::string, std::string> m_served;  // origin -> folder
    Child m_process;
    std::string m_version;  // set once by start(), before any other thread reads it
    std::unique_ptr<Connection> m_connection;
    std::optional<std::pair<int, int>> m_played_pipe;  // read, write: a played browser, no process
    std::atomic<bool> m_stopping { false };
    bool m_stopped { false };

    std::string m_binding;
    std::string m_resolver;
    std::string m_shim;
    std::string m_person_binding;
    std::string m_person_world;
    std::string m_person_script;
    std::string m_relay;          // for a view whose page sends only arguments
    std::string m_picture_relay;  // for a view whose page sends pictures
    std::atomic<std::size_t> m_large_calls { 0 };

    std::map<std::string, View> m_views;
    std::map<std::string, std::string> m_view_of_target;
    std::map<std::string, SessionInfo> m_sessions;
    std::map<std::pair<std::string, int>, ContextInfo> m_contexts;
    // Page targets attached before the createTarget answer that names them.
    std::map<std::string, std::string> m_unclaimed;        // target -> session
    std::map<std::string, std::string> m_awaiting_attach;  // target -> view label
    int m_creating { 0 };
    // The page the browser started with, until the first view takes it. Its attachment may come
    // before or after that view is asked for.
    struct FirstPage {
        std::string target_id;
        std::string session;  // once attached
        std::string label;    // once taken
    };
    std::optional<FirstPage> m_first_page;
    // The capture extension: its folder when its files were written (empty: not loaded), and the
    // session on its service worker, held from its attachment so the worker stays running.
    std::string m_capture_extension;
    std::string m_capture_worker;
    std::set<std::string> m_refused_targets;  // pop-ups being closed
    // Permission settings sent for the browser's default context, by origin and permission name.
    struct Grant {
        std::string setting;
        bool answered { false };
        std::uint64_t send { 0 };  // which send it is: only its own answer settles it
        std::vector<std::function<void()>> waiting;  // views waiting for that answer
    };
    std::map<std::pair<std::string, std::string>, Grant> m_grants;
    std::uint64_t m_next_grant { 0 };
    std::map<std::uint64_t, PendingCall> m_calls;
    std::uint64_t m_next_call { 1 };
    DevtoolsSubscriptions m_subscriptions;
    std::uint64_t m_next_popup { 1 };
    // An input asks for what follows it as long as the browser's own activation by it lasts.
    static constexpr auto kPersonInputLifespan = std::chrono::seconds(5);
    static constexpr std::size_t kPersonInputsKept = 16;
    // The witness's reports are small: an address of at most 4096 characters and a word or two.
    static constexpr std::size_t kPersonReportLongest = 8192;
    // At most this many pop-ups open at once for one view.
    static constexpr std::size_t kMaxPopupsPerView = 3;
};

}  // namespace quillmont::platform::cdp
