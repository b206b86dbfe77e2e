/*
 * Keeps the model of windows and child web views behind m_model_mutex and drives a WebViewEngine
 * from it. Engine threads reach the App only through Host, which posts each event to the UI loop;
 * handlers are copied out under the lock and run outside it. Window and view changes must come
 * from the UI thread: they update the model under the lock, then tell the engine after releasing
 * it. Window events are posted, so their handlers run after the change that raised them. start()
 * runs the plugins, then the engine, then posts the setup hook, and run() turns the loop until
 * exit().
 */
#include "platform/app/app.h"

#include "platform/app/fatal.h"
#include "platform/log.h"
#include "platform/start_trace.h"

#include <algorithm>
#include <cstdio>

namespace quillmont::platform {

// Receives the engine's events on the engine's threads and carries each to the UI thread.
class App::Host final : public EngineHost {
public:
    // Host holds a reference only; the App creates it and keeps it alive for as long as the engine
    // may call.
    explicit Host(App& app) : m_app(app) { }

    void command_call(EngineCall call) override
    {
        // Calls from pages are handled on the UI thread, where handle_call checks the caller
        // again.
        m_app.post_view_message([this, call = std::move(call)]() mutable { m_app.handle_call(std::move(call)); });
    }

    std::optional<std::string> call_refusal(EngineCall const& call) override
    {
        // Runs on the engine's thread so the engine can refuse a call at once; caller_of takes the
        // model lock.
        return m_app.call_refusal(call, m_app.caller_of(call));
    }

    void navigation_starting(NavigationRequest request, std::function<void(NavigationDecision)> decide) override
    {
        // The decision waits for the view's navigation handler on the UI thread. A view without
        // one allows everything.
        bool posted = m_app.post_view_message([this, request = std::move(request), decide]() {
            auto const handlers = handlers_of(request.view);
            decide(handlers.navigation ? handlers.navigation(request) : NavigationDecision::Allow);
        });
        // When the task cannot be posted the navigation is cancelled rather than left waiting.
        if (!posted)
            decide(NavigationDecision::Cancel);
    }

    void new_window_requested(NewWindowRequest request, std::function<void(NewWindowDecision)> decide) override
    {
        // New windows are refused unless the view's handler allows one, and also when posting
        // fails.
        bool posted = m_app.post_view_message([this, request = std::move(request), decide]() {
            auto const handlers = handlers_of(request.view);
            decide(handlers.new_window ? handlers.new_window(request) : NewWindowDecision::Refuse);
        });
        if (!posted)
            decide(NewWindowDecision::Refuse);
    }

    void url_changed(std::string const& view, std::string const& url) override
    {
        // The model's address is stored before the handler runs. A view closed meanwhile gets
        // neither.
        m_app.post_view_message([this, view, url] {
            {
                std::lock_guard lock(m_app.m_model_mutex);
                auto* state = m_app.find_view(view);
                if (!state)
                    return;
                state->url = url;
            }
            auto const handlers = handlers_of(view);
            if (handlers.address)
                handlers.address(view, url);
        });
    }

    void load_finished(std::string const& view, bool ok) override
    {
        m_app.post_view_message([this, view, ok] {
            auto const handlers = handlers_of(view);
            if (handlers.page_load)
                handlers.page_load(view, ok);
        });
    }

    void title_changed(std::string const& view, std::string const& title) override
    {
        m_app.post_view_message([this, view, title] {
            // Handlers are copied in the same locked section that stores the title, so the handler
            // matches the view just updated.
            ViewHandlers handlers;
            {
                std::lock_guard lock(m_app.m_model_mutex);
                auto* state = m_app.find_view(view);
                if (!state)
                    return;
                state->title = title;
                if (auto it = m_app.m_view_handlers.find(view); it != m_app.m_view_handlers.end())
                    handlers = it->second;
            }
            if (handlers.title)
                handlers.title(view, title);
        });
    }

