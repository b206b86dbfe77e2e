/*
 * Carries out the bar's key names and the call pill's actions against the tab strip. Each function
 * copies what it needs while holding the tabs lock: tab ids, the active id, or a call's tab and
 * label. It then releases the lock, and only after that calls activate_tab, close_tab, open_tab or
 * the view methods, so none of those runs under the lock. Focus changes are posted to the view
 * thread and first check that the view still exists.
 */
#include "tabs/bar_key.h"

#include "shared/window_names.h"
#include "tabs/pending_actions.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "tools/screenshots.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillmont::tabs {

void eval_in_active_tab(platform::App& app, std::string const& script)
{
    auto const label = active_tab_label(app);
    if (!label)
        return;
    app.eval_in_view(*label, script);
    // The focus step is posted, so the label is copied into the task; the view may close before
    // the task runs, hence the check.
    app.post_view_message([&app, label = *label] {
        if (app.view_by_label(label))
            app.focus_view(label);
    });
}

void bar_key(platform::App& app, std::string_view key)
{
    // A snapshot of the strip's ids in strip order, taken so that the lock is not held while tabs
    // are activated.
    std::vector<std::uint32_t> ids;
    std::size_t position { 0 };
    std::uint32_t active { 0 };
    {
        auto tabs = lock_tabs(app);
        active = tabs->active;
        for (auto const& tab : tabs->tabs)
            ids.push_back(tab.id);
        // If the active id is not in the strip, position stays 0, so "next" goes to the second tab
        // (or the only one) and "prev" goes to the last.
        if (auto it = std::ranges::find(ids, tabs->active); it != ids.end())
            position = static_cast<std::size_t>(it - ids.begin());
    }
    if (key.size() == 1 && key[0] >= '1' && key[0] <= '9') {
        // "9" is the last tab whatever the count, as in browsers.
        if (key[0] == '9') {
            if (!ids.empty())
                activate_tab(app, ids.back());
        } else if (auto const at = static_cast<std::size_t>(key[0] - '1'); at < ids.size()) {
            activate_tab(app, ids[at]);
        }
    } else if (key == "new") {
        (void)open_tab(app, kReplacementTarget, true);  // open_tab shows the tab limit in the bar and logs a view it cannot make
    } else if (key == "next" || key == "prev") {
        if (ids.empty())
            return;
        auto const count = ids.size();
        // Wraps around: with 4 tabs and position 2 active, next is index 3 and prev index 1; next
        // from position 3 is (3+1)%4 = 0. Adding count before subtracting keeps prev from going
        // below zero on the unsigned size.
        activate_tab(app, ids[key == "next" ? (position + 1) % count : (position + count - 1) % count]);
    } else if (key == "close") {
        close_tab(app, active);
    } else if (key == "back") {
        eval_in_active_tab(app, "history.back()");
    } else if (key == "forward") {
        eval_in_active_tab(app, "history.forward()");
    } else if (key == "reload") {
        eval_in_active_tab(app, "location.reload()");
    } else if (key == "stop") {
        eval_in_active_tab(app, "window.stop()");
    } else if (key == "search") {
        eval_in_active_tab(app, kOpenSearchScript);
    } else if (key == "address") {
        // On the view thread, and only if the nav view exists, focuses the nav view and then its
        // address field.
        app.post_view_message([&app] {
            if (!app.view_by_label(shared::kNavView))
                return;
            app.focus_view(shared::kNavView);
            app.eval_in_view(shared::kNavView, "document.getElementById('url').focus()");
        });
    } else if (key == "screenshot") {
        tools::spawn_tool(app, "screenshot", "visible");
    }
}

void answer_call(platform::App& app, bool answer)
{
    std::uint32_t id { 0 };
    std::string label;
    bool ringing { false };
    {
        auto tabs = lock_tabs(app);
        // Answering takes the call the pill shows, the first ringing one, even when a live call
        // sits before it in the strip.
        auto it = tabs->tabs.end();
        // Only answering prefers a ringing call; showing a call, or answering with none ringing,
        // takes the first tab with any call.
        if (answer)
            it = std::ranges::find_if(tabs->tabs, [](Tab const& tab) { return tab.call && tab.call->state == "ringing"; });
        if (it == tabs->tabs.end())
            it = std::ranges::find_if(tabs->tabs, [](Tab const& tab) { return tab.call.has_value(); });
        if (it == tabs->tabs.end())
            return;
        id = it->id;
        label = it->label;
        // Noted under the lock so that the answer script runs only when the call found was
        // ringing; a live call found by the fallback is only brought to the front.
        ringing = it->call->state == "ringing";
    }
    activate_tab(app, id);
    if (answer && ringing)
        app.eval_in_view(label, kAnswerCallScript);
}

}  // namespace quillmont::tabs
