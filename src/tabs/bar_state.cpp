/*
 * Builds what the bar pages draw and pushes it to them. display_tab turns one Tab into the page
 * name, workspace and colour shown, parsing a portal tab's title. build_bar_view collects every
 * tab, the active tab's address and loading state, the notice, the recording start and the side
 * panel flag. view_json and write_bar_view turn that into ordered JSON, and render_bar wraps the
 * JSON in a call to window.__bar.render and evaluates it in each bar view that is open. The Tabs
 * lock and the Tools lock are taken one after the other.
 */
#include "tabs/bar_state.h"

#include "platform/json/strict_json.h"
#include "shared/window_names.h"
#include "side/side.h"
#include "tabs/pending_actions.h"
#include "tools/tools.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace quillmont::tabs {
namespace {

// Unicode white space at both ends (ASCII and the common wide spaces).
std::string trim(std::string_view text)
{
    // Wide spaces are matched as their UTF-8 byte sequences, two or three bytes each, so a partial
    // sequence at an end is left in place.
    static constexpr std::string_view kWide[] = { "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
        "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\u0085" };
    auto strip_once = [&](bool front) {
        if (text.empty())
            return false;
        char const c = front ? text.front() : text.back();
        // '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            front ? text.remove_prefix(1) : text.remove_suffix(1);
            return true;
        }
        for (auto wide : kWide)
            if (front ? text.starts_with(wide) : text.ends_with(wide)) {
                front ? text.remove_prefix(wide.size()) : text.remove_suffix(wide.size());
                return true;
            }
        return false;
    };
    // Strips repeatedly from the front and then from the back, so mixed runs such as a space
    // followed by a no-break space go as well.
    while (strip_once(true)) { }
    while (strip_once(false)) { }
    return std::string(text);
}

std::string site_host(std::string const& address)
{
    auto parsed = url::parse_url(address);
    // An address that does not parse, or one without a host, gives an empty host.
    if (!parsed || !parsed->has_host())
        return {};
    std::string host = parsed->hostname();
    while (host.starts_with("www."))
        host.erase(0, 4);
    return host;
}

using Ordered = nlohmann::ordered_json;

// A float that is not finite has no JSON form: it is written as absent.
Ordered number_or_null(std::optional<double> value)
{
    return value && std::isfinite(*value) ? Ordered(*value) : Ordered(nullptr);
}

Ordered call_json(std::optional<Call> const& call)
{
    // A tab without a call is written as JSON null, not as a missing key.
    if (!call)
        return nullptr;
    Ordered out;
    out["state"] = call->state;
    out["caller"] = call->caller;
    out["workspace"] = call->workspace;
    out["since"] = number_or_null(call->since);
    return out;
}

Ordered view_json(BarView const& view)
{
    Ordered list = Ordered::array();
    for (auto const& shown : view.tabs) {
        // ordered_json keeps insertion order, so the keys come out in BarTab's member order; a new
        // member belongs at the same place here.
        Ordered entry;
        entry["id"] = shown.id;
        entry["page"] = shown.page;
        entry["workspace"] = shown.workspace;
        entry["color"] = shown.color;
        entry["call"] = call_json(shown.call);
        entry["site"] = shown.site;
        entry["section"] = shown.section;
        list.push_back(std::move(entry));
    }
    Ordered out;
    out["tabs"] = std::move(list);
    out["active"] = view.active;
    // An unknown dark mode and an absent notice are both written as null.
    out["dark"] = view.dark ? Ordered(*view.dark) : Ordered(nullptr);
    out["max"] = view.max;
    out["maximized"] = view.maximized;
    out["notice"] = view.notice ? Ordered(*view.notice) : Ordered(nullptr);
    out["recording"] = number_or_null(view.recording);
    out["site"] = view.site;
    out["side"] = view.side;
    out["url"] = view.url;
    out["loading"] = view.loading;
    return out;
}

}  // namespace

