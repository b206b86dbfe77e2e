// What the side panel needs of the strip: the active tab's kind, the layout and bar, the page
// reader on the active tab's view, and the portal tab that is to show an address the panel asks for.
#pragma once

#include "platform/app/app.h"
#include "platform/url/url.h"
#include "side/side.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::tabs {

struct Tabs;

inline constexpr char kPortalOpenScript[] = "window.__quillmontOpen ? window.__quillmontOpen({}) : 'refused'";
inline constexpr std::size_t kPortalTabsAsked = 2;

struct PortalTabChoice {
    std::uint32_t id { 0 };
    std::string label;
    friend bool operator==(PortalTabChoice const&, PortalTabChoice const&) = default;
};

// Under the caller's lock: the portal tabs with a view that are asked to show an address, in the
// order they are asked: those of workspace `workspace_id` first (when it is not empty), then the
// portal tab last active, at most two.
std::vector<PortalTabChoice> portal_tabs_to_ask(Tabs const& tabs, std::string_view workspace_id);
// The portal's open script with the address written as a JSON string.
std::string portal_open_script(url::Url const& address);

// Blocking: asks the chosen portal tabs to show the address in place, and makes the first that
// does active; when none does, opens it in a new active tab. A web address does nothing.
void open_in_portal_tab(platform::App& app, url::Url const& address);

// The page record of the active tab's view (a stub without one), for the side panel; none when
// the tab moved to another page during the read (side::read_page). Blocking, worker threads only.
std::optional<platform::Json> read_active_page(platform::App& app);

}  // namespace quillmont::tabs
