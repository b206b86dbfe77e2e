// The managed states the tab strip and a tab's set-up read, registered as the program registers
// them. Every fixture that builds tabs takes this one list, so a state the set-up starts to use
// reaches every fixture at once instead of aborting the ones that were not told.
#pragma once

#include "main/shared/web_view_policies.h"
#include "numbers/numbers.h"
#include "platform/app/app.h"
#include "tabs/layout.h"
#include "tabs/link_routing.h"
#include "tabs/page_events.h"
#include "tabs/side_hookup.h"
#include "tabs/start_path.h"
#include "tabs/tabs.h"

namespace quillmont::testing_support {

// The side panel comes with them: tabs lay out around it.
inline void manage_tab_strip_states(platform::App& app)
{
    app.manage_state<StartPath>();
    app.manage_state<WebViewPolicyState>();
    app.manage_state<tabs::Tabs>();
    app.manage_state<tabs::LinkRouting>();
    app.manage_state<tabs::TabPageEvents>();
    app.manage_state<tabs::MenuClosed>();
    tabs::manage_side(app);
    app.manage_state<numbers::Numbers>();
}

}  // namespace quillmont::testing_support
