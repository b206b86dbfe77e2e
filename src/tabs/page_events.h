// What a tab's page does that other parts of the program follow. The tab views' handlers keep the
// tab record current and then tell the listeners here, so a part that shows something about the
// active page (the side panel) learns of it without reaching into the handlers.
//
// Only the active tab's events are told. Listeners run on the UI thread, with no state lock held,
// in the order they were added; they must not block (post longer work elsewhere).
#pragma once

#include "platform/app/app.h"
#include "platform/app/clock.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quillmont::tabs {

enum class TabPageChange {
    // The active tab turned between portal tab and web-site tab as a load began.
    SiteFlipped,
    // A load began in the active web-site tab, which stays one: its page is on its way out.
    SiteLoadStarted,
    // The active web-site tab's page finished a load or changed its title: worth reading again
    // once `settle` has passed.
    PageChanged,
};

struct TabPageEvent {
    TabPageChange change { TabPageChange::PageChanged };
    std::string label;  // the tab's view
    bool site { false };  // the tab shows a web site now
    platform::Millis settle { 0 };  // 300 ms after a load, 600 ms after a new title, 0 for a flip
};

using TabPageListener = std::function<void(platform::App&, TabPageEvent const&)>;

// Managed state: the listeners, added at start-up.
struct TabPageEvents {
    std::mutex mutex;
    std::vector<TabPageListener> listeners;
};

// Any thread; usually at start-up, before the first tab view exists.
void add_tab_page_listener(platform::App& app, TabPageListener listener);
// UI thread: tells every listener. Nothing when the state was never registered.
void tell_tab_page_event(platform::App& app, TabPageEvent const& event);

}  // namespace quillmont::tabs
