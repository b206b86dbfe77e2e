/*
 * Keeps tray icons and popped-up context menus as a model in the App's managed state, with no
 * native menu behind it. build_tray and popup_menu register entries on the UI thread.
 * tray_icon_event, tray_menu_click and popup_menu_click play what a person does, from any thread.
 * One mutex in MenuModel guards the trays, the popup records and the open flag, while each
 * MenuItem guards its own text, enabled flag and mark; the click functions take these one after
 * the other, never nested. A chosen id goes to App::raise_menu_event and, for a tray, to the
 * tray's handler, which is posted as a view message.
 */
#include "platform/desktop/tray.h"

#include "platform/app/fatal.h"

#include <map>
#include <set>

namespace quillmont::platform {

namespace {

// The App's record of trays and context menus, registered on first use (on the UI thread).
struct MenuModel {
    // Handlers sit beside the state rather than in it, so tray_by_id can hand out a copy of
    // TrayState without them.
    struct Tray {
        TrayState state;
        TrayMenuHandler on_menu_event;
        TrayIconHandler on_icon_event;
    };
    // Guards trays, popups and popup_open, but not the fields of the items that the menus hold.
    std::mutex mutex;
    std::map<std::string, Tray> trays;
    // Each popup_menu call appends a record and nothing here trims the list; a popup click always
    // goes to the last record.
    std::vector<PopupRecord> popups;
    // Set by popup_menu and cleared by a successful popup_menu_click, so a second click on the
    // same popup fails until the next popup_menu.
    bool popup_open { false };
};

// Hands the operation's name to fatal when the calling thread is not the App loop's UI thread.
void require_ui_thread(App& app, char const* operation)
{
    if (!app.loop().is_ui_thread())
        fatal(std::string(operation) + " called outside the UI thread");
}

// UI thread only: registration is not guarded against a second thread doing the same.
MenuModel& ensure_model(App& app)
{
    // Checking and creating are two separate steps, which is why only the UI thread may call this.
    if (!app.state().has<MenuModel>())
        app.manage_state<MenuModel>();
    return app.state_of<MenuModel>();
}

// Any thread: none before the first tray or popup menu.
MenuModel* find_model(App& app)
{
    // Null until build_tray or popup_menu first runs; callers then report the tray or popup as
    // unknown.
    return app.state().has<MenuModel>() ? &app.state_of<MenuModel>() : nullptr;
}

// A linear search by id that skips separators, so an empty item_id never matches one. A tray built
// without a menu passes a null handle and gets null back, which choose reports as no such item.
MenuItemHandle find_item(MenuHandle const& menu, std::string const& item_id)
{
    if (!menu)
        return nullptr;
    for (auto const& item : menu->items)
        if (item->kind() != MenuItemKind::Separator && item->id() == item_id)
            return item;
    return nullptr;
}

// Checks a missing item first, then a disabled one; an item that fails either check is left
// untouched and nothing is delivered.
std::expected<void, std::string> choose(MenuItemHandle const& item, std::string const& item_id)
{
    if (!item)
        return std::unexpected("no menu item " + item_id);
    if (!item->is_enabled())
        return std::unexpected("the menu item " + item_id + " is disabled");
    // A check item's mark flips as the menu closes, before the program hears of the choice.
    if (item->kind() == MenuItemKind::Check)
        item->set_checked(!item->is_checked());
    return {};
}

}  // namespace

// m_checked is forced false unless the kind is Check, whatever `checked` says.
MenuItem::MenuItem(std::string id, std::string text, MenuItemKind kind, ItemEnabled enabled, Checked checked)
    : m_id(std::move(id))
    , m_kind(kind)
    , m_text(std::move(text))
    , m_enabled(enabled == ItemEnabled::Yes)
    , m_checked(kind == MenuItemKind::Check && checked == Checked::Yes)
{
}

std::string MenuItem::text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

void MenuItem::set_text(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_text = std::move(text);
}

bool MenuItem::is_enabled() const
{
    std::lock_guard lock(m_mutex);
    return m_enabled;
}

void MenuItem::set_enabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_enabled = enabled;
}

