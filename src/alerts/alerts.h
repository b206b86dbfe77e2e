// Alerts: a portal page's web notification, turned by the portal init script into the command
// `notify`, becomes a toast unless the person is already looking at that workspace or the same
// tag was shown moments ago. The toast carries a quillmont://open launch address that brings the
// person back to the alert's tab and page.
#pragma once

#include "platform/app/app.h"
#include "platform/app/clock.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::alerts {

// A tag shown this long ago or longer no longer holds back the same tag.
inline constexpr std::chrono::seconds kAlertRepeatWindow { 10 };

// The workspaces of the calling tab and of the active tab; none when that tab does not exist.
struct AlertWorkspaces {
    std::optional<std::string> caller;
    std::optional<std::string> active;
};

// The focus rule reads the workspaces of the calling tab and of the active tab from the tab set.
using AlertWorkspaceSource = std::function<AlertWorkspaces(platform::App& app, std::string const& label)>;

// For each alert tag, when it was last shown.
struct RecentAlerts {
    std::mutex mutex;
    std::map<std::string, platform::SteadyTime> shown;
    // Replaces the reading from the tab set when set; read and written under `mutex`.
    AlertWorkspaceSource workspace_source_for_testing;
};

// Registers the alerts' managed state.
RecentAlerts& manage_alerts(platform::App& app);

// The arguments of `notify`, as the portal init script sends them.
struct Alert {
    std::uint32_t id { 0 };
    std::string title;
    std::optional<std::string> body;
    std::optional<std::string> tag;
    std::optional<std::string> path;
};

// What the focus rule needs of the main window. A query that failed counts as false.
struct MainWindowFocus {
    bool visible { false };
    bool focused { false };
    bool minimised { false };
};

// The focus rule: true when the person is looking at the alert's workspace already, that is the
// main window is visible, focused and not minimised, and the calling tab's non-empty workspace is
// the active tab's. A tab that has not reported its workspace yet never holds back an alert.
bool focus_rule_holds_back(MainWindowFocus const& window, AlertWorkspaces const& workspaces);

// The repeat rule, under the RecentAlerts lock: forgets tags shown 10 s or more before `now`;
// a tag still remembered is held back (false) and keeps its old time, so a run of repeats cannot
// prolong its own suppression; otherwise the tag is remembered from `now` and may be shown (true).
[[nodiscard]] bool admit_alert_tag(RecentAlerts& recent, std::string const& tag, platform::SteadyTime now);

// "quillmont://open?id={id}&tab={label}&path={path}", label and path form-encoded.
std::string alert_launch_address(std::uint32_t id, std::string_view label, std::string_view path);

// The path the toast opens: the given path when it is a portal path, else "/".
std::string alert_path(std::optional<std::string> const& path);

// The whole of `notify` after its arguments are read, on the UI thread. The answer is nothing for
// a shown or held-back alert alike (the page cannot tell them apart), or the refusal or the
// notification centre's error text.
[[nodiscard]] std::expected<void, std::string> notify_alert(
    platform::App& app, platform::CallerView const& caller, RecentAlerts& recent, Alert const& alert);

// The body of the command `notify`: reads {id, title, body, tag, path}, runs notify_alert and
// answers null or the error text. UI thread.
void notify_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);

}  // namespace quillmont::alerts
