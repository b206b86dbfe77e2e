// The App: the stand-in for the web-view application framework. It owns the UI thread's loop,
// the managed state, the windows and their web views (known by label), the command bridge and
// the run time's worker pool. Windows have no screen here: the App keeps them as a model (bounds,
// visibility, focus, the views they hold) that tests drive and that can be drawn to a PNG.
//
// Rules. Window and view operations run on the UI thread only (a call from another thread is a
// broken rule); other threads post work with post_view_message() and, for an answer,
// post_and_wait(). The App never holds its own lock while it calls the program or the engine.
#pragma once

#include "platform/app/clock.h"

#include "platform/app/assets.h"
#include "platform/app/command_call.h"
#include "platform/app/event_loop.h"
#include "platform/app/managed_state.h"
#include "platform/app/threads.h"
#include "platform/engine/engine.h"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmont::platform {

// The fixed configuration the App is built from.
struct AppContext {
    struct Identity {
        std::string product_name;
        std::string version;
        std::string identifier;
        std::string description;
        std::string authors;
        std::string package_name;
    } identity;
    std::string content_security_policy;
    // Pages whose policy differs from the general one: path ("/index.html") -> the whole policy.
    std::map<std::string, std::string, std::less<>> page_security_policies;
    Json plugin_settings = Json::object();
    // The access rules: none admits the call, or the refusal text.
    std::function<std::optional<std::string>(std::string const& command, CallerView const& caller)> admit;
    AssetTable assets { {} };
    // The default window icon as PNG bytes; empty when there is none.
    std::string window_icon;
};

// How many web-view set-ups run at once: a slow page or two do not hold up the next view's.
inline constexpr unsigned kViewSetupThreads = 4;

// The stand-in desktop's one screen, where a centred window is placed.
inline constexpr Rect kStandInScreen { 0, 0, 1920, 1080 };

struct WindowOptions {
    std::string label;
    std::string title;
    int width { 800 };
    int height { 600 };
    int min_width { 0 };
    int min_height { 0 };
    bool decorations { true };
    bool visible { true };
    bool resizable { true };
    bool always_on_top { false };
    bool skip_taskbar { false };
    std::optional<int> x;
    std::optional<int> y;
    // Placed in the middle of the screen; x and y are then not used.
    bool centred { false };
};

enum class AttentionKind { None, Informational, Critical };

struct WindowState {
    WindowOptions options;
    Rect bounds;  // outer bounds on the desktop; the views sit at bounds relative to its inside
    bool visible { false };
    bool focused { false };
    bool minimised { false };
    bool maximised { false };
    double scale_factor { 1.0 };
    AttentionKind attention { AttentionKind::None };
    std::vector<std::string> views;  // labels, bottom to top
};

struct ViewState {
    std::string label;
    std::string window;
    Rect bounds;
    bool visible { true };
    std::string url;
    std::string title;
    // Reloads of its crashed page in the current run of crashes, and when the last of them was.
    std::size_t crash_reloads { 0 };
    SteadyTime last_crash_reload {};
};