    void view_crashed(std::string const& view) override
    {
        // A crashed page comes back by itself, a few times: the person keeps their tab.
        m_app.post_view_message([this, view] {
            // The clock is read once, so the settle check and the time stored for it agree.
            auto const now = m_app.clock().now();
            bool reload = false;
            {
                std::lock_guard lock(m_app.m_model_mutex);
                auto* state = m_app.find_view(view);
                if (!state)
                    return;
                // The count starts over once kCrashSettleTime has passed since the last reload: a
                // crash after a quiet spell reloads again, with the count back at 1.
                if (state->crash_reloads > 0 && now - state->last_crash_reload >= kCrashSettleTime)
                    state->crash_reloads = 0;
                // After kCrashReloads reloads within the settle time, the page stays down.
                reload = state->crash_reloads < kCrashReloads;
                if (reload) {
                    ++state->crash_reloads;
                    state->last_crash_reload = now;
                }
            }
            if (reload) {
                log("the page of view " + view + " crashed; reloading it");
                m_app.reload_view(view);
            } else {
                log("the page of view " + view + " crashed again; it is left down");
            }
        });
    }

    void engine_gone(std::string const& reason) override
    {
        log("the web view engine stopped: " + reason);
        // Without the engine nothing can run, so the loop ends with code 1.
        m_app.exit(1);
    }

    ServedResponse serve_internal(std::string const& path) override
    {
        auto const& context = m_app.m_context;
        // Query and fragment are cut before the lookup: "index.html?x=1#a" is looked up as
        // "index.html".
        auto const page = std::string_view(path).substr(0, path.find_first_of("?#"));
        auto const special = context.page_security_policies.find(page);
        // Pages without an entry of their own get the general content security policy.
        auto const& policy = special == context.page_security_policies.end() ? context.content_security_policy : special->second;
        return serve_asset(context.assets, policy, path);
    }

    PermissionPolicy permissions_for(std::string const& view, std::string const& origin) override
    {
        auto const& policy = m_app.m_permission_policy;
        // Without a policy function every view and origin gets a default PermissionPolicy.
        return policy ? policy(view, origin) : PermissionPolicy {};
    }

private:
    // A copy, so that no lock of the App is held while a handler runs.
    ViewHandlers handlers_of(std::string const& view) const
    {
        std::lock_guard lock(m_app.m_model_mutex);
        auto it = m_app.m_view_handlers.find(view);
        return it == m_app.m_view_handlers.end() ? ViewHandlers {} : it->second;
    }

