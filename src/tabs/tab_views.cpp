#include "tabs/tab_views.h"

#include "build_settings.h"
#include "platform/app/threads.h"
#include "shared/address_rules.h"
#include "shared/portal_init_script.h"
#include "shared/web_view_policies.h"
#include "shared/window_names.h"
#include "side/side.h"
#include "tabs/attention.h"
#include "tabs/bar_state.h"
#include "tabs/layout.h"
#include "tabs/start_path.h"
#include "tabs/shortcuts.h"
#include "tabs/tab_handlers.h"
#include "tabs/tab_setup.h"
#include "tabs/tab_target.h"
#include "tabs/tabs.h"
#include "platform/log.h"

#include <algorithm>

namespace quillmont::tabs {
namespace {

inline constexpr char kOpeningPage[] = "index.html";

// Runs `job` on the UI thread and waits for its answer; at once when already there.
std::expected<void, std::string> on_ui_thread(platform::App& app, std::function<std::expected<void, std::string>()> job)
{
    auto answer = app.post_and_wait<std::expected<void, std::string>>(std::move(job));
    if (!answer)
        return std::unexpected(std::string(kNoWindow));
    return *answer;
}

double main_scale(platform::App& app)
{
    auto const main = app.window_by_label(shared::kMainWindow);
    return main && main->scale_factor > 0 ? main->scale_factor : 1.0;
}

// The bounds a tab view is attached with: logical (0, bar height), 1 x 1, until the layout places it.
platform::Rect attach_bounds(double scale)
{
    return { 0, to_physical(shared::kBarHeight, scale), 1, 1 };
}

// UI thread: shows the view of the tab that is active now and hides every other tab view.
void show_active_view(platform::App& app)
{
    std::optional<std::string> active;
    std::vector<std::string> others;
    {
        auto tabs = lock_tabs(app);
        for (auto const& tab : tabs->tabs)
            if (tab.id == tabs->active)
                active = tab.label;
            else if (tab.view_created)
                others.push_back(tab.label);
    }
    // A hidden window keeps its views hidden: the view shows when the window does.
    auto const main = app.window_by_label(shared::kMainWindow);
    bool const shown = !main || main->visible;
    if (active && shown && app.view_by_label(*active)) {
        app.show_view(*active);
        app.focus_view(*active);
    }
    for (auto const& other : others)
        app.hide_view(other);
}

}  // namespace

std::string tab_limit_notice()
{
    return std::to_string(kMaxTabs) + " tabs are open, the most at once. Close one to open another.";
}

platform::ChildViewOptions tab_view_builder(platform::App& app, std::string const& label, std::string const& address)
{
    platform::ChildViewOptions options;
    options.label = label;
    options.url = address;
    options.bounds = attach_bounds(main_scale(app));
    options.visible = false;
    options.user_agent = shared::web_view_user_agent(app);
    options.init_scripts = { shared::portal_init_script(build::kVersion, shared::portal_origin(), app.internal_url("index.html")) };
    // The keys and the links of a frame from another site are the tab's as much as the page's.
    options.frame_worlds = { kTabPageWorld, kLinksWorld };
    options.handlers.new_window = shared::new_window_handler(app, label, tab_policy_links(app));
    platform::App* handle = &app;
    // A load starts when the policy lets a document of the main frame through.
    options.handlers.navigation = [handle, policy = shared::navigation_handler(app, label, tab_policy_links(app))](platform::NavigationRequest const& request) {
        auto const decision = policy(request);
        if (decision == platform::NavigationDecision::Allow && request.kind == platform::NavigationKind::Document && request.main_frame)
            handle_tab_page_load(*handle, request.view, request.url, PageLoad::Started);
        return decision;
    };
    options.handlers.page_load = [handle](std::string const& view, bool) {
        handle_tab_page_load(*handle, view, handle->view_url(view).value_or(std::string()), PageLoad::Finished);
    };
    options.handlers.title = [handle](std::string const& view, std::string const& title) { handle_tab_title(*handle, view, title); };
    options.handlers.address = [handle](std::string const& view, std::string const& url) { handle_tab_address(*handle, view, url); };
    return options;
}

void hook_tab_view(platform::App& app, std::string const& label)
{
    // The keyboard shortcuts come with the DevTools set-up: the engine reports no keys itself.
    spawn_tab_setup(app, label);
}

std::expected<void, std::string> create_tab_view(platform::App& app, std::string const& label, url::Url const& address)
{
    auto created = on_ui_thread(app, [&app, label, address]() -> std::expected<void, std::string> {
        if (!app.window_by_label(shared::kMainWindow))
            return std::unexpected(std::string(kNoWindow));
        auto built = app.build_child_view(shared::kMainWindow, tab_view_builder(app, label, address.href()));
        if (!built)
            return built;
        app.hide_view(label);
        return {};
    });
    if (!created)
        return created;
    hook_tab_view(app, label);
    relayout_main(app);
    return {};
}

std::expected<std::uint32_t, std::string> open_tab(platform::App& app, std::string_view target, bool activate,
    std::optional<std::string> const& opener)
{
    auto const read = read_tab_target(target);
    if (!read)
        return std::unexpected(std::string(kNotATabTarget));
    return open_tab(app, *read, activate, opener);
}

std::expected<std::uint32_t, std::string> open_tab(platform::App& app, TabTarget const& target, bool activate,
    std::optional<std::string> const& opener)
{
    std::uint32_t id { 0 };
    std::string label;
    {
        auto tabs = lock_tabs(app);
        if (tabs->tabs.size() >= kMaxTabs) {
            // A refusal uses up no id.
            tabs->notice = Notice { tab_limit_notice(), app.clock().now() };
        } else {
            id = ++tabs->next_id;
            auto tab = new_tab(id, shared::SavedTab { .path = target.text });
            tab.view_created = true;
            label = tab.label;
            auto at = tabs->tabs.end();
            if (opener)
                if (auto it = std::ranges::find(tabs->tabs, *opener, &Tab::label); it != tabs->tabs.end())
                    at = std::next(it);
            tabs->tabs.insert(at, std::move(tab));
        }
    }
    if (label.empty()) {
        render_bar(app);
        return std::unexpected(std::string(kTooManyTabs));
    }
    if (auto created = create_tab_view(app, label, target.address); !created) {
        {
            auto tabs = lock_tabs(app);
            std::erase_if(tabs->tabs, [id](Tab const& tab) { return tab.id == id; });
        }
        render_bar(app);
        platform::log("a tab's view was not made: " + created.error());
        return std::unexpected(created.error());
    }
    if (activate) {
        activate_tab(app, id);
    } else {
        render_bar(app);
        save_tabs(app);
    }
    return id;
}

void activate_tab(platform::App& app, std::uint32_t id)
{
    std::optional<std::string> create_from;
    std::string label;
    {
        auto tabs = lock_tabs(app);
        auto* tab = tabs->find(id);
        if (!tab)
            return;
        if (!tab->view_created) {
            create_from = tab->url;
            tab->view_created = true;
        }
        tabs->active = id;
        if (!tab->site)
            tabs->last_portal = id;
        label = tab->label;
    }
    if (create_from) {
        // A saved address that is no longer a tab target opens the portal's root instead.
        auto address = parse_tab_target(*create_from);
        if (!address)
            address = shared::portal_url_for_path("/");
        auto created = address ? create_tab_view(app, label, *address) : std::unexpected(std::string(kNotATabTarget));
        if (!created) {
            auto tabs = lock_tabs(app);
            if (auto* tab = tabs->find(id))
                tab->view_created = false;
        }
    }
    // The work runs later: by then another switch may have made a different tab active.
    app.post_view_message([&app] { show_active_view(app); });
    // The address bar comes and goes with web-site tabs, and so does the side panel.
    side::sync_side(app);
    update_attention(app);
    render_bar(app);
    save_tabs(app);
}

void close_tab(platform::App& app, std::uint32_t id)
{
    bool only_tab;
    {
        auto tabs = lock_tabs(app);
        if (!tabs->find(id))
            return;
        only_tab = tabs->tabs.size() == 1;
    }
    // The strip is never left empty: the last tab's replacement opens first, and when it cannot
    // open (no window, the view refused) the last tab stays.
    if (only_tab && !open_tab(app, kReplacementTarget, true))
        return;
    std::string label;
    std::optional<std::uint32_t> next;
    {
        auto tabs = lock_tabs(app);
        auto it = std::ranges::find(tabs->tabs, id, &Tab::id);
        if (it == tabs->tabs.end())
            return;
        auto const index = static_cast<std::size_t>(it - tabs->tabs.begin());
        bool const was_active = tabs->active == id;
        label = it->label;
        tabs->tabs.erase(it);
        if (was_active && !tabs->tabs.empty())
            next = tabs->tabs[std::min(index, tabs->tabs.size() - 1)].id;
    }
    app.post_view_message([&app, label] { app.close_view(label); });
    forget_start_path(app.state_of<StartPath>(), label);
    if (next) {
        activate_tab(app, *next);
    } else {
        render_bar(app);
        save_tabs(app);
    }
}

void move_tab(platform::App& app, std::uint32_t id, std::size_t to)
{
    {
        auto tabs = lock_tabs(app);
        auto it = std::ranges::find(tabs->tabs, id, &Tab::id);
        if (it == tabs->tabs.end())
            return;
        Tab tab = std::move(*it);
        tabs->tabs.erase(it);
        auto const at = std::min(to, tabs->tabs.size());
        tabs->tabs.insert(tabs->tabs.begin() + static_cast<std::ptrdiff_t>(at), std::move(tab));
    }
    render_bar(app);
    save_tabs(app);
}

void close_other_tabs(platform::App& app, std::uint32_t id)
{
    std::vector<std::uint32_t> closing;
    {
        auto tabs = lock_tabs(app);
        for (auto const& tab : tabs->tabs)
            if (tab.id != id && !tab.call)
                closing.push_back(tab.id);
    }
    activate_tab(app, id);
    for (auto other : closing)
        close_tab(app, other);
}

std::string search_home_address()
{
    return std::string("https://") + build::kSearchHost + "/";
}

void open_web_tab(platform::App& app)
{
    if (!open_tab(app, search_home_address(), true))
        return;
    // The address bar's field takes the keys once the new tab's bar is up. A timer of the App's
    // loop, not a waiting thread: it never outlives the App and follows the App's clock.
    app.loop().post_after(kAddressFocusDelay, [&app] {
        if (!app.view_by_label(shared::kNavView))
            return;
        app.eval_in_view(shared::kNavView, "document.getElementById('url') && document.getElementById('url').focus()");
        app.focus_view(shared::kNavView);
    });
}

void spawn_web_tab(platform::App& app)
{
    app.spawn_background("web tab", [&app] { open_web_tab(app); });
}

RestoredTab restore_tabs(platform::App& app, shared::Settings const& settings, std::optional<std::string> const& start_link_path)
{
    std::vector<shared::SavedTab> kept;
    for (auto const& saved : settings.tabs) {
        if (kept.size() == kMaxTabs)
            break;
        // A refused entry does not count towards the twelve.
        if (parse_tab_target(saved.path))
            kept.push_back(saved);
    }
    if (kept.empty())
        kept.push_back(shared::SavedTab { .path = "/" });
    auto const active_index = std::min<std::uint64_t>(settings.active_tab, kept.size() - 1);

    RestoredTab restored;
    std::string target;
    bool site;
    {
        auto tabs = lock_tabs(app);
        std::uint32_t active_id = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            auto const id = ++tabs->next_id;
            tabs->tabs.push_back(new_tab(id, kept[i]));
            if (i == active_index)
                active_id = id;
        }
        auto* active = tabs->find(active_id);
        active->view_created = true;
        tabs->active = active_id;
        if (!active->site)
            tabs->last_portal = active_id;
        restored.label = active->label;
        target = active->url;
        site = active->site;
        // A deep link into the portal wins over a restored web site: the tab becomes a portal tab.
        if (site && start_link_path) {
            active->site = false;
            active->url = "/";
        }
    }
    if (!site || start_link_path) {
        remember_start_path(app.state_of<StartPath>(), restored.label, start_link_path.value_or(target));
        restored.first_page = kOpeningPage;
    } else {
        auto const address = parse_tab_target(target);
        restored.first_page = address ? address->href() : target;
    }
    return restored;
}

std::expected<void, std::string> attach_restored_view(platform::App& app, RestoredTab const& restored)
{
    if (!app.window_by_label(shared::kMainWindow))
        return std::unexpected(std::string(kNoWindow));
    auto built = app.build_child_view(shared::kMainWindow, tab_view_builder(app, restored.label, restored.first_page));
    if (!built)
        return built;
    hook_tab_view(app, restored.label);
    return {};
}

void show_main_window(platform::App& app)
{
    if (!app.loop().is_ui_thread()) {
        app.post_view_message([&app] { show_main_window(app); });
        return;
    }
    if (app.window_by_label(shared::kMainWindow)) {
        app.show_window(shared::kMainWindow);
        app.set_window_minimised(shared::kMainWindow, false);
        app.focus_window(shared::kMainWindow);
    }
    if (auto view = active_tab_view(app)) {
        app.show_view(view->label);
        app.focus_view(view->label);
    }
}

}  // namespace quillmont::tabs
