// What a tab view does when its page moves or changes: the five handlers every tab view gets.
// Navigation and new windows follow the web-view policies, with the strip as the place a link
// opens; the page events keep the tab record, the bar and the attention count in step, and tell
// the page-event listeners (page_events.h) of the active tab.
#pragma once

#include "platform/app/app.h"
#include "shared/web_view_policies.h"

#include <cstdint>
#include <string>

namespace quillmont::tabs {

// Where a tab view's links go: a tab of the strip, or the person's browser.
shared::PolicyLinks tab_policy_links(platform::App& app);

enum class PageLoad { Started, Finished };

// UI thread. Started: a document load of the main frame was let through (each redirect starts
// again with its new address); the tab turns between portal and web site here. Finished: the
// page loaded; the tab's address follows it and the list is saved. A change within the document
// (a new fragment) is neither.
void handle_tab_page_load(platform::App& app, std::string const& label, std::string const& url, PageLoad event);
// UI thread: the page's document title changed (or was read at load).
void handle_tab_title(platform::App& app, std::string const& label, std::string const& title);
// UI thread: the main frame's address changed. A portal page that commits opens the deep link
// that waits for the view (see StartPath), inside the page, as a link to a portal tab is opened.
void handle_tab_address(platform::App& app, std::string const& label, std::string const& url);

// The delays before the side panel reads the active web site again.
inline constexpr platform::Millis kSettleAfterTitle { 600 };
inline constexpr platform::Millis kSettleAfterLoad { 300 };

}  // namespace quillmont::tabs