    App& m_app;
};

// A null clock means the system clock; the loop is built on whichever clock was chosen.
App::App(AppContext context, std::unique_ptr<WebViewEngine> engine, EngineOptions engine_options, std::shared_ptr<Clock const> clock)
    : m_context(std::move(context))
    , m_engine(std::move(engine))
    , m_engine_options(std::move(engine_options))
    , m_host(std::make_unique<Host>(*this))
    , m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
    , m_loop(*m_clock)
{
}

App::~App()
{
    // In order: no more UI work, so every waiter is let go; then the jobs and command tasks that
    // may still use the App end; then the engine, whose threads call into the App, stops.
    m_loop.quit(0);
    m_loop.discard_pending();
    m_background.join_all();
    m_workers.wait_idle();
    m_view_setups.wait_idle();
    // The engine may be null here; only a present engine is stopped.
    if (m_engine)
        m_engine->stop();
}

// Plugins start in the order they were added; one without init is kept only for its settings.
void App::add_plugin(std::string name, Json settings, std::function<std::expected<void, std::string>(App&)> init)
{
    m_plugins.push_back({ std::move(name), std::move(settings), std::move(init) });
}

std::vector<std::pair<std::string, Json>> App::plugins() const
{
    std::vector<std::pair<std::string, Json>> out;
    for (auto const& plugin : m_plugins)
        out.emplace_back(plugin.name, plugin.settings);
    return out;
}

std::expected<void, std::string> App::start()
{
    // The first plugin that fails stops the start with its name in the message; later plugins
    // never run.
    for (auto& plugin : m_plugins) {
        if (!plugin.init)
            continue;
        if (auto started = plugin.init(*this); !started)
            return std::unexpected("plugin " + plugin.name + ": " + started.error());
        // The plugin has ended the start (a second start has handed over): nothing else of this
        // process starts, and run() answers the plugin's code at once.
        if (m_loop.has_quit())
            return {};
    }
    trace_start_phase("plugins started");
    // The built-in pages are ready before the browser asks for the first of them.
    spawn_background("qm-assets", [this] {
        m_context.assets.warm();
        trace_start_phase("embedded files ready");
    });
    if (auto started = m_engine->start(*m_host, m_engine_options); !started)
        return std::unexpected(started.error());
    trace_start_phase("engine started");
    // The setup hook is posted, not called, so it runs on the UI thread once run() turns the loop.
    m_loop.post([this] {
        if (!m_setup_hook)
            return;
        // The loop ends and run() returns, so the owner ends every thread and the engine in order
        // before the process goes.
        if (auto done = m_setup_hook(*this); !done) {
            m_setup_error = "the setup hook failed: " + done.error();
            // Quitting with 1 makes run() return, so the owner shuts everything down in order.
            m_loop.quit(1);
        }
    });
    return {};
}

int App::run() { return m_loop.run(); }

void App::exit(int code)
{
    m_loop.quit(code);
}

bool App::post_view_message(Task task) { return m_loop.post(std::move(task)); }

// Any call from another thread ends the program rather than touching the model without the UI
// thread.
void App::require_ui_thread(char const* operation) const
{
    if (!m_loop.is_ui_thread())
        fatal(std::string(operation) + " called outside the UI thread");
}

std::optional<CallerView> App::caller_of(EngineCall const& call)
{
    std::lock_guard lock(m_model_mutex);
    // A copy of the view's label and window is made under the lock, with the frame address from
    // the call.
    if (auto* view = find_view(call.view))
        return CallerView { view->label, view->window, call.frame_url };
    return std::nullopt;
}

std::optional<std::string> App::call_refusal(EngineCall const& call, std::optional<CallerView> const& caller) const
{
    // Only the view's own page may call: never a frame inside it, never a script's private world.
    if (!call.main_frame || !call.main_world)
        return command_not_allowed_text(call.name);
    if (!caller)
        return CommandCall(call.name, caller, Json::object(), {}).invoke_caller_view().error();
    if (!m_context.admit)
        return command_not_allowed_text(call.name);
    // The context's admit rule has the last word: no text means allowed.
    return m_context.admit(call.name, *caller);
}

void App::handle_call(EngineCall call)
{
    // The caller is looked up again on the UI thread, since the view may have closed after the
    // engine's check.
    auto const caller = caller_of(call);
    auto const label = call.view;
    auto const id = call.call_id;
    auto const refusal = call_refusal(call, caller);
    // Every answer goes back to the engine under the view label and call id captured here.
    CommandCall command(call.name, caller, std::move(call.body), [this, label, id](CallAnswer answer) {
        m_engine->answer_call(label, id, std::move(answer));
    });
    if (refusal) {
        command.reply_error(*refusal);
        return;
    }
    // A handle to the answer is kept before the command is moved into the handler, so "not found"
    // can still be sent when no handler takes it.
    CommandCall kept = command.answer_handle();
    if (!m_command_handler || !m_command_handler(*this, std::move(command)))
        kept.reply_error(command_not_found_text(call.name));
}

// Every caller here holds m_model_mutex, and the pointer is good only while it is held.
WindowState* App::find_window(std::string const& label)
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : &it->second;
}

ViewState* App::find_view(std::string const& label)
{
    auto it = m_views.find(label);
    return it == m_views.end() ? nullptr : &it->second;
}

