/*
 * Tests the tray model on the fake engine: building a tray and its menu, how item clicks and icon
 * events reach the App's and the tray's handlers, check marks, text changes, refusals, and popup
 * menus on a window. The fixture builds one tray, "main", whose handlers append tagged strings to
 * a shared log. The handlers run through the App's loop, so each test reads the log through drain,
 * which runs the loop until idle and then empties the log.
 */
#include "desktop_test_support.h"

#include "platform/desktop/tray.h"

using namespace quillmont::platform;
using quillmont::desktop_test::make_app;

namespace {

// A tray like the program's: plain items, a check item, a separator; both handlers record.
class DesktopTray : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_app = make_app();
        // The "app:" prefix tells this handler's entries from the tray handler's "tray:" ones in
        // the shared log.
        m_app->set_menu_event_handler([this](App&, std::string const& id) { m_log.push_back("app:" + id); });
        m_open = menu_item("open", "Open Quillmont").value();
        m_autostart = check_menu_item("autostart", "Start with Windows", Checked::No).value();
        m_update = menu_item("update", "Check for updates").value();
        m_disabled = menu_item("later", "Later", ItemEnabled::No).value();
        // The separator has an empty id, which is why clicking "" is refused below and why its
        // text reads as "".
        auto menu = menu_with_items({ m_open, m_autostart, m_update, m_disabled, menu_separator().value(),
            menu_item("quit", "Quit Quillmont").value() });
        ASSERT_TRUE(menu);
        TrayOptions options;
        options.id = "main";
        options.tooltip = "Quillmont";
        options.menu = *menu;
        options.on_menu_event = [this](App&, std::string const& id) { m_log.push_back("tray:" + id); };
        // Button, kind and state enter the log as enum numbers; the tests here only count these
        // entries.
        options.on_icon_event = [this](App&, TrayIconEvent const& event) {
            m_log.push_back("icon:" + std::to_string(static_cast<int>(event.button)) + "/"
                + std::to_string(static_cast<int>(event.kind)) + "/" + std::to_string(static_cast<int>(event.button_state)));
        };
        ASSERT_TRUE(build_tray(*m_app, std::move(options)));
    }

    // exchange leaves the log empty, so each drain returns only what came since the previous one.
    std::vector<std::string> drain()
    {
        m_app->loop().run_until_idle();
        return std::exchange(m_log, {});
    }

    std::unique_ptr<App> m_app;
    std::vector<std::string> m_log;
    // The fixture keeps these handles so tests can change the items after the tray holds them.
    MenuItemHandle m_open, m_autostart, m_update, m_disabled;
};

TEST_F(DesktopTray, ItemClickReachesTheAppHandlerThenTheTrayHandler)
{
    ASSERT_TRUE(tray_menu_click(*m_app, "main", "open"));
    ASSERT_TRUE(tray_menu_click(*m_app, "main", "quit"));
    // For each click the App's handler runs before the tray's, and the clicks are handled in the
    // order made.
    EXPECT_EQ(drain(), (std::vector<std::string> { "app:open", "tray:open", "app:quit", "tray:quit" }));
}

TEST_F(DesktopTray, RefusedClicksDeliverNothing)
{
    struct Case {
        char const* tray;
        char const* item;
    } const cases[] = {
        { "main", "later" },  // disabled
        { "main", "" },  // the separator has no id
        { "main", "nothing" },
        { "other", "open" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.tray) + "/" + c.item);
        EXPECT_FALSE(tray_menu_click(*m_app, c.tray, c.item));
    }
    EXPECT_TRUE(drain().empty());
    // The handle changes the item inside the built menu, so once it is enabled the same click is
    // accepted.
    m_disabled->set_enabled(true);
    EXPECT_TRUE(tray_menu_click(*m_app, "main", "later"));
    EXPECT_EQ(drain(), (std::vector<std::string> { "app:later", "tray:later" }));
}

TEST_F(DesktopTray, CheckItemFlipsBeforeTheHandlerRunsAndKeepsWhatTheProgramSets)
{
    bool seen_checked = false;
    // This handler replaces the logging one and reads the mark while it runs, which shows the flip
    // happened before the handler was called.
    m_app->set_menu_event_handler([&](App&, std::string const&) { seen_checked = m_autostart->is_checked(); });
    ASSERT_TRUE(tray_menu_click(*m_app, "main", "autostart"));
    drain();
    EXPECT_TRUE(seen_checked);
    EXPECT_TRUE(m_autostart->is_checked());

    ASSERT_TRUE(tray_menu_click(*m_app, "main", "autostart"));
    drain();
    EXPECT_FALSE(m_autostart->is_checked());

    // The program sets the mark from a fresh reading; plain items never carry one.
    m_autostart->set_checked(true);
    EXPECT_TRUE(m_autostart->is_checked());
    // A plain item given a mark still reads as unchecked after a click on it.
    m_open->set_checked(true);
    ASSERT_TRUE(tray_menu_click(*m_app, "main", "open"));
    drain();
    EXPECT_FALSE(m_open->is_checked());
}

