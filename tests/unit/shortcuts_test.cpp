// The browser controls' pure decisions: which keys are shortcuts in which tabs, the tab menu's
// item ids, and what typed text becomes (an address or a web search).
#include "build_settings.h"
#include "tabs/address_entry.h"
#include "tabs/shortcuts.h"
#include "tabs/tab_menu.h"
#include "tabs/tab_target.h"

#include <gtest/gtest.h>

namespace quillmont::tabs {
namespace {

struct KeyCase {
    char const* what;
    KeyPress key;
    bool site;
    std::optional<std::string_view> name;
};

// Builds a Ctrl press; the braces fill code, the typed letter, ctrl, shift and alt in that order,
// and keys that type no letter, such as Tab, Page Up and the digits, leave the letter empty.
KeyPress ctrl(std::string code, std::string letter = "", bool shift = false, bool alt = false)
{
    return { std::move(code), std::move(letter), true, shift, alt };
}

// Ctrl+Shift+S maps in web sites and portal tabs alike, while every other shortcut maps only when
// `site` is true. An extra modifier outside the table (Shift on T, W, L or 1, or Alt) means no
// shortcut, and Ctrl+0 and the number pad are not tab numbers. The last case shows a letter key is
// matched by the letter it types, not its physical code, so "KeyZ" typing "w" still closes.
TEST(ShortcutKeys, MapOnlyTheTableAndOnlyWebSitesExceptTheScreenshot)
{
    KeyCase const cases[] = {
        { "Ctrl+Shift+S in a web site", ctrl("KeyS", "s", true), true, "screenshot" },
        { "Ctrl+Shift+S in a portal tab", ctrl("KeyS", "s", true), false, "screenshot" },
        { "Ctrl+Tab", ctrl("Tab"), true, "next" },
        { "Ctrl+Shift+Tab", ctrl("Tab", "", true), true, "prev" },
        { "Ctrl+Page Up", ctrl("PageUp"), true, "prev" },
        { "Ctrl+Shift+Page Up", ctrl("PageUp", "", true), true, "prev" },
        { "Ctrl+Page Down", ctrl("PageDown"), true, "next" },
        { "Ctrl+Shift+Page Down", ctrl("PageDown", "", true), true, "next" },
        { "Ctrl+L", ctrl("KeyL", "l"), true, "address" },
        { "Ctrl+T", ctrl("KeyT", "t"), true, "new" },
        { "Ctrl+W", ctrl("KeyW", "w"), true, "close" },
        { "Ctrl+1", ctrl("Digit1"), true, "1" },
        { "Ctrl+9", ctrl("Digit9"), true, "9" },
        { "Ctrl+W in a portal tab", ctrl("KeyW", "w"), false, std::nullopt },
        { "Ctrl+T in a portal tab", ctrl("KeyT", "t"), false, std::nullopt },
        { "Ctrl+Tab in a portal tab", ctrl("Tab"), false, std::nullopt },
        { "Ctrl+Shift+T", ctrl("KeyT", "t", true), true, std::nullopt },
        { "Ctrl+Shift+W", ctrl("KeyW", "w", true), true, std::nullopt },
        { "Ctrl+Shift+L", ctrl("KeyL", "l", true), true, std::nullopt },
        { "Ctrl+Shift+1", ctrl("Digit1", "", true), true, std::nullopt },
        { "Ctrl+Alt+T", ctrl("KeyT", "t", false, true), true, std::nullopt },
        { "AltGr+S with Shift", ctrl("KeyS", "s", true, true), true, std::nullopt },
        { "Ctrl+0", ctrl("Digit0"), true, std::nullopt },
        { "Ctrl+number pad 1", ctrl("Numpad1"), true, std::nullopt },
        { "Ctrl+R", ctrl("KeyR", "r"), true, std::nullopt },
        { "Ctrl+K", ctrl("KeyK", "k"), true, std::nullopt },
        { "W without Ctrl", { "KeyW", "w", false, false, false }, true, std::nullopt },
        { "Ctrl+W where the layout puts W elsewhere", ctrl("KeyZ", "w"), true, "close" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A nullopt expectation means the key is not a shortcut at all and stays with the page.
        EXPECT_EQ(shortcut_key_name(c.key, c.site), c.name);
    }
}

TEST(ShortcutKeys, TheReportReaderTakesKeysAndClippedTitlesAndRefusesTheRest)
{
    auto key = read_tab_page_report(R"({"kind":"key","code":"KeyW","key":"w","ctrl":true,"shift":false,"alt":false})");
    ASSERT_TRUE(key);
    auto const& press = std::get<KeyPress>(*key);
    EXPECT_EQ(press.code, "KeyW");
    EXPECT_TRUE(press.ctrl);
    EXPECT_FALSE(press.shift);

    // The trailing control character is stripped from the title rather than refusing the report.
    auto title = read_tab_page_report(R"({"kind":"title","title":"(3) Inbox\u0007"})");
    ASSERT_TRUE(title);
    EXPECT_EQ(std::get<TitleReport>(*title).title, "(3) Inbox");
    // A 5000-character title is clipped to kMaxReportedTitle instead of being refused.
    auto long_title = read_tab_page_report(R"({"kind":"title","title":")" + std::string(5000, 'x') + "\"}");
    ASSERT_TRUE(long_title);
    EXPECT_EQ(std::get<TitleReport>(*long_title).title.size(), kMaxReportedTitle);

    // Refused, in order: empty text, a non-object, broken JSON, a key report missing its fields, a
    // "key" longer than one character, a title that is not a string, and an unknown kind.
    for (std::string refused : { "", "[]", "{", R"({"kind":"key"})", R"({"kind":"key","code":"KeyW","key":"ww"})",
             R"({"kind":"title","title":3})", R"({"kind":"other"})" }) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(read_tab_page_report(refused));
    }
    // One byte over the binding-call limit is refused even though the text is only spaces.
    EXPECT_FALSE(read_tab_page_report(std::string(cdp::kMaxBindingCall + 1, ' ')));
}

TEST(TabMenuIds, AreMadeFromTheTemplatesAndReadBack)
{
    EXPECT_EQ(tab_menu_item_id(TabMenuAction::Duplicate, 7), "tab-dup-7");
    EXPECT_EQ(tab_menu_item_id(TabMenuAction::OpenInBrowser, 7), "tab-browser-7");
    EXPECT_EQ(tab_menu_item_id(TabMenuAction::Close, 7), "tab-close-7");
    // The largest 32-bit id must survive the round trip without overflow.
    EXPECT_EQ(tab_menu_item_id(TabMenuAction::CloseOthers, 4294967295u), "tab-others-4294967295");

    struct Case {
        char const* id;
        // A nullopt item means the id is refused.
        std::optional<TabMenuItem> item;
    } const cases[] = {
        { "tab-close-3", TabMenuItem { TabMenuAction::Close, 3 } },
        { "tab-close-+3", TabMenuItem { TabMenuAction::Close, 3 } },
        { "tab-dup-12", TabMenuItem { TabMenuAction::Duplicate, 12 } },
        { "tab-browser-1", TabMenuItem { TabMenuAction::OpenInBrowser, 1 } },
        { "tab-others-4294967295", TabMenuItem { TabMenuAction::CloseOthers, 4294967295u } },
        { "tab-close-abc", std::nullopt },
        { "tab-close-", std::nullopt },
        { "tab-close-+", std::nullopt },
        { "tab-close--3", std::nullopt },
        { "tab-close-3x", std::nullopt },
        { "tab-close- 3", std::nullopt },
        { "tab-close-4294967296", std::nullopt },
        { "tab-open-3", std::nullopt },
        { "tab-3", std::nullopt },
        { "quit", std::nullopt },
        { "", std::nullopt },
    };
    // Accepted ids include one with a leading '+'; a '-' sign, trailing or inner characters, an
    // empty number, 4294967296 (one past the 32-bit range), an unknown action and an empty id are
    // all refused.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(read_tab_menu_item_id(c.id), c.item);
    }
}

