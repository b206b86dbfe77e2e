// The managed states the tab strip and a tab's set-up read, registered by the program's own call
// with the links the program gives them. Every fixture that builds tabs takes this one call, so a
// state the set-up starts to use reaches every fixture at once instead of aborting the ones that
// were not told, and a link the program adds reaches them too.
#pragma once

#include "main/module_links.h"
#include "platform/app/app.h"
#include "shared/web_view_policies.h"

namespace quillmont::testing_support {

// The program's links, unless a test stands in for a module above the strip.
using quillmont::TabStripLinks;

// The web-view policies' state first, as the program registers it: every view's handlers read it.
inline void manage_tab_strip_states(platform::App& app, TabStripLinks links = {})
{
    shared::manage_web_view_policies(app);
    manage_tab_strip(app, std::move(links));
}

}  // namespace quillmont::testing_support
