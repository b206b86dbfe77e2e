/*
 * Turns a portal page's `notify` command into a toast, applying the caller check, the focus rule
 * and the repeat rule in that order. notify_command reads the arguments into an Alert and hands it
 * to notify_alert. notify_alert reads main_window_focus and, only when the window is visible,
 * focused and not minimised, asks workspaces_of for the calling and active tabs. RecentAlerts is
 * the state shared across calls: its mutex guards both the map of recently shown tags and the test
 * hook that replaces the tab-set lookup.
 */
#include "alerts/alerts.h"

#include "platform/url/url.h"
#include "shared/address_rules.h"
#include "shared/caller_checks.h"
#include "shared/toasts.h"
#include "shared/window_names.h"
#include "tabs/tabs.h"

#include <mutex>

namespace quillmont::alerts {

namespace {

// The hook is copied under the RecentAlerts lock and called after the lock is released, so the
// hook never runs with that mutex held.
AlertWorkspaces workspaces_of(platform::App& app, RecentAlerts& recent, std::string const& label)
{
    AlertWorkspaceSource source;
    {
        std::lock_guard lock(recent.mutex);
        source = recent.workspace_source_for_testing;
    }
    if (source)
        return source(app, label);
    // The workspaces the portal reported for the calling tab and the active one.
    AlertWorkspaces workspaces;
    // One handle serves both lookups, so the caller's and the active tab's workspaces are read
    // from the same tab set.
    auto tabs = tabs::lock_tabs(app);
    if (auto const* caller = tabs->find(std::string_view(label)))
        workspaces.caller = caller->workspace_id;
    if (auto const* active = tabs->find(tabs->active))
        workspaces.active = active->workspace_id;
    return workspaces;
}

// Without a main window every field stays false, which the focus rule treats as not looking, so
// the alert goes ahead.
MainWindowFocus main_window_focus(platform::App& app)
{
    auto const window = app.window_by_label(shared::kMainWindow);
    if (!window)
        return {};
    return { .visible = window->visible, .focused = window->focused, .minimised = window->minimised };
}

}  // namespace

RecentAlerts& manage_alerts(platform::App& app)
{
    return app.manage_state<RecentAlerts>();
}

bool focus_rule_holds_back(MainWindowFocus const& window, AlertWorkspaces const& workspaces)
{
    if (!window.visible || !window.focused || window.minimised)
        return false;
    // For example caller "w1" and active "w1" hold the alert back; a caller workspace of "" or a
    // missing active tab never does.
    return workspaces.caller && !workspaces.caller->empty() && workspaces.active && *workspaces.active == *workspaces.caller;
}

bool admit_alert_tag(RecentAlerts& recent, std::string const& tag, platform::SteadyTime now)
{
    std::lock_guard lock(recent.mutex);
    // Expired tags are dropped on each admission: a tag shown at t=0 is admitted again at t=10 s,
    // because 10 s is not below the window.
    std::erase_if(recent.shown, [now](auto const& entry) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >= kAlertRepeatWindow;
    });
    if (recent.shown.contains(tag))
        return false;
    recent.shown.emplace(tag, now);
    return true;
}

std::string alert_launch_address(std::uint32_t id, std::string_view label, std::string_view path)
{
    // The id is written in decimal; form-encoding the label and path keeps an '&' or '=' in them
    // from adding query fields.
    return "quillmont://open?id=" + std::to_string(id) + "&tab=" + url::form_encode(label) + "&path=" + url::form_encode(path);
}

std::string alert_path(std::optional<std::string> const& path)
{
    // A path is kept only when portal_url_for_path maps it; a missing or unmapped path opens the
    // portal root.
    if (path && shared::portal_url_for_path(*path))
        return *path;
    return "/";
}

std::expected<void, std::string> notify_alert(
    platform::App& app, platform::CallerView const& caller, RecentAlerts& recent, Alert const& alert)
{
    if (auto admitted = shared::require_portal(caller); !admitted)
        return std::unexpected(admitted.error());

    // Only asked when the window could be showing the tab at all: the tab lookup takes the Tabs lock.
    auto const window = main_window_focus(app);
    // The window state is checked first so the Tabs lock is taken only when the focus rule could
    // hold back.
    if (window.visible && window.focused && !window.minimised
        && focus_rule_holds_back(window, workspaces_of(app, recent, caller.label)))
        return {};

    // The tag is remembered before the toast is shown, so a failing notification centre is not
    // asked again for the same alert within the window either.
    if (alert.tag && !alert.tag->empty() && !admit_alert_tag(recent, *alert.tag, app.clock().now()))
        return {};

    auto const launch = alert_launch_address(alert.id, caller.label, alert_path(alert.path));
    std::optional<std::string_view> body;
    if (alert.body)
        body = *alert.body;
    std::optional<std::string_view> tag;
    if (alert.tag)
        tag = *alert.tag;
    return shared::show_toast(app, alert.title, body, tag, launch);
}

void notify_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller)
{
    // The alert rules check the caller themselves: notify_alert is also how tests drive them.
    auto arguments = shared::all_read(call.u32_arg("id"), call.text_arg("title"), call.optional_text_arg("body"),
        call.optional_text_arg("tag"), call.optional_text_arg("path"));
    if (!arguments) {
        call.reply_error(arguments.error());
        return;
    }
    // References into the parsed arguments; the strings are moved into the Alert rather than
    // copied.
    auto& [id, title, body, tag, path] = *arguments;
    auto shown = notify_alert(app, caller, app.state_of<RecentAlerts>(),
        Alert { .id = id, .title = std::move(title), .body = std::move(body), .tag = std::move(tag), .path = std::move(path) });
    if (!shown) {
        call.reply_error(shown.error());
        return;
    }
    // The same null reply for a shown and a held-back alert.
    call.reply(nullptr);
}

}  // namespace quillmont::alerts