// Expected search address for words that the caller has already form-encoded, built on the
// configured search host.
std::string searched(std::string const& words)
{
    return std::string("https://") + build::kSearchHost + "/search?q=" + words;
}

// Bare host names get https and a trailing slash, while localhost and a numeric host get http.
// Spaces inside an address are percent-encoded and user info is kept. Text that is not an http(s)
// address (mailto, ftp, a bare path, words) becomes a search where spaces turn into '+' and other
// reserved or non-ASCII bytes become uppercase %XX. The multibyte characters around "words" are
// trimmed like spaces.
TEST(TypedText, BecomesAnAddressOrASearch)
{
    struct Case {
        std::string text;
        // A default-constructed Typed is the answer for empty, blank or over-long (4001-byte)
        // text.
        Typed typed;
    } const cases[] = {
        { "example.com", { TypedKind::Address, "https://example.com/" } },
        { "  example.com/a/b?c=d  ", { TypedKind::Address, "https://example.com/a/b?c=d" } },
        { "localhost:3000", { TypedKind::Address, "http://localhost:3000/" } },
        { "localhost/x", { TypedKind::Address, "http://localhost/x" } },
        { "127.0.0.1/x", { TypedKind::Address, "http://127.0.0.1/x" } },
        { "http://example.com/page", { TypedKind::Address, "http://example.com/page" } },
        { "https://example.com/a b", { TypedKind::Address, "https://example.com/a%20b" } },
        { "https://user:pw@example.com/", { TypedKind::Address, "https://user:pw@example.com/" } },
        { "user@example.com", { TypedKind::Address, "https://user@example.com/" } },
        { "hello world", { TypedKind::Search, searched("hello+world") } },
        { "hello", { TypedKind::Search, searched("hello") } },
        { "mailto:someone", { TypedKind::Search, searched("mailto%3Asomeone") } },
        { "/path.x", { TypedKind::Search, searched("%2Fpath.x") } },
        { "ftp://example.com/", { TypedKind::Search, searched("ftp%3A%2F%2Fexample.com%2F") } },
        { "caf\xc3\xa9 \xe2\x80\x94 menu", { TypedKind::Search, searched("caf%C3%A9+%E2%80%94+menu") } },
        { "\xe3\x80\x80words\xe3\x80\x80", { TypedKind::Search, searched("words") } },
        { "", {} },
        { "   ", {} },
        { std::string(4001, 'a'), {} },
    };
    for (auto const& c : cases) {
        // Only the first 60 characters are traced, so the 4001-byte case does not flood the
        // failure output.
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(read_typed_text(c.text), c.typed);
    }
}

TEST(TypedText, ALongSearchIsCutToWholeCharactersSoATabCanShowIt)
{
    // Each "é" is two bytes, six once form-encoded: 2000 of them grow far past what a tab takes.
    std::string words;
    for (int i = 0; i < 2000; ++i)
        words += "\xc3\xa9";
    // 2000 é is 4000 bytes, one under the length that is refused, but about 12000 once encoded.
    auto const typed = read_typed_text(words);
    ASSERT_EQ(typed.kind, TypedKind::Search);
    EXPECT_LE(typed.address.size(), kMaxTargetBytes);
    // The cut lands after a whole "%C3%A9", never inside one, so no half character or half escape
    // is left.
    EXPECT_TRUE(typed.address.ends_with("%C3%A9"));
    // The clipped search must still pass as a tab target, or the tab could not open it.
    EXPECT_TRUE(parse_tab_target(typed.address)) << typed.address.size();
}

}  // namespace
}  // namespace quillmont::tabs
