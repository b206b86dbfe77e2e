// The tab context menu (a native popup menu in window `main`), its item ids, and copying the
// active tab's address.
#pragma once

#include "platform/app/app.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::tabs {

enum class TabMenuAction { Duplicate, OpenInBrowser, Close, CloseOthers };
struct TabMenuItem {
    TabMenuAction action { TabMenuAction::Close };
    std::uint32_t id { 0 };
    friend bool operator==(TabMenuItem const&, TabMenuItem const&) = default;
};

// "tab-dup-", "tab-browser-", "tab-close-" or "tab-others-" followed by the tab id.
std::string tab_menu_item_id(TabMenuAction action, std::uint32_t id);
// The reverse: the id in decimal as an unsigned 32-bit number, an optional leading "+" allowed.
// None for every other text.
std::optional<TabMenuItem> read_tab_menu_item_id(std::string_view item_id);

// Any thread: shows the menu for the tab at the pointer. Nothing when it cannot be built.
void tab_context_menu(platform::App& app, std::uint32_t id);
// Any thread: carries out a chosen item; every other menu's items pass by.
void handle_tab_menu_item(platform::App& app, std::string const& item_id);
// The App's menu-event handler: hands the tab menu's items to handle_tab_menu_item off the UI thread.
void on_tab_menu_event(platform::App& app, std::string const& item_id);

inline constexpr char kLinkCopied[] = "Link copied.";
// Any thread: puts the active tab's web address on the clipboard and says so in the title bar.
void copy_link(platform::App& app);

}  // namespace quillmont::tabs
