// How the program wires its modules together. Each module offers one manage function that
// registers its managed state with its links: a record of functions, each taking the App, that
// reach the modules above it, which the module may not include. Only the root sees every module,
// so it fills the records here; the start-up and the test fixtures take these same records and
// the same registration calls, and a fixture cannot end up with fewer links than the program.
#pragma once

#include "numbers/numbers.h"
#include "platform/app/app.h"
#include "side/side.h"
#include "tools/tools.h"
#include "updates/updates.h"

namespace quillmont {

// What the capture tools reach of the tab strip and the title bar.
tools::ToolsLinks tools_links();
// What the side panel reaches of the strip, the link routing and the clickable numbers.
side::SideLinks side_links();
// What the clickable numbers reach of the strip and the side panel.
numbers::NumbersLinks numbers_links();
// What self-update reaches of the program's notices.
updates::UpdatesLinks updates_links();

// The links of the modules the tab strip lays out and reads: the program's, unless a test stands
// in for one of them.
struct TabStripLinks {
    side::SideLinks side = side_links();
    numbers::NumbersLinks numbers = numbers_links();
};
// The tab strip with the clickable numbers and the side panel it lays out around, in the order
// manage_modules registers them. Test fixtures that build tabs take this same call.
void manage_tab_strip(platform::App& app, TabStripLinks links = {});

// Every module's managed state, each with the links above, once each, before the App starts.
void manage_modules(platform::App& app);

}  // namespace quillmont
