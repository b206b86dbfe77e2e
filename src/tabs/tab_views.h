// Opening, showing, moving and closing tabs, and the web view behind each tab.
//
// Every way of getting a new tab ends in open_tab, every switch in activate_tab, every close in
// close_tab. These run on any thread: each holds the `Tabs` lock only for its own reads and writes,
// re-finds its tab by id under the next lock and does nothing when it is gone. Views are created,
// shown, hidden and closed on the UI thread, through posted work, with no state lock held.
#pragma once

#include "platform/app/app.h"
#include "platform/url/url.h"
#include "shared/settings.h"
#include "shared/window_names.h"
#include "tabs/tab_target.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::tabs {

inline constexpr char kNotATabTarget[] = "not a page a tab can show";
inline constexpr char kTooManyTabs[] = "too many tabs";
inline constexpr char kNoWindow[] = "Quillmont has no window";
// The path a fresh portal tab opens when the last tab is closed.
inline constexpr char kReplacementTarget[] = "/crm";

// The title bar's notice when the strip is full, filled with the limit, not with the count.
std::string tab_limit_notice();

// The new tab's id, or one of the texts above, or the framework's text when the view cannot be made.
[[nodiscard]] std::expected<std::uint32_t, std::string> open_tab(platform::App& app, TabTarget const& target, bool activate,
    std::optional<std::string> const& opener = std::nullopt);
// The same for a target text, read at this edge (read_tab_target).
[[nodiscard]] std::expected<std::uint32_t, std::string> open_tab(platform::App& app, std::string_view target, bool activate,
    std::optional<std::string> const& opener = std::nullopt);
// Creates the tab's view in window `main`, hidden, and lays the window out.
[[nodiscard]] std::expected<void, std::string> create_tab_view(platform::App& app, std::string const& label, url::Url const& address);
// What a tab view is built with: its label, first address and handlers.
platform::ChildViewOptions tab_view_builder(platform::App& app, std::string const& label, std::string const& address);
// After a tab view exists: the keyboard and DevTools hooks of the view.
void hook_tab_view(platform::App& app, std::string const& label);

void activate_tab(platform::App& app, std::uint32_t id);
void close_tab(platform::App& app, std::uint32_t id);
void move_tab(platform::App& app, std::uint32_t id, std::size_t to);
void close_other_tabs(platform::App& app, std::uint32_t id);

// A new web tab at the search engine's home page, then, kAddressFocusDelay later, the address
// field gets the focus.
inline constexpr platform::Millis kAddressFocusDelay { 400 };
void spawn_web_tab(platform::App& app);
void open_web_tab(platform::App& app);
std::string search_home_address();

// The start-up restore: the saved tabs that a tab may show (at most twelve), the active one marked
// created and active. Answers the active tab's label and the page its view is to load first.
struct RestoredTab {
    std::string label;
    std::string first_page;  // "index.html" (the opening page) or the tab's web address
};
RestoredTab restore_tabs(platform::App& app, shared::Settings const& settings, std::optional<std::string> const& start_link_path);
// UI thread: builds the restored active tab's view in `main` and hooks it.
[[nodiscard]] std::expected<void, std::string> attach_restored_view(platform::App& app, RestoredTab const& restored);

// Brings the main window forward: shown, not minimised, focused, with the active tab's view
// shown and focused. Any thread: from another thread the work is posted and this returns at once.
void show_main_window(platform::App& app);

}  // namespace quillmont::tabs