// A crashed page comes back by itself, up to kCrashReloads times in a row. A crash within
// kCrashSettleTime of the page's last reload adds to the row, so a page that takes its renderer
// down some time after each load stays down after the third (the engine's empty crashed page)
// until the person sends the view elsewhere or closes it: reloaded for ever, it would take the
// browser's memory and the person's tab with it. A page that stayed up kCrashSettleTime since its
// last reload starts a new row, so a crash now and then is always reloaded.
inline constexpr std::size_t kCrashReloads = 3;
inline constexpr Millis kCrashSettleTime { 5 * 60'000 };

enum class WindowEventKind { CloseRequested, Focused, Resized, Moved, ScaleFactorChanged, Destroyed };

struct WindowEvent {
    std::string window;
    WindowEventKind kind { WindowEventKind::Focused };
    bool focused { false };      // Focused
    Rect bounds {};              // Resized, Moved
    double scale_factor { 1.0 };  // ScaleFactorChanged
    bool close_prevented { false };  // CloseRequested: the handler keeps the window
};

// What a web view does when its page moves: set by the program when it builds the view.
struct ViewHandlers {
    std::function<NavigationDecision(NavigationRequest const&)> navigation;
    std::function<NewWindowDecision(NewWindowRequest const&)> new_window;
    std::function<void(std::string const& view, bool ok)> page_load;
    std::function<void(std::string const& view, std::string const& title)> title;
    // The main frame's address changed: a new document committed, or the page changed its own
    // address (history). view_url() already gives the new one.
    std::function<void(std::string const& view, std::string const& url)> address;
};

struct ChildViewOptions {
    std::string label;
    std::string url;  // an address, or a file name of the built-in pages ("bar.html")
    Rect bounds;
    bool visible { true };
    std::string user_agent;
    std::vector<std::string> init_scripts;
    std::vector<std::string> frame_worlds;  // see the engine's ViewOptions
    bool sends_pictures { false };          // see the engine's ViewOptions
    ViewHandlers handlers;
};

class App;
using CommandHandler = std::function<bool(App&, CommandCall)>;
using WindowEventHandler = std::function<void(App&, WindowEvent&)>;
using MenuEventHandler = std::function<void(App&, std::string const& item_id)>;
using SetupHook = std::function<std::expected<void, std::string>(App&)>;

class App {
public:
    // `clock`: the time the App's loop, its timers and the program read; the system clock when none
    // is given. Shared, so that a thread that may outlive the App (the update loop, the kit's
    // check) keeps the clock it waits on.
    App(AppContext context, std::unique_ptr<WebViewEngine> engine, EngineOptions engine_options,
        std::shared_ptr<Clock const> clock = nullptr);
    ~App();
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    // Handlers, installed before run().
    void set_command_handler(CommandHandler handler) { m_command_handler = std::move(handler); }
    void set_window_event_handler(WindowEventHandler handler) { m_window_event_handler = std::move(handler); }
    void set_menu_event_handler(MenuEventHandler handler) { m_menu_event_handler = std::move(handler); }
    void set_setup_hook(SetupHook hook) { m_setup_hook = std::move(hook); }
    // Decides the permissions a view grants an origin; without one every permission is denied.
    void set_permission_policy(std::function<PermissionPolicy(std::string const& view, std::string const& origin)> policy) { m_permission_policy = std::move(policy); }

    // Plugins start in the order added, before the engine, when start() runs. A plugin may end
    // the start there with exit(code) (a second start hands over to the first): the later plugins
    // and the engine never start, and run() answers the code at once.
    void add_plugin(std::string name, Json settings, std::function<std::expected<void, std::string>(App&)> init);
    std::vector<std::pair<std::string, Json>> plugins() const;

    // Starts the plugins and the engine and posts the setup hook. Failures are for the caller to report.
    [[nodiscard]] std::expected<void, std::string> start();
    // Runs the loop on this thread until exit(); answers the exit code. A failed setup hook ends
    // the loop with code 1 and leaves its reason in setup_error().
    int run();
    std::optional<std::string> const& setup_error() const { return m_setup_error; }
    // Any thread: ends the loop with `code` and stops the engine.
    void exit(int code);

    AppContext const& context() const { return m_context; }
    // The clock that ages and deadlines read; valid while the App lives.
    Clock const& clock() const { return *m_clock; }
    // The same clock with a share in its life, for a thread that may outlive the App.
    std::shared_ptr<Clock const> shared_clock() const { return m_clock; }
    // The process's arguments in command-line order, the program's path first.
    void set_command_line_args(std::vector<std::string> args) { m_command_line_args = std::move(args); }
    std::vector<std::string> const& command_line_args() const { return m_command_line_args; }
    EventLoop& loop() { return m_loop; }
    ManagedState& state() { return m_state; }
    WorkerPool& workers() { return m_workers; }
    WorkerPool& view_setups() { return m_view_setups; }
    WebViewEngine& engine() { return *m_engine; }

    template<typename T, typename... Args>
    T& manage_state(Args&&... args) { return m_state.manage<T>(std::forward<Args>(args)...); }
    template<typename T>
    T& state_of() const { return m_state.get<T>(); }

    // Any thread. False when the loop has ended and the work will never run.
    bool post_view_message(Task task);
    // Any thread but blocking: runs `job` on the UI thread and waits at most `limit` for it to
    // begin, then for its answer. On the UI thread itself it runs at once. A job that has not begun
    // when the wait gives up never runs, so it may read what the caller owns; once the loop has
    // quit the answer is none at once.
    template<typename R>
    std::optional<R> post_and_wait(std::function<R()> job, Millis limit = Millis(30'000));
    // A command task on the run time's worker threads.
    void spawn_command_future(std::function<void()> task) { m_workers.spawn(std::move(task)); }
    // Any thread: the set-up of a new web view, which waits on its page for seconds at a time when
    // the page is slow. It runs on a small lane of its own, so command tasks never wait behind
    // set-ups; set-ups wait for each other beyond kViewSetupThreads at once.
    void spawn_view_setup(std::function<void()> task) { m_view_setups.spawn(std::move(task)); }
    // Any thread: a blocking job on a thread of its own, which the App joins when it ends (after
    // its loop has quit), so the job may use the App. Dropped unrun once the App is ending.
    void spawn_background(std::string name, std::function<void()> job) { m_background.spawn(std::move(name), std::move(job)); }
    // Any thread: `wake` runs once as the App begins to end, before it waits for its background
    // jobs and command tasks (at once when it has begun), so a command task that waits for work
    // the App does not wait for stops waiting. Answers the id for forget_end_wake().
    std::uint64_t wake_at_end(std::function<void()> wake) { return m_background.wake_at_close(std::move(wake)); }
    void forget_end_wake(std::uint64_t id) { m_background.forget_wake(id); }

    // Windows. UI thread only.
    [[nodiscard]] std::expected<void, std::string> create_window(WindowOptions options);
    std::optional<WindowState> window_by_label(std::string const& label) const;
    std::vector<std::string> window_labels() const;
    void show_window(std::string const& label);
    void hide_window(std::string const& label);
    void focus_window(std::string const& label);
    void set_window_minimised(std::string const& label, bool minimised);
    // The stand-in desktop has no real frame: the model records the state for the pages and tests.
    void set_window_maximised(std::string const& label, bool maximised);
    void set_window_bounds(std::string const& label, Rect bounds);
    void set_window_title(std::string const& label, std::string const& title);
    void request_window_attention(std::string const& label, AttentionKind kind);
    void close_window(std::string const& label);

    // Web views. UI thread only.
    [[nodiscard]] std::expected<void, std::string> build_child_view(std::string const& window, ChildViewOptions options);
    std::optional<ViewState> view_by_label(std::string const& label) const;
    std::optional<std::string> window_of_view(std::string const& label) const;
    std::vector<std::string> view_labels() const;
    void show_view(std::string const& label);
    void hide_view(std::string const& label);
    void focus_view(std::string const& label);
    void set_view_bounds(std::string const& label, Rect bounds);
    void navigate_view(std::string const& label, std::string const& url);
    std::optional<std::string> view_url(std::string const& label) const;
    void reload_view(std::string const& label);
    void close_view(std::string const& label);
    // Any thread; does not wait for the script.
    void eval_in_view(std::string const& label, std::string const& script);
    // Moves a view to the top of its window's stack.
    void raise_view(std::string const& label);

    // The DevTools protocol for a view's page. Any thread, never waiting: `done` runs on an engine
    // thread with the answer's JSON text or an error text, or is dropped unrun when the view goes.
    void send_devtools(std::string const& label, std::string const& method, Json params, DevtoolsDone done);
    // Any thread. The handler runs on an engine thread and must not block; the subscription ends
    // with the view.
    std::uint64_t subscribe_devtools_event(std::string const& label, std::string const& event, DevtoolsEventHandler handler);
    void unsubscribe_devtools_event(std::uint64_t id);

    // A stream id for the picture and sound of view `target`'s page that only view `consumer`'s
    // page may open, or why there is none (see the engine's tab_capture_id). Any thread but the
    // UI thread: blocks up to `limit`.
    [[nodiscard]] std::expected<std::string, std::string> tab_capture_id(std::string const& target, std::string const& consumer, Millis limit)
    {
        return m_engine->tab_capture_id(target, consumer, limit);
    }

    // The address of a built-in page ("bar.html") on the internal origin.
    std::string internal_url(std::string const& file) const;

    // Tests and the desktop stand-ins raise window events as the system would.
    void raise_window_event(WindowEvent event);
    void raise_menu_event(std::string const& item_id);

private:
    class Host;
    friend class Host;
    void require_ui_thread(char const* operation) const;
    void handle_call(EngineCall call);
    // Why a call from this caller is refused before its command runs, or none. Any thread.
    std::optional<std::string> call_refusal(EngineCall const& call, std::optional<CallerView> const& caller) const;
    std::optional<CallerView> caller_of(EngineCall const& call);
    WindowState* find_window(std::string const& label);
    ViewState* find_view(std::string const& label);
    void apply_view_visibility(std::string const& window);
    void set_view_shown(std::string const& label, bool shown);

    AppContext m_context;
    std::unique_ptr<WebViewEngine> m_engine;
    EngineOptions m_engine_options;
    std::unique_ptr<Host> m_host;
    // Before the loop, which reads it, and the state, whose values may hold it until they go.
    std::shared_ptr<Clock const> m_clock;
    EventLoop m_loop;
    ManagedState m_state;
    WorkerPool m_workers;
    WorkerPool m_view_setups { kViewSetupThreads };
    BackgroundJobs m_background;

    std::vector<std::string> m_command_line_args;
    CommandHandler m_command_handler;
    WindowEventHandler m_window_event_handler;
    MenuEventHandler m_menu_event_handler;
    SetupHook m_setup_hook;
    std::optional<std::string> m_setup_error;  // UI thread
    std::function<PermissionPolicy(std::string const&, std::string const&)> m_permission_policy;
    struct Plugin {
        std::string name;
        Json settings;
        std::function<std::expected<void, std::string>(App&)> init;
    };
    std::vector<Plugin> m_plugins;

    // Touched on the UI thread only, but read by the engine's threads through copies.
    mutable std::mutex m_model_mutex;
    std::map<std::string, WindowState> m_windows;
    std::map<std::string, ViewState> m_views;
    std::map<std::string, ViewHandlers> m_view_handlers;
};

template<typename R>
std::optional<R> App::post_and_wait(std::function<R()> job, Millis limit)
{
    if (m_loop.is_ui_thread())
        return job();
    // The posted task owns the job; when the task is dropped unrun, the waiter is let go at once.
    struct Posted {
        std::shared_ptr<WaitedJob<R>> waited;
        std::function<R()> job;
        ~Posted() { waited->drop(); }
    };
    auto waited = std::make_shared<WaitedJob<R>>();
    auto posted = std::make_shared<Posted>(waited, std::move(job));
    if (!post_view_message([posted] { posted->waited->run(posted->job); }))
        return std::nullopt;
    posted.reset();
    return waited->wait_for(limit);
}

}  // namespace quillmont::platform