std::expected<void, std::string> App::create_window(WindowOptions options)
{
    require_ui_thread("create_window");
    std::lock_guard lock(m_model_mutex);
    if (m_windows.contains(options.label))
        return std::unexpected("a window with the label `" + options.label + "` already exists");
    WindowState window;
    // Width and height never go below their minimums; a missing x or y means 0.
    window.bounds = { options.x.value_or(0), options.y.value_or(0), std::max(options.width, options.min_width),
        std::max(options.height, options.min_height) };
    if (options.centred) {
        window.bounds.x = kStandInScreen.x + (kStandInScreen.width - window.bounds.width) / 2;
        window.bounds.y = kStandInScreen.y + (kStandInScreen.height - window.bounds.height) / 2;
    }
    window.visible = options.visible;
    window.focused = options.visible;
    // A visible new window takes focus from every other window; no Focused events are raised for
    // this.
    if (window.focused)
        for (auto& [label, other] : m_windows)
            other.focused = false;
    window.options = std::move(options);
    m_windows.emplace(window.options.label, std::move(window));
    return {};
}

std::optional<WindowState> App::window_by_label(std::string const& label) const
{
    std::lock_guard lock(m_model_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> App::window_labels() const
{
    std::lock_guard lock(m_model_mutex);
    std::vector<std::string> labels;
    for (auto const& [label, window] : m_windows)
        labels.push_back(label);
    return labels;
}

void App::apply_view_visibility(std::string const& window_label)
{
    // The visibility of each view is worked out under the lock and applied to the engine after it
    // is released.
    std::vector<std::pair<std::string, bool>> changes;
    {
        std::lock_guard lock(m_model_mutex);
        auto* window = find_window(window_label);
        if (!window)
            return;
        for (auto const& view_label : window->views)
            if (auto* view = find_view(view_label))
                changes.emplace_back(view_label, window->visible && !window->minimised && view->visible);
    }
    for (auto const& [label, visible] : changes)
        m_engine->set_visible(label, visible);
}

void App::show_window(std::string const& label)
{
    require_ui_thread("show_window");
    {
        std::lock_guard lock(m_model_mutex);
        auto* window = find_window(label);
        if (!window)
            return;
        // Showing a window does not focus it; focus_window does that.
        window->visible = true;
    }
    apply_view_visibility(label);
}

void App::hide_window(std::string const& label)
{
    require_ui_thread("hide_window");
    bool lost_focus = false;
    {
        std::lock_guard lock(m_model_mutex);
        auto* window = find_window(label);
        if (!window)
            return;
        window->visible = false;
        lost_focus = window->focused;
        window->focused = false;
    }
    apply_view_visibility(label);
    // A hidden window that had focus raises a lost-focus event, which closes the drop-downs in
    // on_window_event.
    if (lost_focus)
        raise_window_event({ .window = label, .kind = WindowEventKind::Focused, .focused = false });
}

void App::focus_window(std::string const& label)
{
    require_ui_thread("focus_window");
    std::vector<std::string> blurred;
    {
        std::lock_guard lock(m_model_mutex);
        auto* window = find_window(label);
        // Focusing a window that already has focus raises no events.
        if (!window || window->focused)
            return;
        for (auto& [other_label, other] : m_windows)
            if (other.focused) {
                other.focused = false;
                blurred.push_back(other_label);
            }
        window->focused = true;
        // Coming to the front ends a request for attention, as the taskbar does.
        window->attention = AttentionKind::None;
    }
    // Lost-focus events are posted before the gained-focus event, so handlers see them in that
    // order.
    for (auto const& other : blurred)
        raise_window_event({ .window = other, .kind = WindowEventKind::Focused, .focused = false });
    raise_window_event({ .window = label, .kind = WindowEventKind::Focused, .focused = true });
}

void App::set_window_minimised(std::string const& label, bool minimised)
{
    require_ui_thread("set_window_minimised");
    {
        std::lock_guard lock(m_model_mutex);
        auto* window = find_window(label);
        if (!window)
            return;
        window->minimised = minimised;
    }
    apply_view_visibility(label);
}

void App::set_window_maximised(std::string const& label, bool maximised)
{
    require_ui_thread("set_window_maximised");
    std::lock_guard lock(m_model_mutex);
    if (auto* window = find_window(label))
        window->maximised = maximised;
}

void App::set_window_bounds(std::string const& label, Rect bounds)
{
    require_ui_thread("set_window_bounds");
    {
        std::lock_guard lock(m_model_mutex);
        auto* window = find_window(label);
        if (!window)
            return;
        // Bounds below the minimum are raised to it: a width of 300 with min_width 400 becomes
        // 400. The Resized event carries the raised values.
        bounds.width = std::max(bounds.width, window->options.min_width);
        bounds.height = std::max(bounds.height, window->options.min_height);
        window->bounds = bounds;
    }
    raise_window_event({ .window = label, .kind = WindowEventKind::Resized, .bounds = bounds });
}

void App::set_window_title(std::string const& label, std::string const& title)
{
    require_ui_thread("set_window_title");
    std::lock_guard lock(m_model_mutex);
    if (auto* window = find_window(label))
        window->options.title = title;
}

void App::request_window_attention(std::string const& label, AttentionKind kind)
{
    require_ui_thread("request_window_attention");
    std::lock_guard lock(m_model_mutex);
    if (auto* window = find_window(label))
        window->attention = kind;
}

void App::close_window(std::string const& label)
{
    require_ui_thread("close_window");
    std::vector<std::string> views;
    {
        std::lock_guard lock(m_model_mutex);
        auto* window = find_window(label);
        if (!window)
            return;
        // The labels are copied because close_view takes the lock itself and edits window->views.
        views = window->views;
    }
    for (auto const& view : views)
        close_view(view);
    {
        std::lock_guard lock(m_model_mutex);
        m_windows.erase(label);
    }
    // Destroyed is raised only after the window and all its views have left the model.
    raise_window_event({ .window = label, .kind = WindowEventKind::Destroyed });
}

std::string App::internal_url(std::string const& file) const
{
    // A relative file name becomes an address on the engine's internal host, which
    // Host::serve_internal answers.
    return "http://" + m_engine_options.internal_host + "/" + file;
}

std::expected<void, std::string> App::build_child_view(std::string const& window_label, ChildViewOptions options)
{
    require_ui_thread("build_child_view");
    bool shown;
    std::string url = options.url;
    if (url.find(':') == std::string::npos)
        url = internal_url(url);
    {
        std::lock_guard lock(m_model_mutex);
        auto* window = find_window(window_label);
        if (!window)
            return std::unexpected("no window with the label `" + window_label + "`");
        if (m_views.contains(options.label))
            return std::unexpected("a web view with the label `" + options.label + "` already exists");
        // The view enters the model before the engine creates it, so early engine events for it
        // find its state and handlers.
        window->views.push_back(options.label);
        m_views.emplace(options.label, ViewState { options.label, window_label, options.bounds, options.visible, url, {} });
        m_view_handlers[options.label] = options.handlers;
        // A view built in a hidden or minimised window starts hidden in the engine, whatever its
        // own flag says.
        shown = window->visible && !window->minimised && options.visible;
    }
    auto created = m_engine->create_view(ViewOptions {
        .label = options.label,
        .url = url,
        .bounds = options.bounds,
        .visible = shown,
        .user_agent = options.user_agent,
        .init_scripts = options.init_scripts,
        .command_bridge = true,
        .frame_worlds = options.frame_worlds,
        .sends_pictures = options.sends_pictures,
    });
    // On failure every trace of the view is taken out of the model again, so the label can be used
    // once more.
    if (!created) {
        std::lock_guard lock(m_model_mutex);
        m_views.erase(options.label);
        m_view_handlers.erase(options.label);
        if (auto* window = find_window(window_label))
            std::erase(window->views, options.label);
        return created;
    }
    return {};
}

std::optional<ViewState> App::view_by_label(std::string const& label) const
{
    std::lock_guard lock(m_model_mutex);
    auto it = m_views.find(label);
    if (it == m_views.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> App::window_of_view(std::string const& label) const
{
    auto view = view_by_label(label);
    if (!view)
        return std::nullopt;
    return view->window;
}

std::vector<std::string> App::view_labels() const
{
    std::lock_guard lock(m_model_mutex);
    std::vector<std::string> labels;
    for (auto const& [label, view] : m_views)
        labels.push_back(label);
    return labels;
}

void App::show_view(std::string const& label)
{
    require_ui_thread("show_view");
    set_view_shown(label, true);
}

void App::hide_view(std::string const& label)
{
    require_ui_thread("hide_view");
    set_view_shown(label, false);
}

void App::set_view_shown(std::string const& label, bool shown)
{
    std::string window;
    {
        std::lock_guard lock(m_model_mutex);
        auto* view = find_view(label);
        if (!view)
            return;
        view->visible = shown;
        window = view->window;
    }
    apply_view_visibility(window);
}

void App::focus_view(std::string const& label)
{
    require_ui_thread("focus_view");
    if (!view_by_label(label))
        return;
    m_engine->focus(label);
}

void App::set_view_bounds(std::string const& label, Rect bounds)
{
    require_ui_thread("set_view_bounds");
    {
        std::lock_guard lock(m_model_mutex);
        auto* view = find_view(label);
        // Equal bounds return early and make no engine call.
        if (!view || view->bounds == bounds)
            return;
        view->bounds = bounds;
    }
    m_engine->set_bounds(label, bounds);
}

void App::navigate_view(std::string const& label, std::string const& url)
{
    require_ui_thread("navigate_view");
    {
        std::lock_guard lock(m_model_mutex);
        auto* view = find_view(label);
        if (!view)
            return;
        // The model takes the new address at once; url_changed later stores what the engine
        // reports.
        view->url = url;
    }
    m_engine->navigate(label, url);
}

std::optional<std::string> App::view_url(std::string const& label) const
{
    auto view = view_by_label(label);
    if (!view)
        return std::nullopt;
    return view->url;
}

void App::reload_view(std::string const& label)
{
    require_ui_thread("reload_view");
    if (view_by_label(label))
        m_engine->reload(label);
}

void App::close_view(std::string const& label)
{
    require_ui_thread("close_view");
    {
        std::lock_guard lock(m_model_mutex);
        auto* view = find_view(label);
        if (!view)
            return;
        if (auto* window = find_window(view->window))
            std::erase(window->views, label);
        m_views.erase(label);
        // The view's handlers leave with it, so events still posted for it find none.
        m_view_handlers.erase(label);
    }
    m_engine->close_view(label);
}

void App::eval_in_view(std::string const& label, std::string const& script)
{
    // This and the devtools calls below do not check the thread; they go straight to the engine.
    m_engine->eval(label, script);
}

void App::raise_view(std::string const& label)
{
    require_ui_thread("raise_view");
    std::lock_guard lock(m_model_mutex);
    auto* view = find_view(label);
    if (!view)
        return;
    if (auto* window = find_window(view->window)) {
        // Moving the label to the end of window->views also moves it last in the order
        // apply_view_visibility walks.
        std::erase(window->views, label);
        window->views.push_back(label);
    }
}

void App::raise_window_event(WindowEvent event)
{
    // Posted, so the handler runs after the change that raised the event has finished.
    m_loop.post([this, event]() mutable {
        if (event.kind == WindowEventKind::Focused) {
            std::lock_guard lock(m_model_mutex);
            // The model's focus flag is set from the event before the handler sees it.
            if (auto* window = find_window(event.window))
                window->focused = event.focused;
        }
        if (m_window_event_handler)
            m_window_event_handler(*this, event);
        // A close request closes the window unless the handler set close_prevented, as
        // on_window_event does for the main window.
        if (event.kind == WindowEventKind::CloseRequested && !event.close_prevented)
            close_window(event.window);
    });
}

void App::raise_menu_event(std::string const& item_id)
{
    m_loop.post([this, item_id] {
        if (m_menu_event_handler)
            m_menu_event_handler(*this, item_id);
    });
}

void App::send_devtools(std::string const& label, std::string const& method, Json params, DevtoolsDone done)
{
    m_engine->devtools_send(label, method, std::move(params), std::move(done));
}

std::uint64_t App::subscribe_devtools_event(std::string const& label, std::string const& event, DevtoolsEventHandler handler)
{
    return m_engine->subscribe_devtools_event(label, event, std::move(handler));
}

void App::unsubscribe_devtools_event(std::uint64_t id) { m_engine->unsubscribe_devtools_event(id); }

}  // namespace quillmont::platform
