// The browser keys of tab views. The tab page script (tab_page.js, in the program's own world)
// takes the keys before the page does and reports them through the world's binding with the
// document's title; the host maps each key to a key name (bar_key.h) and runs it on a thread of
// its own.
#pragma once

#include "cdp/devtools.h"
#include "platform/app/app.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmont::tabs {

inline constexpr char kTabPageWorld[] = "quillmont-tab";
inline constexpr char kTabPageBinding[] = "__quillmontTab";
// The longest title kept from a page.
inline constexpr std::size_t kMaxReportedTitle = 1024;

// A key-down as the page saw it, Ctrl, Shift and Alt as they were held.
struct KeyPress {
    std::string code;    // the key's place: "KeyW", "Digit1", "Tab", "PageUp", "Numpad1"
    std::string letter;  // the letter it gives in the person's layout, lower case; empty for none
    bool ctrl { false };
    bool shift { false };
    bool alt { false };
};

// The key name a shortcut stands for in a web-site tab (`site`) or a portal tab, or none: Ctrl
// without Alt (AltGr is both) is required; Ctrl+Shift+S in every tab; the rest in web sites only.
std::optional<std::string_view> shortcut_key_name(KeyPress const& key, bool site);

struct TitleReport {
    std::string title;
};
using TabPageReport = std::variant<KeyPress, TitleReport>;

// What the binding's payload says; an error for anything else (oversized, malformed, unknown).
[[nodiscard]] std::expected<TabPageReport, std::string> read_tab_page_report(std::string_view payload);

// UI thread: maps the key against the view's tab; when it is a shortcut, runs the key name on a
// plain thread (run_key_thread). The page has already been kept from seeing it.
void handle_shortcut_key(platform::App& app, std::string const& label, KeyPress const& key);
// A plain thread's body.
void run_key_thread(platform::App& app, std::string key_name);

// The tab page script with the portal origin and the internal host filled in.
std::string tab_page_script(std::string_view portal_origin, std::string_view internal_host);
// The script that tells the tab page script's world whether its tab is a web site; `told` orders
// the tellings of one tab (a later one wins). A call of tab_kind.js.
std::string tab_kind_script(bool site, std::uint64_t told);
// tab_page.js and tab_kind.js, built into the program (qm_page_script).
std::string_view tab_page_source();
std::string_view tab_kind_source();
// The telling of the tab's kind as it is now; none when the view is no tab.
std::optional<std::string> tab_kind_now(platform::App& app, std::string_view label);
// Tells every later document of the tab's view, frames included, the tab's kind as it is now.
// Any thread; never waits.
void tell_tab_kind(platform::App& app, std::string const& label);
// UI thread: the binding's listener: keys and titles of the view's pages.
void on_tab_page_binding(platform::App& app, std::string const& view, std::string const& params);

}  // namespace quillmont::tabs