bool MenuItem::is_checked() const
{
    std::lock_guard lock(m_mutex);
    return m_checked;
}

// m_kind is const, so the kind is read before the lock is taken.
void MenuItem::set_checked(bool checked)
{
    if (m_kind != MenuItemKind::Check)
        return;
    std::lock_guard lock(m_mutex);
    m_checked = checked;
}

// Only emptiness is checked here; whether ids are unique is checked later by menu_with_items.
std::expected<MenuItemHandle, std::string> menu_item(std::string id, std::string text, ItemEnabled enabled)
{
    if (id.empty())
        return std::unexpected(std::string("a menu item needs an id"));
    return std::make_shared<MenuItem>(std::move(id), std::move(text), MenuItemKind::Normal, enabled, Checked::No);
}

std::expected<MenuItemHandle, std::string> check_menu_item(std::string id, std::string text, Checked checked, ItemEnabled enabled)
{
    if (id.empty())
        return std::unexpected(std::string("a menu item needs an id"));
    return std::make_shared<MenuItem>(std::move(id), std::move(text), MenuItemKind::Check, enabled, checked);
}

std::expected<MenuItemHandle, std::string> menu_separator()
{
    return std::make_shared<MenuItem>(std::string(), std::string(), MenuItemKind::Separator, ItemEnabled::Yes, Checked::No);
}

// Fails on the first null handle or the first repeated id. Separators are exempt, so any number of
// them may share their empty id. Example: open, separator, separator, open fails at the fourth
// item with "two menu items share the id open".
std::expected<MenuHandle, std::string> menu_with_items(std::vector<MenuItemHandle> items)
{
    std::set<std::string> ids;
    for (auto const& item : items) {
        if (!item)
            return std::unexpected(std::string("a menu item is missing"));
        if (item->kind() != MenuItemKind::Separator && !ids.insert(item->id()).second)
            return std::unexpected("two menu items share the id " + item->id());
    }
    // The Menu is const, so its list of items is fixed; each item's text, enabled flag and mark
    // can still change through its handle.
    return std::make_shared<Menu const>(Menu { std::move(items) });
}

std::expected<void, std::string> build_tray(App& app, TrayOptions options)
{
    require_ui_thread(app, "build_tray");
    if (options.id.empty())
        return std::unexpected(std::string("a tray icon needs an id"));
    // The model is made before its mutex can be locked, because the mutex lives inside it.
    auto& model = ensure_model(app);
    std::lock_guard lock(model.mutex);
    if (model.trays.contains(options.id))
        return std::unexpected("a tray icon " + options.id + " exists already");
    MenuModel::Tray tray;
    // options.id is copied, not moved, because it is also the map key below. The menu starts
    // closed.
    tray.state = { options.id, std::move(options.tooltip), std::move(options.menu), std::move(options.icon),
        options.menu_opens_on, false };
    tray.on_menu_event = std::move(options.on_menu_event);
    tray.on_icon_event = std::move(options.on_icon_event);
    model.trays.emplace(options.id, std::move(tray));
    return {};
}

std::expected<void, std::string> set_tray_tooltip(App& app, std::string const& tray_id, std::string tooltip)
{
    auto* model = find_model(app);
    if (!model)
        return std::unexpected("no tray icon " + tray_id);
    std::lock_guard lock(model->mutex);
    auto it = model->trays.find(tray_id);
    if (it == model->trays.end())
        return std::unexpected("no tray icon " + tray_id);
    it->second.state.tooltip = std::move(tooltip);
    return {};
}

std::optional<TrayState> tray_by_id(App& app, std::string const& tray_id)
{
    auto* model = find_model(app);
    if (!model)
        return std::nullopt;
    std::lock_guard lock(model->mutex);
    auto it = model->trays.find(tray_id);
    if (it == model->trays.end())
        return std::nullopt;
    // A copy taken under the lock; the menu handle inside it still shares the items.
    return it->second.state;
}

