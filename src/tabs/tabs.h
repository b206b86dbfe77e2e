// The tab set: the tabs in strip order, which one is active, the title bar's passing message and
// the few values the portal reports. Every module reads and changes tabs through this model, under
// its one lock, held only for its own reads and writes: never while a view is created, shown,
// hidden or closed, nor while the bar is rendered or the tab list saved.
#pragma once

#include "platform/app/app.h"
#include "platform/app/clock.h"
#include "platform/url/url.h"
#include "shared/identity.h"
#include "shared/settings.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::tabs {

// The most tabs open at once.
inline constexpr std::size_t kMaxTabs = 12;

// A call the portal reported for a tab.
struct Call {
    std::string state;  // "ringing" or "live"
    std::string caller;
    std::string workspace;
    std::optional<double> since;  // milliseconds since the Unix epoch
    friend bool operator==(Call const&, Call const&) = default;
};

// The title bar's passing message; shown while it is at most five seconds old.
struct Notice {
    std::string text;
    platform::SteadyTime set_at;
};

struct Tab {
    std::optional<Call> call;
    std::string label;  // "tab-<id>", the label of the tab's web view; never changes
    std::string url;    // what the tab shows: the target it was opened with, then what loaded
    std::string page;
    std::string workspace;
    std::string workspace_id;
    std::string color;
    std::string title;
    std::string saved_page;
    std::string saved_workspace;
    std::string saved_color;
    std::string section;
    std::uint32_t id { 0 };
    std::uint32_t unread { 0 };
    bool view_created { false };
    bool site { false };
    bool loading { false };
};

struct Tabs {
    std::mutex mutex;
    std::vector<Tab> tabs;
    std::optional<Notice> notice;
    std::uint32_t active { 0 };
    std::uint32_t next_id { 0 };  // the last id handed out; ids are never reused in a run
    std::uint32_t last_portal { 0 };
    std::optional<bool> dark;
    std::uint64_t kinds_told { 0 };  // orders the tellings of tab kinds to the tab page scripts

    // The first tab with that id or label, or null. Under the lock only.
    Tab* find(std::uint32_t id);
    Tab* find(std::string_view label);
};

// The locked tab set; unlocks when dropped.
class TabsGuard {
public:
    explicit TabsGuard(Tabs& tabs) : m_lock(tabs.mutex), m_tabs(tabs) { }
    Tabs* operator->() const { return &m_tabs; }
    Tabs& operator*() const { return m_tabs; }

private:
    std::unique_lock<std::mutex> m_lock;
    Tabs& m_tabs;
};

[[nodiscard]] TabsGuard lock_tabs(platform::App& app);

// Registers the strip's managed state: the tab set, the start paths, the link routing, the page
// events with the side panel following them, and the tab menu's closing time. The side panel's
// own state (side::manage_side) is registered beside it.
void manage_tabs(platform::App& app);

// A tab made from a saved entry (or a bare target); not inserted anywhere.
Tab new_tab(std::uint32_t id, shared::SavedTab const& saved);
std::string tab_label(std::uint32_t id);

// Lookups: each locks, copies what it answers and unlocks. The active tab is the first tab whose
// id equals `active`.
std::optional<std::uint32_t> tab_id_by_label(platform::App& app, std::string_view label);
std::optional<std::string> active_tab_label(platform::App& app);
bool tab_is_site(platform::App& app, std::string_view label);
bool active_tab_is_site(platform::App& app);
std::optional<platform::ViewState> active_tab_view(platform::App& app);
std::string active_tab_title(platform::App& app);
// The labels of the tabs whose view has been created, in strip order.
std::vector<std::string> created_tab_views(platform::App& app);
// The labels of the tabs a file may be handed to, in the order they are tried: the active tab,
// the last active portal tab, then every tab in strip order, each only when its view was created
// and it is not a web-site tab. A label may come more than once.
std::vector<std::string> hand_over_views(platform::App& app);

// "/apps/" and the app id of a portal app path ("/apps/<32+ hex>", "/work/apps/<uuid>"), or none.
std::optional<std::string> portal_app_key(std::string_view path);
// The address's path, then "?query" and "#fragment" when it has them.
std::string portal_url_parts(url::Url const& address);

// What the settings file keeps of the strip: the entries in strip order and the active index.
struct SavedStrip {
    std::vector<shared::SavedTab> tabs;
    std::uint64_t active_tab { 0 };
};
// Under the caller's lock: the strip as it is to be saved.
SavedStrip saved_strip(Tabs const& tabs);
// Writes the tab list and the active index into the settings, keeping every other setting.
void save_tabs(platform::App& app);

}  // namespace quillmont::tabs