TEST_F(DesktopTray, TooltipAndItemTextChangesShowInTheModel)
{
    ASSERT_TRUE(set_tray_tooltip(*m_app, "main", "Quillmont (2)"));
    EXPECT_FALSE(set_tray_tooltip(*m_app, "other", "x"));
    m_update->set_text("Restart to update to 1.2.3");

    auto tray = tray_by_id(*m_app, "main");
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->tooltip, "Quillmont (2)");
    std::vector<std::string> texts;
    // Texts come back in menu order, and the separator gives an empty text.
    for (auto const& item : tray->menu->items)
        texts.push_back(item->text());
    EXPECT_EQ(texts, (std::vector<std::string> { "Open Quillmont", "Start with Windows", "Restart to update to 1.2.3", "Later", "",
                         "Quit Quillmont" }));
    EXPECT_FALSE(tray_by_id(*m_app, "other"));
}

// Each accepted event puts exactly one entry in the log. Of the five rows, only a right-button
// click with the button up leaves the menu open.
TEST_F(DesktopTray, IconEventsReachTheIconHandlerAndOnlyARightReleaseOpensTheMenu)
{
    struct Case {
        TrayIconEvent event;
        bool menu_open;
    } const cases[] = {
        { { "main", TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up }, false },
        { { "main", TrayIconEventKind::Click, MouseButton::Right, MouseButtonState::Down }, false },
        { { "main", TrayIconEventKind::DoubleClick, MouseButton::Right, MouseButtonState::Up }, false },
        { { "main", TrayIconEventKind::Enter, MouseButton::Left, MouseButtonState::Up }, false },
        { { "main", TrayIconEventKind::Click, MouseButton::Right, MouseButtonState::Up }, true },
    };
    for (auto const& c : cases) {
        // Kind times ten plus button labels each row with a single number.
        SCOPED_TRACE(static_cast<int>(c.event.kind) * 10 + static_cast<int>(c.event.button));
        ASSERT_TRUE(tray_icon_event(*m_app, c.event));
        EXPECT_EQ(drain().size(), 1u);
        EXPECT_EQ(tray_by_id(*m_app, "main")->menu_open, c.menu_open);
    }
    ASSERT_TRUE(tray_menu_click(*m_app, "main", "open"));
    // A menu click closes the menu that the right release opened.
    EXPECT_FALSE(tray_by_id(*m_app, "main")->menu_open);
    EXPECT_FALSE(tray_icon_event(*m_app, { "other", TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up }));
}

// A duplicate tray id, a tray with no id, an item with no id, and two items sharing an id are all
// refused. Two separators are accepted, so their empty ids do not count as duplicates.
TEST_F(DesktopTray, BuildingRefusesDuplicatesAndUnnamedThings)
{
    TrayOptions again;
    again.id = "main";
    EXPECT_FALSE(build_tray(*m_app, again));
    EXPECT_FALSE(build_tray(*m_app, TrayOptions {}));
    EXPECT_FALSE(menu_item("", "x"));
    EXPECT_FALSE(menu_with_items({ menu_item("a", "A").value(), menu_item("a", "B").value() }));
    EXPECT_TRUE(menu_with_items({ menu_separator().value(), menu_separator().value() }));
}

TEST_F(DesktopTray, PopupMenuIsRecordedAndItsChoiceGoesToTheAppHandlerOnce)
{
    WindowOptions window;
    window.label = "main";
    ASSERT_TRUE(m_app->create_window(window));
    auto tab_menu = menu_with_items({ menu_item("close_tab", "Close tab").value() }).value();
    // No popup is open yet, so a click on its item is refused.
    EXPECT_FALSE(popup_menu_click(*m_app, "close_tab"));
    // A popup needs an existing window with that label.
    EXPECT_FALSE(popup_menu(*m_app, "nowhere", tab_menu));
    ASSERT_TRUE(popup_menu(*m_app, "main", tab_menu, MenuPosition { 10, 42 }));

    auto popups = popups_shown(*m_app);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].window, "main");
    // The record holds the same menu handle and the position given, here x 10 and y 42.
    EXPECT_EQ(popups[0].menu, tab_menu);
    ASSERT_TRUE(popups[0].position);
    EXPECT_EQ(popups[0].position->y, 42);

    EXPECT_FALSE(popup_menu_click(*m_app, "open"));  // not in this menu
    ASSERT_TRUE(popup_menu_click(*m_app, "close_tab"));
    // A choice closes the popup, so a second click on the same item is refused.
    EXPECT_FALSE(popup_menu_click(*m_app, "close_tab"));  // the menu closed
    EXPECT_EQ(drain(), (std::vector<std::string> { "app:close_tab" }));  // not the tray's handler
}

}  // namespace
