// The managed states the tab strip and a tab's set-up read, registered through the modules' own
// manage functions with the links the program gives them. Every fixture that builds tabs takes
// this one list, so a state the set-up starts to use reaches every fixture at once instead of
// aborting the ones that were not told, and a link the program adds reaches them too.
#pragma once

#include "main/module_links.h"
#include "numbers/numbers.h"
#include "platform/app/app.h"
#include "shared/web_view_policies.h"
#include "side/side.h"
#include "tabs/tabs.h"

namespace quillmont::testing_support {

// The program's links, unless a test stands in for a module above the strip.
struct TabStripLinks {
    side::SideLinks side = side_links();
    numbers::NumbersLinks numbers = numbers_links();
};

// The side panel comes with them: tabs lay out around it.
inline void manage_tab_strip_states(platform::App& app, TabStripLinks links = {})
{
    shared::manage_web_view_policies(app);
    numbers::manage_numbers(app, std::move(links.numbers));
    side::manage_side(app, std::move(links.side));
    tabs::manage_tabs(app);
}

}  // namespace quillmont::testing_support
