// Native menus and the notification-area icon, kept as a model: items with their text, enabled
// state and check marks; menus in order; tray icons by id with tooltip, icon and menu; the
// context menus that were popped up. There is no screen: tests (and a person driving the
// stand-in) click items and the icon through the functions at the end, and the events reach the
// program's handlers on the UI thread as the framework delivers them.
//
// Rules. Menus, items and tray icons are created on the UI thread. Items are shared handles the
// program may keep (the "Start with Windows" check item) and change from any thread; each guards
// its fields with its own mutex.
#pragma once

#include "platform/app/app.h"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmont::platform {

enum class MenuItemKind { Normal, Check, Separator };
enum class ItemEnabled { No, Yes };
enum class Checked { No, Yes };

class MenuItem {
public:
    MenuItem(std::string id, std::string text, MenuItemKind kind, ItemEnabled enabled, Checked checked);

    std::string const& id() const { return m_id; }
    MenuItemKind kind() const { return m_kind; }

    std::string text() const;
    void set_text(std::string text);
    bool is_enabled() const;
    void set_enabled(bool enabled);
    // Plain items and separators are never checked; set_checked on them changes nothing.
    bool is_checked() const;
    void set_checked(bool checked);

private:
    std::string const m_id;
    MenuItemKind const m_kind;
    mutable std::mutex m_mutex;
    std::string m_text;
    bool m_enabled;
    bool m_checked;
};

using MenuItemHandle = std::shared_ptr<MenuItem>;

struct Menu {
    std::vector<MenuItemHandle> items;  // in the order shown
};
using MenuHandle = std::shared_ptr<Menu const>;

// Fail when an id is empty (a separator has none).
[[nodiscard]] std::expected<MenuItemHandle, std::string> menu_item(std::string id, std::string text,
    ItemEnabled enabled = ItemEnabled::Yes);
[[nodiscard]] std::expected<MenuItemHandle, std::string> check_menu_item(std::string id, std::string text, Checked checked,
    ItemEnabled enabled = ItemEnabled::Yes);
[[nodiscard]] std::expected<MenuItemHandle, std::string> menu_separator();
// Fails when two items share an id: a click could not say which was chosen.
[[nodiscard]] std::expected<MenuHandle, std::string> menu_with_items(std::vector<MenuItemHandle> items);

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Down, Up };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
    std::string tray_id;
    TrayIconEventKind kind { TrayIconEventKind::Click };
    MouseButton button { MouseButton::Left };  // Click and DoubleClick
    MouseButtonState button_state { MouseButtonState::Up };  // Click
};

enum class MenuOpensOn { RightClick, LeftOrRightClick };

using TrayMenuHandler = std::function<void(App&, std::string const& item_id)>;
using TrayIconHandler = std::function<void(App&, TrayIconEvent const&)>;

struct TrayOptions {
    std::string id;
    std::string tooltip;
    MenuHandle menu;  // none: the icon has no menu
    std::optional<std::string> icon;  // the image file's bytes (PNG), none for the system's default
    MenuOpensOn menu_opens_on { MenuOpensOn::RightClick };
    TrayMenuHandler on_menu_event;  // items of this icon's menu
    TrayIconHandler on_icon_event;  // clicks and pointer movement over the icon
};

struct TrayState {
    std::string id;
    std::string tooltip;
    MenuHandle menu;
    std::optional<std::string> icon;
    MenuOpensOn menu_opens_on { MenuOpensOn::RightClick };
    bool menu_open { false };  // the menu is showing and waits for a choice
};

// Logical pixels inside the window.
struct MenuPosition {
    int x { 0 };
    int y { 0 };
};

struct PopupRecord {
    std::string window;
    MenuHandle menu;
    std::optional<MenuPosition> position;  // none: at the pointer
};

// UI thread only. Fails when the id is empty or a tray icon with that id exists.
[[nodiscard]] std::expected<void, std::string> build_tray(App& app, TrayOptions options);
// Any thread. Fails when there is no tray icon with that id.
[[nodiscard]] std::expected<void, std::string> set_tray_tooltip(App& app, std::string const& tray_id, std::string tooltip);
std::optional<TrayState> tray_by_id(App& app, std::string const& tray_id);
// UI thread only. Shows `menu` as a context menu of `window`; the choice comes back through
// the App's menu-event handler.
[[nodiscard]] std::expected<void, std::string> popup_menu(App& app, std::string const& window, MenuHandle menu,
    std::optional<MenuPosition> position = std::nullopt);
// The context menus popped up so far, oldest first.
std::vector<PopupRecord> popups_shown(App& app);

// What a person does. Any thread; the handlers run later on the UI thread, in this order:
// the App's menu-event handler, then the tray's menu handler.
//
// A mouse event over the icon: goes to the tray's icon handler; a right button released (or a
// left one, with MenuOpensOn::LeftOrRightClick) opens the icon's menu.
[[nodiscard]] std::expected<void, std::string> tray_icon_event(App& app, TrayIconEvent event);
// Chooses an item of the tray icon's menu: a check item's mark flips first, then both handlers
// get the id. Fails, and nothing happens, for an unknown, disabled or separator item.
[[nodiscard]] std::expected<void, std::string> tray_menu_click(App& app, std::string const& tray_id, std::string const& item_id);
// Chooses an item of the last popped-up menu, which then closes; the App's menu-event handler
// gets the id. Fails as tray_menu_click does, or when no popup menu is open.
[[nodiscard]] std::expected<void, std::string> popup_menu_click(App& app, std::string const& item_id);

}  // namespace quillmont::platform
