// The two commands that carry everything pages send about tabs: `bar` from the built-in bar pages
// (title bar, address bar, the two drop-downs) and `tab` from portal pages inside tab views.
//
// Both bodies run on the command workers, several at once when pages send quickly. They hold the
// `Tabs` lock only for their own reads and writes, never across opening, activating, rendering or
// saving. Both answer null on success (the bar action "state" answers the bar's state) or a text.
#pragma once

#include "platform/app/app.h"
#include "tabs/bar_action.h"
#include "tabs/tabs.h"

#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace quillmont::tabs {

inline constexpr char kNoMainWindow[] = "no window";
inline constexpr char kUnknownTool[] = "unknown tool";
inline constexpr char kUnknownWindowAction[] = "unknown window action";
inline constexpr char kNotAPortalPage[] = "not a Quillmont page";

namespace tab {
// What the portal page shows. Absent texts are empty; "path" and "dark" only act when given.
struct Info {
    std::string page;
    std::string workspace;
    std::string workspace_id;
    std::string color;
    std::string section;
    std::optional<std::string> path;
    std::optional<bool> dark;
    friend bool operator==(Info const&, Info const&) = default;
};
// The tab's call as the portal sent it, before its limits; none for no call.
struct CallState { std::optional<Call> call; friend bool operator==(CallState const&, CallState const&) = default; };
struct Key { std::string key; friend bool operator==(Key const&, Key const&) = default; };
struct Open {
    std::string path;
    bool activate { false };
    friend bool operator==(Open const&, Open const&) = default;
};
struct SignedOut { friend bool operator==(SignedOut const&, SignedOut const&) = default; };
}  // namespace tab

using TabAction = std::variant<tab::Info, tab::CallState, tab::Key, tab::Open, tab::SignedOut>;

// Readers with the JSON reader's texts. A call is an object with "state" (required), "caller",
// "workspace" and "since"; null or absent is no call.
[[nodiscard]] std::expected<TabAction, std::string> read_tab_action(platform::Json const& value);

// The call's "action" argument read by `read` (read_tab_action or read_bar_action); a malformed one
// gets the call layer's text for an invalid argument.
template<typename Read>
auto read_action(platform::CommandCall const& call, Read read) -> decltype(read(std::declval<platform::Json const&>()))
{
    auto value = call.json_arg("action");
    if (!value)
        return std::unexpected(value.error());
    auto action = read(*value);
    if (!action)
        return std::unexpected(call.invalid("action", action.error()));
    return action;
}
[[nodiscard]] std::expected<std::optional<Call>, std::string> read_call(platform::Json const& value);

// The limits on what a portal page reports: clipped texts, a colour only as "#" with 3 or 6 hex
// digits, a section only as up to 20 lower-case letters, a call only when "ringing" or "live".
std::string checked_color(std::string_view color);
std::string checked_section(std::string_view section);
std::optional<Call> checked_call(std::optional<Call> call);

// The actions themselves, for a caller already admitted. `caller` is the sending view's label.
[[nodiscard]] std::expected<platform::AnswerJson, std::string> run_bar_action(platform::App& app, std::string const& caller, BarAction const& action);
[[nodiscard]] std::expected<void, std::string> run_tab_action(platform::App& app, std::string const& caller, TabAction const& action);

// The command bodies: read the action, check the caller, act, answer.
void bar_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void tab_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);

}  // namespace quillmont::tabs