std::expected<void, std::string> popup_menu(App& app, std::string const& window, MenuHandle menu, std::optional<MenuPosition> position)
{
    require_ui_thread(app, "popup_menu");
    if (!menu)
        return std::unexpected(std::string("no menu to show"));
    if (!app.window_by_label(window))
        return std::unexpected("no window " + window);
    auto& model = ensure_model(app);
    std::lock_guard lock(model.mutex);
    // Every call adds a record, even while another popup is open; the newest record is the one
    // that clicks reach.
    model.popups.push_back({ window, std::move(menu), position });
    model.popup_open = true;
    return {};
}

std::vector<PopupRecord> popups_shown(App& app)
{
    auto* model = find_model(app);
    if (!model)
        return {};
    std::lock_guard lock(model->mutex);
    return model->popups;
}

std::expected<void, std::string> tray_icon_event(App& app, TrayIconEvent event)
{
    auto* model = find_model(app);
    if (!model)
        return std::unexpected("no tray icon " + event.tray_id);
    TrayIconHandler handler;
    {
        std::lock_guard lock(model->mutex);
        auto it = model->trays.find(event.tray_id);
        if (it == model->trays.end())
            return std::unexpected("no tray icon " + event.tray_id);
        auto& state = it->second.state;
        // The menu opens only on a released Click, with a button that opens it, on a tray that has
        // a menu. Example: left button up on a RightClick tray still reaches the handler, but
        // menu_open stays false; a DoubleClick never opens it.
        bool const released = event.kind == TrayIconEventKind::Click && event.button_state == MouseButtonState::Up;
        bool const opens = event.button == MouseButton::Right
            || (event.button == MouseButton::Left && state.menu_opens_on == MenuOpensOn::LeftOrRightClick);
        if (released && opens && state.menu)
            state.menu_open = true;
        // The handler is copied under the lock and posted after the lock is released, so it never
        // runs with the model locked.
        handler = it->second.on_icon_event;
    }
    if (handler)
        app.post_view_message([&app, handler, event] { handler(app, event); });
    return {};
}

std::expected<void, std::string> tray_menu_click(App& app, std::string const& tray_id, std::string const& item_id)
{
    auto* model = find_model(app);
    if (!model)
        return std::unexpected("no tray icon " + tray_id);
    MenuItemHandle item;
    TrayMenuHandler handler;
    {
        std::lock_guard lock(model->mutex);
        auto it = model->trays.find(tray_id);
        if (it == model->trays.end())
            return std::unexpected("no tray icon " + tray_id);
        item = find_item(it->second.state.menu, item_id);
        handler = it->second.on_menu_event;
    }
    // The item's own lock is taken after the model's is released: never two at once.
    if (auto chosen = choose(item, item_id); !chosen)
        return chosen;
    {
        std::lock_guard lock(model->mutex);
        // The tray is looked up again because the lock was dropped while the item was chosen.
        if (auto it = model->trays.find(tray_id); it != model->trays.end())
            it->second.state.menu_open = false;
    }
    // The App's event is raised before the tray handler is posted.
    app.raise_menu_event(item_id);
    if (handler)
        app.post_view_message([&app, handler, item_id] { handler(app, item_id); });
    return {};
}

std::expected<void, std::string> popup_menu_click(App& app, std::string const& item_id)
{
    auto* model = find_model(app);
    if (!model)
        return std::unexpected(std::string("no popup menu is open"));
    MenuItemHandle item;
    {
        std::lock_guard lock(model->mutex);
        // Both conditions must hold, because the last click clears popup_open while its record
        // stays in popups.
        if (!model->popup_open || model->popups.empty())
            return std::unexpected(std::string("no popup menu is open"));
        item = find_item(model->popups.back().menu, item_id);
    }
    if (auto chosen = choose(item, item_id); !chosen)
        return chosen;
    {
        std::lock_guard lock(model->mutex);
        // Only a successful choice closes the popup; a click on a disabled item leaves it open.
        model->popup_open = false;
    }
    app.raise_menu_event(item_id);
    return {};
}

}  // namespace quillmont::platform
