// What a tab view does when its page moves or changes: the four handlers every tab view gets.
// Navigation and new windows follow the web-view policies, with the strip as the place a link
// opens; the page events keep the tab record and the bar in step.
#pragma once

#include "main/shared/web_view_policies.h"
#include "platform/app/app.h"

#include <string>

namespace quillmont::tabs {

// Where a tab view's links go: a tab of the strip, or the person's browser.
PolicyLinks tab_policy_links(platform::App& app);

// UI thread: a load ended; the tab's address follows the page and the list is saved.
void handle_tab_page_load(platform::App& app, std::string const& label, bool ok);
// UI thread: the page's document title changed.
void handle_tab_title(platform::App& app, std::string const& label, std::string const& title);

}  // namespace quillmont::tabs
