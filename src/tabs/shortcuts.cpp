/*
 * Reads reports from the script in tab pages and turns them into shortcut actions and title
 * updates. on_tab_page_binding parses the binding event, checks its name and passes its payload to
 * read_tab_page_report, which yields a KeyPress or a TitleReport. A key goes through
 * shortcut_key_name and runs bar_key on a background thread, while a title goes to
 * handle_tab_title. tab_page_script and tab_kind_script build the scripts for the pages, and
 * tell_tab_kind registers the latter with a counter kept in the tabs state.
 */
#include "tabs/shortcuts.h"

#include "cdp/methods.h"
#include "platform/json/strict_json.h"
#include "shared/address_rules.h"
#include "tabs/bar_key.h"
#include "tabs/tab_handlers.h"
#include "tabs/tabs.h"

namespace quillmont::tabs {

namespace {

constexpr std::string_view kDigitKeys[] = { "1", "2", "3", "4", "5", "6", "7", "8", "9" };

// Each search resumes after the inserted value, so a value that contains the placeholder is not
// replaced again.
void fill(std::string& script, std::string_view placeholder, std::string_view value)
{
    for (auto at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at + value.size()))
        script.replace(at, placeholder.size(), value);
}

}  // namespace

std::optional<std::string_view> shortcut_key_name(KeyPress const& key, bool site)
{
    // Only Ctrl without Alt counts. Ctrl+Shift+S works in every tab; the rest work only in
    // web-site tabs.
    if (!key.ctrl || key.alt)
        return std::nullopt;
    if (key.shift && key.letter == "s")
        return "screenshot";
    if (!site)
        return std::nullopt;
    // Ctrl+Shift+Tab goes back and Ctrl+Tab goes forward, whatever the letter.
    if (key.code == "Tab")
        return key.shift ? "prev" : "next";
    if (key.code == "PageUp")
        return "prev";
    if (key.code == "PageDown")
        return "next";
    // Shifted letters and digits are left to the page; Ctrl+Shift+T gives none.
    if (key.shift)
        return std::nullopt;
    if (key.letter == "l")
        return "address";
    if (key.letter == "t")
        return "new";
    if (key.letter == "w")
        return "close";
    // The digit row only: the number pad's digits are left to the page.
    if (key.code.size() == 6 && key.code.starts_with("Digit") && key.code[5] >= '1' && key.code[5] <= '9')
        return kDigitKeys[key.code[5] - '1'];
    return std::nullopt;
}

std::expected<TabPageReport, std::string> read_tab_page_report(std::string_view payload)
{
    // Payloads are bounded by cdp::kMaxBindingCall before parsing.
    auto const read = platform::parse_outside_json(payload, cdp::kMaxBindingCall);
    if (!read || !read->is_object())
        return std::unexpected("the report is not an object");
    auto const& value = *read;
    auto const text = [&](char const* name) -> std::optional<std::string> {
        auto it = value.find(name);
        if (it == value.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    auto const flag = [&](char const* name) {
        auto it = value.find(name);
        return it != value.end() && it->is_boolean() && it->get<bool>();
    };
    auto const kind = text("kind");
    if (kind == "key") {
        auto code = text("code");
        auto letter = text("key");
        // The code is capped at 32 characters and the key at one; an empty key is accepted.
        if (!code || !letter || code->size() > 32 || letter->size() > 1)
            return std::unexpected("a key report without its key");
        // A missing or non-boolean flag reads as false.
        return KeyPress { std::move(*code), std::move(*letter), flag("ctrl"), flag("shift"), flag("alt") };
    }
    if (kind == "title") {
        auto title = text("title");
        if (!title)
            return std::unexpected("a title report without its title");
        return TitleReport { shared::clip_text(*title, kMaxReportedTitle) };
    }
    return std::unexpected("an unknown report");
}

void handle_shortcut_key(platform::App& app, std::string const& label, KeyPress const& key)
{
    auto const name = shortcut_key_name(key, tab_is_site(app, label));
    if (!name)
        return;
    // The name is copied into the task, and the key's action runs off the UI thread.
    app.spawn_background("shortcut key", [&app, name = std::string(*name)] { run_key_thread(app, name); });
}

void run_key_thread(platform::App& app, std::string key_name)
{
    bar_key(app, key_name);
}

std::string tab_page_script(std::string_view portal_origin, std::string_view internal_host)
{
    std::string script(tab_page_source());
    fill(script, "__PORTAL_ORIGIN__", portal_origin);
    fill(script, "__INTERNAL_HOST__", internal_host);
    return script;
}

std::string tab_kind_script(bool site, std::uint64_t told)
{
    // For example, told 5 and site true append "(5, true);" to the source.
    return std::string(tab_kind_source()) + "(" + std::to_string(told) + ", " + (site ? "true" : "false") + ");";
}

std::optional<std::string> tab_kind_now(platform::App& app, std::string_view label)
{
    auto tabs = lock_tabs(app);
    auto const* tab = tabs->find(label);
    if (!tab)
        return std::nullopt;
    // The counter is increased under the tabs lock, so each script gets its own number.
    return tab_kind_script(tab->site, ++tabs->kinds_told);
}

void tell_tab_kind(platform::App& app, std::string const& label)
{
    auto script = tab_kind_now(app, label);
    if (!script)
        return;
    // The script runs in kTabPageWorld on each new document; the reply is ignored.
    app.send_devtools(label, cdp::kPageAddScriptToEvaluateOnNewDocument, { { "source", *script }, { "worldName", kTabPageWorld } }, [](auto) { });
}

void on_tab_page_binding(platform::App& app, std::string const& view, std::string const& params)
{
    auto const read = platform::parse_outside_json(params, cdp::kMaxBindingCall);
    if (!read)
        return;
    auto const& event = *read;
    // Events for any other binding name are ignored.
    if (!event.is_object() || event.value("name", "") != kTabPageBinding)
        return;
    auto const payload = event.find("payload");
    if (payload == event.end() || !payload->is_string())
        return;
    auto const report = read_tab_page_report(payload->get_ref<std::string const&>());
    if (!report)
        return;
    // The report holds either a KeyPress or a TitleReport.
    if (auto const* key = std::get_if<KeyPress>(&*report))
        handle_shortcut_key(app, view, *key);
    else
        handle_tab_title(app, view, std::get<TitleReport>(*report).title);
}

}  // namespace quillmont::tabs
