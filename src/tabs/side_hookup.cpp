/*
 * Lets the side panel send a portal address to a portal tab that is already open, and reads the
 * active tab's page for the panel. open_in_portal_tab takes the address's "ws" query value and
 * picks candidate tabs under the Tabs lock with portal_tabs_to_ask. With the lock released, it
 * evaluates the portal's open script in each candidate whose view still shows a portal address.
 * The first candidate that answers "open" is made active; if none does, a new active tab is
 * opened. read_active_page hands the active tab view's reader port to side::read_page.
 */
#include "tabs/side_hookup.h"

#include "cdp/devtools.h"
#include "cdp/methods.h"
#include "shared/address_rules.h"
#include "side/page_reader.h"
#include "side/panel.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"

#include <algorithm>

namespace quillmont::tabs {

// Only tabs whose view was created and that are not web sites become candidates. For example, with
// A (workspace x), B (last portal, workspace y) and C (workspace x) and workspace_id "x", the
// order is A, C, B and the result is A, C. With an empty workspace_id no tab counts as in the
// workspace, so the last portal tab comes first.
std::vector<PortalTabChoice> portal_tabs_to_ask(Tabs const& tabs, std::string_view workspace_id)
{
    struct Candidate {
        PortalTabChoice choice;
        bool in_workspace { false };
        bool last_portal { false };
    };
    std::vector<Candidate> candidates;
    for (auto const& tab : tabs.tabs)
        if (tab.view_created && !tab.site)
            candidates.push_back({ { tab.id, tab.label }, !workspace_id.empty() && tab.workspace_id == workspace_id,
                tab.id == tabs.last_portal });
    // The stable sort keeps strip order among equal candidates; being in the workspace outranks
    // being the last portal tab.
    std::ranges::stable_sort(candidates, [](Candidate const& a, Candidate const& b) {
        if (a.in_workspace != b.in_workspace)
            return a.in_workspace;
        return a.last_portal && !b.last_portal;
    });
    std::vector<PortalTabChoice> chosen;
    for (auto const& candidate : candidates)
        if (chosen.size() < kPortalTabsAsked)
            chosen.push_back(candidate.choice);
    return chosen;
}

std::string portal_open_script(url::Url const& address)
{
    std::string script = kPortalOpenScript;
    // The href is dumped as JSON, so it enters the expression as a quoted, escaped string literal
    // in place of the first "{}".
    script.replace(script.find("{}"), 2, platform::Json(address.href()).dump());
    return script;
}

void open_in_portal_tab(platform::App& app, url::Url const& address)
{
    if (!shared::is_portal_url(address))
        return;
    // The workspace stays empty when there is no "ws" pair, and the first "ws" pair wins.
    std::string workspace;
    if (auto query = address.query())
        for (auto const& [name, value] : url::query_pairs(*query))
            if (name == "ws") {
                workspace = value;
                break;
            }
    std::vector<PortalTabChoice> asked;
    {
        // The lock is held only while choosing, and is released before the blocking devtools calls
        // below.
        auto tabs = lock_tabs(app);
        asked = portal_tabs_to_ask(*tabs, workspace);
    }
    auto const script = portal_open_script(address);
    for (auto const& tab : asked) {
        // The view is read again because it may have left the portal since it was chosen; a
        // missing or unparsable address skips the tab.
        auto const shown = app.view_url(tab.label);
        auto const parsed = shown ? url::parse_url(*shown) : std::unexpected(std::string());
        if (!parsed || !shared::is_portal_url(*parsed))
            continue;
        // The portal's own world: its function is the page's, not ours.
        auto const answer = cdp::devtools_call(app, tab.label, cdp::kRuntimeEvaluate,
            { { "expression", script }, { "returnByValue", true } }, cdp::kCallSeconds);
        // A call that fails, or gets no answer within kCallSeconds, moves on to the next
        // candidate.
        if (!answer)
            continue;
        auto const result = answer->find("result");
        if (result == answer->end() || !result->is_object())
            continue;
        auto const value = result->find("value");
        // Only the exact string "open" counts as shown in place. "refused", which the script gives
        // when the page has no open function, or any other value falls through to the next tab.
        if (value != result->end() && value->is_string() && value->get<std::string>() == "open") {
            activate_tab(app, tab.id);
            return;
        }
    }
    // A refusal (the tab limit among others) shows in the bar's notice, not here. The new tab shows
    // this address itself: its path, read again on its own, may name another host ("//host/x").
    if (auto const target = tab_target_for(address))
        (void)open_tab(app, *target, true);
}

std::optional<platform::Json> read_active_page(platform::App& app)
{
    auto const view = active_tab_view(app);
    // Without an active tab view the panel gets an "unavailable" stub rather than no value.
    if (!view)
        return side::page_stub("unavailable");
    return side::read_page(side::view_reader_port(app, view->label));
}

}  // namespace quillmont::tabs
