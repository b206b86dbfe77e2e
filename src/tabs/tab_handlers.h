// What a tab view does when its page moves or changes: the four handlers every tab view gets.
//
// The policies are kept deliberately plain here (documents load, pop-ups are refused) until the
// web-view policies replace them; the page events keep the tab record and the bar in step.
#pragma once

#include "platform/app/app.h"

#include <string>

namespace quillmont::tabs {

platform::NavigationDecision tab_navigation_policy(platform::App& app, std::string const& label, platform::NavigationRequest const& request);
platform::NewWindowDecision tab_new_window_policy(platform::App& app, std::string const& label, platform::NewWindowRequest const& request);
// UI thread: a load ended; the tab's address follows the page and the list is saved.
void handle_tab_page_load(platform::App& app, std::string const& label, bool ok);
// UI thread: the page's document title changed.
void handle_tab_title(platform::App& app, std::string const& label, std::string const& title);

}  // namespace quillmont::tabs
