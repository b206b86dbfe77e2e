#include "tabs/bar_state.h"

#include <nlohmann/json.hpp>

namespace quillmont::tabs {
namespace {

// Unicode white space at both ends (ASCII and the common wide spaces).
std::string trim(std::string_view text)
{
    static constexpr std::string_view kWide[] = { "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
        "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\u0085" };
    auto strip_once = [&](bool front) {
        if (text.empty())
            return false;
        char const c = front ? text.front() : text.back();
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
    while (strip_once(true)) { }
    while (strip_once(false)) { }
    return std::string(text);
}

std::string site_host(std::string const& address)
{
    auto parsed = url::parse_url(address);
    if (!parsed || !parsed->has_host())
        return {};
    std::string host = parsed->hostname();
    while (host.starts_with("www."))
        host.erase(0, 4);
    return host;
}

nlohmann::ordered_json call_json(std::optional<Call> const& call)
{
    if (!call)
        return nullptr;
    nlohmann::ordered_json out;
    out["state"] = call->state;
    out["caller"] = call->caller;
    out["workspace"] = call->workspace;
    out["since"] = call->since ? nlohmann::ordered_json(*call->since) : nlohmann::ordered_json(nullptr);
    return out;
}

}  // namespace

BarTab display_tab(Tab const& tab)
{
    BarTab shown { .id = tab.id, .site = tab.site };
    if (tab.site) {
        auto const host = site_host(tab.url);
        auto const title = trim(tab.title);
        shown.page = !title.empty() ? title : !tab.saved_page.empty() ? tab.saved_page : host;
        shown.workspace = host;
        return shown;
    }
    std::string working = trim(tab.title);
    if (tab.title.starts_with("(")) {
        if (auto close = tab.title.find(')', 1); close != std::string::npos)
            working = trim(std::string_view(tab.title).substr(close + 1));
    }
    static constexpr std::string_view kSeparator = " \u00b7 ";
    std::string first;
    std::string rest = working;
    if (auto at = working.rfind(kSeparator); at != std::string::npos) {
        first = trim(std::string_view(working).substr(0, at));
        rest = trim(std::string_view(working).substr(at + kSeparator.size()));
        if (first == kProductName)
            first.clear();
    }
    if (!tab.page.empty())
        shown.page = tab.page;
    else if (!rest.empty() && rest != first && rest != kProductName)
        shown.page = rest;
    else if (!tab.saved_page.empty())
        shown.page = tab.saved_page;
    else
        shown.page = kProductName;
    if (!tab.workspace.empty()) {
        shown.workspace = tab.workspace;
        shown.color = tab.color;
    } else if (!first.empty()) {
        shown.workspace = first;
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
    if (tabs.notice && now - tabs.notice->set_at > kNoticeLife)
        tabs.notice.reset();
    if (!tabs.notice)
        return std::nullopt;
    return tabs.notice->text;
}

std::string bar_view_json(platform::App& app, bool maximized)
{
    nlohmann::ordered_json view;
    {
        auto tabs = lock_tabs(app);
        auto const notice = fresh_notice(*tabs, platform::clock().now());
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (auto const& tab : tabs->tabs) {
            auto const shown = display_tab(tab);
            nlohmann::ordered_json entry;
            entry["id"] = shown.id;
            entry["page"] = shown.page;
            entry["workspace"] = shown.workspace;
            entry["color"] = shown.color;
            entry["call"] = call_json(shown.call);
            entry["site"] = shown.site;
            entry["section"] = shown.section;
            list.push_back(std::move(entry));
        }
        Tab const* active = tabs->find(tabs->active);
        view["tabs"] = std::move(list);
        view["active"] = tabs->active;
        view["dark"] = tabs->dark ? nlohmann::ordered_json(*tabs->dark) : nlohmann::ordered_json(nullptr);
        view["max"] = kMaxTabs;
        view["maximized"] = maximized;
        view["notice"] = notice ? nlohmann::ordered_json(*notice) : nlohmann::ordered_json(nullptr);
        view["recording"] = nullptr;
        view["site"] = active && active->site;
        view["side"] = false;
        view["url"] = active && active->site ? active->url : std::string();
        view["loading"] = active && active->loading;
    }
    // Titles come from pages: bytes that are not UTF-8 are replaced rather than refused.
    return view.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void render_bar(platform::App& app)
{
    auto const main = app.window_by_label("main");
    bool const maximized = main && main->maximised;
    // The JSON is an object literal in the script: the writer's escaping keeps it data.
    auto const script = "window.__bar && window.__bar.render(" + bar_view_json(app, maximized) + ")";
    for (char const* label : { "bar", "menu", "tools", "nav" })
        if (app.view_by_label(label))
            app.eval_in_view(label, script);
}

void set_notice(platform::App& app, std::string text)
{
    auto const now = platform::clock().now();
    {
        auto tabs = lock_tabs(app);
        tabs->notice = Notice { std::move(text), now };
    }
    render_bar(app);
}

}  // namespace quillmont::tabs
