/*
 * Builds and reads the tab context menu's item ids, shows that menu as a native popup, carries out
 * the chosen item, and copies the active tab's web address. An id joins an action word from kWords
 * with a tab id. tab_context_menu makes its items with tab_menu_item_id, and on_tab_menu_event
 * parses the chosen id again before handle_tab_menu_item acts on it off the UI thread. The tab
 * list is read under lock_tabs only long enough to copy what is needed, and the lock is released
 * before tabs are opened or closed or the browser is called.
 */
#include "tabs/tab_menu.h"

#include "platform/desktop/clipboard.h"
#include "platform/desktop/tray.h"
#include "shared/address_rules.h"
#include "tabs/bar_state.h"
#include "tabs/link_routing.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"

#include <charconv>

namespace quillmont::tabs {

namespace {

struct ActionWord {
    TabMenuAction action;
    std::string_view word;
};
// This one table serves both directions. Each word must be unique and must contain no dash,
// because reading splits the id at the first dash after "tab-".
constexpr ActionWord kWords[] = {
    { TabMenuAction::Duplicate, "dup" },
    { TabMenuAction::OpenInBrowser, "browser" },
    { TabMenuAction::Close, "close" },
    { TabMenuAction::CloseOthers, "others" },
};

// The current address of a view, when it is a web address.
std::optional<url::Url> web_address_of_view(platform::App& app, std::string const& label)
{
    auto const text = app.view_url(label);
    if (!text)
        return std::nullopt;
    auto address = url::parse_url(*text);
    if (!address || !shared::is_web_url(*address))
        return std::nullopt;
    return std::move(*address);
}

}  // namespace

// For example, Close with id 7 gives "tab-close-7". An action with no entry in kWords gives an
// empty string.
std::string tab_menu_item_id(TabMenuAction action, std::uint32_t id)
{
    for (auto const& [each, word] : kWords)
        if (each == action)
            return "tab-" + std::string(word) + "-" + std::to_string(id);
    return {};
}

std::optional<TabMenuItem> read_tab_menu_item_id(std::string_view item_id)
{
    if (!item_id.starts_with("tab-"))
        return std::nullopt;
    auto rest = item_id.substr(4);
    auto const dash = rest.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    auto const word = rest.substr(0, dash);
    // Taking "tab-others-+12" as an example, word is "others" and number becomes "12", which reads
    // as CloseOthers for tab 12.
    auto number = rest.substr(dash + 1);
    if (number.starts_with('+'))
        number.remove_prefix(1);
    std::uint32_t id { 0 };
    auto const [end, error] = std::from_chars(number.data(), number.data() + number.size(), id);
    // "tab-close-" is refused because the number is empty, and "tab-close-12x" is refused because
    // from_chars stops before the x. A value above 4294967295 is refused because from_chars
    // reports it as out of range.
    if (number.empty() || error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    for (auto const& [action, each] : kWords)
        if (each == word)
            return TabMenuItem { action, id };
    return std::nullopt;
}

void tab_context_menu(platform::App& app, std::uint32_t id)
{
    // The count is taken under the lock, and the lock is released before the post. "Close other
    // tabs" is disabled when no tab other than id exists.
    std::size_t others { 0 };
    {
        auto tabs = lock_tabs(app);
        for (auto const& tab : tabs->tabs)
            others += tab.id != id;
    }
    // This runs later on the UI thread with copied values. It shows nothing if the main window has
    // gone by then.
    app.post_view_message([&app, id, others] {
        if (!app.window_by_label(shared::kMainWindow))
            return;
        using platform::ItemEnabled;
        auto dup = platform::menu_item(tab_menu_item_id(TabMenuAction::Duplicate, id), "Duplicate tab");
        auto browser = platform::menu_item(tab_menu_item_id(TabMenuAction::OpenInBrowser, id), "Open in browser");
        auto separator = platform::menu_separator();
        auto close = platform::menu_item(tab_menu_item_id(TabMenuAction::Close, id), "Close tab");
        auto close_others = platform::menu_item(tab_menu_item_id(TabMenuAction::CloseOthers, id), "Close other tabs",
            others >= 1 ? ItemEnabled::Yes : ItemEnabled::No);
        // If any one item cannot be built, no menu is shown at all.
        if (!dup || !browser || !separator || !close || !close_others)
            return;
        auto menu = platform::menu_with_items({ *dup, *browser, *separator, *close, *close_others });
        if (!menu)
            return;
        (void)platform::popup_menu(app, shared::kMainWindow, *menu);  // a menu that cannot show is only a lost click
    });
}

void handle_tab_menu_item(platform::App& app, std::string const& item_id)
{
    auto const item = read_tab_menu_item_id(item_id);
    if (!item)
        return;
    switch (item->action) {
    case TabMenuAction::Duplicate: {
        std::optional<std::string> url;
        std::string label;
        {
            auto tabs = lock_tabs(app);
            if (auto const* tab = tabs->find(item->id)) {
                // A tab with an empty address is duplicated as kReplacementTarget. Passing the
                // original's label as opener places the copy right after it.
                url = tab->url.empty() ? std::string(kReplacementTarget) : tab->url;
                label = tab->label;
            }
        }
        if (url)
            (void)open_tab(app, *url, true, label);  // open_tab shows the tab limit in the bar and logs a view it cannot make
        break;
    }
    case TabMenuAction::Close:
        close_tab(app, item->id);
        break;
    case TabMenuAction::CloseOthers:
        close_other_tabs(app, item->id);
        break;
    case TabMenuAction::OpenInBrowser: {
        std::string label;
        {
            auto tabs = lock_tabs(app);
            if (auto const* tab = tabs->find(item->id))
                label = tab->label;
        }
        // A tab that was closed before the item ran leaves the label empty, so nothing happens.
        if (label.empty())
            return;
        auto const address = web_address_of_view(app, label);
        if (!address)
            return;
        // The person chose it: no spacing between hand-offs, and the address goes whatever its host.
        shared::ExternalOpener opener;
        {
            // The opener is copied under the routing mutex and used only after that lock is
            // released.
            auto& routing = app.state_of<LinkRouting>();
            std::lock_guard lock(routing.mutex);
            opener = routing.opener;
        }
        if (opener)
            shared::open_outside(*address, opener);
        else
            shared::open_outside(*address);
        break;
    }
    }
}

void on_tab_menu_event(platform::App& app, std::string const& item_id)
{
    // Items from other menus fail to parse here, so no thread is spawned for them.
    if (!read_tab_menu_item_id(item_id))
        return;
    // Opening and closing tabs waits on the UI thread: the item runs on a thread of its own.
    app.spawn_background("tab menu", [&app, item_id] { handle_tab_menu_item(app, item_id); });
}

void copy_link(platform::App& app)
{
    auto const label = active_tab_label(app);
    if (!label)
        return;
    auto const address = web_address_of_view(app, *label);
    if (!address)
        return;
    // The notice is set only when the clipboard write succeeds.
    if (platform::clipboard(app).write_text(address->href()))
        set_notice(app, kLinkCopied);
}

}  // namespace quillmont::tabs