BarTab display_tab(Tab const& tab)
{
    // A web site: the page is its trimmed title, else the saved page name, else the host; the
    // workspace shows the host, and the colour and call stay empty.
    BarTab shown { .id = tab.id, .site = tab.site };
    if (tab.site) {
        auto const host = site_host(tab.url);
        auto const title = trim(tab.title);
        shown.page = !title.empty() ? title : !tab.saved_page.empty() ? tab.saved_page : host;
        shown.workspace = host;
        return shown;
    }
    std::string working = trim(tab.title);
    // A leading unread count is dropped: "(3) Team · Inbox" leaves "Team · Inbox". Without a
    // closing parenthesis the whole trimmed title is kept.
    if (tab.title.starts_with("(")) {
        if (auto close = tab.title.find(')', 1); close != std::string::npos)
            working = trim(std::string_view(tab.title).substr(close + 1));
    }
    static constexpr std::string_view kSeparator = " \u00b7 ";
    std::string first;
    std::string rest = working;
    // The last separator splits the workspace from the page: "Team · Inbox" gives first "Team" and
    // rest "Inbox". Without a separator, first stays empty and rest is the whole title.
    if (auto at = working.rfind(kSeparator); at != std::string::npos) {
        first = trim(std::string_view(working).substr(0, at));
        rest = trim(std::string_view(working).substr(at + kSeparator.size()));
        if (first == shared::kProductName)
            first.clear();
    }
    // The page name falls back in turn to the tab's own page, the title's page part unless it
    // repeats the workspace or is the product name, the saved page, and finally the product name.
    if (!tab.page.empty())
        shown.page = tab.page;
    else if (!rest.empty() && rest != first && rest != shared::kProductName)
        shown.page = rest;
    else if (!tab.saved_page.empty())
        shown.page = tab.saved_page;
    else
        shown.page = shared::kProductName;
    if (!tab.workspace.empty()) {
        shown.workspace = tab.workspace;
        shown.color = tab.color;
    } else if (!first.empty()) {
        shown.workspace = first;
        // The saved colour is used only when the title's workspace equals the saved workspace;
        // otherwise the colour is empty.
        shown.color = first == tab.saved_workspace ? tab.saved_color : std::string();
    } else {
        shown.workspace = tab.saved_workspace;
        shown.color = tab.saved_color;
    }
    shown.section = tab.section;
    shown.call = tab.call;
    return shown;
}

std::optional<std::string> fresh_notice(Tabs& tabs, platform::SteadyTime now)
{
    // Expiry is checked only here, so an old notice stays in Tabs until the next build reads it.
    if (tabs.notice && now - tabs.notice->set_at > kNoticeLife)
        tabs.notice.reset();
    if (!tabs.notice)
        return std::nullopt;
    return tabs.notice->text;
}

BarView build_bar_view(platform::App& app, bool maximized)
{
    BarView view { .maximized = maximized };
    {
        auto tabs = lock_tabs(app);
        view.notice = fresh_notice(*tabs, app.clock().now());
        // Without a tab matching the active id, site, url and loading keep their defaults.
        if (Tab const* active = tabs->find(tabs->active)) {
            view.site = active->site;
            view.url = active->site ? active->url : std::string();
            view.loading = active->loading;
        }
        view.tabs.reserve(tabs->tabs.size());
        for (auto const& tab : tabs->tabs)
            view.tabs.push_back(display_tab(tab));
        view.active = tabs->active;
        view.dark = tabs->dark;
    }
    // One lock at a time, Tabs before Tools: never both.
    if (app.state().has<tools::Tools>()) {
        auto tools = tools::lock_tools(app);
        if (tools->recording)
            view.recording = tools->recording->started;
    }
    // Read after both locks are released.
    view.side = side::side_shown(app);
    return view;
}

std::expected<void, std::string> write_bar_view(BarView const& view, std::string& out)
{
    try {
        // Titles come from pages: bytes that are not UTF-8 are replaced rather than refused.
        out += view_json(view).dump(-1, ' ', false, Ordered::error_handler_t::replace);
    } catch (std::exception const& failure) {
        return std::unexpected(std::string(failure.what()));
    }
    return {};
}

platform::AnswerJson bar_view_value(BarView const& view)
{
    std::string text;
    // A failed write gives a null answer rather than an error.
    if (!write_bar_view(view, text))
        return nullptr;
    // Read back from the written text, whose page titles are already made valid UTF-8, in the
    // written order: the answer is the same text the pushed script carries.
    auto read = platform::parse_strict_ordered_json(text);
    return read ? std::move(*read) : nullptr;
}

bool main_is_maximized(platform::App& app)
{
    auto const main = app.window_by_label(shared::kMainWindow);
    return main && main->maximised;
}

void render_bar(platform::App& app)
{
    auto const view = build_bar_view(app, main_is_maximized(app));
    // The && keeps the script harmless before the page has set window.__bar; that push is then not
    // drawn, and a later push redraws.
    std::string script = "window.__bar && window.__bar.render(";
    // The JSON is an object literal in the script: the writer's escaping keeps every text data.
    if (!write_bar_view(view, script))
        return;
    script += ")";
    // The same script goes to all four views; any view that is not open at the moment is skipped.
    for (char const* label : { shared::kBarView, shared::kMenuWindow, shared::kToolsWindow, shared::kNavView })
        if (app.view_by_label(label))
            app.eval_in_view(label, script);
}

void set_notice(platform::App& app, std::string text)
{
    auto const now = app.clock().now();
    {
        auto tabs = lock_tabs(app);
        // Replaces any earlier notice, with a start time taken before the lock.
        tabs->notice = Notice { std::move(text), now };
    }
    // Pushed after the lock is released, because render_bar takes the Tabs lock itself.
    render_bar(app);
}

}  // namespace quillmont::tabs
